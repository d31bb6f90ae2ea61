// The relay of an outgoing session tab against the reference server and relay:
// the relay address, drops that end the session and drops that resume it, the
// renewal's pauses and its limit, the approval poll, the ICE answer of a
// closed tab, and sealed chat that still reaches the PC after a resume.

#include "NRSessionTabKit.h"

#include "Norvik/Network/NRRestClient.h"
#include "Agent/NRManagementChannel.h"
#include "DirectConnect/NRDirectConnect.h"
#include "Receiver/NRSessionHandler.h"
#include "SideChannels/NRChatManager.h"
#include "Viewer/NRSessionViewer.h"

#include <QTemporaryDir>
#include <QTimer>

using Norvik::Core::NRConfig;
using Norvik::Core::NRLogger;
using namespace NRSessionTabKit;
using Norvik::Tessel::SessionTab;

// Runs an outgoing session tab against the fixture's test server and relay. Each test starts from
// init()'s reset and signs in its own console.
class TestOutgoingRelay : public QObject
{
    Q_OBJECT

    Fixture m_kit;
    // References into the fixture, so the helpers below can reach the server and the admin token
    // directly.
    NRTestServer &m_server = m_kit.server;
    const QString &m_admin = m_kit.admin;
    // Numbers the registered PCs so that each hostname is unique. Tests that check a device name
    // read back the current value.
    int m_devices = 0;


    // Registers a PC as the admin, naming it relay-pc-N. When a mode is given, the PC sets its own
    // approval mode, authenticating with its device secret rather than the admin token.
    NRTestServer::Device device(const QString &mode = QString())
    {
        const auto pc = m_server.registerDevice(m_admin, QStringLiteral("relay-pc-%1").arg(++m_devices));
        if (!mode.isEmpty())
            m_server.post(QStringLiteral("/devices/%1/approval-config").arg(pc.id), {{QStringLiteral("approvalMode"), mode}},
                          {{"x-device-secret", pc.secret.toUtf8()}});
        return pc;
    }


    // Asks the test server to close the technician's side of the session's relay with this close
    // code and reason. It returns the HTTP status, which callers expect to be 204.
    int drop(const QString &sessionId, int code, const QString &reason)
    {
        return m_server
            .post(QStringLiteral("/test/sessions/%1/relay/drop").arg(sessionId),
                  {{QStringLiteral("role"), QStringLiteral("technician")}, {QStringLiteral("code"), code},
                   {QStringLiteral("reason"), reason}},
                  NRTestServer::bearer(m_admin))
            .status;
    }



    // A signed-in console with one tab whose relay is up.
    const SessionTab *connectedTab(NRTesselApp &app, const QString &mode = QString())
    {
        // Returns null if the tab could not be opened or its relay was not up within 20 seconds.
        // This lets callers fail with a single QVERIFY.
        const SessionTab *tab = openTab(app, device(mode).id);
        if (!tab || !QTest::qWaitFor([&] { return relayUp(tab); }, 20000))
            return nullptr;
        return tab;
    }

    // Collects each log record's delayMs in record order. A record without one yields 0.
    static QList<int> delays(const QList<QJsonObject> &records)
    {
        QList<int> out;
        for (const QJsonObject &r : records)
            out << NRAppTestLog::context(r).value(QStringLiteral("delayMs")).toInt();
        return out;
    }

private Q_SLOTS:
    // On failure, the server's output is printed to show why the fixture did not start.
    void initTestCase() { QVERIFY2(m_kit.start("Norvik Tessel Relay Test"), qPrintable(m_server.output())); }

    void init() { QVERIFY(m_kit.reset()); }

    // The relay URL is derived from the server URL when none is configured. The scheme becomes ws
    // or wss, and the host is kept. The port becomes 7702 when none is given, or the server's port
    // plus one otherwise (8080 gives 8081). The path is dropped but the query is kept. A
    // configured relay.url is used as it is.
    void defaultRelayUrl_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https, no port") << "https://manage.example.com" << "" << "wss://manage.example.com:7702";
        QTest::newRow("http, port and path") << "http://manage.example.com:8080/api/v1?x=1" << ""
                                             << "ws://manage.example.com:8081?x=1";
        QTest::newRow("configured wins") << "https://manage.example.com" << "wss://relay.example.com/relay"
                                         << "wss://relay.example.com/relay";
    }

    void defaultRelayUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        // Both values are set before the app is constructed and initialised, so initialize() reads
        // them.
        NRConfig::instance()->setValue(QStringLiteral("server.url"), server);
        NRConfig::instance()->setValue(QStringLiteral("relay.url"), configured);
        NRTesselApp app;
        app.initialize();
        QCOMPARE(app.defaultRelayUrl(), expected);
        // Removes relay.url so that later tests fall back to the derived address.
        NRConfig::instance()->remove(QStringLiteral("relay.url"));
    }

    void resumePauses()
    {
        // Attempts from -1 to 9 map onto the list. A negative count pauses like 0, at 500 ms, and
        // each further attempt doubles the pause up to 8000 ms. From attempt 8 on the result is
        // -1, so attempts 0 to 7 give exactly eight pauses.
        const QList<int> expected{500, 500, 1000, 2000, 4000, 8000, 8000, 8000, 8000, -1, -1};
        for (int attempts = -1; attempts <= 9; ++attempts)
            QCOMPARE(NRTesselApp::resumePauseMs(attempts), expected.at(attempts + 1));
    }

    // The prefix "Failed to bind local loopback port:" is matched with its case, and the rest of
    // the reason goes into parentheses. The lower-case row therefore falls to the generic form,
    // which appends the raw reason and a full stop.
    void tunnelErrorText_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("invalid") << "Invalid remote host or port for TCP tunnel."
                                 << "Could not open the tunnel: the remote address or port is not valid.";
        QTest::newRow("bind") << "Failed to bind local loopback port: Address in use"
                              << "Could not open the tunnel: no local port could be opened on this PC (Address in use).";
        QTest::newRow("bind, other case") << "failed to bind local loopback port: x"
                                          << "Could not open the tunnel: failed to bind local loopback port: x.";
        QTest::newRow("remote") << "Remote reported tunnel error." << "Could not open the tunnel: the remote PC refused it.";
        QTest::newRow("other") << "Something else" << "Could not open the tunnel: Something else.";
    }

    void tunnelErrorText()
    {
        QFETCH(QString, reason);
        QFETCH(QString, text);
        QCOMPARE(NRTesselApp::tunnelErrorText(reason), text);
    }

    // Drops that end the session at once: the close codes 4000, 4009, 4010
    // and refusal words; 4010 leaves the session on the server alone. A drop
    // that names an end with another code on a resumable session resumes.
    void drops_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("ended");
        QTest::newRow("4000 terminated") << 4000 << "Session terminated" << "세션 종료" << true;
        QTest::newRow("4009") << 4009 << "replaced" << "연결 끊김" << true;
        QTest::newRow("4010, no end") << 4010 << "closed by peer" << "세션 종료" << false;
        QTest::newRow("4000 without reason") << 4000 << "" << "연결 끊김" << true;
        QTest::newRow("refusal words") << 4321 << "Access DENIED by policy" << "연결 차단됨" << true;
        QTest::newRow("terminated, other code") << 4321 << "terminated" << "다시 연결하는 중" << false;
    }

    // Drops the relay with each row's code and reason, then checks either the resume path or the
    // closing path. The closing path also checks the server-side status that the row's ended
    // column calls for.
    void drops()
    {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(QString, notice);
        QFETCH(bool, ended);
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const SessionTab *tab = connectedTab(*app);
        QVERIFY(tab);
        const QString sessionId = tab->sessionId;
        NoticeLog notices(app.get());
        QSignalSpy closed(app.get(), &NRTesselApp::sessionTabClosed);
        QCOMPARE(drop(sessionId, code, reason), 204);
        // No column marks the resuming row. It is the one whose notice title is the title later
        // followed by the reconnected notice.
        const bool resumes = notice == QStringLiteral("다시 연결하는 중");
        if (resumes) {
            QVERIFY(QTest::qWaitFor([&] { return !m_kit.log(QStringLiteral("Relay resumed for outgoing session")).isEmpty(); }, 20000));
            QCOMPARE(closed.count(), 0);
            QCOMPARE(notices.titles(), (QStringList{notice, QStringLiteral("다시 연결됨")}));
            QVERIFY(m_kit.sessionStatus(sessionId) != QLatin1String("TERMINATED"));
            return;
        }
        // The tab may already have closed before the spy starts waiting, so the count is checked
        // first.
        QVERIFY(closed.count() == 1 || closed.wait(20000));
        QCOMPARE(notices.titles(), (QStringList{notice, QStringLiteral("Session Disconnected")}));
        // Exactly one closing record, carrying the close code that was sent, and no resume record.
        // This shows the drop went straight to closing.
        const auto closing = m_kit.log(QStringLiteral("Relay disconnected for outgoing session — closing session window"));
        QCOMPARE(closing.size(), 1);
        QCOMPARE(NRAppTestLog::context(closing.first()).value(QStringLiteral("closeCode")).toInt(), code);
        QVERIFY(m_kit.log(QStringLiteral("Relay dropped for outgoing session — resuming")).isEmpty());
        // Ended rows must reach TERMINATED on the server. The 4010 row must leave the session
        // untouched there.
        if (ended)
            QVERIFY(QTest::qWaitFor([&] { return m_kit.sessionStatus(sessionId) == QLatin1String("TERMINATED"); }, 10000));
        else
            QVERIFY(m_kit.sessionStatus(sessionId) != QLatin1String("TERMINATED"));
        // No tabs remain, and the controller state reads 2.
        QCOMPARE(app->sessionCount(), 0);
        QCOMPARE(app->controllerState(), 2);
    }

    // Every renewal answered 500: eight requests after growing pauses, then
    // the tab closes and the session ends.
    void renewalsGiveUpAfterEight()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const SessionTab *tab = connectedTab(*app);
        QVERIFY(tab);
        const QString sessionId = tab->sessionId;
        // The next nine answers on the renewal route are scripted as 500. One more than the eight
        // expected requests, so a leftover answer proves the count stopped.
        QVERIFY(m_kit.script(QStringLiteral("/sessions/%1/relay-token").arg(sessionId), 500, 9));
        NoticeLog notices(app.get());
        QSignalSpy closed(app.get(), &NRTesselApp::sessionTabClosed);
        // Code 4321 with a plain reason is a drop that resumes, which starts the renewal loop.
        QCOMPARE(drop(sessionId, 4321, QStringLiteral("network")), 204);
        QVERIFY(closed.wait(30000));
        QCOMPARE(m_kit.scripted("pending"), 1); // eight of the nine scripted answers were taken
        // The first pause is logged with the drop and the rest with each failed renewal. Joining
        // them in that order gives the whole schedule from resumePauseMs.
        QList<int> pauses = delays(m_kit.log(QStringLiteral("Relay dropped for outgoing session — resuming")));
        pauses += delays(m_kit.log(QStringLiteral("Relay token renewal failed — trying again")));
        QCOMPARE(pauses, (QList<int>{500, 1000, 2000, 4000, 8000, 8000, 8000, 8000}));
        const auto gaveUp = m_kit.log(QStringLiteral("Relay resume refused or exhausted — closing session"));
        QCOMPARE(gaveUp.size(), 1);
        QCOMPARE(NRAppTestLog::context(gaveUp.first()).value(QStringLiteral("attempts")).toInt(), 8);
        QCOMPARE(notices.titles(), (QStringList{QStringLiteral("다시 연결하는 중"), QStringLiteral("연결 끊김"),
                                                QStringLiteral("Session Disconnected")}));
        // The failure notice names the PC. m_devices still holds the number that device() gave
        // this PC's hostname.
        QCOMPARE(notices.notices.at(1).message, QStringLiteral("%1 와의 연결을 복구하지 못했습니다.").arg(QStringLiteral("relay-pc-%1").arg(m_devices)));
        QVERIFY(QTest::qWaitFor([&] { return m_kit.sessionStatus(sessionId) == QLatin1String("TERMINATED"); }, 10000));
    }

    // The refused renewal is scripted twice. One answer left pending and no retry record show that
    // a 403 closes the tab after one request.
    void renewalRefusedClosesAtOnce()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const SessionTab *tab = connectedTab(*app);
        QVERIFY(tab);
        const QString sessionId = tab->sessionId;
        QVERIFY(m_kit.script(QStringLiteral("/sessions/%1/relay-token").arg(sessionId), 403, 2));
        QSignalSpy closed(app.get(), &NRTesselApp::sessionTabClosed);
        QCOMPARE(drop(sessionId, 4321, QStringLiteral("network")), 204);
        // A refusal can close the tab while the drop request still waits for its answer.
        QVERIFY(closed.count() == 1 || closed.wait(20000));
        QCOMPARE(m_kit.scripted("pending"), 1);
        QCOMPARE(m_kit.log(QStringLiteral("Relay token renewal failed — trying again")).size(), 0);
    }

    // A relay that connects again starts the count afresh.
    void reconnectResetsTheCount()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const SessionTab *tab = connectedTab(*app);
        QVERIFY(tab);
        const QString sessionId = tab->sessionId;
        NoticeLog notices(app.get());
        // Each round waits for that round's resume record, then for the relay to be up with
        // resumeAttempts back at 0. Only then does the next drop start.
        for (int round = 1; round <= 2; ++round) {
            QCOMPARE(drop(sessionId, 4321, QStringLiteral("network")), 204);
            QVERIFY(QTest::qWaitFor(
                [&] { return m_kit.log(QStringLiteral("Relay resumed for outgoing session")).size() == round; }, 20000));
            QVERIFY(QTest::qWaitFor([&] { return relayUp(tab) && tab->resumeAttempts == 0; }, 20000));
        }
        const auto drops = m_kit.log(QStringLiteral("Relay dropped for outgoing session — resuming"));
        QCOMPARE(drops.size(), 2);
        // Both drop records show attempt 1 with the first 500 ms pause, which shows the count was
        // reset between rounds.
        for (const QJsonObject &d : drops) {
            QCOMPARE(NRAppTestLog::context(d).value(QStringLiteral("attempt")).toInt(), 1);
            QCOMPARE(NRAppTestLog::context(d).value(QStringLiteral("delayMs")).toInt(), 500);
        }
        QCOMPARE(notices.titles(), (QStringList{QStringLiteral("다시 연결하는 중"), QStringLiteral("다시 연결됨"),
                                                QStringLiteral("다시 연결하는 중"), QStringLiteral("다시 연결됨")}));
        QVERIFY(m_kit.sessionStatus(sessionId) != QLatin1String("TERMINATED"));
    }

    // A keyed session's sealed frames all reach the PC: the tab's input
    // (through the viewer) and its chat share one rising counter, so chat
    // after key presses is not taken for a replay, and the numbers keep
    // rising across a relay drop and resume.
    void sealedFramesShareOneRisingCounter()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const auto pc = device(QStringLiteral("auto"));
        // Plays the PC's side of the session. A REST client authenticates with the device secret,
        // and relay text and binary frames are wired into the session handler.
        Norvik::Network::NRRestClient agentRest;
        agentRest.setBaseUrl(m_server.apiUrl());
        agentRest.setDeviceSecret(pc.secret);
        Norvik::Network::NRWebSocket agentRelay;
        Norvik::Agent::NRSessionHandler handler(&agentRest, &agentRelay);
        handler.setDeviceId(pc.id);
        connect(&agentRelay, &Norvik::Network::NRWebSocket::textMessageReceived, &handler,
                &Norvik::Agent::NRSessionHandler::onRelayTextMessage);
        connect(&agentRelay, &Norvik::Network::NRWebSocket::binaryFrameReceived, &handler,
                &Norvik::Agent::NRSessionHandler::onRelayBinaryFrame);
        // As the PC's application does: the invitation's key opens the frames.
        connect(&handler, &Norvik::Agent::NRSessionHandler::encryptionKeyReceived, &handler,
                &Norvik::Agent::NRSessionHandler::setSessionKey);

        const SessionTab *tab = openTab(*app, pc.id);
        QVERIFY(tab);
        QVERIFY(QTest::qWaitFor([&] { return relayUp(tab); }, 20000));
        // The tab holds a 32-byte session key once its relay is up.
        QCOMPARE(tab->chat->sessionKey.size(), 32);
        // The handler polls, receives the invitation for this session and must reach Active. It
        // must hold the same key as the tab.
        handler.startPolling();
        handler.onSessionInviteReady(tab->sessionId);
        QVERIFY(QTest::qWaitFor([&] { return handler.state() == Norvik::Agent::NRSessionHandler::Active; }, 20000));
        QCOMPARE(handler.sessionKey(), tab->chat->sessionKey);

        QSignalSpy atPc(&handler, &Norvik::Agent::NRSessionHandler::chatMessageReceived);
        for (const char *line : {"one", "two"})
            QVERIFY(tab->chat->sendMessage(QString::fromLatin1(line)));
        QVERIFY(QTest::qWaitFor([&] { return atPc.size() == 2; }, 20000));
        // A special key press must advance the same counter the chat uses. Chat sent afterwards
        // has to number above the key frames for the PC to accept it.
        const quint32 beforeKeys = tab->frameSequence->load();
        app->sendSpecialKey(QStringLiteral("Alt+Tab"));
        QVERIFY(tab->frameSequence->load() > beforeKeys);
        QVERIFY(tab->chat->sendMessage(QStringLiteral("after the keys")));
        QVERIFY(QTest::qWaitFor([&] { return atPc.size() == 3; }, 20000));

        const quint32 beforeDrop = tab->frameSequence->load();
        QCOMPARE(drop(tab->sessionId, 4321, QStringLiteral("network")), 204);
        QVERIFY(QTest::qWaitFor([&] { return !m_kit.log(QStringLiteral("Relay resumed for outgoing session")).isEmpty(); }, 20000));
        QVERIFY(relayUp(tab));
        // Greater or equal, because the resume itself need not send a sealed frame. The chat line
        // after it must move the counter past beforeDrop.
        QVERIFY(tab->frameSequence->load() >= beforeDrop);
        // After the resume the tab numbers on from where it was; a frame
        // numbered below the PC's record would be dropped as a replay.
        QVERIFY(tab->chat->sendMessage(QStringLiteral("after the resume")));
        QVERIFY(tab->frameSequence->load() > beforeDrop);
        QVERIFY(m_kit.log(QStringLiteral("Sealed frame dropped - its sequence was already used")).isEmpty());
    }

    // A direct-connect tab holds the resume secret: it renews through the
    // secret route and ends through terminate-by-secret.
    void resumeSecretPicksTheRoutes()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        // This PC is registered directly as the admin, which returns the connection id used for
        // direct connect. The unattended password is then set with the device secret.
        const auto reg = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), QStringLiteral("direct-pc")}},
                                       NRTestServer::bearer(m_admin));
        const QString id = reg.data().value(QStringLiteral("deviceId")).toString();
        const QString secret = reg.data().value(QStringLiteral("deviceSecret")).toString();
        const QString connectionId = reg.data().value(QStringLiteral("connectionId")).toString();
        QCOMPARE(m_server.post(QStringLiteral("/devices/%1/approval-config").arg(id),
                               {{QStringLiteral("unattendedPassword"), QStringLiteral("s3cret pass")}},
                               {{"x-device-secret", secret.toUtf8()}}).status, 200);
        // Direct connect reaches only a PC that is online.
        Norvik::Agent::NRManagementChannel channel;
        QSignalSpy online(&channel, &Norvik::Agent::NRManagementChannel::connected);
        channel.connectToServer(m_server.baseUrl(), id, secret);
        QVERIFY(online.wait(15000));
        app->connectById(connectionId, QStringLiteral("s3cret pass"));
        QVERIFY2(QTest::qWaitFor([&] { return app->sessionCount() == 1; }, 20000),
                 qPrintable(app->directConnect()->property("errorMessage").toString()));
        const SessionTab *tab = app->sessionTab(0);
        // A direct tab carries a resume secret and no technician id.
        QVERIFY(!tab->resumeSecret.isEmpty());
        QVERIFY(tab->technicianId.isEmpty());
        QCOMPARE(tab->deviceName, QStringLiteral("direct-pc"));
        QVERIFY(QTest::qWaitFor([&] { return relayUp(tab); }, 20000));
        const QString sessionId = tab->sessionId;
        // Only the secret resume route is scripted to refuse. With no scripted answer left
        // afterwards, the renewal must have gone through that route.
        QVERIFY(m_kit.script(QStringLiteral("/sessions/%1/relay-token/resume").arg(sessionId), 403, 1));
        QSignalSpy closed(app.get(), &NRTesselApp::sessionTabClosed);
        QCOMPARE(drop(sessionId, 4321, QStringLiteral("network")), 204);
        // A refusal can close the tab while the drop request still waits for its answer.
        QVERIFY(closed.count() == 1 || closed.wait(20000));
        QCOMPARE(m_kit.scripted("pending"), 0);
        // Closing sends the session end, which must be answered 200 and leave the session
        // TERMINATED.
        QVERIFY(QTest::qWaitFor([&] { return !m_kit.log(QStringLiteral("Session end sent")).isEmpty(); }, 10000));
        QCOMPARE(NRAppTestLog::context(m_kit.log(QStringLiteral("Session end sent")).first()).value(QStringLiteral("status")).toInt(), 200);
        QCOMPARE(m_kit.sessionStatus(sessionId), QStringLiteral("TERMINATED"));
    }

    // A session the server holds for a person: the tab waits without
    // dialling, polls, and follows the answer.
    void approvalPoll_data()
    {
        // Outcomes: approve, reject through the PC's route, delete as the admin, 404 or 410
        // scripted on the session's own path, and none, where nobody answers. Each row names the
        // first notice expected.
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("notice");
        QTest::newRow("approved") << "approve" << "Session Connected";
        QTest::newRow("rejected") << "reject" << "연결 차단됨";
        QTest::newRow("terminated") << "delete" << "세션 종료";
        QTest::newRow("gone (404)") << "404" << "세션 종료";
        QTest::newRow("gone (410)") << "410" << "세션 종료";
        QTest::newRow("nobody answers") << "none" << "Error";
    }

    void approvalPoll()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, notice);
        auto app = signedInApp(m_server);
        QVERIFY(app);
        // In manual mode, the server holds the new session until someone decides.
        const auto pc = device(QStringLiteral("manual"));
        QSignalSpy pending(app.get(), &NRTesselApp::sessionApprovalPending);
        QSignalSpy rejected(app.get(), &NRTesselApp::sessionApprovalRejected);
        const SessionTab *tab = openTab(*app, pc.id);
        QVERIFY(tab);
        const QString sessionId = tab->sessionId;
        // One pending signal, an active poll timer, and a relay that is neither connected nor
        // connecting: the tab waits without dialling.
        QCOMPARE(pending.count(), 1);
        QVERIFY(tab->pollTimer && tab->pollTimer->isActive());
        QVERIFY(!tab->relay->isConnected() && !tab->relay->isConnecting());
        NoticeLog notices(app.get());
        QSignalSpy closed(app.get(), &NRTesselApp::sessionTabClosed);
        const QString path = QStringLiteral("/sessions/%1").arg(sessionId);
        if (outcome == QLatin1String("approve")) {
            QVERIFY(!m_server.approve(pc, sessionId).isEmpty());
            QVERIFY(QTest::qWaitFor([&] { return relayUp(tab); }, 20000));
            QVERIFY(!tab->pollTimer->isActive());
            QCOMPARE(notices.titles(), QStringList{notice});
            return;
        }
        if (outcome == QLatin1String("reject"))
            QCOMPARE(m_server.post(QStringLiteral("/devices/%1/sessions/%2/reject").arg(pc.id, sessionId), {},
                                   {{"x-device-secret", pc.secret.toUtf8()}}).status, 200);
        else if (outcome == QLatin1String("delete"))
            QVERIFY(m_server.request("DELETE", path, {}, NRTestServer::bearer(m_admin)).status < 300);
        else if (outcome != QLatin1String("none"))
            QVERIFY(m_kit.script(path, outcome.toInt(), 1));
        // The "none" case waits for the approval to time out, so it gets 60 seconds instead of 20.
        QVERIFY(closed.count() == 1 || closed.wait(outcome == QLatin1String("none") ? 60000 : 20000));
        QCOMPARE(notices.titles(), (QStringList{notice, QStringLiteral("Session Disconnected")}));
        // A timeout closes the tab with its own message and no rejected signal. Every other
        // outcome emits rejected once.
        if (outcome == QLatin1String("none")) {
            QCOMPARE(notices.notices.first().message, QStringLiteral("Nobody approved the connection in time."));
            QCOMPARE(rejected.count(), 0);
        } else {
            QCOMPARE(rejected.count(), 1);
        }
        // Depending on the outcome, the server ends the session as TERMINATED or REJECTED.
        QVERIFY(QTest::qWaitFor([&] { return m_kit.sessionStatus(sessionId) == QLatin1String("TERMINATED")
                                             || m_kit.sessionStatus(sessionId) == QLatin1String("REJECTED"); }, 10000));
    }

    // The ICE list answered after the tab closed starts no signalling.
    void iceAnswerAfterClose()
    {
        auto app = signedInApp(m_server);
        QVERIFY(app);
        const auto pc = device(QStringLiteral("manual"));
        const SessionTab *tab = openTab(*app, pc.id);
        QVERIFY(tab);
        const QString sessionId = tab->sessionId;
        // The first ice-config request is scripted to be held unanswered. The wait below sees the
        // held count reach one after approval.
        QVERIFY(m_kit.script(QStringLiteral("/sessions/%1/ice-config").arg(sessionId), 0, 1, true));
        QVERIFY(!m_server.approve(pc, sessionId).isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return m_kit.scripted("held") == 1; }, 20000));
        // The tab closes while its ICE request is held. Releasing the request afterwards delivers
        // the answer to a closed tab, which must be logged as ignored and never applied.
        app->closeSession(0);
        QVERIFY(m_kit.releaseHeld());
        QVERIFY(QTest::qWaitFor(
            [&] { return !m_kit.log(QStringLiteral("ICE config answered after its session closed - ignored")).isEmpty(); }, 20000));
        QVERIFY(m_kit.log(QStringLiteral("ICE config applied to viewer")).isEmpty());
    }
};

// Uses QTEST_MAIN rather than the GUI-less macro of the failure-text test.
QTEST_MAIN(TestOutgoingRelay)
#include "tst_outgoing_relay.moc"
