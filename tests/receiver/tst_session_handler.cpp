// The receiver's session handler against the reference server and relay on
// loopback: the invitation road from poll or push to "approved, joining the
// relay", the answers the person at the PC can give, and the access checks.

#include "Receiver/NRSessionHandler.h"
#include "Receiver/NRWatermarkWindow.h"
#include "Security/NRSecuritySettings.h"
#include "SideChannels/NRTcpTunnelAgent.h"

#include "../common/NRTestServer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRTunnelCodec.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QScopeGuard>
#include <QWindow>


#include "Agent/NRManagementChannel.h"

#include <memory>

using Norvik::Agent::NRSessionHandler;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRWebSocket;
using Norvik::Tessel::NRSecuritySettings;

namespace Norvik::Agent {

// Qt Test fixture for the session handler. It shares one test server, started once in
// initTestCase, across every slot, and init clears the user policy store before each slot and each
// data row, so a test sees only the policy it writes. Several slots read or set handler members
// such as m_pollInFlight, m_pollTimer and m_tunnelAgent directly, instead of going through
// signals.
class TestNRSessionHandler : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // Admin token fetched once in initTestCase. Device registration, session creation and invite
    // overrides all pass it, so every slot acts as the same admin, whose email the handler later
    // reports as the inviter.
    QString m_admin;

    // Bundles one registered device with the objects a handler needs. The handler only receives
    // raw pointers to rest and relay.
    struct Receiver
    {
        // Id and secret from the server's registry. The secret authenticates both the REST client
        // and the direct device calls in deviceAuth.
        NRTestServer::Device device;
        std::unique_ptr<NRRestClient> rest;
        // Relay the handler joins after approval; the tests watch its connected signal to see the
        // join.
        std::unique_ptr<NRWebSocket> relay;
        // Declared last, so members are destroyed in reverse order: the handler goes before the
        // relay and REST client it points to.
        std::unique_ptr<NRSessionHandler> handler;
    };

    // Writes each key, a full settings path such as "security/approvalMode", into the user store
    // and syncs. It only adds or overwrites; removing old values is left to init's clear.
    static void putPolicy(const QVariantMap &values)
    {
        auto store = NRSecuritySettings::openUserStore();
        for (auto it = values.begin(); it != values.end(); ++it)
            store->setValue(it.key(), it.value());
        // Flushes the values before the test goes on to create a handler or call a static check
        // that reads the policy.
        store->sync();
    }

    // Registers a device under the given name and builds a handler wired to a REST client and a
    // relay of its own. Each call yields an independent device, so rows of one test never share
    // server state.
    std::unique_ptr<Receiver> makeReceiver(const QString &name)
    {
        auto r = std::make_unique<Receiver>();
        r->device = m_server.registerDevice(m_admin, name);
        r->rest = std::make_unique<NRRestClient>();
        // The REST client talks to the test server's API root with this device's secret.
        r->rest->setBaseUrl(m_server.apiUrl());
        r->rest->setDeviceSecret(r->device.secret);
        r->relay = std::make_unique<NRWebSocket>();
        // Without reconnecting, the connected spies in the tests count only the join the handler
        // itself makes.
        r->relay->setAutoReconnect(false);
        // The handler is bound to this receiver's client and relay and learns the device id it
        // polls for.
        r->handler = std::make_unique<NRSessionHandler>(r->rest.get(), r->relay.get());
        r->handler->setDeviceId(r->device.id);
        return r;
    }

    // A session the server holds for the person at the PC, pushed to the handler
    // the way the management channel does.
    QString inviteAndPush(Receiver &r)
    {
        // The session is created first, so the poll that the push triggers already finds it.
        const auto session = m_server.createSession(m_admin, r.device.id);
        // onSessionInviteReady is ignored while the handler is not polling (see pushWhilePolling),
        // so polling has to be started before the push.
        r.handler->startPolling();
        r.handler->onSessionInviteReady(session.id);
        return session.id;
    }

    NRTestServer::Headers deviceAuth(const Receiver &r) const
    {
        // The header the server checks for device-authenticated calls, carrying the secret as
        // UTF-8.
        return {{"x-device-secret", r.device.secret.toUtf8()}};
    }

    // 204 once the server no longer holds any invite for the device.
    int inviteStatusOnServer(const Receiver &r)
    {
        // Only the HTTP status is kept. The refusal and access tests wait for it to become 204.
        return m_server.get(QStringLiteral("/devices/%1/session-invite").arg(r.device.id), deviceAuth(r)).status;
    }

    // The server's approval mode for the device, as its owner sets it.
    void setServerMode(const Receiver &r, const QString &mode)
    {
        // Posts the mode with the device's own credentials, the way the device owner would set it.
        const auto reply = m_server.post(QStringLiteral("/devices/%1/approval-config").arg(r.device.id),
                                         {{QStringLiteral("approvalMode"), mode}}, deviceAuth(r));
        // A failing QCOMPARE returns only from this helper. The calling slot is already marked
        // failed but keeps running its remaining lines.
        QCOMPARE(reply.status, 200);
    }

    // Calls a test-only server route that rewrites fields of the invite the server holds, for
    // example clearing approvalMode or marking the invite ACTIVE.
    void overrideInvite(const QString &sessionId, const QJsonObject &fields)
    {
        // This route takes the admin bearer token rather than the device secret.
        const auto reply = m_server.post(QStringLiteral("/test/sessions/%1/invite-fields").arg(sessionId), fields,
                                         NRTestServer::bearer(m_admin));
        QCOMPARE(reply.status, 200);
    }

    // Writes the handler's prompt timeout directly. The timeout row of refusal uses 50 ms, so the
    // wait ends well within QTRY's default timeout.
    static void setApprovalTimeout(NRSessionHandler &h, int ms) { h.m_approvalTimeoutMs = ms; }
    // Returns a copy of the ids the handler has recorded as rejected, read straight from its
    // member.
    static QStringList rejectedSessions(const NRSessionHandler &h) { return h.m_rejectedSessions; }

private Q_SLOTS:
    // Runs once before any slot. If the server cannot start, its output becomes the failure
    // message; every later slot depends on this server.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        // An empty token would make every later admin call fail, so it is checked here once.
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    // Qt Test calls this before every slot and every data row, so policy never leaks from one row
    // into the next.
    void init()
    {
        auto store = NRSecuritySettings::openUserStore();
        // Clears the whole user store, including security and session keys that earlier tests
        // wrote.
        store->clear();
        store->sync();
    }

    // ---- Invitation road ------------------------------------------------------

    // Push and plain poll both reach the person at the PC; approving joins the
    // relay with the agent token, and only then is the session key announced.
    void approveJoinsRelay_data()
    {
        // Selects how the invite reaches the handler: by push through onSessionInviteReady, or by
        // a direct poll.
        QTest::addColumn<bool>("pushed");
        QTest::newRow("push") << true;
        QTest::newRow("poll") << false;
    }
    // Traces the approval path: question, approval, key, relay join, then ending. The same
    // approval-mode value, 0, is used by the other tests that expect a question.
    void approveJoinsRelay()
    {
        QFETCH(bool, pushed);
        putPolicy({{QStringLiteral("security/approvalMode"), 0}});
        auto r = makeReceiver(QStringLiteral("approve-pc"));
        // sessionInviteReceived carries the session id first and the inviter's email second. The
        // key spy checks that no key appears before approval.
        QSignalSpy asked(r->handler.get(), &NRSessionHandler::sessionInviteReceived);
        QSignalSpy keys(r->handler.get(), &NRSessionHandler::encryptionKeyReceived);
        QSignalSpy relayUp(r->relay.get(), &NRWebSocket::connected);

        QString sessionId;
        if (pushed) {
            sessionId = inviteAndPush(*r);
        } else {
            // Poll path: the handler is never told to start polling; pollSessionInvite asks the
            // server once.
            sessionId = m_server.createSession(m_admin, r->device.id).id;
            r->handler->pollSessionInvite();
        }
        // QTRY_COMPARE keeps processing events until the value matches or its default timeout runs
        // out, so the network reply can arrive in between.
        QTRY_COMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), sessionId);
        QCOMPARE(asked.at(0).at(1).toString(), m_server.adminEmail());
        QCOMPARE(r->handler->state(), NRSessionHandler::PendingApproval);
        // While the person is being asked, no session key may have been announced yet.
        QCOMPARE(keys.size(), 0);

        // Approval changes state and emits the key before it returns, which is why the next three
        // checks do not wait. The key is 32 bytes.
        r->handler->approveSession(sessionId);
        QCOMPARE(r->handler->state(), NRSessionHandler::Connecting);
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys.at(0).at(0).toByteArray().size(), 32);
        // The relay connection comes up asynchronously after approval, so this check waits for it.
        QTRY_COMPARE(relayUp.size(), 1);
        QVERIFY(r->relay->isConnected());

        // The controller hands the key back; ending the session forgets it.
        r->handler->setSessionKey(keys.at(0).at(0).toByteArray());
        // The spy is created before endSession so that the later, asynchronous sessionEnded signal
        // is caught.
        QSignalSpy ended(r->handler.get(), &NRSessionHandler::sessionEnded);
        // endSession returns the handler to Idle and drops the key at once. The ended signal, with
        // the agent's reason text, follows later.
        r->handler->endSession();
        QCOMPARE(r->handler->state(), NRSessionHandler::Idle);
        QVERIFY(r->handler->sessionKey().isEmpty());
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0).at(0).toString(), QStringLiteral("Session ended by agent"));
        // Ended on the server: it no longer lets the device approve the session.
        QTRY_COMPARE(m_server
                         .post(QStringLiteral("/devices/%1/sessions/%2/approve").arg(r->device.id, sessionId), {},
                               deviceAuth(*r))
                         .status,
                     409);
    }

    // The whole push road: the server announces a new session on the device's
    // management channel, and the handler, wired to it as the program wires it,
    // asks the person at the PC without waiting for its next poll.
    void pushOverManagementChannel()
    {
        // The same approval-mode value as in approveJoinsRelay, so an arriving invite produces a
        // question.
        putPolicy({{QStringLiteral("security/approvalMode"), 0}});
        auto r = makeReceiver(QStringLiteral("push-pc"));
        NRManagementChannel channel;
        // This connection makes the channel's announcement reach the handler's push slot with no
        // test code in between.
        connect(&channel, &NRManagementChannel::sessionInviteReady, r->handler.get(),
                &NRSessionHandler::onSessionInviteReady);
        QSignalSpy up(&channel, &NRManagementChannel::connected);
        // The channel authenticates with the device id and secret. The session is created only
        // after the channel reports connected, so the announcement cannot be missed.
        channel.connectToServer(m_server.baseUrl(), r->device.id, r->device.secret);
        QTRY_COMPARE(up.size(), 1);

        QSignalSpy asked(r->handler.get(), &NRSessionHandler::sessionInviteReceived);
        // Polling is started so that pushes are not ignored. The poll timer is then restarted at
        // one hour, so any invite within the 20 s wait arrives by push.
        r->handler->startPolling();
        r->handler->m_pollTimer->start(3600 * 1000); // only the push can bring the invite now
        const auto session = m_server.createSession(m_admin, r->device.id);
        // Twenty seconds leaves room for the server to announce the session on the channel and for
        // the poll that follows.
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 20000);
        QCOMPARE(asked.at(0).at(0).toString(), session.id);
        QCOMPARE(r->handler->state(), NRSessionHandler::PendingApproval);
        // Disconnects before the channel goes out of scope at the end of the slot.
        channel.disconnectFromServer();
    }

    // Refusals: by the person, by the 60-second prompt running out (shortened
    // here), and by the whitelist decision. None of them announces the key,
    // and the server no longer holds the session afterwards.
    void refusal_data()
    {
        // Each row names one refusal path and shares the same checks at the end of refusal.
        QTest::addColumn<QString>("how");
        QTest::newRow("person rejects") << QStringLiteral("reject");
        QTest::newRow("prompt times out") << QStringLiteral("timeout");
        QTest::newRow("not on whitelist") << QStringLiteral("whitelist");
    }
    // The trusted list holds only "someone-else", so the inviting admin is never trusted. The
    // whitelist row uses approval-mode value 3; the other rows use 0, which asks.
    void refusal()
    {
        QFETCH(QString, how);
        const bool whitelist = how == QLatin1String("whitelist");
        putPolicy({{QStringLiteral("security/approvalMode"), whitelist ? 3 : 0},
                   {QStringLiteral("security/trustedTechnicians"), QStringList{QStringLiteral("someone-else")}}});
        auto r = makeReceiver(QStringLiteral("refuse-pc"));
        // In the timeout row the prompt expires after 50 ms without any answer from the test.
        if (how == QLatin1String("timeout"))
            setApprovalTimeout(*r->handler, 50);
        QSignalSpy asked(r->handler.get(), &NRSessionHandler::sessionInviteReceived);
        QSignalSpy keys(r->handler.get(), &NRSessionHandler::encryptionKeyReceived);

        const auto session = m_server.createSession(m_admin, r->device.id);
        // Clearing the invite's server mode keeps the server from overriding the locally stored
        // mode 3.
        if (whitelist) // an invite without a server mode leaves the owner's whitelist in force
            overrideInvite(session.id, {{QStringLiteral("approvalMode"), QString()}});
        r->handler->startPolling();
        r->handler->onSessionInviteReady(session.id);
        // In the whitelist row nobody is asked, so the only waits are for the server-side checks
        // below.
        if (!whitelist) {
            QTRY_COMPARE(asked.size(), 1);
            if (how == QLatin1String("reject"))
                r->handler->rejectSession(session.id);
            // For both reject and timeout, the handler returns to Idle and remembers the session
            // as rejected.
            QTRY_COMPARE(r->handler->state(), NRSessionHandler::Idle);
            QVERIFY(rejectedSessions(*r->handler).contains(session.id));
        }
        // A 204 means the server no longer holds an invite for the device. For the whitelist row
        // this is the only sign that the refusal ended the session.
        QTRY_COMPARE(inviteStatusOnServer(*r), 204);
        QCOMPARE(asked.size(), whitelist ? 0 : 1);
        QCOMPARE(keys.size(), 0);
        QCOMPARE(r->handler->state(), NRSessionHandler::Idle);
        // No refusal path may leave a key behind or announce one.
        QVERIFY(r->handler->sessionKey().isEmpty());
    }

    // The server stops holding the session while the person is being asked:
    // gone (204) withdraws it, a newer one replaces it and is asked about next.
    void withdrawnWhileAsking_data()
    {
        // Chooses between the server dropping the session entirely and holding a newer session
        // instead.
        QTest::addColumn<bool>("replaced");
        QTest::newRow("no longer held") << false;
        QTest::newRow("replaced") << true;
    }
    // The handler is asking about the first session when the server's view changes; the next poll
    // must notice and withdraw the question.
    void withdrawnWhileAsking()
    {
        QFETCH(bool, replaced);
        putPolicy({{QStringLiteral("security/approvalMode"), 0}});
        auto r = makeReceiver(QStringLiteral("withdraw-pc"));
        QSignalSpy asked(r->handler.get(), &NRSessionHandler::sessionInviteReceived);
        QSignalSpy withdrawn(r->handler.get(), &NRSessionHandler::sessionInviteWithdrawn);
        const QString first = inviteAndPush(*r);
        QTRY_COMPARE(asked.size(), 1);

        QString second;
        if (replaced) {
            // A second session for the same device becomes the one the server offers, replacing
            // the first.
            second = m_server.createSession(m_admin, r->device.id).id;
        } else {
            // Ends the first session as the device would, with the device id in the query and the
            // secret in the header.
            const auto ended = m_server.post(
                QStringLiteral("/sessions/%1/terminate-by-device?deviceId=%2").arg(first, r->device.id), {},
                {{"x-device-secret", r->device.secret.toUtf8()}});
            QCOMPARE(ended.status, 200);
        }
        // The same session id pushed again only polls; the poll finds the change.
        r->handler->onSessionInviteReady(replaced ? second : first);
        // Exactly one withdrawal is emitted, always for the first session; the second argument is
        // the reason text, which depends on the row.
        QTRY_COMPARE(withdrawn.size(), 1);
        QCOMPARE(withdrawn.at(0).at(0).toString(), first);
        QCOMPARE(withdrawn.at(0).at(1).toString(),
                 replaced ? QStringLiteral("replaced by a newer session") : QStringLiteral("no longer held by the server"));
        if (replaced) {
            // The newer session then produces its own question, and the handler stays in
            // PendingApproval for it.
            QTRY_COMPARE(asked.size(), 2);
            QCOMPARE(asked.at(1).at(0).toString(), second);
            QCOMPARE(r->handler->state(), NRSessionHandler::PendingApproval);
        } else {
            // With nothing held on the server, the handler goes back to Idle.
            QCOMPARE(r->handler->state(), NRSessionHandler::Idle);
        }
    }

    // While asking, a poll that still finds the same session changes nothing;
    // a withdrawal by the controller closes the question.
    void samePollKeepsAsking()
    {
        // The same asking policy as the other question tests.
        putPolicy({{QStringLiteral("security/approvalMode"), 0}});
        auto r = makeReceiver(QStringLiteral("same-pc"));
        QSignalSpy asked(r->handler.get(), &NRSessionHandler::sessionInviteReceived);
        QSignalSpy withdrawn(r->handler.get(), &NRSessionHandler::sessionInviteWithdrawn);
        const QString id = inviteAndPush(*r);
        QTRY_COMPARE(asked.size(), 1);
        // Created only after the first question, so it counts only state changes caused by the
        // repeated push.
        QSignalSpy states(r->handler.get(), &NRSessionHandler::stateChanged);
        r->handler->onSessionInviteReady(id);
        // Waits until the repeated poll has finished; only then do the zero counts below prove
        // that the poll changed nothing.
        QTRY_VERIFY(!r->handler->m_pollInFlight);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(withdrawn.size(), 0);
        QCOMPARE(states.size(), 0);

        // Approving an id other than the pending one is ignored: the handler stays in
        // PendingApproval and emits no key.
        r->handler->approveSession(QStringLiteral("another"));
        QCOMPARE(r->handler->state(), NRSessionHandler::PendingApproval);

        // A controller withdrawal is handled synchronously: the signal is already counted and the
        // state is Idle when the call returns.
        r->handler->withdrawPendingInvite(QStringLiteral("cancelled"));
        QCOMPARE(withdrawn.size(), 1);
        QCOMPARE(r->handler->state(), NRSessionHandler::Idle);
        r->handler->endSession(); // nothing to end
        QCOMPARE(r->handler->state(), NRSessionHandler::Idle);
    }

    // Policy approval goes straight to the relay without a question.
    void autoApproveByPolicy()
    {
        // No local policy is written here; the server mode "auto" set on the device is what
        // approves the session.
        auto r = makeReceiver(QStringLiteral("auto-pc"));
        setServerMode(*r, QStringLiteral("auto"));
        QSignalSpy asked(r->handler.get(), &NRSessionHandler::sessionInviteReceived);
        QSignalSpy relayUp(r->relay.get(), &NRWebSocket::connected);
        // The returned session id is not needed, because nothing in this test answers a question.
        inviteAndPush(*r);
        // The relay comes up without sessionInviteReceived ever firing, so no one was asked.
        QTRY_COMPARE(relayUp.size(), 1);
        QCOMPARE(asked.size(), 0);
        // Joined: the relay connection activates the session.
        QCOMPARE(r->handler->state(), NRSessionHandler::Active);
    }

    // An invite that the server already marks "ACTIVE" with a relay token must
    // not skip the owner's "ask" policy; it joins directly only when the policy
    // approves anyway or this PC approved that session itself.
    void activeInviteNeedsLocalApproval_data()
    {
        // The server mode set on the device, and whether the handler should skip asking when the
        // invite is already ACTIVE.
        QTest::addColumn<QString>("serverMode");
        QTest::addColumn<bool>("joinsDirectly");
        QTest::newRow("ask policy asks") << "prompt" << false;
        QTest::newRow("auto policy joins") << "auto" << true;
    }
    // The invite is forced to ACTIVE with a relay token before the handler ever sees it, so the
    // handler has not approved this session itself.
    void activeInviteNeedsLocalApproval()
    {
        QFETCH(QString, serverMode);
        QFETCH(bool, joinsDirectly);
        auto r = makeReceiver(QStringLiteral("active-pc"));
        setServerMode(*r, serverMode);
        const auto session = m_server.createSession(m_admin, r->device.id);
        overrideInvite(session.id, {{QStringLiteral("status"), QStringLiteral("ACTIVE")},
                                    {QStringLiteral("issueRelayToken"), true}});
        QSignalSpy asked(r->handler.get(), &NRSessionHandler::sessionInviteReceived);
        QSignalSpy keys(r->handler.get(), &NRSessionHandler::encryptionKeyReceived);
        QSignalSpy states(r->handler.get(), &NRSessionHandler::stateChanged);
        QSignalSpy relayUp(r->relay.get(), &NRWebSocket::connected);
        // A single direct poll, without startPolling, so only this one invite is processed.
        r->handler->pollSessionInvite();
        // The first state change tells which branch the handler chose.
        QTRY_VERIFY(!states.isEmpty());
        if (joinsDirectly) {
            // Under "auto" the first change is Connecting: the key is announced and the relay
            // joins with the token.
            QCOMPARE(states.at(0).at(0).toInt(), int(NRSessionHandler::Connecting));
            QTRY_COMPARE(relayUp.size(), 1);
            QCOMPARE(keys.size(), 1);
        } else {
            // Under "prompt" the first change is PendingApproval: the person is asked and no key
            // is emitted.
            QCOMPARE(states.at(0).at(0).toInt(), int(NRSessionHandler::PendingApproval));
            QCOMPARE(asked.size(), 1);
            QCOMPARE(keys.size(), 0);
            // A 200 ms pause gives a wrongly started relay time to show up; it must be neither
            // connected nor connecting.
            QTest::qWait(200);
            QCOMPARE(relayUp.size(), 0);
            QVERIFY(!r->relay->isConnecting());
        }
    }

    // The access checks run before anyone is asked; a refusal ends the session
    // on the server.
    void accessRefusalEndsOnServer()
    {
        putPolicy({{QStringLiteral("security/approvalMode"), 0},
                   {QStringLiteral("security/allowedIpRanges"), QStringList{QStringLiteral("10.0.0.0/8")}}});
        auto r = makeReceiver(QStringLiteral("allowlist-pc"));
        QSignalSpy asked(r->handler.get(), &NRSessionHandler::sessionInviteReceived);
        inviteAndPush(*r);
        // Waiting for 204 shows that the refusal ended the session on the server as well.
        QTRY_COMPARE(inviteStatusOnServer(*r), 204);
        QCOMPARE(asked.size(), 0);
        QCOMPARE(r->handler->state(), NRSessionHandler::Idle);
        // A refused invite leaves no technician address stored in the handler.
        QVERIFY(r->handler->technicianIp().isEmpty());
    }

    // Outside values reach the server percent-encoded; a loopback listener
    // reads the request lines as sent.
    void requestPathsEncodeOutsideValues()
    {
        // A bare listener stands in for the server so the test can see the exact request line that
        // goes on the wire.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        QStringList lines;
        // For each connection, the text before the first CRLF of the first read is recorded, a 204
        // is sent and the socket is closed, so every request is answered.
        connect(&listener, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = listener.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s, &lines] {
                    const QByteArray head = s->readAll();
                    lines.append(QString::fromLatin1(head.left(head.indexOf("\r\n"))));
                    s->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
            }
        });
        NRRestClient rest;
        rest.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(listener.serverPort()));
        // No relay is passed; polling and terminating only use the REST client.
        NRSessionHandler handler(&rest, nullptr);
        // The id contains '/', '?' and '#', which must be encoded inside the path segment:
        // dev%2F1%3Fx%23.
        handler.setDeviceId(QStringLiteral("dev/1?x#"));
        handler.pollSessionInvite();
        QTRY_COMPARE(lines.size(), 1);
        // The second poll starts only after the first has finished, so each poll produces its own
        // request line.
        QTRY_VERIFY(!handler.m_pollInFlight);
        // Once a fingerprint is set, polling uses the by-fingerprint route with the fingerprint in
        // the query: "&" becomes %26, "=" %3D and the space %20.
        handler.setFingerprintAndAgentSecret(QStringLiteral("fp&a=b c"), QStringLiteral("secret"));
        handler.pollSessionInvite();
        QTRY_COMPARE(lines.size(), 2);
        // The static call encodes the session id in the path and the device id and reason in the
        // query, as the third expected line shows.
        NRSessionHandler::terminateOnServer(&rest, QStringLiteral("s/1"), QStringLiteral("d&1"),
                                            QStringLiteral("rejected at the receiver"));
        QTRY_COMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("GET /api/v1/devices/dev%2F1%3Fx%23/session-invite HTTP/1.1"));
        QCOMPARE(lines.at(1),
                 QStringLiteral("GET /api/v1/devices/by-fingerprint/session-invites?fingerprint=fp%26a%3Db%20c HTTP/1.1"));
        QCOMPARE(lines.at(2), QStringLiteral("POST /api/v1/sessions/s%2F1/terminate-by-device"
                                             "?deviceId=d%261&reason=rejected%20at%20the%20receiver HTTP/1.1"));
    }

    // A push arriving while a poll is out gives exactly one more poll; a push
    // while not polling is ignored.
    void pushWhilePolling()
    {
        // This listener answers nothing on its own: sockets are held so a poll stays in flight
        // until answerAll replies.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        int requests = 0;
        connect(&listener, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = listener.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s, &held, &requests] {
                    s->readAll();
                    ++requests;
                    held.append(s);
                });
            }
        });
        // Sends 204 to every held request and closes it, which lets the handler finish the polls
        // that are out.
        const auto answerAll = [&] {
            for (QTcpSocket *s : std::as_const(held)) {
                s->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                s->disconnectFromHost();
            }
            held.clear();
        };
        NRRestClient rest;
        rest.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(listener.serverPort()));
        NRSessionHandler handler(&rest, nullptr);
        handler.setDeviceId(QStringLiteral("dev"));

        // Before startPolling, a push sends no request; 100 ms of waiting confirms that none goes
        // out.
        handler.onSessionInviteReady(QStringLiteral("s1")); // not polling: ignored
        QTest::qWait(100);
        QCOMPARE(requests, 0);

        handler.startPolling();
        // The first push while polling starts one poll, and that poll stays out because its socket
        // is held.
        handler.onSessionInviteReady(QStringLiteral("s1"));
        QTRY_COMPARE(requests, 1);
        // Two more pushes while the poll is out are folded into a single follow-up poll.
        handler.onSessionInviteReady(QStringLiteral("s1"));
        handler.onSessionInviteReady(QStringLiteral("s1"));
        // Answering the first poll releases exactly one follow-up, so the count reaches 2.
        answerAll();
        QTRY_COMPARE(requests, 2);
        // After the follow-up is answered, no further poll goes out within 100 ms, so the count
        // stays at 2.
        answerAll();
        QTRY_VERIFY(!handler.m_pollInFlight);
        QTest::qWait(100);
        QCOMPARE(requests, 2);
    }

    // An "ACTIVE" invite with a relay token for a session this PC approved
    // itself joins at once, even though the owner's policy asks. A loopback
    // listener plays the server: the approve call fails once, then the
    // server offers the session as already active.
    void activeInviteForSessionApprovedHere()
    {
        // The asking policy, so the first, PENDING invite produces a question.
        putPolicy({{QStringLiteral("security/approvalMode"), 0}});
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        // GET requests are served these bodies in order: first PENDING, then ACTIVE with relay
        // token "tok". Any other request, and any GET after both are used, gets a 500.
        QList<QByteArray> invites{
            R"({"data":{"sessionId":"s-7","status":"PENDING","technicianName":"t","technicianIp":"127.0.0.1"}})",
            R"({"data":{"sessionId":"s-7","status":"ACTIVE","relayToken":"tok","technicianIp":"127.0.0.1"}})"};
        QStringList requests;
        connect(&listener, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = listener.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s, &requests, &invites] {
                    const QByteArray head = s->readAll();
                    // Searching for a space from index 5 passes the "GET " or "POST " prefix and
                    // keeps the method and path, without the HTTP version.
                    requests.append(QString::fromLatin1(head.left(head.indexOf(' ', 5))));
                    QByteArray reply;
                    if (head.startsWith("GET") && !invites.isEmpty()) {
                        const QByteArray body = invites.takeFirst();
                        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                    } else {
                        reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    }
                    s->write(reply);
                    s->disconnectFromHost();
                });
            }
        });
        NRRestClient rest;
        rest.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(listener.serverPort()));
        NRSessionHandler handler(&rest, nullptr);
        handler.setDeviceId(QStringLiteral("dev"));
        QSignalSpy asked(&handler, &NRSessionHandler::sessionInviteReceived);
        // First GET: the PENDING body leads to one question.
        handler.pollSessionInvite();
        QTRY_COMPARE(asked.size(), 1);
        // The approve POST gets the 500, which sends the handler back to Idle.
        handler.approveSession(QStringLiteral("s-7"));
        QTRY_COMPARE(handler.state(), NRSessionHandler::Idle); // approve answered 500
        QTRY_VERIFY(!handler.m_pollInFlight);
        // Second GET: the ACTIVE body for the session approved here leads straight to Connecting
        // with the token, without a second question. The requests total three: GET, POST, GET.
        handler.pollSessionInvite();
        QTRY_COMPARE(handler.state(), NRSessionHandler::Connecting);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(handler.m_relayToken, QStringLiteral("tok"));
        QCOMPARE(requests.size(), 3);
    }

    // ---- Access checks as tables ---------------------------------------------

    void allowlist_data()
    {
        // The allowlist entries to store, the technician address to test, and the expected
        // verdict.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        const QStringList range{QStringLiteral("10.0.0.0/8")};
        QTest::newRow("range admits") << range << "10.1.2.3" << true;
        QTest::newRow("range refuses") << range << "192.168.1.5" << false;
        // Entries are trimmed before they are compared.
        QTest::newRow("single with spaces") << QStringList{QStringLiteral("  192.168.1.5 ")} << "192.168.1.5" << true;
        QTest::newRow("non-numeric prefix") << QStringList{QStringLiteral("10.0.0.0/x")} << "10.1.2.3" << false;
        QTest::newRow("missing prefix") << QStringList{QStringLiteral("10.0.0.0/")} << "10.1.2.3" << false;
        // IPv6 addresses match regardless of letter case, and IPv6 ranges work like IPv4 ranges.
        QTest::newRow("ipv6 letter case") << QStringList{QStringLiteral("fe80::abcd")} << "FE80::ABCD" << true;
        QTest::newRow("ipv6 range") << QStringList{QStringLiteral("2001:db8::/32")} << "2001:db8:1::5" << true;
        // An empty address is refused whenever an allowlist exists.
        QTest::newRow("empty address") << range << "" << false;
        QTest::newRow("second entry matches") << QStringList{QString(), QStringLiteral("10.0.0.0/8"), QStringLiteral("1.2.3.4")}
                                              << "1.2.3.4" << true;
        // An address that does not parse still matches an entry with exactly the same text.
        QTest::newRow("unparsable address equal text") << QStringList{QStringLiteral("tech-box")} << "tech-box" << true;
        // With no allowlist stored at all, any address passes.
        QTest::newRow("no allowlist") << QStringList{} << "8.8.8.8" << true;
    }
    void allowlist()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        // An empty list is left out of the store entirely, so the "no allowlist" row tests an
        // absent key, not an empty one.
        if (!entries.isEmpty())
            putPolicy({{QStringLiteral("security/allowedIpRanges"), entries}});
        QString reason;
        // A fixed noon moment. With no day or hour keys set, only the address decides the result.
        const QDateTime now(QDate(2026, 12, 9), QTime(12, 0));
        QCOMPARE(NRSessionHandler::checkAccessWindowAt(address, now, &reason), allowed);
        // On refusal the reason names the address; when the address is allowed, the reason stays
        // empty.
        QCOMPARE(reason, allowed ? QString() : QStringLiteral("IP %1 not in allowlist").arg(address));
    }

    // Each row sets days and/or hours and a moment; the expected reason text decides the verdict.
    void daysAndHours_data()
    {
        QTest::addColumn<QVariantList>("days");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("reason"); // empty: allowed
        const QVariantList weekdays{1, 2, 3, 4, 5};
        const QDate saturday(2026, 12, 12), wednesday(2026, 12, 9);
        const auto at = [](QDate d, int h, int m, int s = 0, int ms = 0) { return QDateTime(d, QTime(h, m, s, ms)); };
        const QString outsideNight = QStringLiteral("Outside permitted hours 22:00-06:00");
        QTest::newRow("weekday allowed") << weekdays << "" << "" << at(wednesday, 12, 0) << "";
        QTest::newRow("saturday refused") << weekdays << "" << "" << at(saturday, 12, 0) << "Outside permitted days";
        // A window whose start is after its end runs across midnight: 23:30 and 05:59 are inside,
        // noon is outside.
        QTest::newRow("night 23:30") << QVariantList{} << "22:00" << "06:00" << at(wednesday, 23, 30) << "";
        QTest::newRow("night 05:59") << QVariantList{} << "22:00" << "06:00" << at(wednesday, 5, 59) << "";
        QTest::newRow("night refuses noon") << QVariantList{} << "22:00" << "06:00" << at(wednesday, 12, 0) << outsideNight;
        // The end time is inclusive at 17:00:00.000; one second later the moment is refused.
        QTest::newRow("end minute first ms") << QVariantList{} << "09:00" << "17:00" << at(wednesday, 17, 0) << "";
        QTest::newRow("one second late") << QVariantList{} << "09:00" << "17:00" << at(wednesday, 17, 0, 1)
                                         << "Outside permitted hours 09:00-17:00";
        // Equal start and end admit only that exact moment; one millisecond later is refused.
        QTest::newRow("equal start end exact") << QVariantList{} << "08:00" << "08:00" << at(wednesday, 8, 0) << "";
        QTest::newRow("equal start end 1ms on") << QVariantList{} << "08:00" << "08:00" << at(wednesday, 8, 0, 0, 1)
                                                << "Outside permitted hours 08:00-08:00";
        // A start time that cannot be parsed removes the hour limit, so 03:00 passes.
        QTest::newRow("invalid time no limit") << QVariantList{} << "9am" << "17:00" << at(wednesday, 3, 0) << "";
        // A Saturday at 03:00 is outside both days and hours. The reason names the days, so days
        // are checked first.
        QTest::newRow("days checked before hours") << weekdays << "09:00" << "17:00" << at(saturday, 3, 0)
                                                   << "Outside permitted days";
    }
    void daysAndHours()
    {
        QFETCH(QVariantList, days);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QDateTime, now);
        QFETCH(QString, reason);
        QVariantMap policy;
        // Empty columns leave their key out of the store, so each row sets only the limits it
        // names.
        if (!days.isEmpty())
            policy.insert(QStringLiteral("security/allowedDaysOfWeek"), days);
        if (!start.isEmpty())
            policy.insert(QStringLiteral("security/allowedTimeStart"), start);
        if (!end.isEmpty())
            policy.insert(QStringLiteral("security/allowedTimeEnd"), end);
        putPolicy(policy);
        QString got;
        // The verdict must match an empty reason, and the reason text must match exactly.
        QCOMPARE(NRSessionHandler::checkAccessWindowAt(QStringLiteral("10.0.0.1"), now, &got), reason.isEmpty());
        QCOMPARE(got, reason);
    }

    void trustedTechnicians_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("trusted");
        // Stored names are trimmed and compared case-insensitively, so an entry with surrounding
        // spaces still matches the upper-case name.
        QTest::newRow("name other case") << "ALICE@Example.com" << "1.1.1.1" << true;
        // An address entry in the trusted list trusts any name coming from that address.
        QTest::newRow("address entry") << "bob" << "10.9.8.7" << true;
        QTest::newRow("neither") << "bob" << "10.9.8.6" << false;
        // A name that merely starts with a trusted address, with no address given, is not trusted:
        // entries must match whole.
        QTest::newRow("address is not case-folded name") << "10.9.8.7x" << "" << false;
    }
    void trustedTechnicians()
    {
        QFETCH(QString, name);
        QFETCH(QString, ip);
        QFETCH(bool, trusted);
        // Mode 3 together with a list that mixes a name, an empty entry and an address.
        putPolicy({{QStringLiteral("security/approvalMode"), 3},
                   {QStringLiteral("security/trustedTechnicians"),
                    QStringList{QStringLiteral(" alice@example.com "), QString(), QStringLiteral("10.9.8.7")}}});
        // No REST client or relay is needed, because both checks read only the stored policy.
        NRSessionHandler handler(nullptr, nullptr);
        QCOMPARE(handler.isTechnicianTrusted(name, ip), trusted);
        QString reason;
        // Under mode 3, checkAccessPolicy gives the same verdict and names the whitelist in its
        // refusal reason.
        QCOMPARE(handler.checkAccessPolicy(name, ip, &reason), trusted);
        QCOMPARE(reason, trusted ? QString() : QStringLiteral("technician not on whitelist"));
    }

    // ---- Server policy -----------------------------------------------------------

    void serverApprovalMode()
    {
        // Traces server mode adoption. Words are compared case-insensitively and recorded in lower
        // case, repeats for the same device report no change, and the record is kept per device.
        NRSessionHandler handler(nullptr, nullptr);
        handler.setDeviceId(QStringLiteral("dev-a"));
        QSignalSpy adopted(&handler, &NRSessionHandler::serverApprovalModeAdopted);
        // "Auto" is adopted: the signal fires, the local mode becomes 2, and the record stores
        // "auto".
        QVERIFY(handler.adoptServerApprovalMode(QStringLiteral("Auto"), QStringLiteral("heartbeat")));
        QCOMPARE(adopted.size(), 1);
        QCOMPARE(NRSecuritySettings::readAccessPolicy().userApprovalMode, 2);
        QCOMPARE(NRSecuritySettings::readServerApprovalRecord().lastServerApprovalMode, QStringLiteral("auto"));
        // The same word in another case, for the same device, changes nothing and returns false.
        QVERIFY(!handler.adoptServerApprovalMode(QStringLiteral("AUTO"), QStringLiteral("invite")));
        {
            // The store goes out of scope before the handler reads again. Once the local mode key
            // is gone, the same word is adopted again.
            auto store = NRSecuritySettings::openUserStore();
            store->remove(QStringLiteral("security/approvalMode"));
        }
        QVERIFY(handler.adoptServerApprovalMode(QStringLiteral("auto"), QStringLiteral("invite")));
        // Adopting "whitelist" sets the local mode to 0.
        QVERIFY(handler.adoptServerApprovalMode(QStringLiteral("whitelist"), QStringLiteral("invite")));
        QCOMPARE(NRSecuritySettings::readAccessPolicy().userApprovalMode, 0);
        // Another device forgets the adopted mode, so the same word is adopted again.
        handler.setDeviceId(QStringLiteral("dev-b"));
        QVERIFY(handler.adoptServerApprovalMode(QStringLiteral("whitelist"), QStringLiteral("invite")));
        QCOMPARE(NRSecuritySettings::readServerApprovalRecord().lastServerApprovalModeDevice, QStringLiteral("dev-b"));
        // The auto check accepts "Auto-Approve" but does not trim, so a leading space fails.
        QVERIFY(NRSessionHandler::isAutoApproveMode(QStringLiteral("Auto-Approve")));
        QVERIFY(!NRSessionHandler::isAutoApproveMode(QStringLiteral(" auto")));
    }

    void tunnelPorts()
    {
        // From this mixed array only 22 and 443 survive: the string "80", the fraction 3389.5, and
        // the out-of-range 0 and 70000 are dropped.
        const QJsonArray mixed{22, QStringLiteral("80"), 3389.5, 0, 70000, 443};
        QCOMPARE(NRSessionHandler::parseAllowedTunnelPorts(mixed), std::optional<QSet<int>>(QSet<int>{22, 443}));
        // An empty array yields an empty set that is present. A null or a non-array value yields
        // no value at all.
        QCOMPARE(NRSessionHandler::parseAllowedTunnelPorts(QJsonArray{}), std::optional<QSet<int>>(QSet<int>{}));
        QVERIFY(!NRSessionHandler::parseAllowedTunnelPorts(QJsonValue()).has_value());
        QVERIFY(!NRSessionHandler::parseAllowedTunnelPorts(QJsonValue(QStringLiteral("22"))).has_value());

        NRSessionHandler handler(nullptr, nullptr);
        // With no policy stored, the handler falls back to 22, 23, 3389 and 5900.
        QCOMPARE(handler.storedTunnelPorts(), (QSet<int>{22, 23, 3389, 5900}));
        // An empty set is not adopted. {3389, 22, 0} is stored as {22, 3389} with the 0 dropped,
        // and adopting that same set again returns false.
        QVERIFY(!handler.adoptTunnelPortPolicy({}, QStringLiteral("heartbeat")));
        QVERIFY(handler.adoptTunnelPortPolicy({3389, 22, 0}, QStringLiteral("heartbeat")));
        QCOMPARE(handler.storedTunnelPorts(), (QSet<int>{22, 3389}));
        QVERIFY(!handler.adoptTunnelPortPolicy({22, 3389}, QStringLiteral("heartbeat")));
        // The formatted list is sorted ascending and comma-joined.
        QCOMPARE(NRSessionHandler::formatPortSet({5900, 22, 3389}), QStringLiteral("22,3389,5900"));
    }

    // The port sets reach the tunnel agent: the stored policy, a session's own
    // set while it lasts, and the stored one again once the handler is idle.
    void tunnelPortSetsReachAgent()
    {
        namespace Codec = Norvik::Network::NRTunnelCodec;
        // A real local service whose port is the only one the stored policy allows.
        QTcpServer service;
        QVERIFY(service.listen(QHostAddress::LocalHost));
        const quint16 port = service.serverPort();
        QSignalSpy accepted(&service, &QTcpServer::newConnection);

        NRSessionHandler handler(nullptr, nullptr);
        QVERIFY(handler.adoptTunnelPortPolicy({int(port)}, QStringLiteral("heartbeat")));
        // Creates the tunnel agent on demand; the test then reaches it through the handler's
        // member.
        handler.ensureTunnelAgent();
        NRTcpTunnelAgent *agent = handler.m_tunnelAgent;
        QVERIFY(agent);
        // Records every frame the agent sends back, which includes refusals.
        QSignalSpy frames(agent, &NRTcpTunnelAgent::sendFrame);

        // An open request for connection 1 to the allowed port reaches the service.
        agent->handleInboundFrame(Codec::encodeOpen(1, QStringLiteral("127.0.0.1"), port));
        QTRY_COMPARE(accepted.size(), 1);

        // A session's own set, {22}, overrides the stored one once applyTunnelPorts passes it to
        // the agent. Connection 2 is then answered with an error frame.
        handler.m_sessionTunnelPorts = QSet<int>{22};
        handler.applyTunnelPorts();
        agent->handleInboundFrame(Codec::encodeOpen(2, QStringLiteral("127.0.0.1"), port));
        QTRY_VERIFY(!frames.isEmpty());
        const auto refused = Codec::decode(frames.last().at(0).toByteArray());
        QVERIFY(refused);
        QCOMPARE(refused->connId, 2u);
        QCOMPARE(refused->flags, Codec::kError);

        // Passing through PendingApproval back to Idle drops the session set, and the stored
        // policy admits connection 3 again.
        handler.setState(NRSessionHandler::PendingApproval);
        handler.setState(NRSessionHandler::Idle);
        QVERIFY(!handler.m_sessionTunnelPorts);
        agent->handleInboundFrame(Codec::encodeOpen(3, QStringLiteral("127.0.0.1"), port));
        QTRY_COMPARE(accepted.size(), 2);
    }

    // ---- Time limits and lock on disconnect ----------------------------------

    // The limits start when a session becomes active; their end ends the
    // session (the timers are shortened here), and leaving an active session
    // with lockOnDisconnect set locks the desktop: loginctl first, the
    // screensaver tool when loginctl refuses.
    void limitsEndAndLock_data()
    {
        // The limit key to set, the fake loginctl exit code, and the lock command expected in the
        // marker.
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("loginctlExit");
        QTest::addColumn<QString>("expectedLock");
        // Exit 0 means loginctl locked the session. Exit 1 makes the handler fall back to
        // xdg-screensaver.
        QTest::newRow("inactivity, loginctl locks") << "inactivityTimeoutMinutes" << "0" << "loginctl lock-session";
        QTest::newRow("max duration, screensaver fallback") << "maxDurationMinutes" << "1" << "xdg-screensaver lock";
    }
    void limitsEndAndLock()
    {
        QFETCH(QString, limit);
        QFETCH(QString, loginctlExit);
        QFETCH(QString, expectedLock);
        // A temporary directory holding fake lock tools that the handler finds through PATH.
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString marker = bin.filePath(QStringLiteral("locked"));
        // Writes a shell script that appends "<tool> <arguments>" to the marker file and exits
        // with the given code, executable by the owner.
        const auto tool = [&](const QString &name, const QString &exitCode) {
            QFile f(bin.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\nexit %3\n").arg(name, marker, exitCode).toUtf8());
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        tool(QStringLiteral("loginctl"), loginctlExit);
        tool(QStringLiteral("xdg-screensaver"), QStringLiteral("0"));
        const QByteArray oldPath = qgetenv("PATH");
        // The fake tools come first on PATH. The scope guard restores the old PATH on every
        // return, including early returns from a failed QVERIFY.
        qputenv("PATH", bin.path().toUtf8() + ':' + oldPath);
        auto restorePath = qScopeGuard([&] { qputenv("PATH", oldPath); });

        // A two-minute limit, with the lock enabled for when the session is left.
        putPolicy({{QStringLiteral("session/") + limit, 2}, {QStringLiteral("session/lockOnDisconnect"), true}});
        NRSessionHandler handler(nullptr, nullptr);
        handler.m_currentSessionId = QStringLiteral("s-1");
        // Going through Connecting to Active is what starts the limit timers.
        handler.setState(NRSessionHandler::Connecting);
        handler.setState(NRSessionHandler::Active);
        QTimer *timer = limit.startsWith(QLatin1String("inactivity")) ? handler.m_inactivityTimer : handler.m_maxDurationTimer;
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        // Minutes are converted to milliseconds: 2 × 60000 = 120000.
        QCOMPARE(timer->interval(), 2 * 60000);
        QSignalSpy ended(&handler, &NRSessionHandler::sessionEnded);
        // Restarting the timer at 1 ms makes the limit expire right away instead of after two
        // minutes.
        timer->start(1);
        // The expiry ends the session: state Idle, timer stopped, one sessionEnded signal.
        QTRY_COMPARE(handler.state(), NRSessionHandler::Idle);
        QVERIFY(!timer->isActive());
        QTRY_COMPARE(ended.size(), 1);
        QTRY_VERIFY(QFile::exists(marker));
        const auto locked = [&] {
            QFile f(marker);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        // The marker must name the expected tool and its arguments; on failure its contents are
        // printed.
        QTRY_VERIFY2(locked().contains(expectedLock), qPrintable(locked()));
    }

    // A failed approval goes from joining straight back to idle: no lock.
    void noLockWithoutSession()
    {
        // Lock on disconnect is enabled, but the session never becomes Active.
        putPolicy({{QStringLiteral("session/lockOnDisconnect"), true}});
        QTemporaryDir bin;
        const QString marker = bin.filePath(QStringLiteral("locked"));
        QFile f(bin.filePath(QStringLiteral("loginctl")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // This fake loginctl only creates the marker, so any lock attempt through it leaves a file
        // behind.
        f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ':' + oldPath);
        auto restorePath = qScopeGuard([&] { qputenv("PATH", oldPath); });
        NRSessionHandler handler(nullptr, nullptr);
        // Connecting straight to Idle, as after a failed approval, must not lock; 200 ms of
        // waiting confirms that no marker appears.
        handler.setState(NRSessionHandler::Connecting);
        handler.setState(NRSessionHandler::Idle);
        QTest::qWait(200);
        QVERIFY(!QFile::exists(marker));
    }

    // ---- Overlays --------------------------------------------------------------

    void watermark()
    {
        // A GUI application is needed here because the watermark is a real top-level window.
        NRSessionHandler handler(nullptr, nullptr);
        // The shown text is fixed and does not include a technician name.
        handler.showWatermarkOverlay(true, QString());
        QCOMPARE(NRSessionHandler::watermarkText(), QStringLiteral("Norvik Tessel  \u2022  remote session"));
        QVERIFY(handler.m_watermarkWindow);
        QWindow *window = handler.m_watermarkWindow;
        // The flags are checked only after the window is exposed: it lets input pass through and
        // stays on top.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->flags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(window->flags().testFlag(Qt::WindowStaysOnTopHint));
        // A second call keeps the first window and its text.
        handler.showWatermarkOverlay(true, QStringLiteral("tech@example.com"));
        // The second call reuses the same window and leaves the text unchanged, even when a name
        // is given.
        QCOMPARE(handler.m_watermarkWindow.data(), window);
        QCOMPARE(NRSessionHandler::watermarkText(), QStringLiteral("Norvik Tessel  \u2022  remote session"));
        // Hiding clears the window reference and empties the text.
        handler.showWatermarkOverlay(false, QString());
        QVERIFY(!handler.m_watermarkWindow);
        QVERIFY(NRSessionHandler::watermarkText().isEmpty());
    }

    // X11 cannot keep a window out of the capture, so no privacy screen is shown.
    void privacyScreenNotShown()
    {
        // The handler's log goes to a temporary file so its records can be read back.
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("privacy.jsonl"));
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(log));
        NRSessionHandler handler(nullptr, nullptr);
        // Counts the top-level windows before the call to show that the call creates none.
        const int before = QGuiApplication::topLevelWindows().size();
        handler.showPrivacyOverlay(true);
        // The handler records that the privacy screen is not shown.
        QVERIFY(!handler.m_privacyShown);
        QCOMPARE(QGuiApplication::topLevelWindows().size(), before);
        // The record says what this system does, not what another one calls.
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray records = f.readAll();
        // The log states the X11 limitation and does not name the Windows display-affinity call.
        QVERIFY(records.contains("Privacy overlay: X11 cannot keep a window out of the captured picture"));
        QVERIFY(!records.contains("SetWindowDisplayAffinity"));
    }
};

} // namespace Norvik::Agent

// Creates the application object and runs the private slots in declaration order; data rows run
// per slot, with init before each one.
QTEST_MAIN(Norvik::Agent::TestNRSessionHandler)
#include "tst_session_handler.moc"
