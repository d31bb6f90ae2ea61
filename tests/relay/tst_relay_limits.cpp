#include "NRTestServer.h"
#include "NRTestWait.h"

#include "Norvik/Network/NRWebSocket.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>
#include <QWebSocket>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

using Norvik::Network::NRWebSocket;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// The relay's own limits (see the server): output cap and close code.
constexpr qint64 kOutputCap = 16 * kMiB;
// What the relay may grow by beside its output cap: messages in flight and
// socket buffers. AddressSanitizer's shadow memory and quarantine roughly
// double what the relay's buffers take.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kGrowthAllowance = 2 * (kOutputCap + 64 * kMiB);
#else
constexpr qint64 kGrowthAllowance = kOutputCap + 64 * kMiB;
#endif
constexpr int kCloseHeldBudget = 4013;

qint64 procStatusKiB(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Processor time (user and system) a process has used, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which may hold spaces: utime and stime
    // are the 14th and 15th fields of the line.
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return rest.size() > 12 ? rest.at(11).toLongLong() + rest.at(12).toLongLong() : -1;
}

int countOf(const QString &text, const QString &needle)
{
    return int(text.count(needle));
}

QString type(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("type")).toString();
}

// A relay end that completes the WebSocket handshake and then reads nothing
// more: its socket buffers fill and the relay's output towards it grows.
class DeafEnd
{
public:
    bool join(const QString &relayUrl, const QString &token, const QString &role)
    {
        QUrl url(relayUrl);
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("token"), token);
        q.addQueryItem(QStringLiteral("role"), role);
        socket.connectToHost(url.host(), quint16(url.port()));
        if (!socket.waitForConnected(10000))
            return false;
        socket.write("GET " + url.path().toUtf8() + "?" + q.toString(QUrl::FullyEncoded).toUtf8()
                     + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray head;
        while (!head.contains("\r\n\r\n")) {
            if (!socket.waitForReadyRead(10000))
                return false;
            head += socket.read(1); // not a byte past the handshake
            while (socket.bytesAvailable() > 0 && !head.contains("\r\n\r\n"))
                head += socket.read(1);
        }
        socket.setReadBufferSize(1);
        return head.startsWith("HTTP/1.1 101");
    }
    QTcpSocket socket;
};

// Two ends of one session that bounce PINGs off the relay and note the round trips.
struct PingPair
{
    QWebSocket technician;
    QWebSocket agent;
    QElapsedTimer clock;
    std::vector<qint64> roundTripsUs;
    bool running = false;

    void start(const NRTestServer &server, const QString &admin, const NRTestServer::Device &device)
    {
        const auto s = server.createSession(admin, device.id);
        const QString agentToken = server.approve(device, s.id);
        QObject::connect(&technician, &QWebSocket::textMessageReceived, &technician, [this](const QString &t) {
            if (type(t) != QLatin1String("PONG") || !running)
                return;
            roundTripsUs.push_back(clock.nsecsElapsed() / 1000);
            // Paced rather than back to back: a flood of PINGs would starve a
            // loaded machine's relay and test alike of the time the checks
            // beside it need.
            QTimer::singleShot(5, &technician, [this] {
                if (!running)
                    return;
                clock.start();
                technician.sendTextMessage(QStringLiteral("{\"type\":\"PING\"}"));
            });
        });
        agent.open(QUrl(s.relayUrl + QStringLiteral("?token=%1&role=agent").arg(agentToken)));
        technician.open(QUrl(s.relayUrl + QStringLiteral("?token=%1&role=technician").arg(s.technicianToken)));
    }
    bool connected() const
    {
        return technician.state() == QAbstractSocket::ConnectedState && agent.state() == QAbstractSocket::ConnectedState;
    }
    void ping()
    {
        running = true;
        clock.start();
        technician.sendTextMessage(QStringLiteral("{\"type\":\"PING\"}"));
    }
    double medianMs()
    {
        if (roundTripsUs.empty())
            return -1;
        std::sort(roundTripsUs.begin(), roundTripsUs.end());
        return double(roundTripsUs[roundTripsUs.size() / 2]) / 1000.0;
    }
};

// A client frame (masked with a zero key, as the protocol allows) of `opcode`.
QByteArray clientFrame(int opcode, const QByteArray &payload, qint64 declaredLength = -1)
{
    const quint64 length = quint64(declaredLength >= 0 ? declaredLength : payload.size());
    QByteArray f;
    f.append(char(0x80 | opcode));
    if (length <= 125) {
        f.append(char(0x80 | length));
    } else if (length <= 0xFFFF) {
        f.append(char(0x80 | 126));
        f.append(char(length >> 8)).append(char(length & 0xFF));
    } else {
        f.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            f.append(char((length >> (8 * i)) & 0xFF));
    }
    f.append(QByteArray(4, '\0'));
    return f + payload;
}

// Writes `unit` over and over for `ms`, keeping at most a few MiB queued
// here; samples the server's RSS meanwhile. The peak RSS in KiB.
qint64 flood(QTcpSocket &socket, const QByteArray &unit, int ms, qint64 serverPid)
{
    QByteArray block;
    while (block.size() < 256 * 1024)
        block += unit;
    qint64 peak = procStatusKiB(serverPid, "VmRSS:");
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && socket.state() == QAbstractSocket::ConnectedState) {
        while (socket.bytesToWrite() < 4 * kMiB)
            socket.write(block);
        QTest::qWait(2);
        peak = qMax(peak, procStatusKiB(serverPid, "VmRSS:"));
    }
    return peak;
}

// Reads what the relay still sends a raw end until the relay ends the
// connection; whether it did within `waitMs`.
bool endedByRelay(DeafEnd &end, int waitMs)
{
    end.socket.setReadBufferSize(0);
    QElapsedTimer clock;
    clock.start();
    while (end.socket.state() != QAbstractSocket::UnconnectedState && clock.elapsed() < waitMs) {
        end.socket.waitForReadyRead(50);
        end.socket.readAll();
    }
    return end.socket.state() == QAbstractSocket::UnconnectedState;
}

} // namespace

class TestRelayLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void slowReaderPausesItsSenderAndIsClosed();
    void heldMessagesHaveABudgetAndAnAge();
    void waitingSessionsPerTechnician();
    void refusalsAreLoggedThinly();
    void pingFloodsFromAnEndThatDoesNotRead_data();
    void pingFloodsFromAnEndThatDoesNotRead();
    void heldFloodsAreBoundedInMemory_data();
    void heldFloodsAreBoundedInMemory();
    void unfinishedFramesHaveABudget();
    void aBurstOfSmallMessagesArrivesWholeAndInOrder();
};

void TestRelayLimits::slowReaderPausesItsSenderAndIsClosed()
{
    NRTestServer server;
    NRTestServer::Options o;
    o.extraArguments = {QStringLiteral("--relay-stall-timeout"), QStringLiteral("3000")};
    QVERIFY2(server.start(o), qPrintable(server.output()));
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("slow-pc"));

    // A normal session beside the slow one keeps its PINGs going.
    PingPair normal;
    normal.start(server, admin, device);
    QTRY_VERIFY_WITH_TIMEOUT(normal.connected(), 20000);

    const auto s = server.createSession(admin, device.id);
    const QString agentToken = server.approve(device, s.id);
    DeafEnd deaf;
    QVERIFY(deaf.join(s.relayUrl, agentToken, QStringLiteral("agent")));
    NRWebSocket sender;
    sender.setAutoReconnect(false);
    sender.setPingInterval(120000);
    sender.setPongTimeout(120000);
    bool peerGone = false;
    connect(&sender, &NRWebSocket::textMessageReceived, this, [&peerGone](const QString &t) {
        if (type(t) == QLatin1String("PEER_DISCONNECTED"))
            peerGone = true;
    });
    sender.connectToRelay(s.relayUrl, s.technicianToken, QStringLiteral("technician"));
    QTRY_VERIFY_WITH_TIMEOUT(sender.isConnected(), 20000);

    const qint64 rssBeforeKiB = procStatusKiB(server.pid(), "VmRSS:");
    QVERIFY(rssBeforeKiB > 0);
    normal.ping();
    // Keeps 32 MiB queued at the sender, in 1 MiB messages, for as long as the
    // relay takes them.
    const QByteArray chunk(int(kMiB), 'x');
    qint64 sentBytes = 0;
    QTimer pump;
    connect(&pump, &QTimer::timeout, this, [&] {
        while (sender.isConnected() && sender.pendingWriteBytes() < 32 * kMiB && sentBytes < 4096 * kMiB) {
            sender.sendBinaryFrameUnthrottled(chunk);
            sentBytes += chunk.size();
        }
    });
    pump.start(5);
    const bool closed = nrRunUntil([&peerGone] { return peerGone; }, 120000);
    pump.stop();
    if (!closed) {
        // Where the bytes sit (socket queues) and what the relay said, line by
        // line: a test failure message is cut short.
        QProcess ss;
        ss.start(QStringLiteral("ss"), {QStringLiteral("-tni")});
        ss.waitForFinished();
        qWarning().noquote() << "sockets:" << ss.readAllStandardOutput() << "unsent at the sender:" << sender.pendingWriteBytes();
        for (const QString &line : server.output().split(QLatin1Char('\n')))
            qWarning().noquote() << "server:" << line.left(400);
    }
    QVERIFY2(closed, qPrintable(QStringLiteral("%1 MiB sent; server log: ").arg(sentBytes / kMiB) + server.output().right(3000)));
    normal.running = false;

    const QString log = server.output();
    QVERIFY2(log.contains(QStringLiteral("Relay paused a sender for a slow peer")), qPrintable(log.right(2000)));
    QVERIFY(log.contains(QStringLiteral("Relay closed an end that does not read")));
    // The closed end finds its connection gone once it reads again.
    deaf.socket.setReadBufferSize(0);
    connect(&deaf.socket, &QTcpSocket::readyRead, this, [&deaf] { deaf.socket.readAll(); });
    deaf.socket.readAll();
    QTRY_VERIFY_WITH_TIMEOUT(deaf.socket.state() == QAbstractSocket::UnconnectedState, 20000);
    // The relay took far less than was offered and held no more than its cap
    // and the messages in flight.
    const qint64 peakKiB = procStatusKiB(server.pid(), "VmHWM:");
    qInfo("slow reader: %lld MiB offered, relay RSS %lld MiB before, peak %lld MiB; normal session PING median %.2f ms over %zu",
          sentBytes / kMiB, rssBeforeKiB / 1024, peakKiB / 1024, normal.medianMs(), normal.roundTripsUs.size());
    QVERIFY2((peakKiB - rssBeforeKiB) * 1024 <= kGrowthAllowance,
             qPrintable(QStringLiteral("relay grew by %1 MiB").arg((peakKiB - rssBeforeKiB) / 1024)));
    QVERIFY(normal.roundTripsUs.size() >= 10);
    QVERIFY(normal.connected());
}

void TestRelayLimits::heldMessagesHaveABudgetAndAnAge()
{
    NRTestServer server;
    NRTestServer::Options o;
    o.extraArguments = {QStringLiteral("--relay-held-budget"), QStringLiteral("8"), QStringLiteral("--relay-held-ttl"),
                        QStringLiteral("1500")};
    QVERIFY2(server.start(o), qPrintable(server.output()));
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("held-pc"));
    const auto s1 = server.createSession(admin, device.id);
    const auto s2 = server.createSession(admin, device.id);
    const auto s3 = server.createSession(admin, device.id);
    const QString agent3 = server.approve(device, s3.id);
    const auto join = [](QWebSocket &ws, const NRTestServer::Session &s) {
        ws.open(QUrl(s.relayUrl + QStringLiteral("?token=%1&role=technician").arg(s.technicianToken)));
    };

    // Nine MiB for two peers that have not joined: past the server's budget
    // of eight, so the sender of the message that passes it is closed.
    QWebSocket t1, t2;
    join(t1, s1);
    join(t2, s2);
    QTRY_VERIFY_WITH_TIMEOUT(t1.state() == QAbstractSocket::ConnectedState && t2.state() == QAbstractSocket::ConnectedState, 20000);
    QSignalSpy t1Closed(&t1, &QWebSocket::disconnected);
    QSignalSpy t2Closed(&t2, &QWebSocket::disconnected);
    const QByteArray mib(int(kMiB), 'h');
    for (int i = 0; i < 6; ++i)
        t1.sendBinaryMessage(mib);
    for (int i = 0; i < 3; ++i)
        t2.sendBinaryMessage(mib);
    QTRY_COMPARE_WITH_TIMEOUT(t1Closed.size() + t2Closed.size(), 1, 20000);
    QWebSocket &closed = t1Closed.size() ? t1 : t2;
    QWebSocket &kept = t1Closed.size() ? t2 : t1;
    QCOMPARE(int(closed.closeCode()), kCloseHeldBudget);
    QCOMPARE(kept.state(), QAbstractSocket::ConnectedState);

    // A held message older than its age is dropped; a fresh one still waits.
    QWebSocket t3;
    join(t3, s3);
    QTRY_VERIFY_WITH_TIMEOUT(t3.state() == QAbstractSocket::ConnectedState, 20000);
    t3.sendBinaryMessage(QByteArray("stale"));
    QTRY_VERIFY_WITH_TIMEOUT(server.output().contains(QRegularExpression(
                                 QStringLiteral("\"sessionId\":\"%1\"[^\n]*Relay dropped messages its peer did not join for|"
                                                "Relay dropped messages its peer did not join for[^\n]*%1")
                                     .arg(s3.id))),
                             20000);
    t3.sendBinaryMessage(QByteArray("fresh"));
    t3.flush();
    QTest::qWait(200);
    QWebSocket a3;
    QList<QByteArray> got;
    connect(&a3, &QWebSocket::binaryMessageReceived, this, [&got](const QByteArray &b) { got.append(b); });
    a3.open(QUrl(s3.relayUrl + QStringLiteral("?token=%1&role=agent").arg(agent3)));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1, 20000);
    QCOMPARE(got.first(), QByteArray("fresh"));
    QTest::qWait(300);
    QCOMPARE(got.size(), 1);
}

void TestRelayLimits::waitingSessionsPerTechnician()
{
    NRTestServer server;
    QVERIFY2(server.start(), qPrintable(server.output()));
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("waiting-pc"));
    std::vector<std::unique_ptr<QWebSocket>> waiting;
    QString firstSession;
    for (int i = 0; i < 20; ++i) {
        const auto s = server.createSession(admin, device.id);
        QVERIFY(!s.id.isEmpty());
        if (firstSession.isEmpty())
            firstSession = s.id;
        waiting.push_back(std::make_unique<QWebSocket>());
        waiting.back()->open(QUrl(s.relayUrl + QStringLiteral("?token=%1&role=technician").arg(s.technicianToken)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(waiting.begin(), waiting.end(),
                                         [](const auto &w) { return w->state() == QAbstractSocket::ConnectedState; }),
                             30000);
    // A session created but not joined does not count; the relay needs a moment
    // to admit the last joins.
    QTRY_COMPARE_WITH_TIMEOUT(server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), device.id}},
                                          NRTestServer::bearer(admin)).status,
                              429, 20000);
    const auto refused = server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), device.id}}, NRTestServer::bearer(admin));
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.errorCode(), QStringLiteral("TOO_MANY_WAITING_SESSIONS"));

    // Once a peer joins one of them, the technician may start another.
    const QString agentToken = server.approve(device, firstSession);
    QWebSocket agent;
    agent.open(QUrl(server.relayUrl() + QStringLiteral("?token=%1&role=agent").arg(agentToken)));
    QTRY_COMPARE_WITH_TIMEOUT(server.post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), device.id}},
                                          NRTestServer::bearer(admin)).status,
                              201, 20000);
}

void TestRelayLimits::refusalsAreLoggedThinly()
{
    NRTestServer server;
    QVERIFY2(server.start(), qPrintable(server.output()));
    std::vector<std::unique_ptr<QWebSocket>> attempts;
    int closed = 0;
    for (int i = 0; i < 30; ++i) {
        attempts.push_back(std::make_unique<QWebSocket>());
        connect(attempts.back().get(), &QWebSocket::disconnected, this, [&closed] { ++closed; });
        attempts.back()->open(QUrl(server.relayUrl() + QStringLiteral("?token=forged-%1&role=agent").arg(i)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(closed, 30, 30000);
    for (const auto &a : attempts)
        QCOMPARE(int(a->closeCode()), 4001);
    // One record for the address in its interval, however many attempts.
    QCOMPARE(countOf(server.output(), QStringLiteral("Relay refused a connection")), 1);
}

void TestRelayLimits::pingFloodsFromAnEndThatDoesNotRead_data()
{
    QTest::addColumn<bool>("withPeer");
    QTest::addColumn<bool>("textPing");
    QTest::newRow("WebSocket pings, lone end") << false << false;
    QTest::newRow("WebSocket pings beside a peer") << true << false;
    QTest::newRow("PING messages beside a peer") << true << true;
}

// An end that pings and never reads the answers: the relay answers while its
// output is small, then reads it no more and closes it after the stall time.
void TestRelayLimits::pingFloodsFromAnEndThatDoesNotRead()
{
    QFETCH(bool, withPeer);
    QFETCH(bool, textPing);
    NRTestServer server;
    NRTestServer::Options o;
    o.extraArguments = {QStringLiteral("--relay-stall-timeout"), QStringLiteral("1500")};
    QVERIFY2(server.start(o), qPrintable(server.output()));
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("ping-pc"));
    const auto s = server.createSession(admin, device.id);
    const QString agentToken = server.approve(device, s.id);
    QWebSocket agent;
    if (withPeer) {
        agent.open(QUrl(s.relayUrl + QStringLiteral("?token=%1&role=agent").arg(agentToken)));
        QTRY_VERIFY_WITH_TIMEOUT(agent.state() == QAbstractSocket::ConnectedState, 20000);
    }
    DeafEnd pinger;
    QVERIFY(pinger.join(s.relayUrl, s.technicianToken, QStringLiteral("technician")));
    QTest::qWait(100);

    const qint64 beforeKiB = procStatusKiB(server.pid(), "VmRSS:");
    QVERIFY(beforeKiB > 0);
    const QByteArray unit = textPing ? clientFrame(0x1, QByteArray("{\"type\":\"PING\"}"))
                                     : clientFrame(0x9, QByteArray(125, 'p'));
    const qint64 peakKiB = flood(pinger.socket, unit, 2500, server.pid());
    qInfo("ping flood: server RSS %lld MiB before, peak %lld MiB", beforeKiB / 1024, peakKiB / 1024);
    QVERIFY2((peakKiB - beforeKiB) * 1024 <= 24 * kMiB,
             qPrintable(QStringLiteral("relay grew by %1 MiB").arg((peakKiB - beforeKiB) / 1024)));
    // Still not reading: the stall time-out closes it.
    QTRY_VERIFY_WITH_TIMEOUT(server.output().contains(QStringLiteral("Relay closed an end that does not read")), 20000);
    QVERIFY(endedByRelay(pinger, 20000));
    if (withPeer)
        QCOMPARE(agent.state(), QAbstractSocket::ConnectedState);
}

void TestRelayLimits::heldFloodsAreBoundedInMemory_data()
{
    QTest::addColumn<int>("payloadBytes");
    QTest::newRow("empty messages") << 0;
    QTest::newRow("one-byte messages") << 1;
}

// Small messages for a peer that never joins: each costs its bookkeeping, so
// the per-end budget bounds memory, not only payload; the drops are logged
// once per interval.
void TestRelayLimits::heldFloodsAreBoundedInMemory()
{
    QFETCH(int, payloadBytes);
    NRTestServer server;
    QVERIFY2(server.start(), qPrintable(server.output()));
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("held-flood-pc"));
    const auto s = server.createSession(admin, device.id);
    DeafEnd sender;
    QVERIFY(sender.join(s.relayUrl, s.technicianToken, QStringLiteral("technician")));
    QTest::qWait(100);

    const qint64 beforeKiB = procStatusKiB(server.pid(), "VmRSS:");
    QVERIFY(beforeKiB > 0);
    const qint64 peakKiB = flood(sender.socket, clientFrame(0x2, QByteArray(payloadBytes, 'b')), 2500, server.pid());
    qInfo("held flood: server RSS %lld MiB before, peak %lld MiB", beforeKiB / 1024, peakKiB / 1024);
    // The per-end budget of 32 MiB, with room for the allocator's own.
    QVERIFY2((peakKiB - beforeKiB) * 1024 <= 64 * kMiB,
             qPrintable(QStringLiteral("relay grew by %1 MiB").arg((peakKiB - beforeKiB) / 1024)));
    QTRY_VERIFY_WITH_TIMEOUT(server.output().contains(QStringLiteral("Relay dropped messages sent before the peer joined")), 20000);
    QVERIFY(countOf(server.output(), QStringLiteral("Relay dropped messages sent before the peer joined")) <= 2);
    QCOMPARE(sender.socket.state(), QAbstractSocket::ConnectedState);

    // Once its messages are being dropped, the end is left to TCP's flow
    // control most of the time instead of taking every turn of the relay
    // only to have them thrown away: the relay idles while it floods on.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const qint64 ticksBefore = cpuTicks(server.pid());
    QElapsedTimer wall;
    wall.start();
    flood(sender.socket, clientFrame(0x2, QByteArray(payloadBytes, 'b')), 2000, server.pid());
    const double busy = double(cpuTicks(server.pid()) - ticksBefore) / double(ticksPerSecond) / (double(wall.elapsed()) / 1000.0);
    qInfo("held flood past the budget: the server was busy %.0f %% of the time", busy * 100.0);
    QVERIFY2(busy < 0.5, qPrintable(QStringLiteral("the server was busy %1 % of the time").arg(busy * 100.0, 0, 'f', 0)));
    QCOMPARE(sender.socket.state(), QAbstractSocket::ConnectedState);
}

// Ends that start huge messages and do not finish them: the relay buffers
// only so much of all unfinished frames and closes the end that would pass
// that with 1009; a normal session goes on.
void TestRelayLimits::unfinishedFramesHaveABudget()
{
    NRTestServer server;
    QVERIFY2(server.start(), qPrintable(server.output()));
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("partial-pc"));
    PingPair normal;
    normal.start(server, admin, device);
    QTRY_VERIFY_WITH_TIMEOUT(normal.connected(), 20000);

    std::vector<std::unique_ptr<DeafEnd>> ends;
    for (int i = 0; i < 10; ++i) {
        const auto s = server.createSession(admin, device.id);
        ends.push_back(std::make_unique<DeafEnd>());
        QVERIFY(ends.back()->join(s.relayUrl, s.technicianToken, QStringLiteral("technician")));
    }
    QTest::qWait(100);
    const qint64 beforeKiB = procStatusKiB(server.pid(), "VmRSS:");
    QVERIFY(beforeKiB > 0);
    normal.ping();
    // Each end declares a 60 MiB message and sends 40 MiB of it: 400 MiB in all.
    const QByteArray mib(int(kMiB), 'u');
    qint64 peakKiB = beforeKiB;
    for (const auto &end : ends) {
        end->socket.write(clientFrame(0x2, {}, 60 * kMiB));
        for (int m = 0; m < 40 && end->socket.state() == QAbstractSocket::ConnectedState; ++m) {
            end->socket.write(mib);
            while (end->socket.bytesToWrite() > 4 * kMiB && end->socket.state() == QAbstractSocket::ConnectedState)
                end->socket.waitForBytesWritten(100);
        }
        if (end->socket.state() == QAbstractSocket::ConnectedState)
            end->socket.waitForBytesWritten(1000);
        QTest::qWait(20);
        peakKiB = qMax(peakKiB, procStatusKiB(server.pid(), "VmRSS:"));
    }
    QTest::qWait(200);
    peakKiB = qMax(peakKiB, procStatusKiB(server.pid(), "VmRSS:"));
    qInfo("unfinished frames: server RSS %lld MiB before, peak %lld MiB", beforeKiB / 1024, peakKiB / 1024);
    // The budget of 128 MiB, with room for the socket buffers' own.
    QVERIFY2((peakKiB - beforeKiB) * 1024 <= 200 * kMiB,
             qPrintable(QStringLiteral("relay grew by %1 MiB").arg((peakKiB - beforeKiB) / 1024)));
    // Those closed (with 1009) are the ones past the budget.
    const int closed = countOf(server.output(), QStringLiteral("Relay receives too much in unfinished messages"));
    QVERIFY2(closed >= 5, qPrintable(QString::number(closed)));
    QVERIFY(normal.connected());
    const std::size_t before = normal.roundTripsUs.size();
    QTRY_VERIFY_WITH_TIMEOUT(normal.roundTripsUs.size() > before + 5, 20000);
    normal.running = false;
}

// Small messages sent in one burst are taken a few hundred per turn of the
// relay's loop; all of them still reach the peer, in order.
void TestRelayLimits::aBurstOfSmallMessagesArrivesWholeAndInOrder()
{
    NRTestServer server;
    QVERIFY2(server.start(), qPrintable(server.output()));
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("burst-pc"));
    const auto s = server.createSession(admin, device.id);
    const QString agentToken = server.approve(device, s.id);
    QWebSocket agent;
    QList<quint32> received;
    connect(&agent, &QWebSocket::binaryMessageReceived, this, [&received](const QByteArray &b) {
        received.append(b.size() == 4 ? qFromBigEndian<quint32>(b.constData()) : 0xFFFFFFFFu);
    });
    agent.open(QUrl(s.relayUrl + QStringLiteral("?token=%1&role=agent").arg(agentToken)));
    QTRY_VERIFY_WITH_TIMEOUT(agent.state() == QAbstractSocket::ConnectedState, 20000);
    DeafEnd sender;
    QVERIFY(sender.join(s.relayUrl, s.technicianToken, QStringLiteral("technician")));
    QTest::qWait(200);
    constexpr quint32 kCount = 20000;
    QByteArray burst;
    for (quint32 i = 0; i < kCount; ++i) {
        char n[4];
        qToBigEndian(i, n);
        burst += clientFrame(0x2, QByteArray(n, 4));
    }
    sender.socket.write(burst);
    QTRY_VERIFY_WITH_TIMEOUT(quint32(received.size()) >= kCount, 60000);
    QCOMPARE(quint32(received.size()), kCount);
    for (quint32 i = 0; i < kCount; ++i) {
        if (received[qsizetype(i)] != i)
            QFAIL(qPrintable(QStringLiteral("message %1 arrived as %2").arg(i).arg(received[qsizetype(i)])));
    }
}

QTEST_GUILESS_MAIN(TestRelayLimits)
#include "tst_relay_limits.moc"
