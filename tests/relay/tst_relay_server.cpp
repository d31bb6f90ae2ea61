/*
 * Exercises a relay server that NRTestServer starts once for the whole class: each test makes its
 * own session, with a technician token and, after device approval, an agent token, then opens ends
 * on the relay URL and checks what each end receives or how it is closed. RelayEnd drives a
 * QWebSocket and records presence notices, other texts, binary messages and closing in separate
 * fields. RawEnd performs the upgrade handshake and writes frames over a plain TCP socket, so it
 * can send frames a WebSocket library refuses to produce. bothJoined sets up the state most
 * forwarding checks start from: both ends connected and a PING answered.
 */
#include "NRTestServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

// One end of a relay session, with everything it receives recorded.
class RelayEnd : public QObject
{
    Q_OBJECT
public:
    // Token and role travel in the query string; a null role leaves the role item out entirely,
    // which the "no role" admission row relies on. The socket opens asynchronously, so callers
    // wait with waitConnected or on `closed`.
    RelayEnd(const QString &relayUrl, const QString &token, const QString &role)
    {
        QUrl url(relayUrl);
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("token"), token);
        if (!role.isNull())
            q.addQueryItem(QStringLiteral("role"), role);
        url.setQuery(q);
        // The limit is set above the 16 MiB + 7 byte message that forwardsUnchanged sends in each
        // direction.
        socket.setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
        // Presence notices are kept apart: the other checks read the rest.
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &t) {
            // A text that is not JSON parses to an empty object whose type is empty, so it lands
            // in `texts` and is never taken for a presence notice.
            if (QJsonDocument::fromJson(t.toUtf8()).object().value(QStringLiteral("type")).toString()
                == QLatin1String("PEERS_UPDATED"))
                peers.append(QJsonDocument::fromJson(t.toUtf8()).object());
            else
                texts.append(t);
        });
        connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &b) { binaries.append(b); });
        // This also fires when the relay refuses admission, which lets waitConnected and the
        // admission checks stop waiting early.
        connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        socket.open(url);
    }
    // Stops waiting as soon as the end is either connected or closed, then reports success only
    // for connected; a refused end returns false without using the full 20 s.
    bool waitConnected()
    {
        (void)QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }, 20000);
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    QJsonObject lastJson() const
    {
        // An empty object when nothing has been recorded, so value("type") then reads as an empty
        // string and comparisons fail cleanly.
        return texts.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(texts.last().toUtf8()).object();
    }

    QWebSocket socket;
    QStringList texts;
    QList<QJsonObject> peers;
    QList<QByteArray> binaries;
    bool closed = false;
};

const QString kPing = QStringLiteral("{\"type\":\"PING\"}");

// Builds the same query as RelayEnd but always adds the role; RawEnd needs the finished QUrl
// because it writes the request line itself.
QUrl relayUrlFor(const QString &relayUrl, const QString &token, const QString &role)
{
    QUrl url(relayUrl);
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("token"), token);
    q.addQueryItem(QStringLiteral("role"), role);
    url.setQuery(q);
    return url;
}

// Both ends connected and the technician's PING answered: from here on the
// relay forwards.
bool bothJoined(RelayEnd &tech, RelayEnd &agent)
{
    // The relay only answers PING once both ends are present (see pongWaitsForBothEnds), so the
    // PONG marks the point after which forwarding works.
    if (!tech.waitConnected() || !agent.waitConnected())
        return false;
    tech.socket.sendTextMessage(kPing);
    const bool ponged = QTest::qWaitFor([&tech] { return !tech.texts.isEmpty(); }, 20000);
    // Clears the PONG so later comparisons of tech.texts see only forwarded messages; presence
    // notices are stored in `peers` and are unaffected.
    tech.texts.clear();
    return ponged;
}

// An end that writes its frames byte by byte as given, to send what a
// WebSocket client library would never send.
class RawEnd
{
public:
    // Blocking handshake over raw TCP; returns true only on a 101 status, and any frame bytes that
    // arrived with the response headers stay in `in`.
    bool open(const QUrl &url)
    {
        socket.connectToHost(url.host(), quint16(url.port()));
        if (!socket.waitForConnected(20000))
            return false;
        // The key is a fixed 16-byte value in base64; the Sec-WebSocket-Accept header in the reply
        // is not checked.
        const QByteArray key = QByteArray("norvik-raw-end-k").toBase64();
        socket.write("GET " + url.path(QUrl::FullyEncoded).toUtf8() + '?' + url.query(QUrl::FullyEncoded).toUtf8()
                     + " HTTP/1.1\r\nHost: " + url.host().toUtf8()
                     + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                       "Sec-WebSocket-Key: " + key + "\r\n\r\n");
        // Headers may arrive in several reads, so reading continues until the blank line that ends
        // them.
        while (!in.contains("\r\n\r\n")) {
            if (!socket.waitForReadyRead(20000))
                return false;
            in += socket.readAll();
        }
        const bool switched = in.startsWith("HTTP/1.1 101");
        // Drops the headers along with their terminating blank line, keeping any following bytes
        // for closeCode to parse.
        in.remove(0, in.indexOf("\r\n\r\n") + 4);
        return switched;
    }
    // A masked frame with the first byte `head` (FIN, RSV, opcode).
    void sendFrame(quint8 head, const QByteArray &payload)
    {
        // Only payloads under 126 bytes fit the single length byte used here. For example, head
        // 0xC2 with payload "x" becomes C2 81 11 22 33 44 69, since 0x78 XOR 0x11 is 0x69.
        QByteArray frame(1, char(head));
        const uchar key[4] = {0x11, 0x22, 0x33, 0x44};
        frame += char(0x80 | payload.size()); // short payloads only
        frame += QByteArray(reinterpret_cast<const char *>(key), 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame += char(payload[i] ^ key[i % 4]);
        socket.write(frame);
        // Flushed at once because closeCode then blocks in waitForReadyRead rather than returning
        // to the event loop.
        socket.flush();
    }
    // The close code of the relay's close frame; the frames before it are skipped.
    int closeCode()
    {
        for (;;) {
            // Server frames are unmasked, so a short frame is a two-byte header followed by its
            // payload; the loop consumes only frames that are complete and use the short length
            // form. The relay's PEERS_UPDATED texts are skipped this way. A close frame 88 02 03
            // EA yields (0x03 << 8) | 0xEA = 1002.
            while (in.size() >= 2 && in.size() >= 2 + (uchar(in[1]) & 0x7F) && (uchar(in[1]) & 0x7F) < 126) {
                const int opcode = uchar(in[0]) & 0x0F;
                const int length = uchar(in[1]) & 0x7F;
                if (opcode == 0x8)
                    return length >= 2 ? (uchar(in[2]) << 8) | uchar(in[3]) : 1005;
                in.remove(0, 2 + length);
            }
            // -1 if no further data arrives within 20 s before a close frame is seen.
            if (!socket.waitForReadyRead(20000))
                return -1;
            in += socket.readAll();
        }
    }

    QTcpSocket socket;
    QByteArray in;
};

} // namespace

// All tests share the server and device created in initTestCase; each test makes a fresh session
// via newPair, so sessions and their role slots never carry over between tests.
class TestRelayServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pongWaitsForBothEnds();
    void peersUpdatedOnJoinAndLeave();
    void forwardsUnchanged();
    void peerDisconnected_data();
    void peerDisconnected();
    void admission_data();
    void admission();
    void onceperRoleAtATime();
    void endedSessionsCloseBothEnds_data();
    void endedSessionsCloseBothEnds();
    void fragmentsAndPings();
    void badFramesClose_data();
    void badFramesClose();

private:
    struct Pair
    {
        NRTestServer::Session session;
        QString agentToken;
    };
    // Creates a session for the shared device and approves it, which yields the agent token.
    Pair newPair() const
    {
        const auto s = m_server.createSession(m_admin, m_device.id);
        return {s, m_server.approve(m_device, s.id)};
    }

    NRTestServer m_server;
    QString m_admin;
    NRTestServer::Device m_device;
};

// Runs once before every test; if the server fails to start, its output becomes the failure
// message.
void TestRelayServer::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    m_device = m_server.registerDevice(m_admin, QStringLiteral("relay-pc"));
    QVERIFY(!m_device.id.isEmpty());
}

void TestRelayServer::pongWaitsForBothEnds()
{
    const Pair p = newPair();
    RelayEnd tech(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    QVERIFY(tech.waitConnected());
    // Both are sent while the technician is alone: the PING stays unanswered for now, and the
    // binary must still reach the agent once it joins.
    tech.socket.sendTextMessage(kPing);
    tech.socket.sendBinaryMessage("sent before the agent came");
    QTest::qWait(300);
    QVERIFY(tech.texts.isEmpty()); // alone: no PONG yet

    RelayEnd agent(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"));
    QVERIFY(agent.waitConnected());
    // Exactly one PONG, delivered once the agent is present; it answers the PING sent while the
    // technician was alone.
    QTRY_COMPARE_WITH_TIMEOUT(tech.texts, QStringList{QStringLiteral("{\"type\":\"PONG\"}")}, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(agent.binaries.size(), 1, 20000);
    QCOMPARE(agent.binaries.first(), QByteArray("sent before the agent came"));
    // Both ends present: a PING is answered at once and never forwarded.
    agent.socket.sendTextMessage(QStringLiteral("{ \"type\" : \"PING\" }"));
    QTRY_COMPARE_WITH_TIMEOUT(agent.texts.size(), 1, 20000);
    QCOMPARE(agent.lastJson().value(QStringLiteral("type")).toString(), QStringLiteral("PONG"));
    // The technician still holds only its own earlier PONG, which shows the agent's PING was not
    // forwarded.
    QCOMPARE(tech.texts.size(), 1);
}

// Every end present hears who is in the room whenever an end joins or leaves.
void TestRelayServer::peersUpdatedOnJoinAndLeave()
{
    // Expected presence notice: type plus a boolean for each role that is present.
    const auto presence = [](bool agent, bool technician) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("PEERS_UPDATED")},
                           {QStringLiteral("agent"), agent},
                           {QStringLiteral("technician"), technician}};
    };
    const Pair p = newPair();
    RelayEnd tech(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    QVERIFY(tech.waitConnected());
    // Alone, the technician sees a single notice with the agent absent and itself present.
    QTRY_COMPARE_WITH_TIMEOUT(tech.peers, QList<QJsonObject>{presence(false, true)}, 20000);
    {
        RelayEnd agent(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"));
        QVERIFY(agent.waitConnected());
        QTRY_COMPARE_WITH_TIMEOUT(agent.peers, QList<QJsonObject>{presence(true, true)}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(tech.peers.size(), 2, 20000);
        QCOMPARE(tech.peers.last(), presence(true, true));
        // Closes within the inner scope so the agent's RelayEnd is destroyed only after the close
        // has completed.
        agent.socket.close();
        QTRY_VERIFY_WITH_TIMEOUT(agent.closed, 20000);
    }
    // Leaving produces both a third presence notice and a PEER_DISCONNECTED text; RelayEnd keeps
    // them in separate lists, so each is checked where it landed.
    QTRY_COMPARE_WITH_TIMEOUT(tech.peers.size(), 3, 20000);
    QCOMPARE(tech.peers.last(), presence(false, true));
    QCOMPARE(tech.lastJson().value(QStringLiteral("type")).toString(), QStringLiteral("PEER_DISCONNECTED"));
}

void TestRelayServer::forwardsUnchanged()
{
    const Pair p = newPair();
    RelayEnd tech(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    RelayEnd agent(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"));
    QVERIFY(bothJoined(tech, agent));

    // Includes near misses of PING (a different type, and PING inside an array), non-JSON with
    // non-ASCII characters, and an empty string; all must be forwarded rather than answered.
    const QStringList texts{QStringLiteral("{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n\"}"), QStringLiteral("{\"type\":\"PINGX\"}"),
                            QStringLiteral("not json at all \u00e9\u4e2d"), QStringLiteral("[\"PING\"]"), QString()};
    QByteArray big(16 * 1024 * 1024 + 7, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    const QList<QByteArray> binaries{QByteArray::fromHex("0100000001000000000000000300000000000000616263"), QByteArray(1, '\0'), big};

    // Both ends send every message, so each direction is checked for content and order.
    for (const QString &t : texts) {
        tech.socket.sendTextMessage(t);
        agent.socket.sendTextMessage(t);
    }
    for (const QByteArray &b : binaries) {
        tech.socket.sendBinaryMessage(b);
        agent.socket.sendBinaryMessage(b);
    }
    // Waits on binaries because they are sent after all the texts on the same connections; the
    // text comparisons that follow rely on that ordering.
    QTRY_COMPARE_WITH_TIMEOUT(agent.binaries.size(), binaries.size(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(tech.binaries.size(), binaries.size(), 60000);
    QCOMPARE(agent.texts, texts);
    QCOMPARE(tech.texts, texts);
    QVERIFY(agent.binaries == binaries);
    QVERIFY(tech.binaries == binaries);
}

void TestRelayServer::peerDisconnected_data()
{
    QTest::addColumn<bool>("orderly");
    QTest::addColumn<QString>("reason");
    QTest::newRow("closed with a reason") << true << QStringLiteral("user left");
    QTest::newRow("connection lost") << false << QString();
}

void TestRelayServer::peerDisconnected()
{
    QFETCH(bool, orderly);
    QFETCH(QString, reason);
    const Pair p = newPair();
    RelayEnd tech(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    auto agent = std::make_unique<RelayEnd>(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"));
    QVERIFY(tech.waitConnected());
    QVERIFY(agent->waitConnected());
    tech.socket.sendTextMessage(kPing);
    // The PONG shows both ends have joined before the agent leaves.
    QTRY_COMPARE_WITH_TIMEOUT(tech.texts.size(), 1, 20000);

    // One row closes with a code and a reason; the other aborts the TCP connection with no close
    // frame at all.
    if (orderly)
        agent->socket.close(QWebSocketProtocol::CloseCodeNormal, reason);
    else
        agent->socket.abort();
    QTRY_COMPARE_WITH_TIMEOUT(tech.texts.size(), 2, 20000);
    QCOMPARE(tech.lastJson().value(QStringLiteral("type")).toString(), QStringLiteral("PEER_DISCONNECTED"));
    // The reason key appears only for a non-empty reason; for the aborted row it is absent, and
    // value() reads as an empty string.
    QCOMPARE(tech.lastJson().contains(QStringLiteral("reason")), !reason.isEmpty());
    QCOMPARE(tech.lastJson().value(QStringLiteral("reason")).toString(), reason);
    QCOMPARE(tech.socket.state(), QAbstractSocket::ConnectedState);

    // The agent may come back with its token; the session carries on.
    agent = std::make_unique<RelayEnd>(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"));
    QVERIFY(agent->waitConnected());
    tech.socket.sendBinaryMessage("again");
    QTRY_COMPARE_WITH_TIMEOUT(agent->binaries.size(), 1, 20000);
}

void TestRelayServer::admission_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("closeCode");
    // "TECH" and "AGENT" are placeholders that admission replaces with this row's real tokens;
    // each row expects the listed close code.
    QTest::newRow("no token") << QString() << QStringLiteral("technician") << 4001;
    QTest::newRow("forged token") << QStringLiteral("forged") << QStringLiteral("technician") << 4001;
    QTest::newRow("technician token as agent") << QStringLiteral("TECH") << QStringLiteral("agent") << 4003;
    QTest::newRow("agent token as technician") << QStringLiteral("AGENT") << QStringLiteral("technician") << 4003;
    QTest::newRow("agent token as gateway") << QStringLiteral("AGENT") << QStringLiteral("gateway") << 4003;
    // A null QString, so RelayEnd omits the role item instead of sending an empty one.
    QTest::newRow("no role") << QStringLiteral("TECH") << QString() << 4003;
    QTest::newRow("odd role") << QStringLiteral("TECH") << QStringLiteral("root") << 4003;
}

void TestRelayServer::admission()
{
    QFETCH(QString, token);
    QFETCH(QString, role);
    QFETCH(int, closeCode);
    const Pair p = newPair();
    // The forged and empty tokens contain neither placeholder and pass through unchanged.
    token.replace(QStringLiteral("TECH"), p.session.technicianToken).replace(QStringLiteral("AGENT"), p.agentToken);
    RelayEnd end(m_server.relayUrl(), token, role);
    QTRY_VERIFY_WITH_TIMEOUT(end.closed, 20000);
    QCOMPARE(static_cast<int>(end.socket.closeCode()), closeCode);
    // Each refusal must also carry a non-empty close reason.
    QVERIFY(!end.socket.closeReason().isEmpty());
}

void TestRelayServer::onceperRoleAtATime()
{
    const Pair p = newPair();
    auto first = std::make_unique<RelayEnd>(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    QVERIFY(first->waitConnected());
    // A second connection for a role that is already held is closed with 4009, while the holder
    // stays connected.
    RelayEnd second(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    QTRY_VERIFY_WITH_TIMEOUT(second.closed, 20000);
    QCOMPARE(static_cast<int>(second.socket.closeCode()), 4009);
    QCOMPARE(first->socket.state(), QAbstractSocket::ConnectedState);

    first->socket.close();
    QTRY_VERIFY_WITH_TIMEOUT(first->closed, 20000);
    // The slot is free again once its holder has left.
    RelayEnd third(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    // Either outcome is accepted here, because the server may still count the first holder as
    // present.
    QTRY_VERIFY_WITH_TIMEOUT(third.socket.state() == QAbstractSocket::ConnectedState || third.closed, 20000);
    if (third.closed) { // the server may not have seen the first leave yet
        RelayEnd fourth(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
        QVERIFY(fourth.waitConnected());
    }
}

void TestRelayServer::endedSessionsCloseBothEnds_data()
{
    QTest::addColumn<bool>("reject");
    QTest::newRow("rejected by the receiver") << true;
    QTest::newRow("terminated by the device") << false;
}

void TestRelayServer::endedSessionsCloseBothEnds()
{
    QFETCH(bool, reject);
    // Created without newPair because the reject row must not approve the session.
    const auto s = m_server.createSession(m_admin, m_device.id);
    RelayEnd tech(m_server.relayUrl(), s.technicianToken, QStringLiteral("technician"));
    QVERIFY(tech.waitConnected());
    // Device calls authenticate with the device secret in this header.
    const NRTestServer::Headers dev{{"x-device-secret", m_device.secret.toUtf8()}};
    std::unique_ptr<RelayEnd> agent;
    if (reject) {
        QCOMPARE(m_server.post(QStringLiteral("/devices/%1/sessions/%2/reject").arg(m_device.id, s.id), {}, dev).status, 200);
    } else {
        agent = std::make_unique<RelayEnd>(m_server.relayUrl(), m_server.approve(m_device, s.id), QStringLiteral("agent"));
        QVERIFY(agent->waitConnected());
        // Termination by the device closes both ends with 4000, just as a rejection closes the
        // waiting technician.
        QCOMPARE(m_server.post(QStringLiteral("/sessions/%1/terminate-by-device?deviceId=%2&reason=done").arg(s.id, m_device.id), {}, dev).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(agent->closed, 20000);
        QCOMPARE(static_cast<int>(agent->socket.closeCode()), 4000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(tech.closed, 20000);
    QCOMPARE(static_cast<int>(tech.socket.closeCode()), 4000);

    // The token of an ended session opens nothing any more.
    RelayEnd late(m_server.relayUrl(), s.technicianToken, QStringLiteral("technician"));
    QTRY_VERIFY_WITH_TIMEOUT(late.closed, 20000);
    QCOMPARE(static_cast<int>(late.socket.closeCode()), 4010);
}

// Messages in many frames arrive whole, also text whose frames cut a
// character in two; WebSocket pings are answered by the relay itself.
void TestRelayServer::fragmentsAndPings()
{
    const Pair p = newPair();
    RelayEnd tech(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    RelayEnd agent(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"));
    QVERIFY(bothJoined(tech, agent));

    // 3000 euro signs take three bytes each, 9000 bytes in all; 1000-byte frames end at offsets
    // that are not multiples of 3, so characters are split across frames. The 2500-byte binary
    // goes out as frames of 1000, 1000 and 500 bytes.
    tech.socket.setOutgoingFrameSize(1000);
    const QString text = QString(3000, QChar(0x20AC)); // three bytes each: frames end inside characters
    QByteArray binary(2500, Qt::Uninitialized);
    for (qsizetype i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 7);
    QSignalSpy pongs(&tech.socket, &QWebSocket::pong);
    tech.socket.sendTextMessage(text);
    // The ping is sent between the two fragmented messages; it must be answered by the relay and
    // not forwarded.
    tech.socket.ping("are you there");
    tech.socket.sendBinaryMessage(binary);
    QTRY_COMPARE_WITH_TIMEOUT(agent.binaries.size(), 1, 20000);
    QCOMPARE(agent.texts, QStringList{text});
    QCOMPARE(agent.binaries.first(), binary);
    QTRY_COMPARE_WITH_TIMEOUT(pongs.size(), 1, 20000);
    // The second argument of QWebSocket::pong is the echoed payload.
    QCOMPARE(pongs.first().at(1).toByteArray(), QByteArray("are you there"));
    QCOMPARE(tech.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(agent.texts.size(), 1); // the ping is not forwarded
}

void TestRelayServer::badFramesClose_data()
{
    QTest::addColumn<int>("head");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("closeCode");
    // 0xC2 is FIN plus RSV1 on a binary frame; 0x83 uses an opcode that is not defined; 1002 and
    // 1007 are the protocol-error and invalid-data close codes of RFC 6455.
    QTest::newRow("reserved bit set") << 0xC2 << QByteArray("x") << 1002;
    QTest::newRow("unknown opcode") << 0x83 << QByteArray("x") << 1002;
    QTest::newRow("text not UTF-8") << 0x81 << QByteArray("\xff\xfe") << 1007;
    QTest::newRow("continuation of nothing") << 0x80 << QByteArray("x") << 1002;
    // A ping without FIN: control frames may not be fragmented.
    QTest::newRow("fragmented ping") << 0x09 << QByteArray("x") << 1002;
}

// An end sending a frame the protocol forbids is closed with the code for it;
// its peer hears that it left.
void TestRelayServer::badFramesClose()
{
    QFETCH(int, head);
    QFETCH(QByteArray, payload);
    QFETCH(int, closeCode);
    const Pair p = newPair();
    RelayEnd tech(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    QVERIFY(tech.waitConnected());
    RawEnd agent;
    QVERIFY(agent.open(relayUrlFor(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"))));
    // The technician's second presence notice shows that the raw agent has been admitted.
    QTRY_COMPARE_WITH_TIMEOUT(tech.peers.size(), 2, 20000);
    agent.sendFrame(quint8(head), payload);
    QCOMPARE(agent.closeCode(), closeCode);
    // No PING was sent, so the only non-presence text the technician can receive is
    // PEER_DISCONNECTED.
    QTRY_COMPARE_WITH_TIMEOUT(tech.texts.size(), 1, 20000);
    QCOMPARE(tech.lastJson().value(QStringLiteral("type")).toString(), QStringLiteral("PEER_DISCONNECTED"));
}

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestRelayServer)
#include "tst_relay_server.moc"
