// The direct path against the relay path for the same messages, both on
// loopback in one process: throughput of the reliable control channel with
// 64 KiB messages, and one-way latency of 64-byte messages (half a round trip).
// The relay path is a reference WebSocket forwarder (one server socket per end,
// every binary message passed on to the other end), as the relay does.
#include "NRWebRtcTestPair.h"
#include "NRWebRtcTransportTestAccess.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebRtcTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

using namespace Norvik::Core;
using namespace Norvik::Network;
using Access = NRWebRtcTransportTestAccess;

namespace {

constexpr qsizetype kBulkMessage = 65536;
constexpr qint64 kBulkBytes = 16 * 1024 * 1024;
constexpr qsizetype kSmallMessage = 64;

bool waitUntil(const std::function<bool()> &done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Two connected transports, reused by every benchmark of the run.
struct Direct
{
    NRWebRtcTransport a;
    NRWebRtcTransport b;
    qint64 bytesAtB = 0;
    qint64 countAtA = 0;
    Direct()
    {
        wireSignalling(&a, &b);
        QObject::connect(&b, &NRWebRtcTransport::inputReceived, [this](const QByteArray &m) {
            bytesAtB += m.size();
            if (m.size() == kSmallMessage)
                b.sendReliable(m); // echo
        });
        QObject::connect(&a, &NRWebRtcTransport::inputReceived, [this](const QByteArray &) { ++countAtA; });
        a.setIceServers({});
        a.createAndSendOffer();
        waitUntil([this] { return Access::bothChannelsOpen(a) && Access::bothChannelsOpen(b); });
    }
    static Direct &instance();
};

struct Relay
{
    QWebSocketServer server{QStringLiteral("reference relay"), QWebSocketServer::NonSecureMode};
    QList<QWebSocket *> ends;
    QWebSocket a;
    QWebSocket b;
    qint64 bytesAtB = 0;
    qint64 countAtA = 0;
    Relay()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *s = server.nextPendingConnection()) {
                ends.append(s);
                QObject::connect(s, &QWebSocket::binaryMessageReceived, [this, s](const QByteArray &m) {
                    for (QWebSocket *other : std::as_const(ends))
                        if (other != s)
                            other->sendBinaryMessage(m);
                });
            }
        });
        QObject::connect(&b, &QWebSocket::binaryMessageReceived, [this](const QByteArray &m) {
            bytesAtB += m.size();
            if (m.size() == kSmallMessage)
                b.sendBinaryMessage(m);
        });
        QObject::connect(&a, &QWebSocket::binaryMessageReceived, [this](const QByteArray &) { ++countAtA; });
        const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()));
        a.open(url);
        b.open(url);
        waitUntil([this] {
            return a.state() == QAbstractSocket::ConnectedState && b.state() == QAbstractSocket::ConnectedState
                   && ends.size() == 2;
        });
    }
    static Relay &instance();
};

// Made on first use and gone before the application object.
std::unique_ptr<Direct> g_direct;
std::unique_ptr<Relay> g_relay;

Direct &Direct::instance()
{
    if (!g_direct)
        g_direct = std::make_unique<Direct>();
    return *g_direct;
}

Relay &Relay::instance()
{
    if (!g_relay)
        g_relay = std::make_unique<Relay>();
    return *g_relay;
}

void BM_DirectReliableThroughput(benchmark::State &state)
{
    Direct &d = Direct::instance();
    bool drained = false;
    QMetaObject::Connection c =
        QObject::connect(&d.a, &NRWebRtcTransport::reliableSendDrained, [&] { drained = true; });
    const QByteArray message(kBulkMessage, 'r');
    for (auto _ : state) {
        const qint64 target = d.bytesAtB + kBulkBytes;
        for (qint64 sent = 0; sent < kBulkBytes; sent += message.size()) {
            if (d.a.isReliableBacklogged()) {
                drained = false;
                waitUntil([&] { return drained; });
            }
            d.a.sendReliable(message);
        }
        if (!waitUntil([&] { return d.bytesAtB >= target; })) {
            state.SkipWithError("messages did not arrive");
            break;
        }
    }
    QObject::disconnect(c);
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
}

void BM_RelayThroughput(benchmark::State &state)
{
    Relay &r = Relay::instance();
    const QByteArray message(kBulkMessage, 'r');
    for (auto _ : state) {
        const qint64 target = r.bytesAtB + kBulkBytes;
        for (qint64 sent = 0; sent < kBulkBytes; sent += message.size())
            r.a.sendBinaryMessage(message);
        if (!waitUntil([&] { return r.bytesAtB >= target; })) {
            state.SkipWithError("messages did not arrive");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
}

void BM_DirectSmallMessageLatency(benchmark::State &state)
{
    Direct &d = Direct::instance();
    const QByteArray message(kSmallMessage, 's');
    for (auto _ : state) {
        const qint64 expected = d.countAtA + 1;
        QElapsedTimer t;
        t.start();
        d.a.sendReliable(message);
        waitUntil([&] { return d.countAtA >= expected; });
        state.SetIterationTime(t.nsecsElapsed() / 2e9); // one way
    }
}

void BM_RelaySmallMessageLatency(benchmark::State &state)
{
    Relay &r = Relay::instance();
    const QByteArray message(kSmallMessage, 's');
    for (auto _ : state) {
        const qint64 expected = r.countAtA + 1;
        QElapsedTimer t;
        t.start();
        r.a.sendBinaryMessage(message);
        waitUntil([&] { return r.countAtA >= expected; });
        state.SetIterationTime(t.nsecsElapsed() / 2e9);
    }
}

BENCHMARK(BM_DirectReliableThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RelayThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DirectSmallMessageLatency)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_RelaySmallMessageLatency)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    NRLogger::instance()->setMinLevel(NRLogLevel::Error);
    // Wakes the waits regularly even when no message is due.
    QTimer tick;
    tick.start(5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_direct.reset();
    g_relay.reset();
    return 0;
}
