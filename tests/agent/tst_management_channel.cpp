// The device's management channel against the reference server on loopback:
// address and authentication, pushes and routing, keepalive, a server that
// stops answering, back-off and the refusal of a plain ws:// address that is
// not this PC.
#include "Agent/NRManagementChannel.h"
#include "Agent/NRManagementChannelPrivate.h"

#include "NRTestServer.h"

#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

using Norvik::Agent::NRManagementChannel;
using Norvik::Agent::NRManagementChannelPrivate;
using Norvik::Core::NRLogger;
using Norvik::Core::NRLogLevel;

namespace {

// Upper bound for every wait. Waits end as soon as their condition holds, so only a failing test
// waits this long.
constexpr int kWaitMs = 30000;

NRManagementChannelPrivate *priv(NRManagementChannel &c)
{
    return NRManagementChannelPrivate::get(&c);
}

// Splits the log text into lines and parses each one as JSON. Lines that fail to parse, or are
// empty, give an empty object and are skipped. Records are matched on an exact msg, so a longer
// message with the same beginning never counts.
QList<QJsonObject> recordsIn(const QByteArray &text, const QString &msg)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : text.split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (!record.isEmpty() && record.value(QStringLiteral("msg")).toString() == msg)
            out.append(record);
    }
    return out;
}

// Returns the record's ctx object. A record without ctx gives an empty object, so lookups on it
// return undefined values instead of failing.
QJsonObject ctxOf(const QJsonObject &record)
{
    return record.value(QStringLiteral("ctx")).toObject();
}

// Asks the system for a free loopback port by listening on port 0. It returns 0 if listening
// fails, and callers check for that.
quint16 unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The probe is destroyed on return and stops listening, so the port is left with nothing on it
    // and connections to it are refused.
    return probe.serverPort();
}

} // namespace

class TestManagementChannel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_logPath;
    // The reference server shared by every test. cleanup resumes it after each one.
    NRTestServer m_server;
    QString m_admin;
    // The device registered once in initTestCase. Tests that need an empty server-side record
    // register their own.
    NRTestServer::Device m_device;

    // Reads the whole file on every call, so polling checks pick up records written since the last
    // call.
    QList<QJsonObject> logRecords(const QString &msg) const
    {
        QFile f(m_logPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return recordsIn(f.readAll(), msg);
    }

    // Every channel is made with waits divided by 1000, so back-off runs in milliseconds. The log
    // still reports the undivided delays, such as 2000.
    std::unique_ptr<NRManagementChannel> makeChannel()
    {
        auto channel = std::make_unique<NRManagementChannel>();
        priv(*channel)->delayDivisor = 1000; // 2000 ms waits become 2 ms
        return channel;
    }

    // Pushes raw text to the device's open channel, so malformed or unusual messages can be sent.
    // routing expects the reply's pushed count to be 1.
    NRTestServer::Reply pushText(const QString &deviceId, const QString &text)
    {
        return m_server.post(QStringLiteral("/test/management/push"),
                             {{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("text"), text}},
                             NRTestServer::bearer(m_admin));
    }

    // Returns every message the server recorded from the device, in the order received.
    QJsonArray receivedByServer(const QString &deviceId)
    {
        return m_server.get(QStringLiteral("/test/management/received?deviceId=%1").arg(deviceId), NRTestServer::bearer(m_admin))
            .data()
            .value(QStringLiteral("messages"))
            .toArray();
    }

    // Counts the server's own "Management channel open" records. This shows how many connections
    // the server accepted, as opposed to the agent's view.
    int serverOpenCount()
    {
        return recordsIn(m_server.output().toUtf8(), QStringLiteral("Management channel open")).size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
        m_device = m_server.registerDevice(m_admin, QStringLiteral("managed-pc"));
        QVERIFY(!m_device.id.isEmpty());
    }

    void init()
    {
        // The name comes from the test function, and rows of a data-driven test share it. Removing
        // the file first makes each row start from an empty log.
        m_logPath = m_dir.filePath(QStringLiteral("%1.log").arg(QTest::currentTestFunction()));
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        NRLogger::instance()->setMinLevel(NRLogLevel::Trace);
    }

    void cleanup()
    {
        // A test that paused the server and then failed would otherwise leave it frozen for every
        // later test.
        m_server.resume();
    }

    void backoffDelays()
    {
        // The delay doubles from 2000 per attempt and is capped at 60000. Attempt 6 would be
        // 64000, so it gets 60000, as do all attempts after it.
        const QList<int> expected{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
        for (int attempt = 1; attempt <= expected.size(); ++attempt)
            QCOMPARE(NRManagementChannelPrivate::reconnectDelayMs(attempt), expected.at(attempt - 1));
        // A very large attempt number still gives the cap.
        QCOMPARE(NRManagementChannelPrivate::reconnectDelayMs(1000), 60000);
    }

    // What reaches the server: scheme, the path "/management", one encoded
    // query item, the secret header of the mode; the log shows no query.
    void addressAndHeaders_data()
    {
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<bool>("byFingerprint");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("rawQuery");

        // The scheme goes from http to ws. The given path, query and fragment are dropped, so only
        // "/management" and the deviceId item reach the server.
        QTest::newRow("http with path, query and fragment")
            << "http://127.0.0.1:%1/api/v1?tenant=t1#top" << false << "dev-1" << "deviceId=dev-1";
        QTest::newRow("ws kept") << "ws://127.0.0.1:%1" << false << "dev-2" << "deviceId=dev-2";
        // Query characters in the identity are percent-encoded: space %20, & %26, = %3D, # %23, /
        // %2F, é %C3%A9, + %2B. The identity therefore stays one query item.
        QTest::newRow("identity with query syntax")
            << "ws://127.0.0.1:%1/" << false << QStringLiteral("pc 1&fingerprint=evil#x/\u00e9+")
            << "deviceId=pc%201%26fingerprint%3Devil%23x%2F%C3%A9%2B";
        // Fingerprint mode sends the identity under the fingerprint key instead of deviceId.
        QTest::newRow("fingerprint") << "http://localhost:%1/api/v1" << true << "0123456789abcdef0123"
                                     << "fingerprint=0123456789abcdef0123";
    }
    void addressAndHeaders()
    {
        QFETCH(QString, serverUrl);
        QFETCH(bool, byFingerprint);
        QFETCH(QString, identity);
        QFETCH(QString, rawQuery);

        // A bare WebSocket server that accepts any handshake, so the test sees the exact request
        // the channel sends.
        QWebSocketServer server(QStringLiteral("probe"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QSignalSpy arrived(&server, &QWebSocketServer::newConnection);
        auto channel = makeChannel();
        QSignalSpy connected(channel.get(), &NRManagementChannel::connected);
        const QString url = serverUrl.arg(server.serverPort());
        if (byFingerprint)
            channel->connectWithFingerprint(url, identity, QStringLiteral("agent-s3cret"));
        else
            channel->connectToServer(url, identity, QStringLiteral("device-s3cret"));
        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, kWaitMs);
        std::unique_ptr<QWebSocket> peer(server.nextPendingConnection());
        QVERIFY(peer);
        QCOMPARE(peer->requestUrl().path(), QStringLiteral("/management"));
        QCOMPARE(peer->requestUrl().query(QUrl::FullyEncoded), rawQuery);
        const QUrlQuery query(peer->requestUrl());
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
        // Decoding the single item gives back the identity unchanged, even with its query syntax.
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).first().second, identity);
        const QNetworkRequest request = peer->request();
        // Each mode sends only its own secret header. The other header must be absent, compared
        // here as an empty array.
        QCOMPARE(request.rawHeader("X-NR-Device-Secret"), byFingerprint ? QByteArray() : QByteArray("device-s3cret"));
        QCOMPARE(request.rawHeader("X-NR-Agent-Secret"), byFingerprint ? QByteArray("agent-s3cret") : QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        QCOMPARE(connected.size(), 1);

        // The two modes log different messages, and logRecords matches exactly, so only the mode
        // used is found.
        const QString message = byFingerprint ? QStringLiteral("Connecting to management channel (fingerprint mode)")
                                              : QStringLiteral("Connecting to management channel");
        const auto records = logRecords(message);
        QCOMPARE(records.size(), 1);
        // The logged URL keeps the scheme and path but has no query and no fragment, so the
        // identity in the query is not written there.
        const QUrl logged(ctxOf(records.first()).value(QStringLiteral("url")).toString());
        QCOMPARE(logged.scheme(), QStringLiteral("ws"));
        QCOMPARE(logged.path(), QStringLiteral("/management"));
        QVERIFY(!logged.hasQuery());
        QVERIFY(!logged.hasFragment());
        // No secret appears anywhere in the record.
        QVERIFY(!QJsonDocument(records.first()).toJson().contains("s3cret"));
        if (byFingerprint)
            QCOMPARE(ctxOf(records.first()).value(QStringLiteral("fingerprint")).toString(), identity.left(12));
    }

    // An https server address becomes wss with the same host and port.
    void httpsBecomesWss()
    {
        QTemporaryDir dir;
        NRTestServer::Options options;
        QVERIFY(NRTestServer::makeCertificate(dir.path(), QStringLiteral("srv"), QStringLiteral("127.0.0.1"),
                                              QStringLiteral("IP:127.0.0.1"), options.certificatePath, options.keyPath));
        NRTestServer tls;
        QVERIFY2(tls.start(options), qPrintable(tls.output()));
        const QString admin = tls.adminToken();
        const auto device = tls.registerDevice(admin, QStringLiteral("tls-pc"));

        // Trust the test certificate as the system would trust a real one.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration saved = config;
        QVERIFY(config.addCaCertificates(options.certificatePath));
        QSslConfiguration::setDefaultConfiguration(config);
        auto channel = makeChannel();
        QSslConfiguration::setDefaultConfiguration(saved);

        QSignalSpy invites(channel.get(), &NRManagementChannel::sessionInviteReady);
        // apiUrl here is the TLS server's https address.
        channel->connectToServer(tls.apiUrl(), device.id, device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        const auto records = logRecords(QStringLiteral("Connecting to management channel"));
        // The scheme becomes wss, the host and port stay the same, and the path is replaced with
        // "/management".
        QCOMPARE(ctxOf(records.value(0)).value(QStringLiteral("url")).toString(),
                 QStringLiteral("wss://127.0.0.1:%1/management").arg(tls.port()));
        const auto session = tls.createSession(admin, device.id);
        QVERIFY(!session.id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(invites.size(), 1, kWaitMs);
        // A session invite arriving shows that the encrypted channel really carries pushes.
        QCOMPARE(invites.first().first().toString(), session.id);
    }

    // The device secret never goes out over ws:// to another host.
    void plainWsOnlyToThisPc_data()
    {
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("http to an address") << "http://192.0.2.10:%1/api/v1" << false;
        QTest::newRow("ws to a name") << "ws://example.com:%1" << false;
        // This is not a suffix match: a name that only begins with localhost is refused.
        QTest::newRow("name ending in localhost") << "http://localhost.example.com:%1" << false;
        // A private address is still another host, so it is refused the same as a public one.
        QTest::newRow("private address") << "http://10.1.2.3:%1" << false;
        QTest::newRow("loopback address") << "http://127.0.0.1:%1/api/v1" << true;
        // The name localhost is accepted in any letter case.
        QTest::newRow("localhost in capitals") << "ws://LOCALHOST:%1" << true;
    }
    void plainWsOnlyToThisPc()
    {
        QFETCH(QString, serverUrl);
        QFETCH(bool, allowed);
        auto channel = makeChannel();
        QSignalSpy errors(channel.get(), &NRManagementChannel::error);
        QSignalSpy disconnected(channel.get(), &NRManagementChannel::disconnected);
        // Connected first: the refused address also ends the current channel.
        channel->connectToServer(m_server.baseUrl(), m_device.id, m_device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);

        // The real server's port is used, so the allowed rows actually connect.
        channel->connectToServer(serverUrl.arg(m_server.port()), m_device.id, m_device.secret);
        const auto refusals = logRecords(QStringLiteral(
            "Management channel not opened: an unencrypted ws:// address would carry the device secret in the clear to a "
            "host other than this PC; use an https:// or wss:// server address"));
        if (allowed) {
            QVERIFY(refusals.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
            // The second connect replaced the first, and each produced its own record.
            QCOMPARE(logRecords(QStringLiteral("Connecting to management channel")).size(), 2);
            // The replaced connection's end is not a loss to recover from.
            QVERIFY(logRecords(QStringLiteral("Scheduling management reconnect")).isEmpty());
            return;
        }
        // The refusal is logged once at ERROR, and its URL shows no deviceId.
        QCOMPARE(refusals.size(), 1);
        QCOMPARE(refusals.first().value(QStringLiteral("level")).toString(), QStringLiteral("ERROR"));
        QVERIFY(!ctxOf(refusals.first()).value(QStringLiteral("url")).toString().contains(QStringLiteral("deviceId")));
        QCOMPARE(errors.size(), 1);
        // The refused address never reached the connecting step, so only the first connect was
        // logged.
        QCOMPARE(logRecords(QStringLiteral("Connecting to management channel")).size(), 1);
        QVERIFY(!channel->isConnected());
        // The earlier connection is already closed when connectToServer returns.
        QCOMPARE(priv(*channel)->socket->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, kWaitMs);
        // The closed connection is not treated as a loss: no reconnect is pending and none was
        // logged.
        QVERIFY(!priv(*channel)->reconnectTimer.isActive());
        QVERIFY(logRecords(QStringLiteral("Scheduling management reconnect")).isEmpty());
    }

    // The server's pushes: a session invitation and a gateway tunnel request.
    void pushesBecomeSignals()
    {
        auto channel = makeChannel();
        QSignalSpy invites(channel.get(), &NRManagementChannel::sessionInviteReady);
        QSignalSpy gateways(channel.get(), &NRManagementChannel::gatewayTunnelRequested);
        QSignalSpy changed(channel.get(), &NRManagementChannel::connectedChanged);
        channel->connectToServer(m_server.apiUrl(), m_device.id, m_device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        // connectedChanged fires once for the connect, so connecting does not give extra changes.
        QCOMPARE(changed.size(), 1);
        // In device mode, the connected record carries the device id.
        QCOMPARE(ctxOf(logRecords(QStringLiteral("Management channel connected")).value(0)).value(QStringLiteral("deviceId")).toString(),
                 m_device.id);

        const auto session = m_server.createSession(m_admin, m_device.id);
        QVERIFY(!session.id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(invites.size(), 1, kWaitMs);
        QCOMPARE(invites.first().first().toString(), session.id);

        // Asks the server to push a gateway tunnel request that names two allowed ports and the
        // ssh protocol.
        const auto withPorts = m_server.post(QStringLiteral("/test/gateway-tunnel"),
                                             {{QStringLiteral("deviceId"), m_device.id},
                                              {QStringLiteral("gatewayProtocol"), QStringLiteral("ssh")},
                                              {QStringLiteral("allowedTunnelPorts"), QJsonArray{22, 3389}}},
                                             NRTestServer::bearer(m_admin));
        QCOMPARE(withPorts.status, 201);
        QTRY_COMPARE_WITH_TIMEOUT(gateways.size(), 1, kWaitMs);
        const QList<QVariant> args = gateways.first();
        // The signal carries nine arguments. The position of each is fixed, as the comments on the
        // checks below show.
        QCOMPARE(args.size(), 9);
        QVERIFY(!args.at(0).toString().isEmpty());                      // relayToken
        QCOMPARE(args.at(1).toString(), m_server.relayUrl());            // relayEndpoint
        QCOMPARE(args.at(2).toString(), withPorts.data().value(QStringLiteral("sessionId")).toString());
        // The ports arrive as the JSON array the server sent, wrapped in a QJsonValue.
        QCOMPARE(args.at(3).value<QJsonValue>(), QJsonValue(QJsonArray{22, 3389}));
        QCOMPARE(args.at(4).toString(), m_server.adminEmail());          // technicianName
        QVERIFY(!args.at(5).toString().isEmpty());                       // technicianIp
        QCOMPARE(args.at(6).toString(), m_device.id);
        QCOMPARE(args.at(8).toString(), QStringLiteral("ssh"));
        const auto pushLog = logRecords(QStringLiteral("Gateway tunnel push received"));
        QCOMPARE(pushLog.size(), 1);
        // The push log names the same session as the signal's third argument.
        QCOMPARE(ctxOf(pushLog.first()).value(QStringLiteral("sessionId")).toString(), args.at(2).toString());

        // Without ports the signal carries an undefined value.
        QCOMPARE(m_server.post(QStringLiteral("/test/gateway-tunnel"), {{QStringLiteral("deviceId"), m_device.id}},
                               NRTestServer::bearer(m_admin)).status, 201);
        QTRY_COMPARE_WITH_TIMEOUT(gateways.size(), 2, kWaitMs);
        // With no ports given, the fourth argument is an undefined value, not an empty array.
        QVERIFY(gateways.at(1).at(3).value<QJsonValue>().isUndefined());
        // When the request names no protocol, the ninth argument reads rdp.
        QCOMPARE(gateways.at(1).at(8).toString(), QStringLiteral("rdp"));
    }

    // Every inbound text takes exactly one road; only a power action without a
    // usable action is answered.
    void routing_data()
    {
        // Columns: the invite ids expected before the marker, the one warning expected (empty for
        // none), the type that the warning's ctx should show, and the messages the server should
        // receive in reply.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("invites");
        QTest::addColumn<QString>("logMessage");
        QTest::addColumn<QJsonValue>("loggedType");
        QTest::addColumn<QJsonArray>("answers");

        const QString invalid = QStringLiteral("Invalid JSON in management message");
        const QString unsupported = QStringLiteral("Management message missing/unsupported type or id");
        const QString startWithoutName = QStringLiteral("FILE_SEND_START missing transferId or fileName");
        QTest::newRow("not JSON") << "hello {" << QStringList() << invalid << QJsonValue() << QJsonArray();
        // Valid JSON that is not an object is treated the same as text that does not parse.
        QTest::newRow("JSON array") << "[{\"type\":\"SESSION_INVITE_READY\"}]" << QStringList() << invalid << QJsonValue()
                                    << QJsonArray();
        // A gateway request without a usable relayToken is dropped silently: no signal and none of
        // the three warnings.
        QTest::newRow("gateway without token") << "{\"type\":\"GATEWAY_TUNNEL_REQUEST\",\"sessionId\":\"s1\"}"
                                               << QStringList() << QString() << QJsonValue() << QJsonArray();
        QTest::newRow("gateway with empty token") << "{\"type\":\"GATEWAY_TUNNEL_REQUEST\",\"relayToken\":\"\"}"
                                                  << QStringList() << QString() << QJsonValue() << QJsonArray();
        // An invite whose sessionId is missing or not a string still emits, with an empty id.
        QTest::newRow("invite without id") << "{\"type\":\"SESSION_INVITE_READY\"}" << QStringList{QString()} << QString()
                                           << QJsonValue() << QJsonArray();
        QTest::newRow("invite with number id") << "{\"type\":\"SESSION_INVITE_READY\",\"sessionId\":42}"
                                               << QStringList{QString()} << QString() << QJsonValue() << QJsonArray();
        // Type names are matched with exact case, so lower case is unsupported.
        QTest::newRow("lower-case file delivery") << "{\"type\":\"file_send_start\",\"transferId\":\"t\"}" << QStringList()
                                                  << unsupported << QJsonValue(QStringLiteral("file_send_start")) << QJsonArray();
        // A file delivery without a name gets its own warning, not the unsupported one.
        QTest::newRow("file delivery without a name") << "{\"type\":\"FILE_SEND_START\",\"transferId\":\"t\"}"
                                                      << QStringList() << startWithoutName << QJsonValue() << QJsonArray();
        QTest::newRow("mixed-case command") << "{\"type\":\"Exec_Command\",\"requestId\":\"r1\",\"command\":\"id\"}"
                                            << QStringList() << unsupported << QJsonValue(QStringLiteral("Exec_Command"))
                                            << QJsonArray();
        // An empty requestId counts as missing, so the command is unsupported.
        QTest::newRow("command without a request id") << "{\"type\":\"EXEC_COMMAND\",\"requestId\":\"\",\"command\":\"id\"}"
                                                      << QStringList() << unsupported
                                                      << QJsonValue(QStringLiteral("EXEC_COMMAND")) << QJsonArray();
        // A power action is the only unsupported case that is answered: the server gets a result
        // with the request id and an error.
        QTest::newRow("power action without an action")
            << "{\"type\":\"POWER_ACTION\",\"requestId\":\"r2\"}" << QStringList() << unsupported
            << QJsonValue(QStringLiteral("POWER_ACTION"))
            << QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("POWER_ACTION_RESULT")},
                                      {QStringLiteral("requestId"), QStringLiteral("r2")},
                                      {QStringLiteral("error"), QStringLiteral("POWER_ACTION without an action")}}};
        // An action that is not recognised is answered with an error naming that action.
        QTest::newRow("power action hibernate")
            << "{\"type\":\"POWER_ACTION\",\"requestId\":\"r3\",\"action\":\"hibernate\"}" << QStringList() << unsupported
            << QJsonValue(QStringLiteral("POWER_ACTION"))
            << QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("POWER_ACTION_RESULT")},
                                      {QStringLiteral("requestId"), QStringLiteral("r3")},
                                      {QStringLiteral("error"), QStringLiteral("Unknown power action: hibernate")}}};
        QTest::newRow("older set_monitor") << "{\"type\":\"set_monitor\",\"id\":\"m1\",\"params\":{\"monitorIndex\":0}}"
                                           << QStringList() << unsupported << QJsonValue(QStringLiteral("set_monitor"))
                                           << QJsonArray();
        // A type that is not a string is logged with its original JSON value, here the number 7.
        QTest::newRow("type not a string") << "{\"type\":7,\"id\":\"x\"}" << QStringList() << unsupported << QJsonValue(7)
                                           << QJsonArray();
    }
    void routing()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, invites);
        QFETCH(QString, logMessage);
        QFETCH(QJsonValue, loggedType);
        QFETCH(QJsonArray, answers);

        // A new device for each row, so the server's received list holds only this row's replies.
        const auto device = m_server.registerDevice(m_admin, QStringLiteral("routing-pc"));
        auto channel = makeChannel();
        QSignalSpy inviteSpy(channel.get(), &NRManagementChannel::sessionInviteReady);
        QSignalSpy gateways(channel.get(), &NRManagementChannel::gatewayTunnelRequested);
        QSignalSpy disconnected(channel.get(), &NRManagementChannel::disconnected);
        channel->connectToServer(m_server.baseUrl(), device.id, device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);

        QCOMPARE(pushText(device.id, text).data().value(QStringLiteral("pushed")).toInt(), 1);
        // Messages arrive in order: once the marker is in, the message was handled.
        QCOMPARE(pushText(device.id, QStringLiteral("{\"type\":\"SESSION_INVITE_READY\",\"sessionId\":\"marker\"}"))
                     .data().value(QStringLiteral("pushed")).toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!inviteSpy.isEmpty() && inviteSpy.last().first().toString() == QLatin1String("marker"), kWaitMs);

        QStringList seen;
        for (const QList<QVariant> &args : std::as_const(inviteSpy))
            seen << args.first().toString();
        // Drops the marker, leaving only the invites that the row's own message produced.
        seen.removeLast();
        QCOMPARE(seen, invites);
        QCOMPARE(gateways.size(), 0);
        QVERIFY(logRecords(QStringLiteral("Gateway tunnel push received")).isEmpty());
        const QStringList messages{QStringLiteral("Invalid JSON in management message"),
                                   QStringLiteral("Management message missing/unsupported type or id"),
                                   QStringLiteral("FILE_SEND_START missing transferId or fileName")};
        // Exactly the row's warning is logged, once at WARN, and the other two not at all.
        for (const QString &m : messages) {
            const auto records = logRecords(m);
            QCOMPARE(records.size(), m == logMessage ? 1 : 0);
            if (m == logMessage) {
                QCOMPARE(records.first().value(QStringLiteral("level")).toString(), QStringLiteral("WARN"));
                if (m.startsWith(QLatin1String("Management message")))
                    QCOMPARE(ctxOf(records.first()).value(QStringLiteral("type")), loggedType);
            }
        }
        // No message, however malformed, closes the channel.
        QVERIFY(channel->isConnected());
        QCOMPARE(disconnected.size(), 0);
        // The whole received list must equal the expected replies, so an extra reply fails the
        // row.
        QTRY_COMPARE_WITH_TIMEOUT(receivedByServer(device.id), answers, kWaitMs);
    }

    void sendMessage()
    {
        auto channel = makeChannel();
        const QJsonObject report{{QStringLiteral("type"), QStringLiteral("INVENTORY_PUSH")}, {QStringLiteral("n"), 1}};
        // Sending with no connection fails at once.
        QVERIFY(!channel->sendMessage(report));
        const auto device = m_server.registerDevice(m_admin, QStringLiteral("sender-pc"));
        channel->connectToServer(m_server.baseUrl(), device.id, device.secret);
        // While the handshake is under way the send fails, and nothing is held to be sent later.
        QVERIFY(!channel->sendMessage(report)); // still connecting: nothing is queued
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        QVERIFY(channel->sendMessage(report));
        // The server receives the report once and unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(receivedByServer(device.id), QJsonArray{report}, kWaitMs);
        channel->disconnectFromServer();
        QTRY_VERIFY_WITH_TIMEOUT(!channel->isConnected(), kWaitMs);
        // After an orderly disconnect sends fail again.
        QVERIFY(!channel->sendMessage(report));
    }

    // A live server answers every ping; each pong clears the deadline.
    void keepalive()
    {
        auto channel = makeChannel();
        channel->connectToServer(m_server.baseUrl(), m_device.id, m_device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        NRManagementChannelPrivate *d = priv(*channel);
        // The keepalive intervals are not shortened by the divisor: ping every 30000 ms, with a
        // deadline 35000 ms after it.
        QCOMPARE(d->pingTimer.interval(), 30000);
        QCOMPARE(d->pongDeadline.interval(), 35000);
        QVERIFY(d->pingTimer.isActive());
        int pongs = 0;
        bool deadlineClearedEachTime = true;
        // Runs on each pong. It records whether the deadline was already stopped when the pong
        // arrived.
        connect(d->socket, &QWebSocket::pong, channel.get(), [&] {
            ++pongs;
            deadlineClearedEachTime = deadlineClearedEachTime && !d->pongDeadline.isActive();
        });
        // Pings every 20 ms instead of every 30 s, so five pongs arrive quickly.
        d->pingTimer.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(pongs >= 5, kWaitMs);
        QVERIFY(deadlineClearedEachTime);
        QVERIFY(channel->isConnected());
        QVERIFY(logRecords(QStringLiteral("Management channel stopped answering - treating it as dead")).isEmpty());
    }

    // A frozen server is given up after the pong deadline and reconnected with
    // back-off; once it answers again the channel is back and the count reset.
    void silentServerIsGivenUp()
    {
        auto channel = makeChannel();
        QSignalSpy connected(channel.get(), &NRManagementChannel::connected);
        QSignalSpy disconnected(channel.get(), &NRManagementChannel::disconnected);
        QSignalSpy reconnecting(channel.get(), &NRManagementChannel::reconnecting);
        channel->connectToServer(m_server.baseUrl(), m_device.id, m_device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        // The server's open count before the freeze. Exactly one more open is expected after
        // recovery.
        const int opened = serverOpenCount();

        // The paused server stops answering pings while the connection stays open.
        m_server.pause();
        NRManagementChannelPrivate *d = priv(*channel);
        // A 200 ms deadline with pings every 20 ms means the missing pongs are noticed quickly.
        d->pongDeadline.setInterval(200);
        d->pingTimer.start(20);
        QTRY_COMPARE_WITH_TIMEOUT(logRecords(QStringLiteral("Management channel stopped answering - treating it as dead")).size(),
                                  1, kWaitMs);
        QVERIFY(!channel->isConnected());
        QCOMPARE(disconnected.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(reconnecting.size(), 1, kWaitMs);
        // The first reconnect is attempt 1.
        QCOMPARE(reconnecting.first().first().toInt(), 1);
        const auto scheduled = logRecords(QStringLiteral("Scheduling management reconnect"));
        QCOMPARE(scheduled.size(), 1);
        QCOMPARE(ctxOf(scheduled.first()).value(QStringLiteral("attempt")).toInt(), 1);
        // The log shows the undivided 2000 even though the actual wait is 2 ms.
        QCOMPARE(ctxOf(scheduled.first()).value(QStringLiteral("delayMs")).toInt(), 2000);
        // The new attempt waits on the frozen server.
        QVERIFY(!channel->isConnected());

        m_server.resume();
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        QCOMPARE(connected.size(), 2);
        // A successful connect resets the attempt count to zero.
        QCOMPARE(d->reconnectAttempt, 0);
        // The server saw exactly one new connection, so recovery opened the channel once.
        QTRY_COMPARE_WITH_TIMEOUT(serverOpenCount(), opened + 1, kWaitMs);
    }

    // Waits double from 2 s up to 60 s while nothing answers; an orderly
    // disconnect cancels the pending attempt; a success starts over.
    void backoffAndCancel()
    {
        // Nothing listens on this port, so every attempt fails and the back-off keeps growing.
        const quint16 dead = unusedPort();
        QVERIFY(dead != 0);
        auto channel = makeChannel();
        QSignalSpy reconnecting(channel.get(), &NRManagementChannel::reconnecting);
        channel->connectToServer(QStringLiteral("http://127.0.0.1:%1").arg(dead), m_device.id, m_device.secret);
        // Waits for at least eight scheduled attempts, enough to reach the cap and stay at it for
        // three more.
        QTRY_VERIFY_WITH_TIMEOUT(logRecords(QStringLiteral("Scheduling management reconnect")).size() >= 8, kWaitMs);
        channel->disconnectFromServer();
        // An orderly disconnect stops the pending reconnect.
        QVERIFY(!priv(*channel)->reconnectTimer.isActive());

        const auto scheduled = logRecords(QStringLiteral("Scheduling management reconnect"));
        const QList<int> expected{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(ctxOf(scheduled.at(i)).value(QStringLiteral("attempt")).toInt(), i + 1);
            QCOMPARE(ctxOf(scheduled.at(i)).value(QStringLiteral("delayMs")).toInt(), expected.at(i));
        }
        // The reconnecting signal counts up from 1 in step with the logged attempts.
        for (int i = 0; i < reconnecting.size(); ++i)
            QCOMPARE(reconnecting.at(i).first().toInt(), i + 1);
        QVERIFY(!logRecords(QStringLiteral("Management channel error")).isEmpty());
        // The number of attempts at the moment of disconnect. It must not grow during the wait
        // below.
        const int attempts = reconnecting.size();
        // Ten times the longest shortened wait: no attempt follows the disconnect.
        QTest::qWait(600);
        QCOMPARE(reconnecting.size(), attempts);

        // A later connect works again, and a drop after it starts at 2000 ms.
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        QSignalSpy disconnected(channel.get(), &NRManagementChannel::disconnected);
        channel->connectToServer(m_server.baseUrl(), m_device.id, m_device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        // The server closes the one open channel of the device with its own reason.
        QCOMPARE(m_server.post(QStringLiteral("/test/management/drop"), {{QStringLiteral("deviceId"), m_device.id}},
                               NRTestServer::bearer(m_admin)).data().value(QStringLiteral("dropped")).toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, kWaitMs);
        QCOMPARE(disconnected.first().first().toString(), QStringLiteral("Dropped by test"));
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        const auto again = logRecords(QStringLiteral("Scheduling management reconnect"));
        QCOMPARE(again.size(), 1);
        // After the earlier success the back-off starts again at 2000, not at the cap reached
        // before.
        QCOMPARE(ctxOf(again.first()).value(QStringLiteral("delayMs")).toInt(), 2000);
        QCOMPARE(ctxOf(logRecords(QStringLiteral("Management channel disconnected")).value(0)).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("Dropped by test"));
    }

    // An orderly disconnect closes with 1000 and schedules nothing.
    void orderlyDisconnect()
    {
        auto channel = makeChannel();
        QSignalSpy disconnected(channel.get(), &NRManagementChannel::disconnected);
        channel->connectToServer(m_server.baseUrl(), m_device.id, m_device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        channel->disconnectFromServer();
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, kWaitMs);
        // The close uses code 1000, the normal closure code.
        QCOMPARE(priv(*channel)->socket->closeCode(), QWebSocketProtocol::CloseCodeNormal);
        QVERIFY(!priv(*channel)->reconnectTimer.isActive());
        QVERIFY(logRecords(QStringLiteral("Scheduling management reconnect")).isEmpty());

        // Also while the handshake is still under way: the channel stays down.
        m_server.pause();
        channel->connectToServer(m_server.baseUrl(), m_device.id, m_device.secret);
        channel->disconnectFromServer();
        // The socket is already unconnected when disconnectFromServer returns.
        QCOMPARE(priv(*channel)->socket->state(), QAbstractSocket::UnconnectedState);
        m_server.resume();
        QVERIFY(logRecords(QStringLiteral("Scheduling management reconnect")).isEmpty());
        QVERIFY(!channel->isConnected());
    }

    // A refused handshake ends like any lost connection and is retried.
    void wrongSecretIsRetried()
    {
        auto channel = makeChannel();
        QSignalSpy disconnected(channel.get(), &NRManagementChannel::disconnected);
        channel->connectToServer(m_server.baseUrl(), m_device.id, QStringLiteral("not-the-secret"));
        // Two disconnects mean that the first refusal was retried and refused again.
        QTRY_VERIFY_WITH_TIMEOUT(disconnected.size() >= 2, kWaitMs);
        // The reason passed on is the server's message for the refused handshake.
        QCOMPARE(disconnected.first().first().toString(), QStringLiteral("Invalid device credentials"));
        QVERIFY(!logRecords(QStringLiteral("Management channel reconnecting")).isEmpty());
        channel->disconnectFromServer();
    }

    // After a connect by fingerprint every reconnect uses the fingerprint and
    // agent secret again.
    void fingerprintReconnect()
    {
        const QString fingerprint = QStringLiteral("fp-5d41402abc4b2a76b9719d911017c592");
        // Announces a new fingerprint without a bearer token. The server answers with the agent
        // secret used to connect in fingerprint mode.
        const auto announce = m_server.post(QStringLiteral("/devices/announce"),
                                            {{QStringLiteral("fingerprint"), fingerprint},
                                             {QStringLiteral("hostname"), QStringLiteral("unclaimed-pc")}});
        QCOMPARE(announce.status, 201);
        const QString agentSecret = announce.data().value(QStringLiteral("agentSecret")).toString();
        QVERIFY(!agentSecret.isEmpty());

        auto channel = makeChannel();
        const int opened = serverOpenCount();
        channel->connectWithFingerprint(m_server.baseUrl(), fingerprint, agentSecret);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(serverOpenCount(), opened + 1, kWaitMs);
        // In fingerprint mode the connected record has an empty deviceId.
        QCOMPARE(ctxOf(logRecords(QStringLiteral("Management channel connected")).value(0)).value(QStringLiteral("deviceId")).toString(),
                 QString());

        // This freezes the server and shortens the deadline, as in silentServerIsGivenUp, to force
        // a reconnect.
        m_server.pause();
        NRManagementChannelPrivate *d = priv(*channel);
        d->pongDeadline.setInterval(200);
        d->pingTimer.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!logRecords(QStringLiteral("Management channel reconnecting")).isEmpty(), kWaitMs);
        m_server.resume();
        QTRY_COMPARE_WITH_TIMEOUT(serverOpenCount(), opened + 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), kWaitMs);
        // Both connects used fingerprint mode, and the second logs the same 12-character prefix of
        // the fingerprint.
        const auto modes = logRecords(QStringLiteral("Connecting to management channel (fingerprint mode)"));
        QCOMPARE(modes.size(), 2);
        QCOMPARE(ctxOf(modes.last()).value(QStringLiteral("fingerprint")).toString(), fingerprint.left(12));
        // Exact matching means that no connect fell back to device mode.
        QVERIFY(logRecords(QStringLiteral("Connecting to management channel")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestManagementChannel)
#include "tst_management_channel.moc"
