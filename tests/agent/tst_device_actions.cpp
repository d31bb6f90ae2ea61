// A technician's device actions end to end: REST request to the reference
// server, pushed over the management channel, run by the PC's executor and
// answered back through the server.
#include "Agent/NRCommandExecutor.h"
#include "Agent/NRManagementChannel.h"
#include "Agent/NRManagementChannelPrivate.h"

#include "NRTestPolicy.h"
#include "NRTestServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QNetworkRequest>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QWebSocket>

using Norvik::Agent::NRCommandExecutor;
using Norvik::Agent::NRManagementChannel;
using Norvik::Agent::NRManagementChannelPrivate;

namespace {

constexpr int kWaitMs = 30000;


} // namespace

class TestDeviceActions : public QObject
{
    Q_OBJECT

private:
    NRTestServer m_server;
    QString m_admin;
    NRTestServer::Device m_device;
    std::unique_ptr<NRManagementChannel> m_channel;
    QUdpSocket m_wakeListener;

    NRTestServer::Reply post(const QString &action, const QJsonObject &body)
    {
        return m_server.post(QStringLiteral("/devices/%1/%2").arg(m_device.id, action), body, NRTestServer::bearer(m_admin));
    }
    NRTestServer::Reply get(const QString &action)
    {
        return m_server.get(QStringLiteral("/devices/%1/%2").arg(m_device.id, action), NRTestServer::bearer(m_admin));
    }
    QString errorMessage(const NRTestServer::Reply &r)
    {
        return r.body.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_device = m_server.registerDevice(m_admin, QStringLiteral("actions-pc"));
        m_channel = std::make_unique<NRManagementChannel>();
        // No systemd to reach: service lists fail the same way everywhere.
        auto env = NRCommandExecutor::systemEnvironment();
        env.systemdBus = QDBusConnection(QStringLiteral("no-bus"));
        env.logindBus = QDBusConnection(QStringLiteral("no-bus"));
        m_wakeListener.bind(QHostAddress::LocalHost, 0);
        env.wakeTarget = QHostAddress(QHostAddress::LocalHost);
        env.wakePort = m_wakeListener.localPort();
        NRManagementChannelPrivate::get(m_channel.get())->executor->setEnvironment(env);
        m_channel->connectToServer(m_server.baseUrl(), m_device.id, m_device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(m_channel->isConnected(), kWaitMs);
    }

    void init()
    {
        nrSetUserPermission(QStringLiteral("allowExec"), true);
        nrSetUserPermission(QStringLiteral("allowReboot"), false);
    }

    void cleanupTestCase()
    {
        m_channel.reset();
    }

    // One message on the channel, one exact reply in the form it came in.
    void commandReplies_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("allowed"); // allowExec and allowReboot
        QTest::addColumn<QString>("reply");
        QTest::newRow("older exec") << R"({"type":"exec","id":"a1","params":{"command":"echo x"}})" << true
                                    << R"({"type":"exec_result","id":"a1","status":"success","data":{"exitCode":0,"stdout":"x\n","stderr":""}})";
        QTest::newRow("request exec") << R"({"type":"EXEC_COMMAND","requestId":"a2","command":"echo y >&2; exit 2"})" << true
                                      << R"({"type":"EXEC_RESULT","requestId":"a2","exitCode":2,"stdout":"","stderr":"y\n"})";
        QTest::newRow("request exec timed out") << R"({"type":"EXEC_COMMAND","requestId":"a3","command":"sleep 5","timeout":100})" << true
                                                << R"({"type":"EXEC_RESULT","requestId":"a3","exitCode":-1,"stdout":"","stderr":"Command timed out after 100ms"})";
        QTest::newRow("older exec refused") << R"({"type":"exec","id":"a4","params":{"command":"echo x"}})" << false
                                            << R"({"type":"permission_denied","id":"a4","status":"error","error":"Blocked by device policy: remote command execution is disabled"})";
        QTest::newRow("request restart refused") << R"({"type":"POWER_ACTION","requestId":"a5","action":"restart"})" << false
                                                 << R"({"type":"POWER_ACTION_RESULT","requestId":"a5","error":"Blocked by device policy: power control is disabled"})";
        QTest::newRow("inventory refresh") << R"({"type":"INVENTORY_REFRESH_REQUEST","requestId":"a6"})" << false
                                           << R"({"type":"inventory_sync_result","id":"a6","status":"success","data":{"message":"Inventory sync triggered"}})";
        QTest::newRow("set monitor") << R"({"type":"SET_MONITOR","requestId":"a7","monitorIndex":1})" << false
                                     << R"({"type":"SET_MONITOR_RESULT","requestId":"a7","monitorIndex":1,"accepted":true})";
        QTest::newRow("older wol") << R"({"type":"wol","id":"a8","params":{"mac":"01.02.03.04.05.06"}})" << false
                                   << R"({"type":"wol_result","id":"a8","status":"error","error":"Invalid MAC address format"})";
        QTest::newRow("kill with text pid") << R"({"type":"PROCESS_KILL_REQUEST","requestId":"a9","pid":"12"})" << true
                                            << R"({"type":"PROCESS_KILL_RESULT","requestId":"a9","error":"Invalid PID"})";
        QTest::newRow("older file upload") << R"({"type":"file_upload","id":"b1","params":{"filename":"a.txt","size":3}})" << false
                                           << R"({"type":"file_upload_result","id":"b1","status":"success","data":{"filename":"a.txt","size":3,"ready":true}})";
    }
    void commandReplies()
    {
        QFETCH(QString, message);
        QFETCH(bool, allowed);
        QFETCH(QString, reply);
        nrSetUserPermission(QStringLiteral("allowExec"), allowed);
        nrSetUserPermission(QStringLiteral("allowReboot"), allowed);
        QSignalSpy received(m_channel.get(), &NRManagementChannel::commandReceived);
        QSignalSpy switches(m_channel.get(), &NRManagementChannel::monitorSwitchRequested);
        const auto pushed = m_server.post(QStringLiteral("/test/management/push"), {{"deviceId", m_device.id}, {"text", message}},
                                          NRTestServer::bearer(m_admin));
        QCOMPARE(pushed.data().value(QStringLiteral("pushed")).toInt(), 1);
        const QJsonObject expected = QJsonDocument::fromJson(reply.toUtf8()).object();
        QVERIFY(!expected.isEmpty());
        const QString id = expected.contains(QStringLiteral("id")) ? expected.value(QStringLiteral("id")).toString()
                                                                  : expected.value(QStringLiteral("requestId")).toString();
        QJsonObject answer;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QJsonArray all = m_server.get(QStringLiteral("/test/management/received?deviceId=%1").arg(m_device.id),
                                                    NRTestServer::bearer(m_admin)).data().value("messages").toArray();
                for (const QJsonValue &v : all) {
                    const QJsonObject o = v.toObject();
                    if (o.value(QStringLiteral("id")).toString() == id || o.value(QStringLiteral("requestId")).toString() == id)
                        answer = o;
                }
                return !answer.isEmpty();
            }(),
            kWaitMs);
        QCOMPARE(answer, expected);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().value<Norvik::Agent::NRManagementCommand>().id, id);
        QCOMPARE(switches.size(), QByteArray(QTest::currentDataTag()) == "set monitor" ? 1 : 0);
    }

    void exec()
    {
        const auto r = post(QStringLiteral("exec"), {{"command", "echo hi; echo oops >&2; exit 4"}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data(), (QJsonObject{{"stdout", "hi\n"}, {"stderr", "oops\n"}, {"exitCode", 4}}));
        const auto text = m_server.output();
        QVERIFY(!text.contains(QStringLiteral("echo hi"))); // the command line is not in the server's log either
    }

    void execRefusedByPolicy()
    {
        nrSetUserPermission(QStringLiteral("allowExec"), false);
        const auto r = post(QStringLiteral("exec"), {{"command", "touch never"}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data(), (QJsonObject{{"stdout", ""},
                                        {"stderr", "Blocked by device policy: remote command execution is disabled"},
                                        {"exitCode", -1}}));
    }

    void badRequests_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("exec without command") << "exec" << QJsonObject{};
        QTest::newRow("exec blank") << "exec" << QJsonObject{{"command", "  "}};
        QTest::newRow("power hibernate") << "power" << QJsonObject{{"action", "hibernate"}};
        QTest::newRow("service pause") << "services/ssh/action" << QJsonObject{{"action", "pause"}};
    }
    void badRequests()
    {
        QFETCH(QString, action);
        QFETCH(QJsonObject, body);
        QCOMPARE(post(action, body).status, 400);
    }

    void powerRefused()
    {
        const auto r = post(QStringLiteral("power"), {{"action", "restart"}});
        QCOMPARE(r.status, 403);
        QCOMPARE(r.errorCode(), QStringLiteral("DEVICE_POWER_DISABLED"));
        QCOMPARE(errorMessage(r), QStringLiteral("Blocked by device policy: power control is disabled"));
        // Allowed but logind cannot be reached: the PC's failure comes back.
        nrSetUserPermission(QStringLiteral("allowReboot"), true);
        const auto failed = post(QStringLiteral("power"), {{"action", "sleep"}});
        QCOMPARE(failed.status, 502);
        QVERIFY2(errorMessage(failed).startsWith(QLatin1String("Sleep refused: ")), qPrintable(errorMessage(failed)));
    }

    void processes()
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(child.waitForStarted());
        const qint64 pid = child.processId();
        const auto list = get(QStringLiteral("processes"));
        QCOMPARE(list.status, 200);
        bool found = false;
        for (const QJsonValue &row : list.data().value(QStringLiteral("items")).toArray())
            found = found || row.toObject().value(QStringLiteral("pid")).toInteger() == pid;
        QVERIFY(found);

        const auto own = m_server.request("DELETE", QStringLiteral("/devices/%1/processes/%2").arg(m_device.id).arg(QCoreApplication::applicationPid()),
                                          {}, NRTestServer::bearer(m_admin));
        QCOMPARE(own.status, 502);
        QCOMPARE(errorMessage(own), QStringLiteral("Refusing to terminate the Norvik process: it is the one running this command"));

        const auto kill = m_server.request("DELETE", QStringLiteral("/devices/%1/processes/%2").arg(m_device.id).arg(pid),
                                           {}, NRTestServer::bearer(m_admin));
        QCOMPARE(kill.status, 200);
        QCOMPARE(kill.data(), (QJsonObject{{"pid", pid}}));
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, kWaitMs);

        const auto bad = m_server.request("DELETE", QStringLiteral("/devices/%1/processes/abc").arg(m_device.id), {},
                                          NRTestServer::bearer(m_admin));
        QCOMPARE(bad.status, 400);

        nrSetUserPermission(QStringLiteral("allowExec"), false);
        const auto gated = m_server.request("DELETE", QStringLiteral("/devices/%1/processes/1").arg(m_device.id), {},
                                            NRTestServer::bearer(m_admin));
        QCOMPARE(gated.status, 403);
        QCOMPARE(gated.errorCode(), QStringLiteral("DEVICE_POLICY_REFUSED"));
    }

    void services()
    {
        const auto list = get(QStringLiteral("services"));
        QCOMPARE(list.status, 502);
        QCOMPARE(errorMessage(list), QStringLiteral("Failed to list systemd units"));
        const auto own = post(QStringLiteral("services/norvik-tessel/action"), {{"action", "stop"}});
        QCOMPARE(own.status, 502);
        QVERIFY(errorMessage(own).startsWith(QLatin1String("Refusing to stop the Norvik service")));
    }

    // A sleeping PC is woken by a connected one of the same organisation, for
    // the MAC address the sleeping one last reported in its heartbeat.
    void wakeThroughAnotherDevice()
    {
        const auto sleeper = m_server.registerDevice(m_admin, QStringLiteral("sleeping-pc"));
        const auto wake = [&](const QString &id) {
            return m_server.post(QStringLiteral("/devices/%1/wake").arg(id), QJsonObject{}, NRTestServer::bearer(m_admin));
        };
        auto r = wake(sleeper.id);
        QCOMPARE(r.status, 409);
        QCOMPARE(r.body.value("error").toObject().value("code").toString(), QStringLiteral("DEVICE_NO_MAC"));

        const auto beat = m_server.post(QStringLiteral("/devices/%1/heartbeat").arg(sleeper.id),
                                        QJsonObject{{"macAddress", "02:11:22:33:44:55"}},
                                        {{"x-device-secret", sleeper.secret.toUtf8()}});
        QVERIFY2(beat.status == 200, qPrintable(QString::number(beat.status)));
        r = wake(sleeper.id);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data().value("sentBy").toString(), m_device.id);
        QTRY_VERIFY_WITH_TIMEOUT(m_wakeListener.hasPendingDatagrams(), kWaitMs);
        const QNetworkDatagram packet = m_wakeListener.receiveDatagram();
        QByteArray expected(6, char(0xFF));
        for (int i = 0; i < 16; ++i)
            expected.append(QByteArray::fromHex("021122334455"));
        QCOMPARE(packet.data(), expected);

        // The connected device itself has no other device to wake it.
        const auto beatSelf = m_server.post(QStringLiteral("/devices/%1/heartbeat").arg(m_device.id),
                                            QJsonObject{{"macAddress", "02:AA:BB:CC:DD:EE"}},
                                            {{"x-device-secret", m_device.secret.toUtf8()}});
        QCOMPARE(beatSelf.status, 200);
        r = wake(m_device.id);
        QCOMPARE(r.status, 409);
        QCOMPARE(r.body.value("error").toObject().value("code").toString(), QStringLiteral("DEVICE_OFFLINE"));
        QCOMPARE(wake(QStringLiteral("no-such-device")).status, 404);
    }

    void callerAndDeviceChecks()
    {
        QCOMPARE(m_server.get(QStringLiteral("/devices/%1/processes").arg(m_device.id)).status, 401);
        QCOMPARE(m_server.get(QStringLiteral("/devices/nope/processes"), NRTestServer::bearer(m_admin)).status, 404);
        const auto offline = m_server.registerDevice(m_admin, QStringLiteral("offline-pc"));
        const auto r = m_server.get(QStringLiteral("/devices/%1/processes").arg(offline.id), NRTestServer::bearer(m_admin));
        QCOMPARE(r.status, 409);
        QCOMPARE(r.errorCode(), QStringLiteral("DEVICE_OFFLINE"));
    }

    void noAnswerInTime()
    {
        NRTestServer server;
        NRTestServer::Options options;
        options.extraArguments = {QStringLiteral("--device-action-timeout"), QStringLiteral("500")};
        QVERIFY2(server.start(options), qPrintable(server.output()));
        const QString admin = server.adminToken();
        const auto device = server.registerDevice(admin, QStringLiteral("silent-pc"));
        // A device that takes the channel and never answers.
        QWebSocket silent;
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/management?deviceId=%2").arg(server.port()).arg(device.id)));
        request.setRawHeader("X-NR-Device-Secret", device.secret.toUtf8());
        silent.open(request);
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::ConnectedState, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(server.output().contains(QStringLiteral("Management channel open")), kWaitMs);
        const auto r = server.get(QStringLiteral("/devices/%1/services").arg(device.id), NRTestServer::bearer(admin));
        QCOMPARE(r.status, 504);
        QCOMPARE(r.errorCode(), QStringLiteral("DEVICE_TIMEOUT"));
    }
};

QTEST_GUILESS_MAIN(TestDeviceActions)
#include "tst_device_actions.moc"
