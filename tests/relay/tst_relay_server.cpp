#include "NRTestServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

// One end of a relay session, with everything it receives recorded.
class RelayEnd : public QObject
{
    Q_OBJECT
public:
    RelayEnd(const QString &relayUrl, const QString &token, const QString &role)
    {
        QUrl url(relayUrl);
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("token"), token);
        if (!role.isNull())
            q.addQueryItem(QStringLiteral("role"), role);
        url.setQuery(q);
        socket.setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
        // Presence notices are kept apart: the other checks read the rest.
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &t) {
            if (QJsonDocument::fromJson(t.toUtf8()).object().value(QStringLiteral("type")).toString()
                == QLatin1String("PEERS_UPDATED"))
                peers.append(QJsonDocument::fromJson(t.toUtf8()).object());
            else
                texts.append(t);
        });
        connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &b) { binaries.append(b); });
        connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        socket.open(url);
    }
    bool waitConnected()
    {
        (void)QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }, 20000);
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    QJsonObject lastJson() const
    {
        return texts.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(texts.last().toUtf8()).object();
    }

    QWebSocket socket;
    QStringList texts;
    QList<QJsonObject> peers;
    QList<QByteArray> binaries;
    bool closed = false;
};

const QString kPing = QStringLiteral("{\"type\":\"PING\"}");

} // namespace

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

private:
    struct Pair
    {
        NRTestServer::Session session;
        QString agentToken;
    };
    Pair newPair() const
    {
        const auto s = m_server.createSession(m_admin, m_device.id);
        return {s, m_server.approve(m_device, s.id)};
    }

    NRTestServer m_server;
    QString m_admin;
    NRTestServer::Device m_device;
};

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
    tech.socket.sendTextMessage(kPing);
    tech.socket.sendBinaryMessage("sent before the agent came");
    QTest::qWait(300);
    QVERIFY(tech.texts.isEmpty()); // alone: no PONG yet

    RelayEnd agent(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"));
    QVERIFY(agent.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(tech.texts, QStringList{QStringLiteral("{\"type\":\"PONG\"}")}, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(agent.binaries.size(), 1, 20000);
    QCOMPARE(agent.binaries.first(), QByteArray("sent before the agent came"));
    // Both ends present: a PING is answered at once and never forwarded.
    agent.socket.sendTextMessage(QStringLiteral("{ \"type\" : \"PING\" }"));
    QTRY_COMPARE_WITH_TIMEOUT(agent.texts.size(), 1, 20000);
    QCOMPARE(agent.lastJson().value(QStringLiteral("type")).toString(), QStringLiteral("PONG"));
    QCOMPARE(tech.texts.size(), 1);
}

// Every end present hears who is in the room whenever an end joins or leaves.
void TestRelayServer::peersUpdatedOnJoinAndLeave()
{
    const auto presence = [](bool agent, bool technician) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("PEERS_UPDATED")},
                           {QStringLiteral("agent"), agent},
                           {QStringLiteral("technician"), technician}};
    };
    const Pair p = newPair();
    RelayEnd tech(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    QVERIFY(tech.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(tech.peers, QList<QJsonObject>{presence(false, true)}, 20000);
    {
        RelayEnd agent(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"));
        QVERIFY(agent.waitConnected());
        QTRY_COMPARE_WITH_TIMEOUT(agent.peers, QList<QJsonObject>{presence(true, true)}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(tech.peers.size(), 2, 20000);
        QCOMPARE(tech.peers.last(), presence(true, true));
        agent.socket.close();
        QTRY_VERIFY_WITH_TIMEOUT(agent.closed, 20000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(tech.peers.size(), 3, 20000);
    QCOMPARE(tech.peers.last(), presence(false, true));
    QCOMPARE(tech.lastJson().value(QStringLiteral("type")).toString(), QStringLiteral("PEER_DISCONNECTED"));
}

void TestRelayServer::forwardsUnchanged()
{
    const Pair p = newPair();
    RelayEnd tech(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    RelayEnd agent(m_server.relayUrl(), p.agentToken, QStringLiteral("agent"));
    QVERIFY(tech.waitConnected());
    QVERIFY(agent.waitConnected());
    tech.socket.sendTextMessage(kPing);
    QTRY_COMPARE_WITH_TIMEOUT(tech.texts.size(), 1, 20000);
    tech.texts.clear();

    const QStringList texts{QStringLiteral("{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n\"}"), QStringLiteral("{\"type\":\"PINGX\"}"),
                            QStringLiteral("not json at all \u00e9\u4e2d"), QStringLiteral("[\"PING\"]"), QString()};
    QByteArray big(16 * 1024 * 1024 + 7, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    const QList<QByteArray> binaries{QByteArray::fromHex("0100000001000000000000000300000000000000616263"), QByteArray(1, '\0'), big};

    for (const QString &t : texts) {
        tech.socket.sendTextMessage(t);
        agent.socket.sendTextMessage(t);
    }
    for (const QByteArray &b : binaries) {
        tech.socket.sendBinaryMessage(b);
        agent.socket.sendBinaryMessage(b);
    }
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
    QTRY_COMPARE_WITH_TIMEOUT(tech.texts.size(), 1, 20000);

    if (orderly)
        agent->socket.close(QWebSocketProtocol::CloseCodeNormal, reason);
    else
        agent->socket.abort();
    QTRY_COMPARE_WITH_TIMEOUT(tech.texts.size(), 2, 20000);
    QCOMPARE(tech.lastJson().value(QStringLiteral("type")).toString(), QStringLiteral("PEER_DISCONNECTED"));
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
    QTest::newRow("no token") << QString() << QStringLiteral("technician") << 4001;
    QTest::newRow("forged token") << QStringLiteral("forged") << QStringLiteral("technician") << 4001;
    QTest::newRow("technician token as agent") << QStringLiteral("TECH") << QStringLiteral("agent") << 4003;
    QTest::newRow("agent token as technician") << QStringLiteral("AGENT") << QStringLiteral("technician") << 4003;
    QTest::newRow("agent token as gateway") << QStringLiteral("AGENT") << QStringLiteral("gateway") << 4003;
    QTest::newRow("no role") << QStringLiteral("TECH") << QString() << 4003;
    QTest::newRow("odd role") << QStringLiteral("TECH") << QStringLiteral("root") << 4003;
}

void TestRelayServer::admission()
{
    QFETCH(QString, token);
    QFETCH(QString, role);
    QFETCH(int, closeCode);
    const Pair p = newPair();
    token.replace(QStringLiteral("TECH"), p.session.technicianToken).replace(QStringLiteral("AGENT"), p.agentToken);
    RelayEnd end(m_server.relayUrl(), token, role);
    QTRY_VERIFY_WITH_TIMEOUT(end.closed, 20000);
    QCOMPARE(static_cast<int>(end.socket.closeCode()), closeCode);
    QVERIFY(!end.socket.closeReason().isEmpty());
}

void TestRelayServer::onceperRoleAtATime()
{
    const Pair p = newPair();
    auto first = std::make_unique<RelayEnd>(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    QVERIFY(first->waitConnected());
    RelayEnd second(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
    QTRY_VERIFY_WITH_TIMEOUT(second.closed, 20000);
    QCOMPARE(static_cast<int>(second.socket.closeCode()), 4009);
    QCOMPARE(first->socket.state(), QAbstractSocket::ConnectedState);

    first->socket.close();
    QTRY_VERIFY_WITH_TIMEOUT(first->closed, 20000);
    // The slot is free again once its holder has left.
    RelayEnd third(m_server.relayUrl(), p.session.technicianToken, QStringLiteral("technician"));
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
    const auto s = m_server.createSession(m_admin, m_device.id);
    RelayEnd tech(m_server.relayUrl(), s.technicianToken, QStringLiteral("technician"));
    QVERIFY(tech.waitConnected());
    const NRTestServer::Headers dev{{"x-device-secret", m_device.secret.toUtf8()}};
    std::unique_ptr<RelayEnd> agent;
    if (reject) {
        QCOMPARE(m_server.post(QStringLiteral("/devices/%1/sessions/%2/reject").arg(m_device.id, s.id), {}, dev).status, 200);
    } else {
        agent = std::make_unique<RelayEnd>(m_server.relayUrl(), m_server.approve(m_device, s.id), QStringLiteral("agent"));
        QVERIFY(agent->waitConnected());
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

QTEST_GUILESS_MAIN(TestRelayServer)
#include "tst_relay_server.moc"
