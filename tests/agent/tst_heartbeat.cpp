// The device heartbeat against the reference server on loopback: what the
// server stores, the policy signals, back-off after HTTP and transport
// failures, a server that stops answering, an unknown device, stopping in
// flight; and the local service probe against real listeners.
#include "Agent/NRHeartbeat.h"
#include "Agent/NRHeartbeatPrivate.h"

#include "NRTestLog.h"
#include "NRTestServer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

using Norvik::Agent::NRHeartbeat;
using Norvik::Agent::NRHeartbeatPrivate;
using Norvik::Core::NRLogger;
using Norvik::Core::NRLogLevel;
using Norvik::Network::NRRestClient;

namespace {

// Upper bound in milliseconds for each signal wait and each qWaitFor poll in this suite; a wait
// that runs out fails the check instead of blocking the run.
constexpr int kWaitMs = 20000;

// Reaches the private object through NRHeartbeatPrivate::get, so tests can read the pending
// requests and the timer, and swap hooks such as delayDivisor, probe, stallMs and startThread.
NRHeartbeatPrivate *priv(NRHeartbeat &h)
{
    return NRHeartbeatPrivate::get(&h);
}

// Fixed probe result that replaces the real port scan in every agent from makeAgent; rdp and ssh
// carry port numbers and vnc and telnet are false, which payloadAsStored expects back as
// rdpEnabled true, vncEnabled false and sshEnabled true.
const QJsonObject kQuickProbe{{QStringLiteral("rdp"), 3389}, {QStringLiteral("vnc"), false},
                              {QStringLiteral("ssh"), 22}, {QStringLiteral("telnet"), false}};

// Asks the system for any free loopback port by listening on port 0, reads the number, and lets
// the listener close when probe leaves scope, so nothing listens there afterwards; 0 means listen
// failed, and the caller checks for it.
quint16 unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

// One reference server and one registered device serve every test function; init gives each run
// its own log file, and cleanup clears the device's forced answers and policy so each test starts
// from the server's defaults.
class TestHeartbeat : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_logPath;
    // Raised in each init, so the rows of a data-driven test write to separate log files.
    int m_logIndex = 0;
    NRTestServer m_server;
    QString m_admin;
    NRTestServer::Device m_device;

    // client is declared before heartbeat, so members are destroyed in reverse order and the
    // heartbeat, which was built with the client's raw pointer, goes first.
    struct Agent
    {
        std::unique_ptr<NRRestClient> client;
        std::unique_ptr<NRHeartbeat> heartbeat;
    };

    // An empty apiUrl selects the reference server; refusedConnection passes a loopback URL with
    // nothing listening.
    Agent makeAgent(const NRTestServer::Device &device, const QString &apiUrl = {})
    {
        Agent a;
        a.client = std::make_unique<NRRestClient>();
        a.client->setBaseUrl(apiUrl.isEmpty() ? m_server.apiUrl() : apiUrl);
        a.client->setDeviceSecret(device.secret);
        a.heartbeat = std::make_unique<NRHeartbeat>(a.client.get());
        a.heartbeat->setDeviceId(device.id);
        a.heartbeat->setConnectionId(QStringLiteral("ABC-DEF-GHJ"));
        priv(*a.heartbeat)->delayDivisor = 100; // 30 s between beats become 300 ms
        // The probe hook returns kQuickProbe at once, so beats neither scan this machine's ports
        // nor vary with what runs on it.
        priv(*a.heartbeat)->probe = [] { return kQuickProbe; };
        return a;
    }

    // Reads, through the server's admin-only test route, what the server stored for the device;
    // only the response data is returned.
    QJsonObject reported(const QString &deviceId)
    {
        return m_server.get(QStringLiteral("/test/devices/%1/reported").arg(deviceId), NRTestServer::bearer(m_admin)).data();
    }

    // QCOMPARE returns from this helper only, so a failed post is recorded but the calling test
    // goes on.
    void setPolicy(const QString &deviceId, const QJsonObject &body)
    {
        QCOMPARE(m_server.post(QStringLiteral("/test/devices/%1/policy").arg(deviceId), body, NRTestServer::bearer(m_admin)).status, 200);
    }

    // Makes the server answer the device's next `times` heartbeats with the given HTTP status and
    // error code; cleanup passes status 0 and times 0 to clear it.
    void setAnswer(const QString &deviceId, int status, const QString &code, int times)
    {
        const auto r = m_server.post(QStringLiteral("/test/devices/%1/heartbeat-answer").arg(deviceId),
                                     {{QStringLiteral("status"), status}, {QStringLiteral("code"), code}, {QStringLiteral("times"), times}},
                                     NRTestServer::bearer(m_admin));
        QCOMPARE(r.status, 200);
    }

    // Reads the current test's log file and returns the context object of each record whose
    // message equals msg, in file order.
    QList<QJsonObject> logRecords(const QString &msg) const { return nrLogContexts(m_logPath, msg); }

    // Runs until the heartbeat has no request in flight.
    static bool settle(NRHeartbeat &h)
    {
        // Returns false when requests are still pending after kWaitMs; each pending entry is keyed
        // by the watchdog timer of one request.
        return QTest::qWaitFor([&h] { return priv(h)->pending.isEmpty(); }, kWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // On failure the server's own output is printed as the message.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        // The device shared by most tests; deletedDevice registers its own so this one stays known
        // to the server.
        m_device = m_server.registerDevice(m_admin, QStringLiteral("reporting-pc"));
        QVERIFY(!m_device.id.isEmpty());
    }

    void init()
    {
        // The name joins the test function and the running index, for example
        // "policySignals-5.log" for a later row.
        m_logPath = m_dir.filePath(QStringLiteral("%1-%2.log").arg(QLatin1String(QTest::currentTestFunction()),
                                                                   QString::number(++m_logIndex)));
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        // Trace level is needed because the tests count records such as "Scheduling next
        // heartbeat".
        NRLogger::instance()->setMinLevel(NRLogLevel::Trace);
    }

    void cleanup()
    {
        // Resumes first, in case a test paused the server and ended before resuming it, so the
        // admin calls below get answers.
        m_server.resume();
        setAnswer(m_device.id, 0, QString(), 0);
        // An empty body leaves the device on the server's own policy, as the first policySignals
        // row shows.
        setPolicy(m_device.id, {});
    }

    void backoffDelays()
    {
        // The delay doubles from 1000 ms with each consecutive failure and is capped at 60000:
        // failure 6 gives 32000, failure 7 would give 64000 and is cut to 60000.
        const QList<int> expected{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
        for (int n = 1; n <= expected.size(); ++n)
            QCOMPARE(NRHeartbeatPrivate::backoffDelayMs(n), expected.at(n - 1));
        // Large counts such as 30 and 1000 stay at the cap rather than growing past it.
        QCOMPARE(NRHeartbeatPrivate::backoffDelayMs(30), 60000);
        QCOMPARE(NRHeartbeatPrivate::backoffDelayMs(1000), 60000);
    }

    // No device id is ever set: start arms no timer and sendHeartbeat sends nothing, and each logs
    // its message exactly once.
    void withoutDeviceId()
    {
        NRRestClient client;
        NRHeartbeat heartbeat(&client);
        heartbeat.start();
        heartbeat.sendHeartbeat();
        QVERIFY(priv(heartbeat)->pending.isEmpty());
        QVERIFY(!priv(heartbeat)->timer.isActive());
        QCOMPARE(logRecords(QStringLiteral("Cannot start heartbeat: deviceId not set")).size(), 1);
        QCOMPARE(logRecords(QStringLiteral("Skipping heartbeat: deviceId is empty")).size(), 1);
    }

    // What the server keeps of the first beats; services go out one beat late.
    void payloadAsStored()
    {
        Agent a = makeAgent(m_device);
        QSignalSpy sent(a.heartbeat.get(), &NRHeartbeat::heartbeatSent);
        a.heartbeat->start();
        // First heartbeatSent: the server answered the first beat.
        QVERIFY(sent.wait(kWaitMs));
        QJsonObject data = reported(m_device.id);
        QCOMPARE(data.value(QStringLiteral("status")).toString(), QStringLiteral("ONLINE"));
        QJsonObject beat = data.value(QStringLiteral("heartbeat")).toObject();
        QVERIFY(!beat.contains(QStringLiteral("detectedServices")));
        QCOMPARE(beat.value(QStringLiteral("agentVersion")).toString(), QStringLiteral(NR_EXPECTED_VERSION));
        QCOMPARE(beat.value(QStringLiteral("connectionId")).toString(), QStringLiteral("ABC-DEF-GHJ"));
        // The numeric metrics must be JSON numbers and not negative; cpuUsage is further held to a
        // percentage and memory to a positive value.
        for (const char *key : {"cpuUsage", "memoryUsageMb", "diskFreeGb"}) {
            QVERIFY2(beat.value(QLatin1String(key)).isDouble(), key);
            QVERIFY(beat.value(QLatin1String(key)).toDouble() >= 0.0);
        }
        QVERIFY(beat.value(QStringLiteral("cpuUsage")).toDouble() <= 100.0);
        QVERIFY(beat.value(QStringLiteral("memoryUsageMb")).toDouble() > 0.0);
        // Every policy flag travels as a JSON boolean in each beat.
        for (const char *key : {"allowRecording", "allowExec", "allowReboot", "printerMachinePolicyOff", "usbMachinePolicyOff",
                                "printerRedirectAllowed", "usbRedirectAllowed"})
            QVERIFY2(beat.value(QLatin1String(key)).isBool(), key);
        QVERIFY(!beat.contains(QStringLiteral("printerRedirectSeen"))); // no policy block yet

        // The address the machine's adapters give, and its MAC kept for wake-up.
        const NRHeartbeat::PrimaryAddress address = NRHeartbeat::primaryAdapter();
        QCOMPARE(beat.value(QStringLiteral("ipAddress")).toString(), address.ip);
        // The MAC is compared only when primaryAdapter reports one worth keeping; the server then
        // also lists it in macAddresses.
        if (!address.mac.isEmpty() && address.mac != QLatin1String("00:00:00:00:00:00")) {
            QCOMPARE(beat.value(QStringLiteral("macAddress")).toString(), address.mac);
            QVERIFY(data.value(QStringLiteral("macAddresses")).toArray().contains(address.mac));
        }

        // The second beat carries the probe result gathered during the first.
        QVERIFY(sent.wait(kWaitMs));
        beat = reported(m_device.id).value(QStringLiteral("heartbeat")).toObject();
        QCOMPARE(beat.value(QStringLiteral("detectedServices")).toObject(), kQuickProbe);
        QCOMPARE(beat.value(QStringLiteral("rdpEnabled")).toBool(), true);
        QCOMPARE(beat.value(QStringLiteral("vncEnabled")).toBool(), false);
        QCOMPARE(beat.value(QStringLiteral("sshEnabled")).toBool(), true);
        // toBool(true) makes a missing key fail the check, since its default would then be true.
        QCOMPARE(beat.value(QStringLiteral("printerRedirectSeen")).toBool(true), false); // default policy: both off
        // A success puts the heartbeat back on the regular 30000 ms interval.
        QCOMPARE(priv(*a.heartbeat)->nextDelayMs(), 30000);
        a.heartbeat->stop();
        // Settling first keeps a beat in flight from refreshing last-seen after it is backdated
        // below.
        QVERIFY(settle(*a.heartbeat));

        // Silent for more than 90 s: offline.
        m_server.post(QStringLiteral("/test/devices/%1/last-seen").arg(m_device.id), {{QStringLiteral("secondsAgo"), 91}},
                      NRTestServer::bearer(m_admin));
        QCOMPARE(reported(m_device.id).value(QStringLiteral("status")).toString(), QStringLiteral("OFFLINE"));
    }

    void policySignals_data()
    {
        // policyHook is the body posted to the server's policy route, and events the signals
        // expected in emission order; an empty hook keeps the server's default, whose approval
        // mode is prompt and whose ports are 22, 23, 3389 and 5900.
        QTest::addColumn<QJsonObject>("policyHook");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("server's own policy")
            << QJsonObject{}
            << QStringList{"redirect false false", "approval prompt", "ports 22,23,3389,5900", "sent"};
        // Any non-empty policy block emits the redirect signal, with absent flags read as false;
        // approval is emitted only when approvalMode is present.
        QTest::newRow("approval mode only: redirect values read as off")
            << QJsonObject{{"policy", QJsonObject{{"approvalMode", "autoApprove"}}}}
            << QStringList{"redirect false false", "approval autoApprove", "sent"};
        QTest::newRow("empty port list is a list")
            << QJsonObject{{"policy", QJsonObject{{"printRedirectEnabled", true}, {"allowedTunnelPorts", QJsonArray{}}}}}
            << QStringList{"redirect true false", "ports ", "sent"};
        QTest::newRow("ports as text emit nothing")
            << QJsonObject{{"policy", QJsonObject{{"usbRedirectEnabled", true}, {"allowedTunnelPorts", "3389"}}}}
            << QStringList{"redirect false true", "sent"};
        // 22.5 and "22" are no whole numbers, so they become 0 while the list keeps its length and
        // order.
        QTest::newRow("elements that are no whole numbers read as 0")
            << QJsonObject{{"policy", QJsonObject{{"allowedTunnelPorts", QJsonArray{3389, 22.5, "22", 5900}}}}}
            << QStringList{"redirect false false", "ports 3389,0,0,5900", "sent"};
        QTest::newRow("redirect flags that are no booleans read as off")
            << QJsonObject{{"policy", QJsonObject{{"printRedirectEnabled", "yes"}, {"usbRedirectEnabled", 1}}}}
            << QStringList{"redirect false false", "sent"};
        // A null, empty or non-object policy emits no policy signal at all, only "sent".
        QTest::newRow("reply without policy") << QJsonObject{{"policy", QJsonValue::Null}} << QStringList{"sent"};
        QTest::newRow("empty policy block") << QJsonObject{{"policy", QJsonObject{}}} << QStringList{"sent"};
        QTest::newRow("policy that is no object") << QJsonObject{{"policy", "strict"}} << QStringList{"sent"};
    }

    void policySignals()
    {
        QFETCH(QJsonObject, policyHook);
        QFETCH(QStringList, events);
        setPolicy(m_device.id, policyHook);
        Agent a = makeAgent(m_device);
        // Collects every signal as text in the order emitted, so one comparison checks both the
        // set and the order.
        QStringList seen;
        NRHeartbeat *h = a.heartbeat.get();
        connect(h, &NRHeartbeat::redirectPolicyReceived, this, [&seen](bool print, bool usb) {
            seen << QStringLiteral("redirect %1 %2").arg(print ? "true" : "false", usb ? "true" : "false");
        });
        connect(h, &NRHeartbeat::approvalPolicyReceived, this, [&seen](const QString &m) { seen << QStringLiteral("approval ") + m; });
        connect(h, &NRHeartbeat::tunnelPortPolicyReceived, this, [&seen](const QList<int> &ports) {
            QStringList p;
            for (int port : ports)
                p << QString::number(port);
            seen << QStringLiteral("ports ") + p.join(QLatin1Char(','));
        });
        connect(h, &NRHeartbeat::heartbeatSent, this, [&seen, h] {
            seen << QStringLiteral("sent");
            h->stop(); // a handler may stop the heartbeat; nothing is scheduled then
        });
        a.heartbeat->start();
        QVERIFY(QTest::qWaitFor([&seen] { return seen.contains(QStringLiteral("sent")); }, kWaitMs));
        QCOMPARE(seen, events);
        QVERIFY(!priv(*h)->timer.isActive());
        // The next payload echoes the redirect values of the block.
        const bool gotBlock = events.first().startsWith(QLatin1String("redirect"));
        QCOMPARE(priv(*h)->printRedirectSeen.has_value(), gotBlock);
        if (gotBlock) {
            // buildPayload is called directly, so the echo is checked without waiting for another
            // beat.
            const QJsonObject payload = priv(*h)->buildPayload();
            QCOMPARE(payload.value(QStringLiteral("printerRedirectSeen")).toBool(), events.first().startsWith(QLatin1String("redirect true")));
            QCOMPARE(payload.value(QStringLiteral("usbRedirectSeen")).toBool(), events.first().endsWith(QLatin1String("true")));
        }
    }

    // 5xx answers back off 1 s, 2 s, ...; the first success logs the recovery.
    void serverErrorsBackOff()
    {
        // The server fails the next three beats with 503, so the fourth succeeds.
        setAnswer(m_device.id, 503, QStringLiteral("SERVICE_UNAVAILABLE"), 3);
        Agent a = makeAgent(m_device);
        QSignalSpy failed(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed);
        QSignalSpy sent(a.heartbeat.get(), &NRHeartbeat::heartbeatSent);
        QList<int> delays;
        connect(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed, this,
                [&delays, &a] { delays << priv(*a.heartbeat)->nextDelayMs(); });
        a.heartbeat->start();
        QVERIFY(QTest::qWaitFor([&sent] { return sent.count() == 1; }, kWaitMs));
        QCOMPARE(failed.count(), 3);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("HTTP 503"));
        QCOMPARE(delays, (QList<int>{1000, 2000, 4000}));
        const auto recovered = logRecords(QStringLiteral("Heartbeat recovered after failures"));
        QCOMPARE(recovered.size(), 1);
        QCOMPARE(recovered.first().value(QStringLiteral("previousFailures")).toInt(), 3);
        QCOMPARE(priv(*a.heartbeat)->nextDelayMs(), 30000);
        const auto failures = logRecords(QStringLiteral("Heartbeat failed"));
        QCOMPARE(failures.size(), 3);
        QCOMPARE(failures.at(2).value(QStringLiteral("consecutiveFailures")).toInt(), 3);
        const auto scheduled = logRecords(QStringLiteral("Scheduling next heartbeat"));
        // At least four, since a later beat may log another schedule before the check; the first
        // three are back-off delays and the fourth the regular 30000 out of back-off.
        QVERIFY(scheduled.size() >= 4);
        QCOMPARE(scheduled.at(0).value(QStringLiteral("delayMs")).toInt(), 1000);
        QCOMPARE(scheduled.at(3).value(QStringLiteral("delayMs")).toInt(), 30000);
        QCOMPARE(scheduled.at(3).value(QStringLiteral("inBackoff")).toBool(), false);
    }

    void httpFailures_data()
    {
        // notFound tells whether the answer should raise deviceNotFound instead of
        // heartbeatFailed.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("notFound");
        // A 404 counts as an unknown device only with the DEVICE_NOT_FOUND code; any other code is
        // an ordinary failure.
        QTest::newRow("404 without the device code is a plain failure") << 404 << "NOT_FOUND" << false;
        QTest::newRow("404 DEVICE_NOT_FOUND") << 404 << "DEVICE_NOT_FOUND" << true;
        QTest::newRow("400") << 400 << "VALIDATION_ERROR" << false;
    }

    void httpFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, notFound);
        setAnswer(m_device.id, status, code, 1);
        Agent a = makeAgent(m_device);
        QSignalSpy failed(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed);
        QSignalSpy gone(a.heartbeat.get(), &NRHeartbeat::deviceNotFound);
        a.heartbeat->start();
        // Waits for either signal, since which one comes depends on the row.
        QVERIFY(QTest::qWaitFor([&] { return failed.count() + gone.count() > 0; }, kWaitMs));
        a.heartbeat->stop();
        QCOMPARE(gone.count(), notFound ? 1 : 0);
        QCOMPARE(failed.count(), notFound ? 0 : 1);
        if (!notFound)
            QCOMPARE(failed.first().first().toString(), QStringLiteral("HTTP %1").arg(status));
        // Every failure counts, the device code included.
        QCOMPARE(logRecords(QStringLiteral("Heartbeat failed")).first().value(QStringLiteral("error")).toString(),
                 QStringLiteral("HTTP %1").arg(status));
    }

    // A device the server deleted: deviceNotFound, and a handler that stops the
    // heartbeat keeps the next one from being scheduled.
    void deletedDevice()
    {
        const NRTestServer::Device doomed = m_server.registerDevice(m_admin, QStringLiteral("doomed-pc"));
        // The device is deleted before its agent starts, so its first beat reaches a server that
        // no longer knows it.
        QCOMPARE(m_server.request("DELETE", QStringLiteral("/test/devices/%1").arg(doomed.id), {}, NRTestServer::bearer(m_admin)).status, 204);
        Agent a = makeAgent(doomed);
        QSignalSpy failed(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed);
        QSignalSpy gone(a.heartbeat.get(), &NRHeartbeat::deviceNotFound);
        // stop is connected directly, so it runs while deviceNotFound is emitted, before anything
        // could be scheduled.
        connect(a.heartbeat.get(), &NRHeartbeat::deviceNotFound, a.heartbeat.get(), &NRHeartbeat::stop);
        a.heartbeat->start();
        QVERIFY(gone.wait(kWaitMs));
        QCOMPARE(failed.count(), 0);
        QVERIFY(!priv(*a.heartbeat)->timer.isActive());
        QVERIFY(settle(*a.heartbeat));
    }

    // A wrong secret: 401 with the credentials code; no token refresh is tried.
    void wrongSecret()
    {
        // A copy keeps the real device id and changes only the secret.
        NRTestServer::Device impostor = m_device;
        impostor.secret = QStringLiteral("not-the-secret");
        Agent a = makeAgent(impostor);
        QSignalSpy failed(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed);
        a.heartbeat->start();
        QVERIFY(failed.wait(kWaitMs));
        a.heartbeat->stop();
        QCOMPARE(failed.first().first().toString(), QStringLiteral("HTTP 401"));
    }

    void refusedConnection()
    {
        // A port with nothing listening, so the connection is refused at transport level.
        const quint16 port = unusedPort();
        QVERIFY(port != 0);
        Agent a = makeAgent(m_device, QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port));
        QSignalSpy failed(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed);
        QList<int> delays;
        connect(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed, this,
                [&delays, &a] { delays << priv(*a.heartbeat)->nextDelayMs(); });
        a.heartbeat->start();
        QVERIFY(QTest::qWaitFor([&failed] { return failed.count() >= 2; }, kWaitMs));
        a.heartbeat->stop();
        const QString error = failed.first().first().toString();
        // A transport error gives a non-empty message that does not start with "HTTP", unlike
        // server answers.
        QVERIFY2(!error.isEmpty() && !error.startsWith(QLatin1String("HTTP")), qPrintable(error));
        // Transport failures back off on the same steps as HTTP failures: 1000, then 2000.
        QCOMPARE(delays.mid(0, 2), (QList<int>{1000, 2000}));
    }

    // No answer within the threshold: a stall, counted as a failure; the late
    // reply is ignored and the next beat goes out after the back-off delay.
    void stalledServer()
    {
        Agent a = makeAgent(m_device);
        // The watchdog threshold is cut to 400 ms so the stall shows quickly.
        priv(*a.heartbeat)->stallMs = 400;
        QSignalSpy failed(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed);
        QSignalSpy sent(a.heartbeat.get(), &NRHeartbeat::heartbeatSent);
        // While paused the server gives the first request no answer, so only the watchdog can end
        // it.
        m_server.pause();
        a.heartbeat->start();
        QVERIFY(failed.wait(kWaitMs));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("watchdog_timeout"));
        QCOMPARE(priv(*a.heartbeat)->nextDelayMs(), 1000);
        const auto stalls = logRecords(QStringLiteral("Heartbeat watchdog: request stalled — rescheduling"));
        QCOMPARE(stalls.size(), 1);
        QCOMPARE(stalls.first().value(QStringLiteral("consecutiveFailures")).toInt(), 1);
        // Restoring the default threshold keeps the beat after resume from being cut off as well.
        priv(*a.heartbeat)->stallMs = NRHeartbeatPrivate::kStallMs;
        m_server.resume();
        QVERIFY(sent.wait(kWaitMs));
        a.heartbeat->stop();
        QVERIFY(settle(*a.heartbeat));
        // The stall counted as a failure, so the first success logs a recovery exactly once.
        QCOMPARE(logRecords(QStringLiteral("Heartbeat recovered after failures")).size(), 1);
    }

    // A reply already there at the tick that passes the threshold is a reply.
    void replyPresentAtThresholdWins()
    {
        Agent a = makeAgent(m_device);
        NRHeartbeatPrivate *d = priv(*a.heartbeat);
        d->stallMs = 0; // every tick is past the threshold
        QSignalSpy failed(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed);
        QSignalSpy sent(a.heartbeat.get(), &NRHeartbeat::heartbeatSent);
        // A pending entry is built by hand: a future that already holds a 200 answer, keyed by a
        // watchdog timer, with the current generation so the reply is taken as current.
        Norvik::Network::NRRestResponse ok;
        ok.status = 200;
        auto *watchdog = new QTimer(a.heartbeat.get());
        NRHeartbeatPrivate::Pending request;
        request.future = QtFuture::makeReadyFuture(ok);
        request.generation = d->generation;
        request.clock.start();
        d->pending.insert(watchdog, request);
        // Sleeping 5 ms lets the clock pass the threshold of 0 before the tick.
        QTest::qSleep(5);
        // The tick is driven directly; the ready future must win over the stall, giving one
        // heartbeatSent and the regular delay.
        d->onWatchdogTick(watchdog);
        QCOMPARE(sent.count(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(d->nextDelayMs(), 30000);
        a.heartbeat->stop();
    }

    void stopMidRequest()
    {
        Agent a = makeAgent(m_device);
        QSignalSpy failed(a.heartbeat.get(), &NRHeartbeat::heartbeatFailed);
        QSignalSpy sent(a.heartbeat.get(), &NRHeartbeat::heartbeatSent);
        // Paused, so the request sent by start is still in flight when stop runs.
        m_server.pause();
        a.heartbeat->start();
        a.heartbeat->stop();
        m_server.resume();
        // After resume the reply arrives, but a stopped heartbeat emits neither signal and arms no
        // timer.
        QVERIFY(settle(*a.heartbeat));
        QCOMPARE(sent.count() + failed.count(), 0);
        QVERIFY(!priv(*a.heartbeat)->timer.isActive());
    }

    // start twice: two requests, the first one's reply is ignored.
    void startTwice()
    {
        Agent a = makeAgent(m_device);
        QSignalSpy sent(a.heartbeat.get(), &NRHeartbeat::heartbeatSent);
        a.heartbeat->start();
        a.heartbeat->start();
        // Each start sends a request of its own.
        QCOMPARE(priv(*a.heartbeat)->pending.size(), 2);
        QVERIFY(settle(*a.heartbeat));
        a.heartbeat->stop();
        QCOMPARE(sent.count(), 1);
        // Only one reply schedules a next beat, so exactly one scheduling record is logged.
        QCOMPARE(logRecords(QStringLiteral("Scheduling next heartbeat")).size(), 1);
    }

    // A probe thread the system refuses: the flag is cleared and later beats probe again.
    void probeThreadRefused()
    {
        Agent a = makeAgent(m_device);
        int attempts = 0;
        // The hook never runs the body and reports failure, as a system that refuses the thread
        // would.
        priv(*a.heartbeat)->startThread = [&attempts](std::function<void()>) {
            ++attempts;
            return false;
        };
        QSignalSpy sent(a.heartbeat.get(), &NRHeartbeat::heartbeatSent);
        a.heartbeat->start();
        // The flag is already cleared when start returns, so the next beat may try again.
        QVERIFY(!priv(*a.heartbeat)->probeRunning);
        QVERIFY(sent.wait(kWaitMs));
        QVERIFY(sent.wait(kWaitMs));
        a.heartbeat->stop();
        // At least one attempt per beat, each logged.
        QVERIFY(attempts >= 2);
        QVERIFY(logRecords(QStringLiteral("Service probe thread could not start")).size() >= 2);
        QVERIFY(settle(*a.heartbeat));
    }

    // A second send while the probe runs starts none; a heartbeat destroyed
    // before its probe ends is not touched by the result.
    void probeOutlivesHeartbeat()
    {
        // The semaphores are shared pointers, so the detached thread holds them even after the
        // block ends: release holds the probe back, finished marks the end of the thread.
        auto release = std::make_shared<QSemaphore>();
        auto finished = std::make_shared<QSemaphore>();
        int probes = 0;
        {
            Agent a = makeAgent(m_device);
            // Counts each probe started, then blocks until the test releases it.
            priv(*a.heartbeat)->probe = [release, finished, &probes] {
                ++probes;
                release->acquire();
                return kQuickProbe;
            };
            // Runs the probe on a detached thread and signals finished once its body returns.
            priv(*a.heartbeat)->startThread = [finished](std::function<void()> body) {
                std::thread([body = std::move(body), finished] {
                    body();
                    finished->release();
                }).detach();
                return true;
            };
            a.heartbeat->sendHeartbeat();
            // probeRunning is already set by the first send, so this send starts no second probe;
            // probes stays at 1.
            a.heartbeat->sendHeartbeat();
            QVERIFY(priv(*a.heartbeat)->probeRunning);
            a.heartbeat->stop();
            QVERIFY(settle(*a.heartbeat));
        }
        // Released only after the heartbeat was destroyed at the end of the block.
        release->release();
        // Waits for the thread to end before the event loop is run below.
        QVERIFY(finished->tryAcquire(1, kWaitMs));
        QCoreApplication::processEvents(); // the hand-over finds no heartbeat
        QCOMPARE(probes, 1);
    }

    void probeLocalPort_data()
    {
        // expected is the first candidate, in list order, that has a listener; 0 stands for false.
        QTest::addColumn<QList<int>>("candidates");
        QTest::addColumn<QList<int>>("listening");
        QTest::addColumn<int>("expected"); // 0: false
        QTest::newRow("rdp") << QList<int>{3389} << QList<int>{3389} << 3389;
        // 5901 and 5903 listen and 5900 and 5902 do not; the probe returns the first one that
        // answers, 5901.
        QTest::newRow("vnc on 5901 and 5903 gives 5901") << QList<int>{5900, 5901, 5902, 5903} << QList<int>{5901, 5903} << 5901;
        QTest::newRow("ssh") << QList<int>{22} << QList<int>{22} << 22;
        QTest::newRow("telnet") << QList<int>{23} << QList<int>{23} << 23;
        QTest::newRow("vnc with nothing listening") << QList<int>{5900, 5901, 5902, 5903} << QList<int>{} << 0;
    }

    void probeLocalPort()
    {
        QFETCH(QList<int>, candidates);
        QFETCH(QList<int>, listening);
        QFETCH(int, expected);
        // Every candidate must be free here: a port this machine already uses
        // would answer on its own.
        std::vector<std::unique_ptr<QTcpServer>> servers;
        // Each candidate is bound first to prove it free; servers not listed in listening are
        // destroyed at the end of their iteration, which frees their port so a connection there is
        // refused.
        for (int port : candidates) {
            auto s = std::make_unique<QTcpServer>();
            if (!s->listen(QHostAddress(QStringLiteral("127.0.0.1")), quint16(port)))
                QSKIP(qPrintable(QStringLiteral("port %1 is not free on this machine: %2").arg(port).arg(s->errorString())));
            if (listening.contains(port))
                servers.push_back(std::move(s));
        }
        const QJsonValue result = NRHeartbeat::probeLocalPort(candidates);
        // A row with 0 expects the value false, not the number 0.
        QCOMPARE(result, expected ? QJsonValue(expected) : QJsonValue(false));
    }

    void detectServicesShape()
    {
        // A real probe of this machine, so only the shape is checked, never which services run.
        const QJsonObject services = NRHeartbeat::detectServices();
        // QJsonObject keeps its keys sorted, so the four names come in alphabetical order.
        QCOMPARE(services.keys(), (QStringList{"rdp", "ssh", "telnet", "vnc"}));
        // Each value is false or a positive port number.
        for (const QJsonValue &v : services)
            QVERIFY(v == QJsonValue(false) || (v.isDouble() && v.toInt() > 0));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHeartbeat)
#include "tst_heartbeat.moc"
