#include "NRTestServer.h"

#include "Norvik/Network/NRWebSocket.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstring>
#include <memory>

using Norvik::Network::NRWebSocket;

namespace {

constexpr int kSessions = 50;
constexpr int kMaxMessageBytes = 64 * 1024;
constexpr int kWindow = 16;    // messages a sender may have unacknowledged
constexpr int kAckEvery = 8;

int messageCount()
{
    const int fromEnv = qEnvironmentVariableIntValue("NR_RELAY_LOAD_MESSAGES");
    // 300 each way keeps every session's messages interleaved with the others'
    // for the whole run; NR_RELAY_LOAD_MESSAGES asks for a longer one.
    return fromEnv > 0 ? fromEnv : 300;
}

quint64 mix(quint64 x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// Random bytes that messages are cut from, so that building and checking a
// message costs a copy and not a random generator per byte.
const QByteArray &pool()
{
    static const QByteArray bytes = [] {
        QByteArray b(2 * kMaxMessageBytes, Qt::Uninitialized);
        quint64 state = 0x243f6a8885a308d3ULL;
        for (qsizetype i = 0; i + 8 <= b.size(); i += 8) {
            state = mix(state + quint64(i));
            std::memcpy(b.data() + i, &state, 8);
        }
        return b;
    }();
    return bytes;
}

// Message `seq` from end `from` of session `session`: its size (12 B to 64 KiB)
// and content follow from those three numbers, so the receiver can rebuild it.
QByteArray message(int session, int from, int seq)
{
    const quint64 h = mix((quint64(session) << 40) ^ (quint64(from) << 32) ^ quint64(seq));
    const int size = 12 + int(h % (kMaxMessageBytes - 12 + 1));
    const int offset = int((h >> 32) % kMaxMessageBytes);
    QByteArray out(size, Qt::Uninitialized);
    const quint32 header[3] = {quint32(session), quint32(from), quint32(seq)};
    std::memcpy(out.data(), header, sizeof header);
    std::memcpy(out.data() + 12, pool().constData() + offset, size_t(size - 12));
    return out;
}

// One end of one session: sends its messages within a window that the peer's
// acknowledgements open, and checks every message it gets against the one the
// peer must have sent next.
class LoadEnd : public QObject
{
    Q_OBJECT
public:
    LoadEnd(int session, int side, int total)
        : session(session)
        , side(side)
        , total(total)
    {
        ws.setAutoReconnect(false);
        ws.setPingInterval(120000);
        ws.setPongTimeout(120000);
        connect(&ws, &NRWebSocket::connected, this, [this] { ws.sendTextMessage(QStringLiteral("{\"type\":\"PING\"}")); });
        connect(&ws, &NRWebSocket::textMessageReceived, this, &LoadEnd::onText);
        connect(&ws, &NRWebSocket::binaryFrameReceived, this, &LoadEnd::onBinary);
    }

    void onText(const QString &text)
    {
        const QJsonObject msg = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = msg.value(QLatin1String("type")).toString();
        if (type == QLatin1String("PONG")) {
            ready = true;
            sendMore();
        } else if (type == QLatin1String("ACK")) {
            acked = msg.value(QLatin1String("n")).toInt();
            sendMore();
        } else if (type == QLatin1String("PEER_DISCONNECTED")) {
            peerGone = true;
        } else if (type == QLatin1String("PEERS_UPDATED")) {
            // Presence notices of the relay: no part of the exchange.
        } else {
            fail(QStringLiteral("unexpected text ") + text.left(80));
        }
    }

    void onBinary(const QByteArray &bytes)
    {
        if (received >= total) {
            fail(QStringLiteral("message beyond the last"));
            return;
        }
        if (bytes != message(session, 1 - side, received)) {
            fail(QStringLiteral("message %1 differs (%2 bytes)").arg(received).arg(bytes.size()));
            return;
        }
        ++received;
        if (received % kAckEvery == 0 || received == total)
            ws.sendTextMessage(QStringLiteral("{\"type\":\"ACK\",\"n\":%1}").arg(received));
    }

    void sendMore()
    {
        while (ready && sent < total && sent - acked < kWindow) {
            if (!ws.sendBinaryFrameUnthrottled(message(session, side, sent))) {
                fail(QStringLiteral("send refused"));
                return;
            }
            ++sent;
        }
    }

    void fail(const QString &why)
    {
        if (failure.isEmpty())
            failure = QStringLiteral("session %1 side %2: %3").arg(session).arg(side).arg(why);
    }

    bool done() const { return received == total && acked == total; }

    NRWebSocket ws;
    const int session;
    const int side; // 0 technician, 1 agent
    const int total;
    bool ready = false;
    int sent = 0;
    int acked = 0;
    int received = 0;
    bool peerGone = false;
    QString failure;
};

} // namespace

class TestRelayLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fiftySessionsBothWays();
};

void TestRelayLoad::fiftySessionsBothWays()
{
    NRTestServer server;
    QVERIFY2(server.start(), qPrintable(server.output()));
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("load-pc"));
    const int total = messageCount();

    std::vector<std::unique_ptr<LoadEnd>> ends;
    for (int i = 0; i < kSessions; ++i) {
        const auto s = server.createSession(admin, device.id);
        const QString agentToken = server.approve(device, s.id);
        QVERIFY(!s.technicianToken.isEmpty() && !agentToken.isEmpty());
        ends.push_back(std::make_unique<LoadEnd>(i, 0, total));
        ends.push_back(std::make_unique<LoadEnd>(i, 1, total));
        ends[ends.size() - 2]->ws.connectToRelay(s.relayUrl, s.technicianToken, QStringLiteral("technician"));
        ends.back()->ws.connectToRelay(s.relayUrl, agentToken, QStringLiteral("agent"));
    }

    QElapsedTimer clock;
    clock.start();
    const auto allDone = [&ends] {
        for (const auto &e : ends)
            if (!e->failure.isEmpty() || !e->done())
                return !e->failure.isEmpty();
        return true;
    };
    const bool finished = QTest::qWaitFor(allDone, 10 * 60 * 1000);
    for (const auto &e : ends)
        QVERIFY2(e->failure.isEmpty(), qPrintable(e->failure));
    QVERIFY(finished);
    for (const auto &e : ends) {
        QCOMPARE(e->received, total);
        QCOMPARE(e->sent, total);
        QVERIFY(!e->peerGone);
    }
    qInfo("%d sessions x %d messages each way in %lld ms", kSessions, total, clock.elapsed());

    // One end of each session drops; the other hears of it from the relay.
    for (int i = 0; i < kSessions; ++i)
        ends[size_t(2 * i + (i % 2))]->ws.disconnect();
    QVERIFY(QTest::qWaitFor(
        [&ends] {
            for (int i = 0; i < kSessions; ++i)
                if (!ends[size_t(2 * i + 1 - (i % 2))]->peerGone)
                    return false;
            return true;
        },
        60000));
    for (const auto &e : ends)
        QVERIFY2(e->failure.isEmpty(), qPrintable(e->failure));
}

QTEST_GUILESS_MAIN(TestRelayLoad)
#include "tst_relay_load.moc"
