// The receiver inside the program: its start, the registration through the
// announce and a claim that the person at the PC answers, retries, the
// heartbeat's reactions, the approval seed and the incoming session's glue,
// against the reference server.

#include "Agent/NRHeartbeat.h"
#include "Agent/NRManagementChannel.h"
#include "Capture/NRCaptureManager.h"
#include "App/NRTesselApp.h"
#include "FileTransfer/NRFileTransferUI.h"
#include "NRTestPolicy.h"
#include "NRAppTestLog.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"
#include "App/NRHandoffTimings.h"
#include "App/NRQuitSequence.h"
#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"

#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using Norvik::Core::NRConfig;
using Norvik::Core::NRLogger;
using namespace Norvik::Tessel;

// Runs NRTesselApp inside this process against one reference server started once for every case;
// the log file and the device settings are reset before each case so every case begins as a new
// PC.
class TestAppReceiver : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Log file inside m_dir; log() rereads the whole file, so counts include every record since
    // init().
    QString m_logPath;
    NRTestServer m_server;
    // Administrator token taken once in initTestCase and used for claims, registrations and
    // sessions.
    QString m_admin;
    // Grows by one for each simulated PC, so the Connection ID and fingerprint built from it
    // differ between PCs within a run.
    int m_pcCount = 0;

    QList<QJsonObject> log() const { return NRAppTestLog::readFile(m_logPath); }
    int logCount(const QString &message) const { return int(NRAppTestLog::withMessage(log(), message).size()); }

    // Short timings so polls, retries and restarts happen within the tests' timeouts; with
    // retryBaseMs at 10 the retry test expects delays of 10, 20, 40 and 80 ms.
    static NRTesselApp::ReceiverTimings quick()
    {
        NRTesselApp::ReceiverTimings t;
        t.replyWatchMs = 10;
        t.claimPollMs = 50;
        t.pendingClaimsMs = 50;
        t.retryBaseMs = 10;
        t.restartMs = 100;
        t.reannounceFirstMs = 20;
        t.reannounceMaxMs = 60;
        return t;
    }

    // A fresh PC: its own fingerprint and Connection ID, nothing registered.
    void prepareApp(NRTesselApp &app, const QString &serverUrl)
    {
        // Sets the server, a Connection ID and the fingerprint, but no device credentials, so the
        // app starts unregistered.
        NRConfig *config = NRConfig::instance();
        config->setValue(QStringLiteral("server.url"), serverUrl);
        // The counter is padded to six characters with '2' and then 0 and 1 are replaced; e.g. 10
        // gives "222210", then "22221Z", then the ID "RCV2222YZ".
        ++m_pcCount;
        // Valid IDs of the alphabet, one per simulated PC.
        config->setValue(QStringLiteral("device.connectionId"), QStringLiteral("RCV%1").arg(m_pcCount, 6, 10, QLatin1Char('2'))
                                                                     .replace(QLatin1Char('0'), QLatin1Char('Z'))
                                                                     .replace(QLatin1Char('1'), QLatin1Char('Y')));
        // Every case sets the timings and fingerprint after initialize() and before
        // startReceiver().
        app.initialize();
        app.setReceiverTimings(quick());
        // The fingerprint holds the test's pid and the counter, so PCs from different runs and
        // within one run stay apart on the server.
        app.setFingerprintForTesting(QStringLiteral("fp-receiver-%1-%2").arg(QCoreApplication::applicationPid()).arg(m_pcCount));
    }

    // Claims the PC by its Connection ID as the administrator; gives the device id from the reply,
    // or an empty string when the reply has none.
    QString claim(const QString &connectionId)
    {
        const auto r = m_server.post(QStringLiteral("/devices/claim"), {{QStringLiteral("connectionId"), connectionId}},
                                     NRTestServer::bearer(m_admin));
        return r.data().value(QStringLiteral("deviceId")).toString();
    }

    // Reads the waiting claims from the server, authenticated with the app's agent secret, to
    // check the server's side apart from the app's own list.
    int pendingOnServer(const NRTesselApp &app)
    {
        const auto r = m_server.get(QStringLiteral("/devices/claims?fingerprint=%1")
                                        .arg(app.collectDeviceInfo().value(QStringLiteral("fingerprint")).toString()),
                                    {{"x-agent-secret", app.agentSecret().toUtf8()}});
        return int(r.data().value(QStringLiteral("pendingClaims")).toArray().size());
    }

    // Announced and holding a claim that waits; gives the claim's id as the
    // PC lists it, and the PC's device id on the server in `deviceId`.
    QString announcedWithClaim(NRTesselApp &app, QString *deviceId = nullptr)
    {
        prepareApp(app, m_server.baseUrl());
        app.startReceiver();
        if (!QTest::qWaitFor([&] { return !app.agentSecret().isEmpty(); }, 20000))
            return {};
        const QString id = claim(app.rawConnectionId());
        if (deviceId)
            *deviceId = id;
        if (id.isEmpty() || !QTest::qWaitFor([&] { return app.pendingClaims().size() == 1; }, 20000))
            return {};
        // The claim's id exactly as the PC lists it; announceClaimAcceptBinds checks that it
        // differs from the device id.
        return app.pendingClaims().first().toMap().value(QStringLiteral("deviceId")).toString();
    }

    // A PC registered by an administrator, with the server's approval mode,
    // whose credentials the app finds at its start.
    NRTestServer::Device registeredPc(NRTesselApp &app, const QString &name, const QString &mode)
    {
        // A non-200 reply when setting the approval mode gives a default Device, whose empty id
        // the callers check.
        const auto device = m_server.registerDevice(m_admin, name);
        const int status = m_server.post(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                                         {{QStringLiteral("approvalMode"), mode}}, {{"x-device-secret", device.secret.toUtf8()}})
                               .status;
        if (status != 200)
            return {};
        prepareApp(app, m_server.baseUrl());
        // Credentials are written after prepareApp, so startReceiver finds the PC already
        // registered.
        NRConfig::instance()->setValue(QStringLiteral("device.id"), device.id);
        NRConfig::instance()->setValue(QStringLiteral("device.secret"), device.secret);
        return device;
    }

private Q_SLOTS:
    // Sets the application identity before any case and starts the one server; its admin token is
    // taken once for all cases.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel Receiver Test"));
        m_logPath = m_dir.filePath(QStringLiteral("test.log"));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
    }

    // Each case gets a new log file and a PC without a server, registration, IDs or approval
    // settings, in the shared config and in the user store alike.
    void init()
    {
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        NRConfig *config = NRConfig::instance();
        for (const char *key : {"server.url", "device.id", "device.secret", "device.agentSecret", "device.connectionId",
                                "tenant.id", "session.autoApprove", "agent.requireApproval"})
            config->remove(QString::fromLatin1(key));
        auto user = NRSecuritySettings::openUserStore();
        user->remove(QStringLiteral("security/approvalMode"));
        user->sync();
    }

    void announceClaimAcceptBinds()
    {
        NRTesselApp app;
        QString deviceId;
        const QString claimId = announcedWithClaim(app, &deviceId);
        // An announced PC with one waiting claim, its device id on the server kept for comparison.
        QVERIFY(!claimId.isEmpty());
        QVERIFY(claimId != deviceId);
        // receiverState stays 1 while the claim waits and becomes 2 once it is accepted below.
        QCOMPARE(app.receiverState(), 1);
        // Without device credentials the server would refuse an update check.
        QCOMPARE(logCount(QStringLiteral("Checking for updates")), 0);
        // The agent secret from the announce is stored in the config as well.
        QCOMPARE(NRConfig::instance()->get<QString>(QStringLiteral("device.agentSecret"), {}), app.agentSecret());
        const QVariantMap entry = app.pendingClaims().first().toMap();
        QCOMPARE(entry.value("organization").toString(), QStringLiteral("Default"));
        QCOMPARE(entry.value("claimedBy").toString(), m_server.adminEmail());
        QCOMPARE(logCount(QStringLiteral("A claim of this PC waits for the person at it")), 1);

        QSignalSpy deviceChanged(&app, &NRTesselApp::deviceIdChanged);
        // An upper-case id must still be accepted, as canonicalUuidText turns it into the
        // lower-case form.
        app.answerClaim(claimId.toUpper(), true);
        QTRY_COMPARE_WITH_TIMEOUT(app.receiverState(), 2, 20000);
        QCOMPARE(app.deviceId(), deviceId);
        // Binding sets the device id exactly once.
        QCOMPARE(deviceChanged.size(), 1);
        QVERIFY(app.pendingClaims().isEmpty());
        NRConfig *config = NRConfig::instance();
        QCOMPARE(config->get<QString>(QStringLiteral("device.id"), {}), deviceId);
        const QString secret = config->get<QString>(QStringLiteral("device.secret"), {});
        QVERIFY(!secret.isEmpty());
        // Binding also stores a tenant id besides the device credentials.
        QVERIFY(!config->get<QString>(QStringLiteral("tenant.id"), {}).isEmpty());
        // The bound secret is the device's own on the server.
        QCOMPARE(m_server.get(QStringLiteral("/devices/%1/session-invite").arg(deviceId), {{"x-device-secret", secret.toUtf8()}}).status,
                 204);
        QCOMPARE(logCount(QStringLiteral("A claim of this PC was accepted at the PC")), 1);
        QCOMPARE(logCount(QStringLiteral("Device registration successful")), 1);
        // The registration's credentials start the update check.
        QCOMPARE(logCount(QStringLiteral("Periodic update check started")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("No update available")), 1, 20000);
        QCOMPARE(logCount(QStringLiteral("Update check failed")), 0);
        // The management channel joins by fingerprint, as an announced PC does.
        QTRY_VERIFY_WITH_TIMEOUT(app.managementChannel()->isConnected(), 20000);
        app.shutdown();
    }

    // The first app binds the PC; the second starts from the credentials it left in the config.
    void registeredStartReannouncesAndPolls()
    {
        QString deviceId;
        {
            NRTesselApp first;
            const QString claimId = announcedWithClaim(first);
            QVERIFY(!claimId.isEmpty());
            first.answerClaim(claimId, true);
            QTRY_COMPARE_WITH_TIMEOUT(first.receiverState(), 2, 20000);
            deviceId = first.deviceId();
            first.shutdown();
        }
        // A new log file, so the counts below only cover the second start.
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        NRTesselApp app;
        app.initialize();
        app.setReceiverTimings(quick());
        // Same fingerprint expression with an unchanged m_pcCount, so the second app presents
        // itself as the same PC.
        app.setFingerprintForTesting(QStringLiteral("fp-receiver-%1-%2").arg(QCoreApplication::applicationPid()).arg(m_pcCount));
        app.startReceiver();
        // With credentials in the config the state is 2 as soon as startReceiver returns, before
        // any server reply.
        QCOMPARE(app.receiverState(), 2);
        QCOMPARE(app.deviceId(), deviceId);
        QCOMPARE(logCount(QStringLiteral("Device already registered")), 1);
        // Even a registered PC announces that it asks before a claim takes effect.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("Announced that this PC asks before a claim takes effect")), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("Approval mode synced from API")), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(app.managementChannel()->isConnected(), 20000);
        // A registered PC checks for updates at its start, with its credentials.
        QCOMPARE(logCount(QStringLiteral("Periodic update check started")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("No update available")), 1, 20000);
        QCOMPARE(logCount(QStringLiteral("Update check failed")), 0);
        app.shutdown();
    }

    // The start-up record says where a new Connection ID came from: the
    // board's serial, or a provisional one while no serial can be read.
    void connectionIdRecord_data()
    {
        QTest::addColumn<bool>("serialReadable");
        QTest::newRow("derived from the board serial") << true;
        QTest::newRow("provisional without a serial") << false;
    }

    void connectionIdRecord()
    {
        // One row writes a readable board serial file; the other leaves it absent.
        QFETCH(bool, serialReadable);
        QTemporaryDir board;
        QVERIFY(board.isValid());
        Norvik::Core::NRSerialSources sources;
        sources.boardSerialFile = board.filePath(QStringLiteral("board_serial"));
        // The dmidecode path points at a file that is never created, so the board file is the only
        // possible serial source.
        sources.dmidecodeProgram = board.filePath(QStringLiteral("no-dmidecode"));
        if (serialReadable) {
            QFile serial(sources.boardSerialFile);
            QVERIFY(serial.open(QIODevice::WriteOnly));
            serial.write(QStringLiteral("NRT-%1-%2\n").arg(QCoreApplication::applicationPid()).arg(m_pcCount).toUtf8());
        }
        NRConfig *config = NRConfig::instance();
        config->remove(QStringLiteral("device.connectionIdProvisional"));
        // init() does not clear the provisional key, so it is removed before the case and again at
        // its end through the guard.
        const auto forget = qScopeGuard([config] { config->remove(QStringLiteral("device.connectionIdProvisional")); });
        config->setValue(QStringLiteral("server.url"), m_server.baseUrl());
        NRTesselApp app;
        app.initialize();
        app.setReceiverTimings(quick());
        // m_pcCount is raised here, since this case does not go through prepareApp.
        app.setFingerprintForTesting(QStringLiteral("fp-receiver-id-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_pcCount));
        app.setSerialSourcesForTesting(sources);
        app.startReceiver();
        // The Connection ID is read right after startReceiver, as it exists before any server
        // reply.
        const QString id = app.rawConnectionId();
        QVERIFY(!id.isEmpty());

        const auto derived = NRAppTestLog::withMessage(log(), QStringLiteral("Connection ID generated from hardware"));
        const auto provisional =
            NRAppTestLog::withMessage(log(), QStringLiteral("Connection ID is provisional until the hardware serial can be read"));
        QCOMPARE(derived.size(), serialReadable ? 1 : 0);
        QCOMPARE(provisional.size(), serialReadable ? 0 : 1);
        // The record matching the row must carry exactly the ID the app uses.
        const QJsonObject record = serialReadable ? derived.first() : provisional.first();
        QCOMPARE(NRAppTestLog::context(record).value(QStringLiteral("connectionId")).toString(), id);
        // A derived ID is stored as the Connection ID, a provisional one under its own key.
        QCOMPARE(config->get<QString>(serialReadable ? QStringLiteral("device.connectionId")
                                                     : QStringLiteral("device.connectionIdProvisional"), {}),
                 id);
        app.shutdown();
    }

    void turnDownAndRefusedAccept()
    {
        NRTesselApp app;
        const QString claimId = announcedWithClaim(app);
        QVERIFY(!claimId.isEmpty());
        // Each argument list carries the claim id whose answer failed.
        QSignalSpy failed(&app, &NRTesselApp::claimAnswerFailed);
        // While this PC serves a session an accept is refused here and nothing is sent.
        app.setReceiverState(3);
        QVERIFY(!app.claimAcceptAllowed());
        app.answerClaim(claimId, true);
        // The refusal is reported at once, without a server request.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), claimId);
        QCOMPARE(logCount(QStringLiteral("Claim accept refused while this PC serves a remote connection")), 1);
        // The server still holds the claim, so nothing was sent.
        QCOMPARE(pendingOnServer(app), 1);
        // Turning down is allowed in every state.
        app.answerClaim(claimId, false);
        // Turning down takes a server round trip; the local list empties once it answers.
        QTRY_VERIFY_WITH_TIMEOUT(app.pendingClaims().isEmpty(), 20000);
        QCOMPARE(pendingOnServer(app), 0);
        QCOMPARE(logCount(QStringLiteral("A claim of this PC was turned down at the PC")), 1);
        QVERIFY(app.deviceId().isEmpty());
        // Nothing left to answer: the server says so, the person is told, the list is read again.
        QSignalSpy notified(&app, &NRTesselApp::notificationRequested);
        // A second turn-down of a claim already gone fails after the server's reply, and the
        // notification's second argument explains it.
        app.answerClaim(claimId, false);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 20000);
        QCOMPARE(notified.size(), 1);
        QVERIFY(notified.first().at(1).toString().startsWith(QStringLiteral("Could not turn down the request. ")));
        // Not a UUID, or braces: nothing happens.
        app.answerClaim(QStringLiteral("{%1}").arg(claimId), false);
        app.answerClaim(QStringLiteral("not-a-uuid"), true);
        QCOMPARE(failed.size(), 2);
        app.shutdown();
    }

    void serverDownRetriesThenDisconnected()
    {
        NRTesselApp app;
        // Port 1 on the loopback address gives quick connection failures.
        prepareApp(app, QStringLiteral("http://127.0.0.1:1"));
        auto timings = quick();
        // A longer restart pause, so the critical error of the first round can be seen before the
        // next round begins.
        timings.restartMs = 300;
        app.setReceiverTimings(timings);
        QSignalSpy critical(&app, &NRTesselApp::criticalError);
        app.startReceiver();
        QTRY_COMPARE_WITH_TIMEOUT(critical.size(), 1, 30000);
        // Five failed attempts end a round with a critical error and state 4.
        QCOMPARE(critical.first().at(0).toString(), QStringLiteral("Registration Failed"));
        QCOMPARE(critical.first().at(1).toString(),
                 QStringLiteral("Could not register with the server after 5 attempts. Please check the server URL and network connection."));
        QCOMPARE(app.receiverState(), 4);
        QCOMPARE(logCount(QStringLiteral("Device registration failed")), 5);
        const auto retries = NRAppTestLog::withMessage(log(), QStringLiteral("Retrying registration"));
        // Four retries between five attempts, each delay double the last: 10, 20, 40, 80 ms, which
        // is 10 << i.
        QCOMPARE(retries.size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(NRAppTestLog::context(retries.at(i)).value("delayMs").toInt(), 10 << i);
        // The restart after the pause begins a new round of attempts.
        QTRY_VERIFY_WITH_TIMEOUT(critical.size() >= 2, 30000);
        QVERIFY(logCount(QStringLiteral("Device registration failed")) >= 10);
        app.shutdown();
    }

    void approvalReplyDroppedAfterReset()
    {
        NRTesselApp app;
        // The server's mode for this PC is auto.
        QVERIFY(!registeredPc(app, QStringLiteral("pc-held"), QStringLiteral("auto")).id.isEmpty());
        // The paused server holds the approval mode request open.
        m_server.pause();
        app.startReceiver();
        QCOMPARE(app.receiverState(), 2);
        // Before the reply the local seed applies, and with nothing set locally it is off.
        QVERIFY(!app.sessionHandler()->autoApprove());
        // The reset moves the receiver back to state 1 while the reply is still outstanding.
        app.resetRegistration();
        QCOMPARE(app.receiverState(), 1);
        // Once resumed, the reply arrives and must be dropped, leaving automatic approval off
        // although the server's mode is auto.
        m_server.resume();
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("Approval mode reply dropped: the server or the device changed meanwhile")), 1,
                                  20000);
        QVERIFY(!app.sessionHandler()->autoApprove());
        QCOMPARE(logCount(QStringLiteral("Approval mode synced from API")), 0);
        app.shutdown();
    }

    void approvalSeedAndServerMode_data()
    {
        // userMode -1 leaves the user store unset; legacyAuto goes into session.autoApprove;
        // seedAuto is expected right after the start, finalAuto after the server's mode has been
        // applied.
        QTest::addColumn<int>("userMode");
        QTest::addColumn<bool>("legacyAuto");
        QTest::addColumn<QString>("serverMode");
        QTest::addColumn<bool>("seedAuto");
        QTest::addColumn<bool>("finalAuto");
        QTest::newRow("nothing set, prompt") << -1 << false << "prompt" << false << false;
        // A user mode of 2 seeds automatic approval, and the server's prompt then turns it off.
        QTest::newRow("user auto, server prompt") << 2 << false << "prompt" << true << false;
        QTest::newRow("legacy switch, server auto") << -1 << true << "auto" << true << true;
        // A user mode of 0 seeds no automatic approval even with the legacy switch off; the
        // server's auto_approve turns it on.
        QTest::newRow("server auto_approve") << 0 << false << "auto_approve" << false << true;
        QTest::newRow("server auto-approve") << -1 << false << "auto-approve" << false << true;
        // The legacy switch seeds automatic approval, and whitelist from the server turns it off.
        QTest::newRow("server whitelist") << -1 << true << "whitelist" << true << false;
    }

    void approvalSeedAndServerMode()
    {
        QFETCH(int, userMode);
        QFETCH(bool, legacyAuto);
        QFETCH(QString, serverMode);
        QFETCH(bool, seedAuto);
        QFETCH(bool, finalAuto);
        // Only rows with a user mode write it to the user store.
        if (userMode >= 0) {
            auto user = NRSecuritySettings::openUserStore();
            user->setValue(QStringLiteral("security/approvalMode"), userMode);
            user->sync();
        }
        NRConfig::instance()->setValue(QStringLiteral("session.autoApprove"), legacyAuto);
        NRTesselApp app;
        QVERIFY(!registeredPc(app, QStringLiteral("pc-seed"), serverMode).id.isEmpty());
        app.startReceiver();
        QCOMPARE(app.sessionHandler()->autoApprove(), seedAuto);
        const QJsonObject seed = NRAppTestLog::context(NRAppTestLog::withMessage(log(), QStringLiteral("Approval mode seeded from local config")).first());
        QCOMPARE(seed.value("seedAuto").toBool(), seedAuto);
        // The local mode is logged as the number's text, "-1" when nothing was set.
        QCOMPARE(seed.value("localMode").toString(), QString::number(userMode));
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("Approval mode synced from API")), 1, 20000);
        QCOMPARE(app.sessionHandler()->autoApprove(), finalAuto);
        app.shutdown();
    }

    // requireApproval reads what an unknown technician meets; asking for it
    // turns every automatic approval off, turning it off only stores the wish.
    void requireApprovalFollowsTheDecision()
    {
        NRTesselApp app;
        // An unreachable server; this case only checks local settings.
        prepareApp(app, QStringLiteral("http://127.0.0.1:1"));
        QSignalSpy prefs(&app, &NRTesselApp::preferencesChanged);
        // A new app asks for approval; turning on the handler's automatic approval flips
        // requireApproval to false at once, so the getter follows the handler.
        QVERIFY(app.requireApproval());
        app.sessionHandler()->setAutoApprove(true);
        QVERIFY(!app.requireApproval());
        auto user = NRSecuritySettings::openUserStore();
        user->setValue(QStringLiteral("security/approvalMode"), 2);
        user->sync();
        // Both local stores are set to automatic approval before the request to ask.
        NRConfig::instance()->setValue(QStringLiteral("session.autoApprove"), true);

        app.setRequireApproval(true);
        QVERIFY(app.requireApproval());
        QVERIFY(!app.sessionHandler()->autoApprove());
        QCOMPARE(NRConfig::instance()->get<bool>(QStringLiteral("session.autoApprove"), true), false);
        QCOMPARE(NRConfig::instance()->get<bool>(QStringLiteral("agent.requireApproval"), false), true);
        user = NRSecuritySettings::openUserStore();
        // Asking writes mode 0 to the user store, besides switching off session.autoApprove and
        // the handler.
        QCOMPARE(user->value(QStringLiteral("security/approvalMode")).toInt(), 0);
        // One preferencesChanged for each setter call.
        QCOMPARE(prefs.size(), 1);

        app.setRequireApproval(false);
        // Turning it off stores false, yet requireApproval stays true because the handler's
        // automatic approval is still off.
        QCOMPARE(NRConfig::instance()->get<bool>(QStringLiteral("agent.requireApproval"), true), false);
        // Still asked: nothing turned automatic approval on.
        QVERIFY(app.requireApproval());
        QCOMPARE(prefs.size(), 2);
    }

    void heartbeatReactions()
    {
        NRTesselApp app;
        // Handlers are called directly; nothing is started.
        prepareApp(app, QStringLiteral("http://127.0.0.1:1"));
        app.setReceiverState(2);
        app.onHeartbeatFailed(QStringLiteral("down"));
        // From state 2 a failure moves to state 4, and a recovery back to 2.
        QCOMPARE(app.receiverState(), 4);
        app.onHeartbeatRecovered();
        QCOMPARE(app.receiverState(), 2);
        QCOMPARE(logCount(QStringLiteral("Heartbeat recovered, receiver back online")), 1);
        // During a session a failure changes nothing, and neither does recovery.
        app.setReceiverState(3);
        app.onHeartbeatFailed(QStringLiteral("down"));
        QCOMPARE(app.receiverState(), 3);
        app.onHeartbeatRecovered();
        QCOMPARE(app.receiverState(), 3);
        // A device the server lost waits for the session; a heartbeat that succeeds cancels that.
        app.onIncomingSessionStateChanged(Norvik::Agent::NRSessionHandler::Active);
        QVERIFY(app.incomingSessionRunning());
        app.onHeartbeatDeviceNotFound();
        QVERIFY(app.reRegistrationWaiting());
        app.onHeartbeatRecovered();
        QVERIFY(!app.reRegistrationWaiting());
        // The end of the session completes a waiting re-registration.
        app.onHeartbeatDeviceNotFound();
        QVERIFY(app.reRegistrationWaiting());
        // The idle state ends the session and runs the waiting re-registration, which returns to
        // state 1 and the announce/claim flow.
        app.onIncomingSessionStateChanged(Norvik::Agent::NRSessionHandler::Idle);
        QVERIFY(!app.reRegistrationWaiting());
        QCOMPARE(app.receiverState(), 1);
        QCOMPARE(logCount(QStringLiteral("Using announce/claim flow for device registration")), 1);
        app.shutdown();
    }

    // A whole session on the relay with a technician played here: the PC
    // approves by the server's automatic mode, pictures of this screen arrive,
    // every frame opens with the session key, the PC's chat goes sealed, and a
    // quit ends the session on the server first.
    void keyedSessionOverTheRelay()
    {
        // Capture settings from the environment reach the capture that the
        // session starts (the PC may take up the invitation on its own poll).
        qputenv("NORVIK_CAPTURE_FPS", "12");
        // Read when the session starts the capture, checked below as 12 fps and scale 0.5.
        qputenv("NORVIK_CAPTURE_RESOLUTIONSCALE", "0.5");
        // The guard clears both variables at the end, so later cases see the defaults.
        const auto captureDefaults = qScopeGuard([] {
            qunsetenv("NORVIK_CAPTURE_FPS");
            qunsetenv("NORVIK_CAPTURE_RESOLUTIONSCALE");
        });
        NRTesselApp app;
        const auto device = registeredPc(app, QStringLiteral("pc-session"), QStringLiteral("auto"));
        QVERIFY(!device.id.isEmpty());
        // Collects the session key the handler gets when the session starts.
        QSignalSpy keys(app.sessionHandler(), &Norvik::Agent::NRSessionHandler::encryptionKeyReceived);
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString downloads = files.filePath(QStringLiteral("downloads"));
        // Download folder inside the temporary folder, so the uploaded file lands there.
        NRConfig::instance()->setValue(QStringLiteral("fileTransfer.downloadDir"), downloads);
        app.startReceiver();
        // The server's auto mode arrives after the start and turns automatic approval on.
        QTRY_VERIFY_WITH_TIMEOUT(app.sessionHandler()->autoApprove(), 20000);
        QVERIFY(!app.requireApproval());

        Norvik::Network::NRWebSocket technician;
        // Without auto reconnect a dropped relay connection stays dropped.
        technician.setAutoReconnect(false);
        QList<QByteArray> binary;
        QStringList texts;
        // The lambdas capture local lists by reference; technician, binary and texts all live
        // until the function returns.
        connect(&technician, &Norvik::Network::NRWebSocket::binaryFrameReceived, this, [&](const QByteArray &b) { binary.append(b); });
        connect(&technician, &Norvik::Network::NRWebSocket::textMessageReceived, this, [&](const QString &t) { texts.append(t); });
        const auto session = m_server.createSession(m_admin, device.id);
        QSignalSpy up(&technician, &Norvik::Network::NRWebSocket::connected);
        // The technician joins the relay with its own token and role before the PC gets the
        // invite.
        technician.connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
        QTRY_COMPARE_WITH_TIMEOUT(up.size(), 1, 20000);

        // The invite is handed over directly rather than waiting for the PC's own poll.
        app.sessionHandler()->onSessionInviteReady(session.id);
        QTRY_COMPARE_WITH_TIMEOUT(app.receiverState(), 3, 30000);
        QVERIFY(app.incomingSessionRunning());
        QCOMPARE(app.incomingTechnicianName(), m_server.adminEmail());
        QVERIFY(app.captureManager()->isCapturing());
        QCOMPARE(app.captureManager()->fps(), 12);
        QCOMPARE(app.captureManager()->resolutionScale(), 0.5);
        const auto captureStarts = NRAppTestLog::withMessage(log(), QStringLiteral("Starting capture pipeline"));
        // The capture must start exactly once, with the environment's settings.
        QCOMPARE(captureStarts.size(), 1);
        QCOMPARE(NRAppTestLog::context(captureStarts.first()).value(QStringLiteral("fps")).toInt(), 12);
        QCOMPARE(NRAppTestLog::context(captureStarts.first()).value(QStringLiteral("resolutionScale")).toDouble(), 0.5);
        // Exactly one key for the session; each frame below must open with it.
        QCOMPARE(keys.size(), 1);
        const QByteArray key = keys.first().first().toByteArray();
        QCOMPARE(app.currentIncomingSessionId(), session.id);

        // Pictures of this screen, each sealed with the key.
        const auto pictures = [&] {
            int n = 0;
            for (const QByteArray &bytes : std::as_const(binary))
                n += quint8(bytes.at(0)) != 12 ? 1 : 0;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(pictures() >= 2, 30000);
        // Every frame received so far, pictures and sound alike, must carry the sealed flag and
        // open with the key.
        for (const QByteArray &bytes : std::as_const(binary)) {
            const auto frame = Norvik::Network::NRFrameCodec::decodeFrame(bytes);
            QVERIFY(frame);
            QVERIFY2(frame->flags & 0x02, "a picture left unsealed");
            // Pictures are sealed as the viewer opens them (no associated data);
            // sound is sealed bound to its header like the other frames.
            const QByteArray ad = frame->type == 12 ? bytes.left(Norvik::Network::NRFrameCodec::kHeaderSize) : QByteArray();
            QVERIFY2(Norvik::Network::NRAesGcm::openSealedPayload(key, frame->payload, ad), qPrintable(QString::number(frame->type)));
        }
        // The PC's chat line goes sealed, never as plain text.
        const int before = int(binary.size());
        app.sendReceiverChat(QStringLiteral("hello from the PC"));
        QCOMPARE(app.receiverChatMessages().size(), 1);
        bool chatSeen = false;
        // Scans the new frames for type 9, opens each with its header as associated data, and
        // stops once the exact JSON of the chat line is found.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     for (int i = before; i < binary.size() && !chatSeen; ++i) {
                                         const auto f = Norvik::Network::NRFrameCodec::decodeFrame(binary.at(i));
                                         if (f && f->type == 9) {
                                             const auto plain = Norvik::Network::NRAesGcm::openSealedPayload(
                                                 key, f->payload, binary.at(i).left(Norvik::Network::NRFrameCodec::kHeaderSize));
                                             chatSeen = plain
                                                 && *plain == QByteArrayLiteral(R"({"type":"CHAT","text":"hello from the PC","sender":"agent"})");
                                         }
                                     }
                                     return chatSeen;
                                 }()),
                                 20000);
        // No text message may carry the chat line, so it never travelled in plain text.
        for (const QString &t : std::as_const(texts))
            QVERIFY2(!t.contains(QLatin1String("hello from the PC")), qPrintable(t));

        // A copy made on the PC by another program reaches the technician
        // sealed, line ends as the technician's side writes them, never plain.
        nrPutPolicy(QStringLiteral("permissions/allowClipboard"), true);
        const int beforeCopy = int(binary.size());
        // xclip with -quiet stays in the foreground holding the clipboard selection, so the guard
        // kills it at the end.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-i")});
        QVERIFY(xclip.waitForStarted());
        // Written with CRLF; the technician must receive "\n" instead.
        xclip.write("copied on the PC\r\nline two");
        xclip.closeWriteChannel();
        bool copySeen = false;
        const auto closeXclip = qScopeGuard([&] {
            xclip.kill();
            xclip.waitForFinished();
        });
        // Scans frames after beforeCopy for type 17, opened like the chat, for the copy with its
        // line end converted.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     for (int i = beforeCopy; i < binary.size() && !copySeen; ++i) {
                                         const auto f = Norvik::Network::NRFrameCodec::decodeFrame(binary.at(i));
                                         if (f && f->type == 17) {
                                             const auto plain = Norvik::Network::NRAesGcm::openSealedPayload(
                                                 key, f->payload, binary.at(i).left(Norvik::Network::NRFrameCodec::kHeaderSize));
                                             copySeen = plain && *plain == QByteArrayLiteral("copied on the PC\nline two");
                                         }
                                     }
                                     return copySeen;
                                 }()),
                                 20000);
        // The local copy is pushed exactly once.
        QCOMPARE(logCount(QStringLiteral("Local clipboard change pushed to controller")), 1);
        for (const QString &t : std::as_const(texts))
            QVERIFY2(!t.contains(QLatin1String("CLIPBOARD")), qPrintable(t));

        // A file from the technician lands in this PC's download folder; the
        // PC answers it sealed, as the session is keyed.
        nrPutPolicy(QStringLiteral("permissions/allowFileTransfer"), true);
        const QString source = files.filePath(QStringLiteral("report.txt"));
        {
            QFile out(source);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // 70000 bytes of 'r', checked byte for byte where the file lands.
            out.write(QByteArray(70000, 'r'));
        }
        Norvik::Hub::NRFileTransferUI panel;
        // The panel uses the session key, as the PC answers sealed on a keyed session.
        panel.setSessionKey(key);
        panel.attach(&technician);
        QSignalSpy sent(&panel, &Norvik::Hub::NRFileTransferUI::transferComplete);
        panel.uploadFiles({source});
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
        QFile landed(downloads + QStringLiteral("/report.txt"));
        QVERIFY(landed.open(QIODevice::ReadOnly));
        QCOMPARE(landed.readAll(), QByteArray(70000, 'r'));
        // Detaching lets the panel go before the quit below.
        panel.detach();

        // A quit ends the session on the server before the loop would stop.
        QSignalSpy finished(app.quitSequence(), &NRQuitSequence::finished);
        // The quit sequence ends the session on the server first; finished is emitted once it is
        // through.
        app.quitSequence()->start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // After the quit sequence the receiver is back in state 2, no longer serving a session.
        QCOMPARE(app.receiverState(), 2);
        // Approving the ended session now gets 409 from the server, so the session was ended
        // there.
        QCOMPARE(m_server.post(QStringLiteral("/devices/%1/sessions/%2/approve").arg(device.id, session.id), {},
                               {{"x-device-secret", device.secret.toUtf8()}})
                     .status,
                 409);
        // The chat list is cleared along with the session.
        QVERIFY(app.receiverChatMessages().isEmpty());
        app.shutdown();
    }

    void handoffSummary()
    {
        NRHandoffTimings t;
        // Press at 1 s; the stamps of the records are relative to it.
        t.pressNs = 1000000000;
        // A hand-off at +12.34 ms by p2p with 5000 bytes; backlog -1 leaves the backlog out,
        // giving "h1[p2p] t=12.3 bytes=5000".
        t.record(Q_INT64_C(1000000000) + 12340000, 0, 5000, -1, true);
        // A relay hand-off at +40 ms with backlog 300000; false marks it skipped in the summary.
        t.record(Q_INT64_C(1000000000) + 40000000, 1, 900, 300000, false);
        // Not complete before 1.5 s with fewer than 8 hand-offs.
        QVERIFY(!t.takeSummary(Q_INT64_C(1000000000) + 100000000));
        QCOMPARE(t.takeSummary(Q_INT64_C(1000000000) + 1500000000).value_or(QString()),
                 QStringLiteral("handoffs=2; h1[p2p] t=12.3 bytes=5000; h2[relay] t=40.0 bytes=900 backlog=300000 skipped"));
        // A summary is given only once; the next call gets none.
        QVERIFY(!t.takeSummary(Q_INT64_C(1000000000) + 1600000000));

        // A second press replaces the first before its summary; eight hand-offs complete it early.
        t.pressNs = 5000000000;
        // This record belongs to the press at 5 s, replaced by the press at 5.1 s before any
        // summary.
        t.record(Q_INT64_C(5000000000) + 1000000, 1, 10, 0, true);
        t.pressNs = 5100000000;
        // Nine hand-offs after the second press, 1 ms apart with 100 to 108 bytes; at 20 ms the
        // summary is already complete, holding only the first eight.
        for (int i = 0; i < 9; ++i)
            t.record(Q_INT64_C(5100000000) + 1000000 * (i + 1), 1, 100 + i, 0, true);
        const QString summary = t.takeSummary(Q_INT64_C(5100000000) + 20000000).value_or(QString());
        QVERIFY(summary.startsWith(QStringLiteral("handoffs=8; h1[relay] t=1.0 bytes=100 backlog=0;")));
        // The 10-byte hand-off of the replaced press is gone from the summary.
        QVERIFY(!summary.contains(QStringLiteral("bytes=10 ")));
    }

    void canonicalUuid_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Only the lower-case hyphenated form is accepted, and it comes back unchanged.
        const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        QTest::newRow("canonical") << id << id;
        // Upper case is turned into lower case; braces, missing hyphens, other text and the empty
        // string all give an empty string.
        QTest::newRow("upper case") << id.toUpper() << id;
        QTest::newRow("braces") << "{" + id + "}" << QString();
        QTest::newRow("no hyphens") << QString(id).remove(QLatin1Char('-')) << QString();
        QTest::newRow("not a uuid") << "device-1" << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void canonicalUuid()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(NRTesselApp::canonicalUuidText(input), expected);
    }

    void pendingClaimsList()
    {
        const QString a = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        // Three claim entries and a bare number; the braced id and the number are expected to be
        // dropped.
        const QJsonObject data{{QStringLiteral("pendingClaims"),
                                QJsonArray{QJsonObject{{"deviceId", a.toUpper()}, {"organization", "Org"}},
                                           QJsonObject{{"deviceId", "{" + a + "}"}},
                                           QJsonObject{{"deviceId", a}, {"claimedBy", "x@y"}, {"claimedAt", "t"}}, 7}}};
        const QVariantList list = NRTesselApp::pendingClaimsFromData(data);
        QCOMPARE(list.size(), 2);
        // The upper-case id is lowered, and missing fields become empty strings.
        QCOMPARE(list.at(0).toMap(), (QVariantMap{{"deviceId", a}, {"organization", "Org"}, {"claimedBy", ""}, {"claimedAt", ""}}));
        // The entry with claimedBy and claimedAt keeps both and gets an empty organization.
        QCOMPARE(list.at(1).toMap(), (QVariantMap{{"deviceId", a}, {"organization", ""}, {"claimedBy", "x@y"}, {"claimedAt", "t"}}));
    }

    void qualityPresets_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("fps");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("quality");
        QTest::newRow("speed") << "speed" << 15 << 0.5 << 60;
        // The preset is trimmed and lowered first, so "  HIGH " gives the same values as quality.
        QTest::newRow("high, capitals and blanks") << "  HIGH " << 24 << 0.85 << 85;
        QTest::newRow("quality") << "quality" << 24 << 0.85 << 85;
        QTest::newRow("lossless") << "lossless" << 20 << 1.0 << 92;
        QTest::newRow("balanced") << "balanced" << 24 << 0.75 << 75;
    }

    void qualityPresets()
    {
        QFETCH(QString, preset);
        QFETCH(int, fps);
        QFETCH(double, scale);
        QFETCH(int, quality);
        NRTesselApp app;
        // An unreachable server is enough, as the preset only changes capture parameters and logs
        // them.
        prepareApp(app, QStringLiteral("http://127.0.0.1:1"));
        app.applyControllerQualityPreset(preset);
        const QJsonObject ctx = NRAppTestLog::context(
            NRAppTestLog::withMessage(log(), QStringLiteral("Capture params updated from controller quality preset")).first());
        QCOMPARE(ctx.value("fps").toInt(), fps);
        QCOMPARE(ctx.value("scale").toDouble(), scale);
        QCOMPARE(ctx.value("quality").toInt(), quality);
        // The logged preset is the trimmed, lower-cased name.
        QCOMPARE(ctx.value("preset").toString(), preset.trimmed().toLower());
    }

    void captureFailureTexts_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        // Each known error gets its own phrase inside the parentheses.
        QTest::newRow("backend") << "Failed to initialize screen capture backend"
                                 << "The remote session ended: this PC's screen could not be captured (the screen capture did not start).";
        QTest::newRow("stalled") << "Screen capture stopped responding"
                                 << "The remote session ended: this PC's screen could not be captured (the screen capture stopped responding).";
        // Any other error text is put into the parentheses as it is.
        QTest::newRow("other") << "odd"
                               << "The remote session ended: this PC's screen could not be captured (odd).";
    }

    void captureFailureTexts()
    {
        QFETCH(QString, error);
        QFETCH(QString, text);
        QCOMPARE(NRTesselApp::captureFailureText(error), text);
    }
};

// QTEST_MAIN makes a full application object, unlike the GUI-less main of the program test.
QTEST_MAIN(TestAppReceiver)
#include "tst_app_receiver.moc"
