// The direct path against the relay path for the same messages, both on
// loopback in one process: throughput of the reliable control channel with
// 64 KiB messages, and one-way latency of 64-byte messages (half a round trip).
// The relay path is a reference WebSocket forwarder (one server socket per end,
// every binary message passed on to the other end), as the relay does.
//
// Anchors measured in the same run:
// - BM_BareWebrtcbinThroughput: two webrtcbin peers through the thin adapter
//   only (no transport, no Qt event loop on the path), one reliable channel,
//   the same message size and back-pressure marks. The transport's throughput
//   is read as a ratio to it.
// - BM_Teardown/sync: closing a peer connection on the calling thread, as
//   teardown once did; BM_Teardown/released is what the GUI thread spends
//   when the transport lets a connection go. Both with the peer answering and
//   with a peer that stopped answering.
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

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace Norvik::Core;
using namespace Norvik::Network;
using Access = NRWebRtcTransportTestAccess;

namespace {

constexpr qsizetype kBulkMessage = 65536;
constexpr qint64 kBulkBytes = 16 * 1024 * 1024;
constexpr qsizetype kSmallMessage = 64;

// Sleeps in the event loop until an event comes, then looks again: no
// polling, so the waiting costs the peers no CPU.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 30000)
{
    bool expired = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&expired] { expired = true; });
    deadline.start(timeoutMs);
    while (!done()) {
        if (expired)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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

// Two webrtcbin peers wired through the adapter alone. Signalling goes
// through the event loop (it is not measured); messages, the byte count and
// the drain wake-ups stay on GStreamer's threads.
struct Bare
{
    std::shared_ptr<NRGstWebRtcPeer> a = std::make_shared<NRGstWebRtcPeer>(NRGstWebRtcPeer::Configuration{});
    std::shared_ptr<NRGstWebRtcPeer> b = std::make_shared<NRGstWebRtcPeer>(NRGstWebRtcPeer::Configuration{});
    std::shared_ptr<NRGstDataChannel> sender;
    std::shared_ptr<NRGstDataChannel> receiver;
    std::atomic<qint64> bytesAtB{0};
    std::atomic<bool> receiverOpen{false};
    bool drained = false; // under mutex
    std::mutex mutex;
    std::condition_variable wake;
    QObject context;
    QList<std::pair<QString, QString>> heldForB, heldForA;
    bool remoteAtA = false, remoteAtB = false;

    Bare()
    {
        a->onLocalDescription([this](QString sdp, QString) {
            QMetaObject::invokeMethod(&context, [this, sdp] {
                b->setRemoteDescription(sdp, QStringLiteral("offer"));
                remoteAtB = true;
                for (const auto &[c, m] : std::as_const(heldForB))
                    b->addRemoteCandidate(c, m);
                b->setLocalDescription(QStringLiteral("answer"));
            }, Qt::QueuedConnection);
        });
        b->onLocalDescription([this](QString sdp, QString) {
            QMetaObject::invokeMethod(&context, [this, sdp] {
                a->setRemoteDescription(sdp, QStringLiteral("answer"));
                remoteAtA = true;
                for (const auto &[c, m] : std::as_const(heldForA))
                    a->addRemoteCandidate(c, m);
            }, Qt::QueuedConnection);
        });
        a->onLocalCandidate([this](QString c, QString m) {
            QMetaObject::invokeMethod(&context, [this, c, m] {
                remoteAtB ? b->addRemoteCandidate(c, m) : heldForB.append({c, m});
            }, Qt::QueuedConnection);
        });
        b->onLocalCandidate([this](QString c, QString m) {
            QMetaObject::invokeMethod(&context, [this, c, m] {
                remoteAtA ? a->addRemoteCandidate(c, m) : heldForA.append({c, m});
            }, Qt::QueuedConnection);
        });
        b->onDataChannel([this](std::shared_ptr<NRGstDataChannel> channel) {
            channel->onMessage([this](QByteArray bytes) {
                bytesAtB.fetch_add(bytes.size());
                std::lock_guard<std::mutex> lock(mutex);
                wake.notify_all();
            });
            receiverOpen = true;
            std::lock_guard<std::mutex> lock(mutex);
            receiver = std::move(channel);
        });
        sender = a->createDataChannel(QStringLiteral("norvik-control"), true, std::nullopt);
        sender->setBufferedAmountLowThreshold(NRWebRtcTransport::kReliableLowThreshold);
        sender->onBufferedAmountLow([this] {
            std::lock_guard<std::mutex> lock(mutex);
            drained = true;
            wake.notify_all();
        });
        a->setLocalDescription(QStringLiteral("offer"));
        waitUntil([this] { return sender->isOpen() && receiverOpen.load(); });
    }
    ~Bare()
    {
        sender->resetCallbacks();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (receiver)
                receiver->resetCallbacks();
        }
        a->close();
        b->close();
    }
    static Bare &instance();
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
std::unique_ptr<Bare> g_bare;
std::unique_ptr<Relay> g_relay;

Direct &Direct::instance()
{
    if (!g_direct)
        g_direct = std::make_unique<Direct>();
    return *g_direct;
}

Bare &Bare::instance()
{
    if (!g_bare)
        g_bare = std::make_unique<Bare>();
    return *g_bare;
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

void BM_BareWebrtcbinThroughput(benchmark::State &state)
{
    Bare &bare = Bare::instance();
    const QByteArray message(kBulkMessage, 'r');
    for (auto _ : state) {
        const qint64 target = bare.bytesAtB.load() + kBulkBytes;
        for (qint64 sent = 0; sent < kBulkBytes; sent += message.size()) {
            // The same back-pressure as the transport's users: stop above the
            // backlog mark, go on when the channel reports it drained.
            if (bare.sender->bufferedAmount() > NRWebRtcTransport::kReliableBacklogLimit) {
                std::unique_lock<std::mutex> lock(bare.mutex);
                bare.drained = false;
                bare.wake.wait_for(lock, std::chrono::seconds(30), [&] { return bare.drained; });
            }
            bare.sender->send(message);
        }
        std::unique_lock<std::mutex> lock(bare.mutex);
        if (!bare.wake.wait_for(lock, std::chrono::seconds(30), [&] { return bare.bytesAtB.load() >= target; })) {
            state.SkipWithError("messages did not arrive");
            break;
        }
    }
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

// GUI-thread time of letting a connected peer connection go. Argument 0: the
// transport releases it (the way the program does); 1: the old way, closed on
// the calling thread. Second argument 1: the other end stopped answering.
void BM_Teardown(benchmark::State &state)
{
    const bool synchronous = state.range(0) == 1;
    const bool peerStopped = state.range(1) == 1;
    for (auto _ : state) {
        auto offerer = std::make_unique<NRWebRtcTransport>();
        auto answerer = std::make_unique<NRWebRtcTransport>();
        wireSignalling(offerer.get(), answerer.get());
        offerer->setIceServers({});
        offerer->createAndSendOffer();
        if (!waitUntil([&] { return Access::bothChannelsOpen(*offerer) && Access::bothChannelsOpen(*answerer); })) {
            state.SkipWithError("peers did not connect");
            break;
        }
        if (peerStopped)
            Access::peerConnection(*answerer)->freeze();
        const std::shared_ptr<NRGstWebRtcPeer> peer = Access::peerConnection(*offerer);
        QElapsedTimer t;
        t.start();
        if (synchronous)
            peer->close();
        offerer.reset();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        answerer.reset();
        NRWebRtcTransport::waitForReleasedPeers(30000);
    }
}

BENCHMARK(BM_DirectReliableThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareWebrtcbinThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RelayThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DirectSmallMessageLatency)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_RelaySmallMessageLatency)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_Teardown)
    ->ArgNames({"sync", "peerStopped"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    NRLogger::instance()->setMinLevel(NRLogLevel::Error);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_direct.reset();
    g_bare.reset();
    g_relay.reset();
    NRWebRtcTransport::waitForReleasedPeers(30000);
    return 0;
}
