// Throughput and round-trip time of 16 KiB binary messages through the
// reference relay (a separate process, two NRWebSocket ends), side by side with
// a direct loopback WebSocket between two Qt sockets in this process, which is
// the limit the relay can approach. The one-hop variant puts the receiving end
// in a process of its own (this program started with --peer), so that sender,
// relay and receiver each have a process, against a direct WebSocket between
// the same two processes (the sender a client in both, as in the first
// layout). The ratios are printed at the end.
//
// Beside a hostile neighbour: the in-process relay session's throughput and
// PING round trip while another client of the same server floods pings,
// held messages and pipelined requests (NRHostileNeighbour), against the same
// session alone; the neighbour runs only during its own runs.
#include "NRHostileNeighbour.h"
#include "NRTestServer.h"

#include "Norvik/Network/NRWebSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include <malloc.h>
#include <time.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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
constexpr int kAckEvery = 16; // a peer process acknowledges this many messages at once

const QByteArray &payload()
{
    static const QByteArray bytes(kMessageBytes, '\x5a');
    return bytes;
}

// What a peer process sends back at once instead of counting it.
const QByteArray &echoPayload()
{
    static const QByteArray bytes = QByteArray(1, 'E') + QByteArray(kMessageBytes - 1, '\x5a');
    return bytes;
}

// The receiving end in a process of its own: echoes messages that ask for it
// and acknowledges the others in groups; ends when its socket closes.
void servePeer(QCoreApplication &app, QWebSocket *ws)
{
    auto count = std::make_shared<int>(0);
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, [ws, count](const QByteArray &b) {
        if (b.startsWith('E')) {
            ws->sendBinaryMessage(b);
        } else if (++*count % kAckEvery == 0) {
            ws->sendTextMessage(QStringLiteral("ACK"));
        }
    });
    QObject::connect(ws, &QWebSocket::disconnected, &app, &QCoreApplication::quit);
}

// Through the relay the peer is a client, as a receiving end is in a session.
int runPeer(QCoreApplication &app, const QString &url)
{
    QWebSocket ws;
    servePeer(app, &ws);
    ws.open(QUrl(url));
    return app.exec();
}

// The direct anchors get what the relay has: sockets accepted without
// Nagle's algorithm (accepted sockets inherit it from the listening one).
void listenWithoutDelay(QWebSocketServer &server)
{
    server.listen(QHostAddress::LocalHost, 0);
    const int on = 1;
    ::setsockopt(int(server.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Without the relay the sender stays a client (its frames masked, as they are
// on the way to the relay) and the peer takes the server's part; it prints
// its port for the sender.
int runListeningPeer(QCoreApplication &app)
{
    QWebSocketServer server(QStringLiteral("direct-one-hop"), QWebSocketServer::NonSecureMode);
    listenWithoutDelay(server);
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        if (QWebSocket *ws = server.nextPendingConnection())
            servePeer(app, ws);
    });
    std::printf("%u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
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
    int forwardArrived = 0;
    int backwardArrived = 0;
};

Link g_relay;
Link g_direct;
Link g_relayOneHop;
Link g_directOneHop;
bool g_echo = false; // the receiving end sends each message back (round trips)
int g_pongs = 0;      // PONG answers the relay sent the in-process session's technician
std::function<void()> g_sendPing;
NRHostileNeighbour *g_neighbour = nullptr;

// NR_BENCH_TRACE=1 prints, after each run, how the times of its single
// iterations spread and when the slowest of them happened (wall clock, to
// line up with a trace of the server taken meanwhile): an average hides
// whether a cost comes now and then or with every message.
class IterationTrace
{
public:
    explicit IterationTrace(const char *what)
        : m_what(what)
        , m_on(qEnvironmentVariableIntValue("NR_BENCH_TRACE") == 1)
    {
        if (m_on)
            m_samples.reserve(1 << 20);
    }
    ~IterationTrace()
    {
        if (!m_on || m_samples.empty())
            return;
        std::vector<qint64> d;
        d.reserve(m_samples.size());
        for (const auto &s : m_samples)
            d.push_back(s.second);
        std::sort(d.begin(), d.end());
        const auto at = [&d](double q) { return double(d[std::min(d.size() - 1, std::size_t(q * double(d.size())))]) / 1000.0; };
        qint64 total = 0;
        for (qint64 v : d)
            total += v;
        // What the slowest 1 % add beyond the median, as a share of the whole.
        const qint64 median = d[d.size() / 2];
        qint64 tailExcess = 0;
        for (std::size_t i = d.size() - d.size() / 100; i < d.size(); ++i)
            tailExcess += d[i] - median;
        std::fprintf(stderr, "trace %s: %zu iterations, us p50 %.1f p90 %.1f p99 %.1f p99.9 %.1f max %.1f; slowest 1%% add %.1f%% of the time\n",
                     m_what, d.size(), at(0.5), at(0.9), at(0.99), at(0.999), double(d.back()) / 1000.0,
                     100.0 * double(tailExcess) / double(qMax<qint64>(1, total)));
        // The slowest few, in the order they happened.
        const qint64 cut = d[d.size() - std::min<std::size_t>(d.size(), 24)];
        for (const auto &s : m_samples) {
            if (s.second >= cut)
                std::fprintf(stderr, "  slow at %.6f: %.1f us\n", double(s.first) / 1e6, double(s.second) / 1000.0);
        }
    }
    void begin()
    {
        if (m_on)
            m_start = now();
    }
    void end()
    {
        if (m_on) {
            const qint64 t = now();
            m_samples.emplace_back(m_start / 1000, t - m_start);
        }
    }

private:
    static qint64 now()
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
    const char *m_what;
    bool m_on;
    qint64 m_start = 0;
    std::vector<std::pair<qint64, qint64>> m_samples; // start (us of the wall clock), duration (ns)
};

void throughput(benchmark::State &state, Link &link)
{
    g_echo = false;
    IterationTrace trace("throughput");
    for (auto _ : state) {
        trace.begin();
        const int start = link.forwardArrived;
        int sent = 0;
        spinUntil([&] {
            while (sent < kBatch && sent - (link.forwardArrived - start) < kInFlight) {
                link.sendForward(payload());
                ++sent;
            }
            return link.forwardArrived - start >= kBatch;
        });
        trace.end();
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

// The relay's own answer to a PING message of the in-process session.
void pingRoundTrip(benchmark::State &state, Link &)
{
    IterationTrace trace("ping round trip");
    for (auto _ : state) {
        trace.begin();
        const int before = g_pongs;
        g_sendPing();
        spinUntil([&] { return g_pongs > before; });
        trace.end();
    }
}

// Lets the server drop what a neighbour left behind before the next run.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// `Measure` while the hostile neighbour floods the same server.
template<void (*Measure)(benchmark::State &, Link &)>
void besideFlood(benchmark::State &state, Link &link)
{
    if (!g_neighbour || !g_neighbour->start()) {
        state.SkipWithError("the hostile neighbour did not start");
        return;
    }
    Measure(state, link);
    g_neighbour->stop();
    settle(300);
}

// Keeps the figures of every repetition so that the ratios of their medians
// can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            const std::string name = r.run_name.function_name;
            const auto mb = r.counters.find("MB/s");
            figures[name].push_back(mb != r.counters.end() ? double(mb->second.value) : r.GetAdjustedRealTime());
        }
    }
    double median(const std::string &name) const
    {
        const auto it = figures.find(name);
        if (it == figures.end() || it->second.empty())
            return 0.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> figures;
};

} // namespace

// The sending end of a one-hop link: `ws` reaches a peer process; acknowledged
// groups count as arrived, echoes as round trips.
void bindOneHop(Link &link, QWebSocket *ws)
{
    QObject::connect(ws, &QWebSocket::textMessageReceived, [&link](const QString &t) {
        if (t == QLatin1String("ACK"))
            link.forwardArrived += kAckEvery;
    });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, [&link](const QByteArray &) { ++link.backwardArrived; });
    link.sendForward = [ws](const QByteArray &b) { ws->sendBinaryMessage(g_echo ? echoPayload() : b); };
}


bool startPeer(QProcess &peer, const QStringList &arguments)
{
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(), arguments);
    return peer.waitForStarted(10000);
}

int main(int argc, char **argv)
{
    // NR_BENCH_MALLOPT=1 gives the ends (this process and its peers) the
    // relay server's malloc thresholds, to see what they are worth to a client.
    if (qEnvironmentVariableIntValue("NR_BENCH_MALLOPT") == 1) {
        mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    }
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--peer")
        return runPeer(app, QString::fromLocal8Bit(argv[2]));
    if (argc == 2 && std::string(argv[1]) == "--listening-peer")
        return runListeningPeer(app);
    if (argc > 1 && std::string(argv[1]) == NRHostileNeighbour::kFlag)
        return NRHostileNeighbour::run(app, QCoreApplication::arguments().mid(2));
    // The machine this runs on is often shared: relay and direct runs take
    // turns in a random order, several times, so that a change of load
    // between them falls on both; the ratios are those of the medians.
    std::vector<std::string> args(argv, argv + argc);
    const auto given = [&args](const std::string &flag) {
        return std::any_of(args.begin(), args.end(), [&flag](const std::string &a) { return a.rfind(flag, 0) == 0; });
    };
    if (!given("--benchmark_repetitions")) {
        const int n = qEnvironmentVariableIntValue("NR_BENCH_REPETITIONS");
        args.push_back("--benchmark_repetitions=" + std::to_string(n > 0 ? n : 3));
    }
    if (!given("--benchmark_enable_random_interleaving"))
        args.push_back("--benchmark_enable_random_interleaving=true");
    std::vector<char *> benchArgv;
    for (std::string &a : args)
        benchArgv.push_back(a.data());
    int benchArgc = int(benchArgv.size());
    benchmark::Initialize(&benchArgc, benchArgv.data());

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
    QObject::connect(tech.get(), &NRWebSocket::textMessageReceived, [&](const QString &t) {
        if (t.contains(QLatin1String("PONG"))) {
            ponged = true;
            ++g_pongs;
        }
    });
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
    g_sendPing = [&] { tech->sendTextMessage(QStringLiteral("{\"type\":\"PING\"}")); };
    NRHostileNeighbour neighbour(server, admin);
    g_neighbour = &neighbour;

    // Direct: two Qt sockets on loopback, no relay in between.
    QWebSocketServer directServer(QStringLiteral("direct"), QWebSocketServer::NonSecureMode);
    listenWithoutDelay(directServer);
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

    // One hop: sender here, receiver in a peer process, through the relay
    // (a third process) or straight.
    const auto hopSession = server.createSession(admin, device.id);
    const QString hopAgentToken = server.approve(device, hopSession.id);
    QProcess relayPeer;
    if (!startPeer(relayPeer, {QStringLiteral("--peer"), hopSession.relayUrl + QStringLiteral("?token=%1&role=agent").arg(hopAgentToken)}))
        return 1;
    QWebSocket hopTech;
    bool hopPonged = false;
    QObject::connect(&hopTech, &QWebSocket::textMessageReceived, [&](const QString &t) { hopPonged |= t.contains(QLatin1String("PONG")); });
    hopTech.open(QUrl(hopSession.relayUrl + QStringLiteral("?token=%1&role=technician").arg(hopSession.technicianToken)));
    spinUntil([&] { return hopTech.state() == QAbstractSocket::ConnectedState; });
    hopTech.sendTextMessage(QStringLiteral("{\"type\":\"PING\"}"));
    spinUntil([&] { return hopPonged; });
    bindOneHop(g_relayOneHop, &hopTech);

    QProcess directPeerProcess;
    if (!startPeer(directPeerProcess, {QStringLiteral("--listening-peer")}) || !directPeerProcess.waitForReadyRead(10000))
        return 1;
    const QString hopPort = QString::fromLatin1(directPeerProcess.readLine().trimmed());
    QWebSocket hopDirect;
    hopDirect.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(hopPort)));
    spinUntil([&] { return hopDirect.state() == QAbstractSocket::ConnectedState; });
    bindOneHop(g_directOneHop, &hopDirect);

    const auto reg = [](const char *name, void (*fn)(benchmark::State &, Link &), Link *link, benchmark::TimeUnit unit) {
        benchmark::RegisterBenchmark(name, [fn, link](benchmark::State &s) { fn(s, *link); })
            ->UseRealTime()->Unit(unit)->MinTime(qEnvironmentVariableIntValue("NR_BENCH_MIN_TIME") > 0 ? qEnvironmentVariableIntValue("NR_BENCH_MIN_TIME") : 2.0);
    };
    reg("RelayThroughput", throughput, &g_relay, benchmark::kMillisecond);
    reg("DirectThroughput", throughput, &g_direct, benchmark::kMillisecond);
    reg("RelayRoundTrip", roundTrip, &g_relay, benchmark::kMicrosecond);
    reg("DirectRoundTrip", roundTrip, &g_direct, benchmark::kMicrosecond);
    reg("RelayOneHopThroughput", throughput, &g_relayOneHop, benchmark::kMillisecond);
    reg("DirectOneHopThroughput", throughput, &g_directOneHop, benchmark::kMillisecond);
    reg("RelayOneHopRoundTrip", roundTrip, &g_relayOneHop, benchmark::kMicrosecond);
    reg("DirectOneHopRoundTrip", roundTrip, &g_directOneHop, benchmark::kMicrosecond);
    reg("RelayPingRoundTrip", pingRoundTrip, &g_relay, benchmark::kMicrosecond);
    reg("RelayBesideFloodThroughput", besideFlood<throughput>, &g_relay, benchmark::kMillisecond);
    reg("RelayBesideFloodPingRoundTrip", besideFlood<pingRoundTrip>, &g_relay, benchmark::kMicrosecond);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto print = [&reporter](const char *layout, const std::string &prefix) {
        const double relayTp = reporter.median("Relay" + prefix + "Throughput");
        const double directTp = reporter.median("Direct" + prefix + "Throughput");
        const double relayRtt = reporter.median("Relay" + prefix + "RoundTrip");
        const double directRtt = reporter.median("Direct" + prefix + "RoundTrip");
        std::printf("16 KiB messages, %s (medians of %zu): relay %.1f MB/s vs direct %.1f MB/s (relay/direct %.2f); "
                    "round trip relay %.1f us vs direct %.1f us (relay/direct %.2f)\n",
                    layout, reporter.figures["Relay" + prefix + "Throughput"].size(), relayTp, directTp,
                    directTp > 0 ? relayTp / directTp : 0.0, relayRtt, directRtt,
                    directRtt > 0 ? relayRtt / directRtt : 0.0);
    };
    std::printf("\n");
    print("both ends in one process", "");
    print("one hop, each end and the relay in its own process", "OneHop");
    const double aloneTp = reporter.median("RelayThroughput");
    const double floodTp = reporter.median("RelayBesideFloodThroughput");
    const double alonePing = reporter.median("RelayPingRoundTrip");
    const double floodPing = reporter.median("RelayBesideFloodPingRoundTrip");
    if (floodTp > 0 || floodPing > 0)
        std::printf("beside a hostile neighbour (ping, held-message and pipelined-request floods), medians: "
                    "16 KiB throughput %.1f MB/s vs %.1f MB/s alone (%.2fx, goal >= 0.90x); "
                    "PING round trip %.1f us vs %.1f us alone (%.2fx, goal <= 1.50x)\n",
                    floodTp, aloneTp, aloneTp > 0 ? floodTp / aloneTp : 0.0, floodPing, alonePing,
                    alonePing > 0 ? floodPing / alonePing : 0.0);
    benchmark::Shutdown();
    hopTech.close();
    hopDirect.close();
    // The peers end when their sockets close; whatever is left is killed.
    QElapsedTimer waited;
    waited.start();
    while ((relayPeer.state() != QProcess::NotRunning || directPeerProcess.state() != QProcess::NotRunning)
           && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (QProcess *p : {&relayPeer, &directPeerProcess}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    neighbour.stop();
    g_neighbour = nullptr;
    tech.reset();
    agent.reset();
    return 0;
}
