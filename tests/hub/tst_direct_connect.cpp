// Connection by Connection ID against the reference server, with the test
// playing the remote PC (its REST calls and its management channel): the
// PC's password, a ticket approved or declined by the person at the PC, an
// expired or vanished ticket, wrong IDs and passwords up to the lock, an
// offline PC, a PC whose policy refuses, polls while the server is frozen;
// and the claim of an announced PC.

#include "Agent/NRManagementChannel.h"
#include "DirectConnect/NRDirectConnect.h"
#include "NRTestServer.h"
#include "NRTestWait.h"
#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Network/NRRestClient.h"
#include "ScriptedHttpServer.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Norvik::Agent::NRManagementChannel;
using Norvik::Hub::NRDirectConnect;
using Norvik::Network::NRRestClient;

namespace {

// "ABCDEFGHJ" as a person might type it: lower case, hyphens between groups.
QString typedForm(const QString &id)
{
    // Passing the result to the connect calls shows that the grouping hyphens and lower case are
    // removed before the ID is sent; scriptedReplies checks the same with "ABC-DEF-GHJ" arriving
    // in the request body as "ABCDEFGHJ".
    return Norvik::Core::NRConnectionId::format(id).toLower();
}

} // namespace

// One reference server and its admin token last for the whole run, while init() builds a fresh
// REST client and NRDirectConnect for every test function. PCs registered by earlier tests
// therefore stay on the server, and each test registers its own under a hostname of its own.
class TestDirectConnect : public QObject
{
    Q_OBJECT

    struct Pc
    {
        // Device id from the registration reply, used in the approval-config, reject and
        // test-delete paths.
        QString id;
        // Sent in the x-device-secret header by pcHeaders and given to the management channel, so
        // requests made with it act as the PC itself.
        QString secret;
        // The ID the tests connect by, as the server returned it, in the unformatted form.
        QString connectionId;
        // Stays null for a PC made offline; the refusals test relies on a PC without a channel
        // being reported as offline.
        std::unique_ptr<NRManagementChannel> channel;
        // Null when there is no channel, so awaitInvite may only be called for a PC made online.
        std::unique_ptr<QSignalSpy> invites;
    };

    // Started once in initTestCase and shared by all tests; pause() and resume() let tests hold
    // back its answers.
    NRTestServer m_server;
    // Used as the bearer for admin and test-only endpoints and as the access token of every
    // m_rest.
    QString m_admin;
    std::unique_ptr<NRRestClient> m_rest;
    // Built on m_rest's raw pointer, so it must be destroyed before m_rest.
    std::unique_ptr<NRDirectConnect> m_dc;

    // Authenticates a request as the PC rather than as the admin.
    NRTestServer::Headers pcHeaders(const Pc &pc) const { return {{"x-device-secret", pc.secret.toUtf8()}}; }

    // A registered PC, online on its management channel unless told otherwise.
    std::unique_ptr<Pc> makePc(const QString &name, bool online = true, const QString &password = {})
    {
        // Registration needs the admin bearer; the reply's data carries deviceId, deviceSecret and
        // connectionId.
        const auto r = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), name}},
                                     NRTestServer::bearer(m_admin));
        auto pc = std::make_unique<Pc>();
        pc->id = r.data().value(QStringLiteral("deviceId")).toString();
        pc->secret = r.data().value(QStringLiteral("deviceSecret")).toString();
        pc->connectionId = r.data().value(QStringLiteral("connectionId")).toString();
        // The password is set before the channel connects, so it is already in place when the
        // first connect by ID arrives.
        if (!password.isEmpty())
            setApproval(*pc, {{QStringLiteral("unattendedPassword"), password}});
        if (online) {
            pc->channel = std::make_unique<NRManagementChannel>();
            // The spy is made before connectToServer, so an invitation that arrives right after
            // the connection is recorded and not lost.
            pc->invites = std::make_unique<QSignalSpy>(pc->channel.get(), &NRManagementChannel::sessionInviteReady);
            QSignalSpy connected(pc->channel.get(), &NRManagementChannel::connected);
            pc->channel->connectToServer(m_server.baseUrl(), pc->id, pc->secret);
            // A failed connection only warns here; the test then fails at its own later wait
            // instead.
            if (!connected.wait(15000))
                qWarning("management channel did not connect");
        }
        return pc;
    }

    void setApproval(const Pc &pc, const QJsonObject &body)
    {
        // Posted with the PC's own headers; the tests send either unattendedPassword or
        // approvalMode in the body.
        const auto r = m_server.post(QStringLiteral("/devices/%1/approval-config").arg(pc.id), body, pcHeaders(pc));
        QCOMPARE(r.status, 200);
    }

    // Waits for the PC to be invited; the session id.
    QString awaitInvite(Pc &pc)
    {
        // If an invitation is already recorded, the latest one is returned without waiting. The
        // empty string on time-out is what the callers check with isEmpty.
        if (pc.invites->isEmpty() && !pc.invites->wait(15000))
            return {};
        // The session id is the first argument of the most recent sessionInviteReady signal.
        return pc.invites->last().first().toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // On failure, the server's output becomes the failure message.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    void init()
    {
        // A fresh client per test drops tokens and time-outs that an earlier test changed, such as
        // the cleared tokens or the 300 ms transfer time-out.
        m_rest = std::make_unique<NRRestClient>();
        m_rest->setBaseUrl(m_server.apiUrl());
        m_rest->setAccessToken(m_admin);
        m_dc = std::make_unique<NRDirectConnect>(m_rest.get());
        // A 20 ms interval is taken from the 200 ms wait in cancelWhileWaitingForApproval; with
        // 1000 polls, the wait for approval lasts about 20 × 1000 = 20000 ms before it runs into
        // the poll limit.
        m_dc->setTicketPollingForTest(20, 1000);
    }

    void cleanup()
    {
        // m_dc goes first because it holds m_rest's pointer.
        m_dc.reset();
        m_rest.reset();
    }

    // Every check here finishes inside the call, with no request sent. "abc-def-gh" has only 8
    // characters and "12" has 2, so each is refused at once.
    void inputIsCheckedBeforeSending()
    {
        QSignalSpy errors(m_dc.get(), &NRDirectConnect::connectionError);
        m_dc->connectById(QStringLiteral("abc-def-gh"));
        QCOMPARE(m_dc->errorMessage(), QStringLiteral("Enter the 9-character Connection ID."));
        QVERIFY(!m_dc->loading());
        // The same refusal again is announced again: a screen waiting on its
        // own attempt ends it only on the signal.
        QSignalSpy textChanges(m_dc.get(), &NRDirectConnect::errorMessageChanged);
        m_dc->connectById(QStringLiteral("12"));
        // connectionError fires for each refusal, including a repeat of the same text.
        QCOMPARE(errors.size(), 2);
        // errorMessageChanged stays silent because the text did not change, which is why a screen
        // must watch connectionError.
        QCOMPARE(textChanges.size(), 0);
        // registerDevice applies the same length check, which brings the count to 3.
        m_dc->registerDevice(QStringLiteral("abc-def-gh"));
        QCOMPARE(errors.size(), 3);
        // "abc-def-ghj" is a full ID, so only the empty password is refused; two such calls bring
        // the count to 5.
        m_dc->connectWithPassword(QStringLiteral("abc-def-ghj"), QString());
        QCOMPARE(m_dc->errorMessage(), QStringLiteral("Enter the password."));
        m_dc->connectWithPassword(QStringLiteral("abc-def-ghj"), QString());
        QCOMPARE(errors.size(), 5);
        QCOMPARE(errors.last().first().toString(), QStringLiteral("Enter the password."));
        QVERIFY(!m_dc->loading());
    }

    void passwordGivesTheTokenAtOnce()
    {
        // The PC has an unattended password, so no person at the PC has to approve.
        auto pc = makePc(QStringLiteral("pc-password"), true, QStringLiteral("s3cret pass"));
        QSignalSpy success(m_dc.get(), &NRDirectConnect::connectionSuccess);
        QSignalSpy loading(m_dc.get(), &NRDirectConnect::loadingChanged);
        m_dc->connectWithPassword(typedForm(pc->connectionId), QStringLiteral("s3cret pass"));
        QVERIFY(m_dc->loading());
        QVERIFY(success.wait(30000));
        QVERIFY(!m_dc->loading());
        // Exactly two changes, on at the request and off at its reply: the password path starts no
        // ticket polling.
        QCOMPARE(loading.size(), 2);
        const QString sessionId = success.first().at(0).toString();
        QVERIFY(!success.first().at(1).toString().isEmpty());
        // The third argument of connectionSuccess always has 64 characters here.
        QCOMPARE(success.first().at(2).toString().size(), 64);
        // The fourth argument is the relay address the reference server reports.
        QCOMPARE(success.first().at(3).toString(), m_server.relayUrl());
        // The PC is still invited to the session on the password path.
        QVERIFY(!awaitInvite(*pc).isEmpty());
        // The hostname and resume secret are kept per session id until taken.
        QCOMPARE(m_dc->takeDeviceHostname(sessionId), QStringLiteral("pc-password"));
        QVERIFY(!m_dc->takeResumeSecret(sessionId).isEmpty());
        // Each is handed out once.
        QVERIFY(m_dc->takeResumeSecret(sessionId).isEmpty());
        QVERIFY(m_dc->takeDeviceHostname(sessionId).isEmpty());
        QVERIFY(m_dc->errorMessage().isEmpty());
    }

    void ticketThenApproval()
    {
        // No password, so the connect goes through the ticket path and waits for approval.
        auto pc = makePc(QStringLiteral("pc-approves"));
        QSignalSpy success(m_dc.get(), &NRDirectConnect::connectionSuccess);
        m_dc->connectById(pc->connectionId);
        const QString sessionId = awaitInvite(*pc);
        QVERIFY(!sessionId.isEmpty());
        QVERIFY(m_dc->loading());
        // Nothing succeeds before the PC approves, even though polling is already under way.
        QVERIFY(success.isEmpty());
        // approve acts as the PC, with its id and secret, and returns a non-empty value on
        // success.
        QVERIFY(!m_server.approve({pc->id, pc->secret}, sessionId).isEmpty());
        // The approval request waits for its answer in an event loop, where the next poll may already succeed.
        QVERIFY(!success.isEmpty() || success.wait(15000));
        QCOMPARE(success.first().at(0).toString(), sessionId);
        QVERIFY(!success.first().at(1).toString().isEmpty());
        QCOMPARE(success.first().at(3).toString(), m_server.relayUrl());
        QVERIFY(!m_dc->loading());
        QCOMPARE(m_dc->takeDeviceHostname(sessionId), QStringLiteral("pc-approves"));
    }

    void endingsWithoutAToken_data()
    {
        // "ending" selects how the server ends the ticket, and "text" is the error the user must
        // see.
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("text");
        QTest::newRow("declined") << "reject" << "The person at the remote PC declined the connection.";
        QTest::newRow("expired (410)") << "expire" << "Nobody approved the connection in time.";
        // The device is deleted through a test endpoint, so polls find the session gone.
        QTest::newRow("gone (404)") << "remove" << "The session is no longer available.";
    }

    void endingsWithoutAToken()
    {
        QFETCH(QString, ending);
        QFETCH(QString, text);
        auto pc = makePc(QStringLiteral("pc-") + ending);
        QSignalSpy errors(m_dc.get(), &NRDirectConnect::connectionError);
        m_dc->connectById(pc->connectionId);
        const QString sessionId = awaitInvite(*pc);
        QVERIFY(!sessionId.isEmpty());
        NRTestServer::Reply r;
        // Rejecting is done as the PC; expiring and deleting use admin-only test endpoints.
        if (ending == QLatin1String("reject"))
            r = m_server.post(QStringLiteral("/devices/%1/sessions/%2/reject").arg(pc->id, sessionId), {}, pcHeaders(*pc));
        else if (ending == QLatin1String("expire"))
            r = m_server.post(QStringLiteral("/test/sessions/%1/expire-direct-ticket").arg(sessionId), {},
                              NRTestServer::bearer(m_admin));
        else
            r = m_server.request("DELETE", QStringLiteral("/test/devices/%1").arg(pc->id), {}, NRTestServer::bearer(m_admin));
        // Any 2xx status is accepted; on failure the status is printed.
        QVERIFY2(r.status >= 200 && r.status < 300, qPrintable(QString::number(r.status)));
        // As with approval, the error may already have been emitted while the server call was
        // waiting.
        QVERIFY2(!errors.isEmpty() || errors.wait(30000), qPrintable(m_dc->errorMessage()));
        QCOMPARE(errors.first().first().toString(), text);
        QVERIFY(!m_dc->loading());
        // The session's values are dropped with it.
        QVERIFY(m_dc->takeResumeSecret(sessionId).isEmpty());
        QVERIFY(m_dc->takeDeviceHostname(sessionId).isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // Unknown ID and wrong password give the same text, so the message does not tell them
        // apart.
        QTest::newRow("unknown ID") << "unknown" << "Could not connect. The Connection ID or password is incorrect.";
        QTest::newRow("wrong password") << "wrong" << "Could not connect. The Connection ID or password is incorrect.";
        QTest::newRow("offline") << "offline" << "Could not connect. The device is offline.";
        QTest::newRow("policy") << "deny"
                                << "Could not connect. The device's access policy does not allow this connection.";
    }

    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        std::unique_ptr<Pc> pc;
        // No device in these tests has this ID; claimOfAnAnnouncedPc relies on the same value.
        QString id = QStringLiteral("222222222");
        if (kind != QLatin1String("unknown")) {
            // Every PC here gets the password "right one"; only the offline kind is made without a
            // channel.
            pc = makePc(QStringLiteral("pc-") + kind, kind != QLatin1String("offline"), QStringLiteral("right one"));
            id = pc->connectionId;
        }
        // A second approval-config post sets a policy that refuses, on top of the password.
        if (kind == QLatin1String("deny"))
            setApproval(*pc, {{QStringLiteral("approvalMode"), QStringLiteral("deny")}});
        QSignalSpy errors(m_dc.get(), &NRDirectConnect::connectionError);
        // Only the wrong-password case uses a password; the others go by ID alone.
        if (kind == QLatin1String("wrong"))
            m_dc->connectWithPassword(id, QStringLiteral("wrong one"));
        else
            m_dc->connectById(id);
        // Every refusal arrives as connectionError within 30 s.
        QVERIFY(errors.wait(30000));
        QCOMPARE(m_dc->errorMessage(), text);
        QVERIFY(!m_dc->loading());
    }

    void repeatedWrongPasswordsLock()
    {
        // A PC without an unattended password: every password is wrong.
        auto pc = makePc(QStringLiteral("pc-lock"), true);
        QSignalSpy errors(m_dc.get(), &NRDirectConnect::errorMessageChanged);
        for (int i = 0; i < 5; ++i) {
            // Clearing the error makes each compare check the text of this attempt and not the one
            // left over from before.
            m_dc->clearError();
            m_dc->connectWithPassword(pc->connectionId, QStringLiteral("guess %1").arg(i));
            // Waits for the reply by polling loading, since an unchanged error text emits no
            // change signal.
            QVERIFY(nrRunUntil([this] { return !m_dc->loading(); }, 15000));
            QCOMPARE(m_dc->errorMessage(), QStringLiteral("Could not connect. The Connection ID or password is incorrect."));
        }
        // The sixth attempt is refused by the lock, not by the password.
        m_dc->connectWithPassword(pc->connectionId, QStringLiteral("one more"));
        QVERIFY(nrRunUntil([this] { return !m_dc->loading(); }, 15000));
        QCOMPARE(m_dc->errorMessage(),
                 QStringLiteral("Could not connect. Too many failed attempts. Try again in a few minutes."));
        // Locked for the ID, whichever way it is asked.
        m_dc->clearError();
        // The lock also refuses the ticket path for the same Connection ID.
        m_dc->connectById(pc->connectionId);
        QVERIFY(nrRunUntil([this] { return !m_dc->loading(); }, 15000));
        QCOMPARE(m_dc->errorMessage(),
                 QStringLiteral("Could not connect. Too many failed attempts. Try again in a few minutes."));
    }

    void pollsWhileTheServerIsFrozenCountAsWaiting()
    {
        auto pc = makePc(QStringLiteral("pc-frozen"));
        QSignalSpy success(m_dc.get(), &NRDirectConnect::connectionSuccess);
        QSignalSpy errors(m_dc.get(), &NRDirectConnect::connectionError);
        // The count of loading changes shows when the ticket polls have started.
        QSignalSpy loading(m_dc.get(), &NRDirectConnect::loadingChanged);
        m_dc->connectById(pc->connectionId);
        const QString sessionId = awaitInvite(*pc);
        QVERIFY(!sessionId.isEmpty());
        // On for the request, off at its reply, on again for the ticket polls.
        QVERIFY(nrRunUntil([&loading] { return loading.size() >= 3; }, 15000));
        // Polls from here on give up quickly while the server does not answer.
        m_rest->setTransferTimeout(300);
        m_server.pause();
        // Long enough for several polls to run into the transfer time-out.
        QTest::qWait(1500);
        m_server.resume();
        // Timed-out polls count as waiting, not as failure, so no error and loading is still on.
        QVERIFY2(errors.isEmpty(), qPrintable(m_dc->errorMessage()));
        QVERIFY(m_dc->loading());
        // Restored so that the approval and the polls after it get through.
        m_rest->setTransferTimeout(30000);
        QVERIFY(!m_server.approve({pc->id, pc->secret}, sessionId).isEmpty());
        // The approval request waits for its answer in an event loop, where the next poll may already succeed.
        QVERIFY(!success.isEmpty() || success.wait(15000));
        QCOMPARE(success.first().at(0).toString(), sessionId);
        QVERIFY(errors.isEmpty());
    }

    void pollLimitEndsTheWait()
    {
        auto pc = makePc(QStringLiteral("pc-silent"));
        // Three polls 5 ms apart, and the PC never approves, so the poll limit ends the wait in
        // about 15 ms.
        m_dc->setTicketPollingForTest(5, 3);
        QSignalSpy errors(m_dc.get(), &NRDirectConnect::connectionError);
        m_dc->connectById(pc->connectionId);
        QVERIFY(errors.wait(15000));
        QCOMPARE(errors.first().first().toString(), QStringLiteral("The remote PC did not take the connection in time."));
        QVERIFY(!m_dc->loading());
    }

    // Server answers the reference server does not give: checked with a
    // scripted one, which also shows the ticket poll's request lines.
    void scriptedReplies_data()
    {
        // The reply to the direct-connect request.
        QTest::addColumn<QJsonObject>("connect");
        // The reply given to every ticket poll.
        QTest::addColumn<QJsonObject>("status");
        // How many ticket polls are expected.
        QTest::addColumn<int>("polls");
        // The arguments of connectionSuccess, or empty when there must be none.
        QTest::addColumn<QVariantList>("success");
        QTest::addColumn<QString>("error");
        // The session id holds '/', '?' and '#', which the poll path must percent-encode as
        // "s%2F1%3F%23".
        const QJsonObject ticket{{"data", QJsonObject{{"sessionId", "s/1?#"}, {"directTicket", "t"}, {"relayUrl", "ws://r1"}}}};
        // A relay token in the first reply ends the connect at once: no polling, and empty third
        // and fourth arguments.
        QTest::newRow("token and ticket: token wins, nothing polled")
            << QJsonObject{{"data", QJsonObject{{"sessionId", "s"}, {"relayToken", "rt"}, {"directTicket", "t"}}}} << QJsonObject()
            << 0 << QVariantList{"s", "rt", "", ""} << QString();
        // Without a token or a ticket there is nothing to poll, so the connect fails.
        QTest::newRow("neither token nor ticket") << QJsonObject{{"data", QJsonObject{{"sessionId", "s"}}}} << QJsonObject() << 0
                                                 << QVariantList()
                                                 << "Could not connect. The server did not issue a relay token for this session.";
        QTest::newRow("ready without relay address keeps the first")
            << ticket << QJsonObject{{"data", QJsonObject{{"status", "ACTIVE"}, {"relayToken", "rt"}, {"e2eKey", "k"}}}} << 1
            << QVariantList{"s/1?#", "rt", "k", "ws://r1"} << QString();
        // ACTIVE without relayToken is not taken as ready, so all 30 polls allowed by
        // setTicketPollingForTest(1, 30) run.
        QTest::newRow("ACTIVE without a token waits to the limit")
            << ticket << QJsonObject{{"data", QJsonObject{{"status", "ACTIVE"}}}} << 30 << QVariantList()
            << "The remote PC did not take the connection in time.";
    }

    void scriptedReplies()
    {
        QFETCH(QJsonObject, connect);
        QFETCH(QJsonObject, status);
        QFETCH(int, polls);
        QFETCH(QVariantList, success);
        QFETCH(QString, error);
        ScriptedHttpServer scripted;
        QVERIFY(scripted.listen());
        // Requests whose path ends in /direct-connect get the connect reply; every other request
        // gets the status reply.
        scripted.setHandler([connect, status](const RecordedRequest &request) {
            return ScriptedReply::json(200, request.path().endsWith("/direct-connect") ? connect : status);
        });
        NRRestClient rest;
        rest.setBaseUrl(scripted.apiBase());
        rest.setAccessToken(QStringLiteral("tok"));
        NRDirectConnect dc(&rest);
        // 1 ms between polls and at most 30 polls keep the 30-poll row short.
        dc.setTicketPollingForTest(1, 30);
        QSignalSpy ok(&dc, &NRDirectConnect::connectionSuccess);
        QSignalSpy failed(&dc, &NRDirectConnect::connectionError);
        dc.connectById(QStringLiteral("ABC-DEF-GHJ"));
        QVERIFY(nrRunUntil([&] { return !ok.isEmpty() || !failed.isEmpty(); }, 20000));
        // The first request's body is the ID with the hyphens removed.
        QCOMPARE(QJsonDocument::fromJson(scripted.requests.first().body).object(),
                 (QJsonObject{{"connectionId", "ABCDEFGHJ"}}));
        const auto sent = scripted.requestsTo("/api/v1/sessions/s%2F1%3F%23/direct-status");
        // One connect request plus the polls, and no other request.
        QCOMPARE(int(scripted.requests.size()), 1 + polls);
        QCOMPARE(int(sent.size()), polls);
        if (polls > 0)
            QCOMPARE(QJsonDocument::fromJson(sent.first().body).object(), (QJsonObject{{"ticket", "t"}}));
        QCOMPARE(ok.isEmpty() ? QVariantList() : ok.first(), success);
        QCOMPARE(dc.errorMessage(), error);
        QVERIFY(!dc.loading());
    }

    // Cancelled while the PC's person is asked: no more polls, no success,
    // the session ended on the server and the invitation gone from the PC.
    void cancelWhileWaitingForApproval()
    {
        auto pc = makePc(QStringLiteral("pc-cancel-wait"));
        QSignalSpy success(m_dc.get(), &NRDirectConnect::connectionSuccess);
        QSignalSpy errors(m_dc.get(), &NRDirectConnect::connectionError);
        QSignalSpy loading(m_dc.get(), &NRDirectConnect::loadingChanged);
        m_dc->connectById(pc->connectionId);
        const QString sessionId = awaitInvite(*pc);
        QVERIFY(!sessionId.isEmpty());
        // Three loading changes mean the ticket polls are running, so the cancel ends polling and
        // not the first request.
        QVERIFY(nrRunUntil([&loading] { return loading.size() >= 3; }, 15000));
        QVERIFY(m_dc->loading());
        // Loading goes off within the call; the returned future follows the request that ends the
        // session on the server.
        const QFuture<Norvik::Network::NRRestResponse> end = m_dc->cancelPendingConnect();
        // Loading is off before the future has finished.
        QVERIFY(!m_dc->loading());
        QVERIFY(nrRunUntil([&end] { return end.isFinished(); }, 15000));
        QCOMPARE(end.result().status, 200);
        QCOMPARE(m_server.get(QStringLiteral("/sessions/%1").arg(sessionId), NRTestServer::bearer(m_admin))
                     .data().value(QStringLiteral("status")).toString(),
                 QStringLiteral("TERMINATED"));
        // The person at the PC can no longer approve it.
        QVERIFY(m_server.approve({pc->id, pc->secret}, sessionId).isEmpty());
        // Polls already scheduled or in flight must report nothing after the cancel.
        QTest::qWait(200); // several 20 ms poll intervals: none may report anything
        QVERIFY(success.isEmpty());
        QVERIFY2(errors.isEmpty(), qPrintable(m_dc->errorMessage()));
        QVERIFY(m_dc->takeResumeSecret(sessionId).isEmpty());
        // A second cancel has nothing left to end.
        QVERIFY(m_dc->cancelPendingConnect().isFinished());
    }

    // Cancelled before the server answered: the session its late answer names
    // is ended all the same, with the sign-in of the cancel.
    void cancelBeforeTheAnswerEndsTheLateSession()
    {
        auto pc = makePc(QStringLiteral("pc-cancel-late"));
        QSignalSpy success(m_dc.get(), &NRDirectConnect::connectionSuccess);
        QSignalSpy loading(m_dc.get(), &NRDirectConnect::loadingChanged);
        // The connect's answer is held back, so no session id is known when the cancel comes.
        m_server.pause();
        m_dc->connectById(pc->connectionId);
        QVERIFY(m_dc->loading());
        const QFuture<Norvik::Network::NRRestResponse> end = m_dc->cancelPendingConnect();
        QVERIFY(!m_dc->loading());
        // The end cannot run yet, because it needs the session id from the late answer.
        QVERIFY(!end.isFinished());
        // The console signs out meanwhile: the end still carries the old sign-in.
        m_rest->clearTokens();
        m_server.resume();
        QVERIFY(nrRunUntil([&end] { return end.isFinished(); }, 20000));
        QCOMPARE(end.result().status, 200);
        // The server still created the session and invited the PC.
        const QString sessionId = awaitInvite(*pc);
        QVERIFY(!sessionId.isEmpty());
        QCOMPARE(m_server.get(QStringLiteral("/sessions/%1").arg(sessionId), NRTestServer::bearer(m_admin))
                     .data().value(QStringLiteral("status")).toString(),
                 QStringLiteral("TERMINATED"));
        QVERIFY(success.isEmpty());
        // Only on at the connect and off at the cancel: the late answer starts no polling.
        QCOMPARE(loading.size(), 2);
        QVERIFY(!m_dc->loading());
        // Nothing from the late session is kept for taking.
        QVERIFY(m_dc->takeDeviceHostname(sessionId).isEmpty());
    }

    // A cancel ends only the connect by Connection ID: a later request runs on.
    void cancelLeavesTheNextRequestAlone()
    {
        auto pc = makePc(QStringLiteral("pc-cancel-next"), true, QStringLiteral("next pass"));
        // With nothing under way, the returned future has already finished.
        QVERIFY(m_dc->cancelPendingConnect().isFinished());
        m_dc->connectById(pc->connectionId);
        // cancelConnect drops the connect by ID just started, before the password connect runs.
        m_dc->cancelConnect();
        QSignalSpy success(m_dc.get(), &NRDirectConnect::connectionSuccess);
        m_dc->connectWithPassword(pc->connectionId, QStringLiteral("next pass"));
        QVERIFY(success.wait(30000));
        // Only the password connect succeeds; the cancelled one adds no success.
        QCOMPARE(success.size(), 1);
        QVERIFY(!m_dc->loading());
        // Nothing is under way any more: a cancel now ends nothing.
        QVERIFY(m_dc->cancelPendingConnect().isFinished());
        // The session of the later request must not be terminated by the earlier cancel.
        QCOMPARE(m_server.get(QStringLiteral("/sessions/%1").arg(success.first().first().toString()),
                              NRTestServer::bearer(m_admin))
                     .data().value(QStringLiteral("status")).toString() == QStringLiteral("TERMINATED"),
                 false);
    }

    void claimOfAnAnnouncedPc()
    {
        // Announcing is done without any authorization header and answers 201 with a Connection
        // ID.
        const auto r = m_server.post(QStringLiteral("/devices/announce"),
                                     {{QStringLiteral("fingerprint"), QStringLiteral("fp-direct-claim")},
                                      {QStringLiteral("hostname"), QStringLiteral("announced-pc")}});
        QCOMPARE(r.status, 201);
        const QString connectionId = r.data().value(QStringLiteral("connectionId")).toString();
        QSignalSpy registered(m_dc.get(), &NRDirectConnect::deviceRegistered);
        // The lower-case, unformatted ID is accepted.
        m_dc->registerDevice(connectionId.toLower());
        QVERIFY(registered.wait(15000));
        QVERIFY(!registered.first().at(0).toString().isEmpty());
        // The second argument is the grouped form given by NRConnectionId::format.
        QCOMPARE(registered.first().at(1).toString(), Norvik::Core::NRConnectionId::format(connectionId));
        QVERIFY(registered.first().at(1).toString().contains(QLatin1Char('-')));

        QSignalSpy errors(m_dc.get(), &NRDirectConnect::connectionError);
        // No device has announced itself with this ID, so the claim fails with connectionError.
        m_dc->registerDevice(QStringLiteral("222-222-222"));
        QVERIFY(errors.wait(15000));
        QCOMPARE(m_dc->errorMessage(),
                 QStringLiteral("Could not add the device. No device with this Connection ID has announced itself. "
                                "Check the ID on that PC's home screen."));
    }
};

// Runs the tests with a core application and no GUI; signal waits and qWait run its event loop.
QTEST_GUILESS_MAIN(TestDirectConnect)
#include "tst_direct_connect.moc"
