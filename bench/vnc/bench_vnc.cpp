// The VNC viewer on a 1920x1080 X server of its own, served by x11vnc, with a
// 480x270 region redrawn 60 times a second by a child process: frames per
// second that NRVncViewer shows (each taken frame painted into an item-sized
// image) and CPU time per frame of the viewer's process, against the anchor, a
// bare libvncclient loop with the viewer's pixel format and encodings counting
// completed updates (a process of its own), measured in the same run.
#include "../common/NRBenchProcess.h"
#include "../common/NRBenchXvfb.h"

#include "Norvik/Ui/NRVncViewer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

using Norvik::Ui::NRVncViewer;

namespace {

constexpr int kSeconds = 4;
constexpr int kWarmupMs = 1000;

QProcess *g_server = nullptr;
QByteArray g_display;
quint16 g_port = 0;
double g_ratio = 0;

double ownCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The child process: a region that changes on every tick of a 60 Hz timer.
class RegionWindow : public QRasterWindow
{
public:
    int tick = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor::fromHsv((tick * 13) % 360, 200, 220));
        g.setColorAt(1, QColor::fromHsv((tick * 13 + 160) % 360, 180, 90));
        p.fillRect(QRect(QPoint(0, 0), size()), g);
        p.setPen(Qt::white);
        p.drawText(QRect(QPoint(0, 0), size()), Qt::AlignCenter, QStringLiteral("frame %1").arg(tick));
    }
};

int animate(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    RegionWindow window;
    window.setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(720, 405, 480, 270);
    window.show();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &window, [&window] {
        ++window.tick;
        window.update();
    });
    timer.start(16);
    return app.exec();
}

struct Measure
{
    bool ok = false;
    double fps = 0;
    double cpuMsPerFrame = 0;
};

// Frames the viewer shows in kSeconds, each painted into an item-sized image,
// and the CPU time of this process per frame.
Measure measureViewer()
{
    NRVncViewer viewer;
    viewer.setHost(QStringLiteral("127.0.0.1"));
    viewer.setPort(g_port);
    viewer.setSize(QSizeF(960, 540));
    // Each frame the worker hands over arrives as one queued call on the item.
    qint64 calls = 0;
    struct Counter : QObject
    {
        qint64 *calls;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MetaCall)
                ++*calls;
            return false;
        }
    } counter;
    counter.calls = &calls;
    viewer.installEventFilter(&counter);
    viewer.connectToHost();
    QElapsedTimer wait;
    wait.start();
    while (!viewer.isConnected() && wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!viewer.isConnected())
        return {};
    QImage canvas(960, 540, QImage::Format_RGB32);
    auto runFor = [&](int ms) {
        QElapsedTimer t;
        t.start();
        QTimer wake; // the loop below sleeps until an event; this bounds the sleep
        wake.start(50);
        qint64 painted = calls;
        qint64 frames = 0;
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (calls != painted) {
                painted = calls;
                QPainter p(&canvas);
                viewer.paint(&p);
                ++frames;
            }
        }
        return frames;
    };
    runFor(kWarmupMs);
    const double cpu0 = ownCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const qint64 frames = runFor(kSeconds * 1000);
    const double seconds = wall.elapsed() / 1000.0;
    const double cpu = ownCpuSeconds() - cpu0;
    viewer.disconnectFromHost();
    return {true, frames / seconds, frames ? cpu * 1000.0 / frames : 0};
}

// The anchor's completed updates in kSeconds and its CPU time per update.
Measure measureAnchor()
{
    QProcess anchor;
    anchor.start(QStringLiteral(NR_VNC_ANCHOR), {QString::number(g_port), QString::number(kWarmupMs),
                                                 QString::number(kSeconds * 1000), QStringLiteral("viewer")});
    if (!anchor.waitForReadyRead(20000) || !anchor.readLine().startsWith("measuring")) {
        anchor.kill();
        anchor.waitForFinished();
        return {};
    }
    const qint64 pid = anchor.processId();
    const double cpu0 = processCpuSeconds(pid);
    double cpu = 0;
    while (!anchor.canReadLine() && anchor.state() == QProcess::Running) {
        cpu = processCpuSeconds(pid) - cpu0;
        anchor.waitForReadyRead(100);
    }
    anchor.waitForFinished(10000);
    const QByteArray line = anchor.readAll().trimmed();
    const qint64 updates = line.mid(line.lastIndexOf(' ') + 1).toLongLong();
    return {true, updates / double(kSeconds), updates ? cpu * 1000.0 / updates : 0};
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Anchor and viewer take turns, three pairs, so that a change in the load of
// the machine falls on both; the medians are reported.
void viewerAgainstAnchor(benchmark::State &state)
{
    for (auto _ : state) {
        QList<double> ratios, viewerFps, anchorFps, viewerCpu, anchorCpu;
        for (int pair = 0; pair < 3; ++pair) {
            const Measure a = measureAnchor();
            const Measure v = measureViewer();
            if (!a.ok || !v.ok) {
                state.SkipWithError("could not connect");
                return;
            }
            ratios << (a.fps > 0 ? v.fps / a.fps : 0);
            viewerFps << v.fps;
            anchorFps << a.fps;
            viewerCpu << v.cpuMsPerFrame;
            anchorCpu << a.cpuMsPerFrame;
        }
        state.counters["viewer_fps"] = median(viewerFps);
        state.counters["anchor_fps"] = median(anchorFps);
        state.counters["fps_ratio"] = median(ratios);
        state.counters["viewer_cpu_ms_per_frame"] = median(viewerCpu);
        state.counters["anchor_cpu_ms_per_frame"] = median(anchorCpu);
        g_ratio = median(ratios);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--animate") == 0)
        return animate(argc, argv);
    if (!startBenchXvfb(320, g_server, g_display)) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    QGuiApplication app(argc, argv);
    QProcess animator;
    animator.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--animate")});
    QProcess x11vnc;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        g_port = probe.serverPort();
    }
    x11vnc.setStandardOutputFile(QProcess::nullDevice());
    x11vnc.setStandardErrorFile(QProcess::nullDevice());
    x11vnc.start(QStringLiteral("x11vnc"), {QStringLiteral("-display"), QString::fromLatin1(g_display),
                                            QStringLiteral("-rfbport"), QString::number(g_port),
                                            QStringLiteral("-localhost"), QStringLiteral("-nopw"),
                                            QStringLiteral("-forever"), QStringLiteral("-shared"),
                                            QStringLiteral("-quiet")});
    bool up = false;
    for (int i = 0; i < 100 && !up && x11vnc.waitForStarted(); ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), g_port);
        up = probe.waitForConnected(100);
        if (!up)
            QThread::msleep(100);
    }
    int rc = 1;
    if (up) {
        benchmark::RegisterBenchmark("vnc/NRVncViewer_vs_libvncclient", viewerAgainstAnchor)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::printf("NRVncViewer frames/s = %.2fx the anchor (median of three interleaved pairs)\n", g_ratio);
        rc = 0;
    } else {
        std::fprintf(stderr, "x11vnc did not listen\n");
    }
    for (QProcess *p : {&x11vnc, &animator, g_server}) {
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished();
        }
    }
    delete g_server;
    return rc;
}
