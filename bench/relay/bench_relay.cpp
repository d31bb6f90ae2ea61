// Throughput and round-trip time of 16 KiB binary messages through the
// reference relay (a separate process, two NRWebSocket ends), side by side with
// a direct loopback WebSocket between two Qt sockets in this process, which is
// the limit the relay can approach. The ratio is printed at the end.
#include "NRTestServer.h"

#include "Norvik/Network/NRWebSocket.h"

#include <QCoreApplication>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <string>

using Norvik::Network::NRWebSocket;

namespace {

constexpr int kMessageBytes = 16 * 1024;
constexpr int kBatch = 256; // messages per throughput iteration
constexpr int kInFlight = 64;

const QByteArray &payload()
{
    static const QByteArray bytes(kMessageBytes, '\x5a');
    return bytes;
}

void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A sender and a receiver with a way to send, whatever carries them.
struct Link
{
    std::function<void(const QByteArray &)> sendForward;  // sender -> receiver
    std::function<void(const QByteArray &)> sendBackward; // receiver -> sender
    int forwardArrived = 0;
    int backwardArrived = 0;
};

Link g_relay;
Link g_direct;
bool g_echo = false; // the receiving end sends each message back (round trips)

void throughput(benchmark::State &state, Link &link)
{
    g_echo = false;
    for (auto _ : state) {
        const int start = link.forwardArrived;
        int sent = 0;
        spinUntil([&] {
            while (sent < kBatch && sent - (link.forwardArrived - start) < kInFlight) {
                link.sendForward(payload());
                ++sent;
            }
            return link.forwardArrived - start >= kBatch;
        });
    }
    state.SetBytesProcessed(state.iterations() * kBatch * kMessageBytes);
    state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * kBatch * kMessageBytes / 1e6,
                                                benchmark::Counter::kIsRate);
}

void roundTrip(benchmark::State &state, Link &link)
{
    g_echo = true;
    for (auto _ : state) {
        const int before = link.backwardArrived;
        link.sendForward(payload());
        spinUntil([&] { return link.backwardArrived > before; });
    }
    g_echo = false;
}

// Keeps the figures so that the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.run_name.function_name;
            const auto mb = r.counters.find("MB/s");
            if (mb != r.counters.end())
                figures[name] = mb->second.value;
            else
                figures[name] = r.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> figures;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    NRTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "reference server did not start:\n%s\n", qPrintable(server.output()));
        return 1;
    }
    const QString admin = server.adminToken();
    const auto device = server.registerDevice(admin, QStringLiteral("bench-pc"));
    const auto session = server.createSession(admin, device.id);
    const QString agentToken = server.approve(device, session.id);

    // Relay: technician -> relay -> agent, the agent echoes for the round trip.
    auto tech = std::make_unique<NRWebSocket>();
    auto agent = std::make_unique<NRWebSocket>();
    for (NRWebSocket *w : {tech.get(), agent.get()}) {
        w->setAutoReconnect(false);
        w->setPingInterval(120000);
        w->setPongTimeout(120000);
    }
    bool ponged = false;
    QObject::connect(tech.get(), &NRWebSocket::textMessageReceived, [&](const QString &t) { ponged |= t.contains(QLatin1String("PONG")); });
    QObject::connect(agent.get(), &NRWebSocket::binaryFrameReceived, [&](const QByteArray &b) {
        ++g_relay.forwardArrived;
        if (g_echo)
            agent->sendBinaryFrameUnthrottled(b);
    });
    QObject::connect(tech.get(), &NRWebSocket::binaryFrameReceived, [&](const QByteArray &) { ++g_relay.backwardArrived; });
    tech->connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
    agent->connectToRelay(session.relayUrl, agentToken, QStringLiteral("agent"));
    spinUntil([&] { return tech->isConnected() && agent->isConnected(); });
    tech->sendTextMessage(QStringLiteral("{\"type\":\"PING\"}"));
    spinUntil([&] { return ponged; });
    g_relay.sendForward = [&](const QByteArray &b) { tech->sendBinaryFrameUnthrottled(b); };

    // Direct: two Qt sockets on loopback, no relay in between.
    QWebSocketServer directServer(QStringLiteral("direct"), QWebSocketServer::NonSecureMode);
    directServer.listen(QHostAddress::LocalHost, 0);
    QWebSocket directClient;
    QWebSocket *directPeer = nullptr;
    QObject::connect(&directServer, &QWebSocketServer::newConnection, [&] { directPeer = directServer.nextPendingConnection(); });
    directClient.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(directServer.serverPort())));
    spinUntil([&] { return directPeer && directClient.state() == QAbstractSocket::ConnectedState; });
    QObject::connect(&directClient, &QWebSocket::binaryMessageReceived, [&](const QByteArray &) { ++g_direct.backwardArrived; });
    QObject::connect(directPeer, &QWebSocket::binaryMessageReceived, [&](const QByteArray &b) {
        ++g_direct.forwardArrived;
        if (g_echo)
            directPeer->sendBinaryMessage(b);
    });
    g_direct.sendForward = [&](const QByteArray &b) { directClient.sendBinaryMessage(b); };

    const auto reg = [](const char *name, void (*fn)(benchmark::State &, Link &), Link *link, benchmark::TimeUnit unit) {
        benchmark::RegisterBenchmark(name, [fn, link](benchmark::State &s) { fn(s, *link); })
            ->UseRealTime()->Unit(unit)->MinTime(2.0);
    };
    reg("RelayThroughput", throughput, &g_relay, benchmark::kMillisecond);
    reg("DirectThroughput", throughput, &g_direct, benchmark::kMillisecond);
    reg("RelayRoundTrip", roundTrip, &g_relay, benchmark::kMicrosecond);
    reg("DirectRoundTrip", roundTrip, &g_direct, benchmark::kMicrosecond);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto &f = reporter.figures;
    const auto get = [&f](const char *name) { const auto it = f.find(name); return it == f.end() ? 0.0 : it->second; };
    const double relayTp = get("RelayThroughput");
    const double directTp = get("DirectThroughput");
    const double relayRtt = get("RelayRoundTrip");
    const double directRtt = get("DirectRoundTrip");
    std::printf("\n16 KiB messages: relay %.1f MB/s vs direct %.1f MB/s (relay/direct %.2f); "
                "round trip relay %.1f us vs direct %.1f us (relay/direct %.2f)\n",
                relayTp, directTp, directTp > 0 ? relayTp / directTp : 0.0, relayRtt, directRtt,
                directRtt > 0 ? relayRtt / directRtt : 0.0);
    benchmark::Shutdown();
    tech.reset();
    agent.reset();
    return 0;
}
