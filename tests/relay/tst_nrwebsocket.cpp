/*
 * Tests NRWebSocket, the relay client, against three kinds of peer. PlainServer is an in-process
 * WebSocket server that records request URLs and counts binary messages. SilentServer completes
 * the handshake by hand and then never answers. NRTestServer relay processes are started once in
 * initTestCase: one plain, one with TLS and a matching certificate, and one with a certificate for
 * another name. The tests read and drive NRWebSocket's private state through d(), and sometimes
 * stop timers or fire them by hand so that timing checks are deterministic. textsOf drops the
 * relay's PEERS_UPDATED notices, so message counts include only what each test sends.
 */
#include "NRTestServer.h"

#include "Network/NRWebSocketPrivate.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QCryptographicHash>
#include <QScopeGuard>

#include <algorithm>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

using Norvik::Network::NRWebSocket;

namespace {

// A plain WebSocket server that records the URL each client asked for.
class PlainServer : public QObject
{
    Q_OBJECT
public:
    // Listens on port 0, so the system picks a free loopback port; url() reads the chosen port
    // back through serverPort().
    PlainServer()
        : server(QStringLiteral("plain"), QWebSocketServer::NonSecureMode)
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            // Drains every queued connection in a loop, because several may be pending by the time
            // the signal is handled.
            while (QWebSocket *s = server.nextPendingConnection()) {
                // Parenting each socket to the server object deletes it along with the server at
                // the end of the test.
                s->setParent(this);
                urls.append(s->requestUrl());
                sockets.append(s);
                // Counts binary messages and ignores their payload; tests compare this count with
                // the number of frames they sent.
                connect(s, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &) { ++binaries; });
            }
        });
    }
    QString url(const QString &path = QStringLiteral("/relay")) const
    {
        return QStringLiteral("ws://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QWebSocketServer server;
    // Holds one requested URL per client, in arrival order; tests check the first entry.
    QList<QUrl> urls;
    QList<QWebSocket *> sockets;
    int binaries = 0;
};

// Completes the WebSocket handshake and then never says a word: no pong.
class SilentServer : public QObject
{
    Q_OBJECT
public:
    // Uses raw TCP instead of a QWebSocketServer, which would answer pings with pongs by itself;
    // here nothing ever replies.
    SilentServer()
    {
        tcp.listen(QHostAddress::LocalHost, 0);
        connect(&tcp, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = tcp.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                // The dynamic "upgraded" property marks sockets past the handshake; every later
                // frame, pings included, is read and thrown away.
                if (s->property("upgraded").toBool()) {
                    s->readAll();
                    return;
                }
                // peek leaves the bytes buffered, so a partial request simply waits for more data
                // until the blank line ending the headers arrives.
                const QByteArray request = s->peek(8192);
                if (!request.contains("\r\n\r\n"))
                    return;
                s->readAll();
                QByteArray key;
                // Matches the key header case-insensitively; mid(18) skips the 18 characters of
                // "sec-websocket-key:", and trimmed drops the space and the '\r' left over from
                // splitting on '\n'.
                for (const QByteArray &line : request.split('\n'))
                    if (line.toLower().startsWith("sec-websocket-key:"))
                        key = line.mid(18).trimmed();
                // The accept value is the Base64 SHA-1 of the key plus the fixed protocol GUID, as
                // the WebSocket handshake requires; without a matching value the client would
                // refuse the upgrade.
                const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                                   QCryptographicHash::Sha1).toBase64();
                s->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
                s->setProperty("upgraded", true);
            });
        });
    }
    QTcpServer tcp;
};

// The texts a relay end receives, without the relay's presence notices
// (PEERS_UPDATED), which these checks do not count. Lives as long as the socket.
const QStringList &textsOf(Norvik::Network::NRWebSocket &socket)
{
    // The list lives on the heap because the returned reference must outlive this call; it is
    // freed when the socket is destroyed.
    auto *log = new QStringList;
    QObject::connect(&socket, &Norvik::Network::NRWebSocket::textMessageReceived, &socket, [log](const QString &t) {
        // Text that is not a JSON object yields an empty type, so it is kept in the log.
        if (QJsonDocument::fromJson(t.toUtf8()).object().value(QStringLiteral("type")).toString()
            != QLatin1String("PEERS_UPDATED"))
            log->append(t);
    });
    // This connection has no context object, so it stays in place until destruction and deletes
    // the log exactly once.
    QObject::connect(&socket, &QObject::destroyed, [log] { delete log; });
    return *log;
}

} // namespace

class TestNRWebSocket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusesOtherSchemes_data();
    void refusesOtherSchemes();
    void addressAndQuery_data();
    void addressAndQuery();
    void throttleWindow();
    void settersClampAndApply();
    void plainWsOnlyToLoopback_data();
    void plainWsOnlyToLoopback();
    void oversizedMessageCloses();
    void relayCloseCodesNeverReconnect();
    void backoffGrowsAndCaps();
    void pongTimeoutCloses_data();
    void pongTimeoutCloses();
    void talksThroughTheRelay();
    void disconnectIsFinal();
    void tls_data();
    void tls();

private:
    // Returns the private implementation object, so tests can inspect and drive its timers,
    // counters and stored URL directly.
    static Norvik::Network::NRWebSocketPrivate *d(NRWebSocket &s) { return s.d.get(); }

    // Holds the generated certificates and keys; as the first member it is destroyed last, after
    // the three servers have stopped.
    QTemporaryDir m_dir;
    NRTestServer m_server;
    NRTestServer m_tlsServer;
    NRTestServer m_wrongNameServer;
    QString m_admin;
    NRTestServer::Device m_device;
};

void TestNRWebSocket::initTestCase()
{
    // On failure the server's output is printed so the cause is visible.
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    m_device = m_server.registerDevice(m_admin, QStringLiteral("client-pc"));

    QString cert, key, wrongCert, wrongKey;
    // The good certificate names the loopback IP and localhost, while the wrong one names only
    // another host, so hostname checking fails even when self-signed certificates are allowed.
    QVERIFY(NRTestServer::makeCertificate(m_dir.path(), QStringLiteral("good"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("IP:127.0.0.1,DNS:localhost"), cert, key));
    QVERIFY(NRTestServer::makeCertificate(m_dir.path(), QStringLiteral("wrong"), QStringLiteral("wrong.example"),
                                          QStringLiteral("DNS:wrong.example"), wrongCert, wrongKey));
    NRTestServer::Options o;
    o.certificatePath = cert;
    o.keyPath = key;
    QVERIFY2(m_tlsServer.start(o), qPrintable(m_tlsServer.output()));
    // The same options are reused for the second TLS server with only the certificate and key
    // paths swapped.
    o.certificatePath = wrongCert;
    o.keyPath = wrongKey;
    QVERIFY2(m_wrongNameServer.start(o), qPrintable(m_wrongNameServer.output()));
}

// The scheme column holds the text the error must quote: lowercased ("HTTP" gives "http") and
// empty when the URL has no scheme or is empty.
void TestNRWebSocket::refusesOtherSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("https") << QStringLiteral("https://127.0.0.1:1/relay") << QStringLiteral("https");
    QTest::newRow("HTTP in capitals") << QStringLiteral("HTTP://127.0.0.1:1/relay") << QStringLiteral("http");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/relay") << QString();
    QTest::newRow("empty") << QString() << QString();
}

// A refused scheme must fail before anything starts: exactly one error, no connect timer, no
// stored URL and no disconnected signal, since no connection was ever attempted.
void TestNRWebSocket::refusesOtherSchemes()
{
    QFETCH(QString, url);
    QFETCH(QString, scheme);
    NRWebSocket ws;
    QSignalSpy errors(&ws, &NRWebSocket::error);
    QSignalSpy disconnected(&ws, &NRWebSocket::disconnected);
    ws.connectToRelay(url, QStringLiteral("t"), QStringLiteral("agent"));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).toString(),
             QStringLiteral("Invalid relay URL scheme '%1' -- must be ws:// or wss://").arg(scheme));
    QVERIFY(!ws.isConnecting());
    QVERIFY(!ws.isConnected());
    QVERIFY(!d(ws)->connectTimer.isActive());
    QVERIFY(d(ws)->url.isEmpty());
    QCOMPARE(disconnected.size(), 0);
}

// The query column is what the server must see: any existing query comes first, then token, then
// role; an empty token still appears as "token=", while an empty role is left out.
void TestNRWebSocket::addressAndQuery_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("query");
    QTest::newRow("token and role") << "/relay" << "tok" << "agent" << "token=tok&role=agent";
    QTest::newRow("existing query kept") << "/relay?session=s1" << "tok" << "technician" << "session=s1&token=tok&role=technician";
    QTest::newRow("empty token still sent") << "/relay" << "" << "agent" << "token=&role=agent";
    QTest::newRow("no role") << "/relay" << "tok" << "" << "token=tok";
}

void TestNRWebSocket::addressAndQuery()
{
    QFETCH(QString, path);
    QFETCH(QString, token);
    QFETCH(QString, role);
    QFETCH(QString, query);
    PlainServer server;
    NRWebSocket ws;
    QSignalSpy errors(&ws, &NRWebSocket::error);
    QSignalSpy connected(&ws, &NRWebSocket::connected);
    ws.connectToRelay(server.url(path), token, role);
    QVERIFY(connected.wait(20000));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).toString(),
             QStringLiteral("WARNING: Using unencrypted ws:// relay connection -- use wss:// in production"));
    QCOMPARE(server.urls.size(), 1);
    // Path and query are compared separately, so the added parameters must not change the path.
    QCOMPARE(server.urls.first().path(), QStringLiteral("/relay"));
    QCOMPARE(server.urls.first().query(), query);
}

void TestNRWebSocket::throttleWindow()
{
    PlainServer server;
    NRWebSocket ws;
    QSignalSpy connected(&ws, &NRWebSocket::connected);
    // Both send calls return false while no connection is open.
    QVERIFY(!ws.sendBinaryFrame("x")); // not connected
    QVERIFY(!ws.sendTextMessage(QStringLiteral("x")));
    ws.connectToRelay(server.url(), QStringLiteral("t"));
    QVERIFY(connected.wait(20000));
    // Stop the window so that the count cannot reset during the check.
    d(ws)->windowTimer.stop();
    // Zeroing the count makes the sixty sends below start from an empty window.
    d(ws)->framesInWindow = 0;
    // Sixty 100-byte frames are accepted and the sixty-first is refused, so sixty frames per
    // window is the limit checked here.
    for (int i = 0; i < 60; ++i)
        QVERIFY2(ws.sendBinaryFrame(QByteArray(100, 'a')), qPrintable(QString::number(i)));
    QVERIFY(!ws.sendBinaryFrame(QByteArray(100, 'b')));
    // Unthrottled and text messages do not count and are not limited.
    QVERIFY(ws.sendBinaryFrameUnthrottled("u"));
    QVERIFY(ws.sendTextMessage(QStringLiteral("t")));
    // Still 60: neither the unthrottled frame nor the text message raised the count.
    QCOMPARE(d(ws)->framesInWindow, 60);
    // 61 = 60 throttled frames plus 1 unthrottled one; the refused frame never reached the server.
    QTRY_COMPARE_WITH_TIMEOUT(server.binaries, 61, 20000);

    // With the window timer running again the count resets, so a send succeeds within a few
    // seconds; the window is 1000 ms.
    d(ws)->windowTimer.start();
    QTRY_VERIFY_WITH_TIMEOUT(ws.sendBinaryFrame("next window"), 5000);
    QCOMPARE(d(ws)->windowTimer.interval(), 1000);
}

void TestNRWebSocket::settersClampAndApply()
{
    NRWebSocket ws;
    // Values below 1000 ms, negatives included, are raised to 1000, and others are kept: 500 gives
    // 1000, -5 gives 1000, 1001 stays 1001.
    const struct { int in, out; } cases[] = {{500, 1000}, {1000, 1000}, {1001, 1001}, {-5, 1000}, {120000, 120000}};
    for (const auto &c : cases) {
        ws.setPingInterval(c.in);
        QCOMPARE(d(ws)->pingInterval, c.out);
        ws.setPongTimeout(c.in);
        QCOMPARE(d(ws)->pongTimeout, c.out);
    }
    // Changing the ping interval while the ping timer is running must update that timer's
    // interval, not only the stored value.
    d(ws)->pingTimer.start(30000);
    ws.setPingInterval(5000);
    QCOMPARE(d(ws)->pingTimer.interval(), 5000);

    // Turning auto-reconnect off must also cancel a reconnect that is already scheduled.
    d(ws)->reconnectTimer.start(1000);
    ws.setAutoReconnect(false);
    QVERIFY(!d(ws)->reconnectTimer.isActive());
    QVERIFY(!d(ws)->autoReconnect);
}

void TestNRWebSocket::plainWsOnlyToLoopback_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("ws loopback") << QStringLiteral("ws://127.0.0.1:9/relay") << true;
    QTest::newRow("ws localhost") << QStringLiteral("ws://LocalHost:9/relay") << true;
    QTest::newRow("ws loopback v6") << QStringLiteral("ws://[::1]:9/relay") << true;
    QTest::newRow("ws other loopback address") << QStringLiteral("ws://127.3.2.1:9/relay") << true;
    QTest::newRow("ws other host") << QStringLiteral("ws://192.0.2.10:9/relay") << false;
    QTest::newRow("ws host name") << QStringLiteral("ws://relay.example/relay") << false;
    QTest::newRow("ws localhost lookalike") << QStringLiteral("ws://localhost.example/relay") << false;
    QTest::newRow("WS in capitals") << QStringLiteral("WS://192.0.2.10/relay") << false;
    QTest::newRow("wss other host") << QStringLiteral("wss://192.0.2.10:9/relay") << true;
}

// The relay token rides in the address: without TLS it may go only to this PC.
void TestNRWebSocket::plainWsOnlyToLoopback()
{
    QFETCH(QString, url);
    QFETCH(bool, opens);
    NRWebSocket ws;
    // Auto-reconnect is off so that an attempt that starts and fails does not schedule retries
    // during the check.
    ws.setAutoReconnect(false);
    QSignalSpy errors(&ws, &NRWebSocket::error);
    ws.connectToRelay(url, QStringLiteral("secret-token"), QStringLiteral("agent"));
    const bool refused = std::any_of(errors.cbegin(), errors.cend(), [](const QList<QVariant> &e) {
        return e.at(0).toString().startsWith(QLatin1String("Relay connection not opened"));
    });
    QCOMPARE(refused, !opens);
    // An opened attempt has a running connect timer and a stored URL; a refused one has neither.
    QCOMPARE(d(ws)->connectTimer.isActive(), opens);
    QCOMPARE(d(ws)->url.isEmpty(), !opens);
    // Stops any attempt that is still in progress before the socket is destroyed.
    ws.disconnect();
}

// A message above the relay's own 64 MiB limit closes the connection instead
// of being gathered in memory.
void TestNRWebSocket::oversizedMessageCloses()
{
    PlainServer server;
    NRWebSocket ws;
    ws.setAutoReconnect(false);
    QSignalSpy connected(&ws, &NRWebSocket::connected);
    QSignalSpy disconnected(&ws, &NRWebSocket::disconnected);
    QSignalSpy binary(&ws, &NRWebSocket::binaryFrameReceived);
    ws.connectToRelay(server.url(), QStringLiteral("t"));
    QVERIFY(connected.wait(20000));
    QTRY_COMPARE(server.sockets.size(), 1);
    // One byte over 64 MiB, that is 67108865 bytes, is enough to trigger the close.
    server.sockets.first()->sendBinaryMessage(QByteArray(64 * 1024 * 1024 + 1, 'x'));
    QVERIFY(disconnected.wait(30000));
    // The frame must never be delivered, and the client closes with the too-much-data code.
    QCOMPARE(binary.size(), 0);
    QCOMPARE(ws.lastCloseCode(), int(QWebSocketProtocol::CloseCodeTooMuchData));
}

void TestNRWebSocket::relayCloseCodesNeverReconnect()
{
    // With a forged token the relay closes with code 4001 and a reason, which arrives as the
    // disconnected argument; that code must stop the reconnect even though auto-reconnect is on.
    NRWebSocket ws; // auto-reconnect on by default
    QSignalSpy disconnected(&ws, &NRWebSocket::disconnected);
    QSignalSpy changed(&ws, &NRWebSocket::connectedChanged);
    ws.connectToRelay(m_server.relayUrl(), QStringLiteral("forged"), QStringLiteral("technician"));
    QVERIFY(disconnected.wait(20000));
    QCOMPARE(ws.lastCloseCode(), 4001);
    QCOMPARE(disconnected.first().at(0).toString(), QStringLiteral("Invalid or expired relay token"));
    QVERIFY(!d(ws)->reconnectTimer.isActive());
    QCOMPARE(ws.reconnectCount(), 0);
    // connectedChanged fires at least once when connected and once when disconnected.
    QVERIFY(changed.size() >= 2); // after connected and after disconnected
}

void TestNRWebSocket::backoffGrowsAndCaps()
{
    // Reserves a free port and then closes it, so connections to that port are refused quickly.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 deadPort = probe.serverPort();
    probe.close(); // nothing listens there now: every attempt is refused

    NRWebSocket ws;
    QSignalSpy disconnected(&ws, &NRWebSocket::disconnected);
    QSignalSpy reconnecting(&ws, &NRWebSocket::reconnecting);
    QSignalSpy countChanged(&ws, &NRWebSocket::reconnectCountChanged);
    ws.connectToRelay(QStringLiteral("ws://127.0.0.1:%1/relay").arg(deadPort), QStringLiteral("t"), QStringLiteral("agent"));
    // Delays double from 1000 ms and stop at 60000: the seventh would be 64000, so it and every
    // later one is capped at 60000.
    const QList<int> expected{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (int i = 0; i < expected.size(); ++i) {
        // Each refused attempt emits disconnected and schedules the next delay; the count still
        // reads i then and goes up only when the timer fires.
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), i + 1, 20000);
        QVERIFY(d(ws)->reconnectTimer.isActive());
        QCOMPARE(d(ws)->reconnectTimer.interval(), expected[i]);
        QCOMPARE(ws.reconnectCount(), i);
        // Fire the reconnect now instead of waiting out the delay.
        d(ws)->reconnectTimer.stop();
        // Calling the timer slot directly emits reconnecting with the new attempt number and
        // starts that attempt.
        d(ws)->onReconnectTimer();
        QCOMPARE(reconnecting.size(), i + 1);
        QCOMPARE(reconnecting.last().at(0).toInt(), i + 1);
        QCOMPARE(ws.reconnectCount(), i + 1);
    }
    QVERIFY(countChanged.size() >= expected.size());
    // disconnect cancels the pending reconnect and resets the count to zero.
    ws.disconnect();
    QVERIFY(!d(ws)->reconnectTimer.isActive());
    QCOMPARE(ws.reconnectCount(), 0);
}

void TestNRWebSocket::pongTimeoutCloses_data()
{
    QTest::addColumn<int>("pingInterval");
    QTest::addColumn<int>("pongTimeout");
    QTest::addColumn<QString>("message");
    // The next ping finds the last one unanswered.
    QTest::newRow("next tick") << 1001 << 3000 << QStringLiteral("Pong timeout -- server unresponsive");
    // The pong timer runs out before the next ping.
    QTest::newRow("pong timer") << 3000 << 1001 << QStringLiteral("Pong timeout -- disconnecting");
}

void TestNRWebSocket::pongTimeoutCloses()
{
    QFETCH(int, pingInterval);
    QFETCH(int, pongTimeout);
    QFETCH(QString, message);
    SilentServer server;
    NRWebSocket ws;
    ws.setAutoReconnect(false);
    ws.setPingInterval(pingInterval);
    ws.setPongTimeout(pongTimeout);
    QSignalSpy connected(&ws, &NRWebSocket::connected);
    QSignalSpy errors(&ws, &NRWebSocket::error);
    ws.connectToRelay(QStringLiteral("ws://127.0.0.1:%1/relay").arg(server.tcp.serverPort()), QStringLiteral("t"));
    QVERIFY(connected.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(errors.size() >= 2, 20000);
    QCOMPARE(errors.at(1).at(0).toString(), message);
}

void TestNRWebSocket::talksThroughTheRelay()
{
    // The session supplies the relay URL and technician token, and approving it gives the agent
    // its own token.
    const auto s = m_server.createSession(m_admin, m_device.id);
    const QString agentToken = m_server.approve(m_device, s.id);
    NRWebSocket tech;
    NRWebSocket agent;
    for (NRWebSocket *w : {&tech, &agent}) {
        w->setAutoReconnect(false);
        // Long keepalive settings keep pings and pongs out of the traffic being checked.
        w->setPingInterval(120000);
        w->setPongTimeout(120000);
    }
    // Logs are attached before connecting, so no early message can be missed.
    const QStringList &techText = textsOf(tech);
    QSignalSpy agentBinary(&agent, &NRWebSocket::binaryFrameReceived);
    const QStringList &agentText = textsOf(agent);
    QSignalSpy techConnected(&tech, &NRWebSocket::connected);
    QSignalSpy agentConnected(&agent, &NRWebSocket::connected);
    tech.connectToRelay(s.relayUrl, s.technicianToken, QStringLiteral("technician"));
    agent.connectToRelay(s.relayUrl, agentToken, QStringLiteral("agent"));
    // Passes whether connected arrived during the wait or had already been emitted before it.
    QVERIFY(techConnected.wait(20000) || techConnected.size() == 1);
    QTRY_COMPARE_WITH_TIMEOUT(agentConnected.size(), 1, 20000);
    QVERIFY(tech.isConnected() && agent.isConnected());

    // The relay answers PING to its sender with PONG; the agent's log later holds only the offer,
    // so PING is not forwarded.
    QVERIFY(tech.sendTextMessage(QStringLiteral("{\"type\":\"PING\"}")));
    QTRY_COMPARE_WITH_TIMEOUT(techText.size(), 1, 20000);
    QCOMPARE(techText.first(), QStringLiteral("{\"type\":\"PONG\"}"));
    // The frame is opaque here; the test checks only that the agent receives exactly the same
    // bytes.
    const QByteArray frame = QByteArray::fromHex("09000000010000000000000005000000006869212121");
    QVERIFY(tech.sendBinaryFrame(frame));
    QVERIFY(tech.sendTextMessage(QStringLiteral("{\"type\":\"offer\"}")));
    QTRY_COMPARE_WITH_TIMEOUT(agentBinary.size(), 1, 20000);
    QCOMPARE(agentBinary.first().at(0).toByteArray(), frame);
    QTRY_COMPARE_WITH_TIMEOUT(agentText.size(), 1, 20000);
    QCOMPARE(agentText.first(), QStringLiteral("{\"type\":\"offer\"}"));
}

void TestNRWebSocket::disconnectIsFinal()
{
    const auto s = m_server.createSession(m_admin, m_device.id);
    const QString agentToken = m_server.approve(m_device, s.id);
    NRWebSocket tech;
    NRWebSocket agent;
    QSignalSpy techConnected(&tech, &NRWebSocket::connected);
    QSignalSpy agentConnected(&agent, &NRWebSocket::connected);
    const QStringList &agentText = textsOf(agent);
    QSignalSpy techDisconnected(&tech, &NRWebSocket::disconnected);
    tech.connectToRelay(s.relayUrl, s.technicianToken, QStringLiteral("technician"));
    agent.connectToRelay(s.relayUrl, agentToken, QStringLiteral("agent"));
    QTRY_VERIFY_WITH_TIMEOUT(techConnected.size() == 1 && agentConnected.size() == 1, 20000);

    // PEERS_UPDATED is filtered out, so the first text left for the agent must be the relay's
    // PEER_DISCONNECTED notice.
    tech.disconnect(); // auto-reconnect is on, yet nothing follows
    QTRY_COMPARE_WITH_TIMEOUT(techDisconnected.size(), 1, 20000);
    QVERIFY(!d(tech)->reconnectTimer.isActive());
    QVERIFY(!tech.isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(agentText.size(), 1, 20000);
    QCOMPARE(QJsonDocument::fromJson(agentText.first().toUtf8()).object().value(QStringLiteral("type")).toString(),
             QStringLiteral("PEER_DISCONNECTED"));
    // Waiting longer than the 1000 ms first backoff delay means a wrongly scheduled reconnect
    // would have produced a second connected.
    QTest::qWait(1200);
    QCOMPARE(techConnected.size(), 1);
}

// Allowing self-signed certificates must not excuse a name mismatch, and an upper-case scheme must
// be accepted.
void TestNRWebSocket::tls_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("waiver");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("connects");
    QTest::newRow("self-signed, waiver on") << "good" << true << "wss" << true;
    QTest::newRow("scheme in capitals") << "good" << true << "WSS" << true;
    QTest::newRow("self-signed, waiver off") << "good" << false << "wss" << false;
    QTest::newRow("self-signed and wrong host, waiver on") << "wrong" << true << "wss" << false;
}

void TestNRWebSocket::tls()
{
    QFETCH(QString, server);
    QFETCH(bool, waiver);
    QFETCH(QString, scheme);
    QFETCH(bool, connects);
    NRTestServer &srv = server == QLatin1String("good") ? m_tlsServer : m_wrongNameServer;
    const QString admin = srv.adminToken();
    const auto device = srv.registerDevice(admin, QStringLiteral("tls-pc"));
    const auto s = srv.createSession(admin, device.id);
    QVERIFY(s.relayUrl.startsWith(QLatin1String("wss://")));
    const QString agentToken = srv.approve(device, s.id);

    // The waiver is set after the sockets exist: it reaches them all.
    NRWebSocket tech;
    NRWebSocket agent;
    // The setting is static, so it also reaches the sockets created above; the scope guard resets
    // it to false on every exit, early returns and failed checks included, so later rows start
    // with it off.
    NRWebSocket::setAllowSelfSignedRelay(waiver);
    const auto restore = qScopeGuard([] { NRWebSocket::setAllowSelfSignedRelay(false); });
    tech.setAutoReconnect(false);
    agent.setAutoReconnect(false);
    QSignalSpy techConnected(&tech, &NRWebSocket::connected);
    QSignalSpy techDisconnected(&tech, &NRWebSocket::disconnected);
    QSignalSpy techErrors(&tech, &NRWebSocket::error);
    QSignalSpy agentBinary(&agent, &NRWebSocket::binaryFrameReceived);
    QSignalSpy written(&tech, &NRWebSocket::bytesWritten);
    QString url = srv.relayUrl();
    // Replaces the leading "wss" with the row's scheme, so the "WSS" row exercises
    // case-insensitive scheme handling.
    url.replace(0, 3, scheme);
    tech.connectToRelay(url, s.technicianToken, QStringLiteral("technician"));
    // A failing row must end in disconnected with no connected and at least one error.
    if (!connects) {
        QVERIFY(techDisconnected.wait(20000));
        QCOMPARE(techConnected.size(), 0);
        QVERIFY(!techErrors.isEmpty());
        return;
    }
    QVERIFY(techConnected.wait(20000));
    // The upper-case scheme must not have produced a scheme error.
    for (const auto &e : techErrors)
        QVERIFY(!e.at(0).toString().contains(QLatin1String("scheme")));
    agent.connectToRelay(srv.relayUrl(), agentToken, QStringLiteral("agent"));
    QTRY_VERIFY_WITH_TIMEOUT(agent.isConnected(), 20000);

    // Flow control: what was accepted but not yet on the wire is visible, and drains.
    QByteArray bulk(8 * 1024 * 1024, 'z');
    // Nothing is queued before the send; right after an 8 MiB unthrottled frame some bytes are
    // still pending, and once the frame is delivered the count drains to zero and bytesWritten has
    // been emitted.
    QCOMPARE(tech.pendingWriteBytes(), 0);
    QVERIFY(tech.sendBinaryFrameUnthrottled(bulk));
    QVERIFY(tech.pendingWriteBytes() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(agentBinary.size(), 1, 60000);
    QCOMPARE(agentBinary.first().at(0).toByteArray(), bulk);
    QTRY_COMPARE_WITH_TIMEOUT(tech.pendingWriteBytes(), 0, 20000);
    QVERIFY(!written.isEmpty());
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestNRWebSocket)
#include "tst_nrwebsocket.moc"
