// Screen capture of a 1920x1080 X server whose picture changes in one region
// every frame: the MIT-SHM backend with damage tracking, the XGetImage
// fallback, and FFmpeg's own X11 grabber on the same screen in the same run.
//
// The benchmark starts its own Xvfb so that the server's CPU time can be
// charged to the capture that caused it. Two scenes:
//   paced     the region changes 60 times a second; every grabber asks for 60 fps
//   flat-out  the region changes continuously; every grabber takes what it can
// Counters: fps, client CPU per frame, X server CPU per frame, their sum.
#include "../common/NRBenchXvfb.h"
#include "Norvik/Platform/NRXImageCapture.h"
#include "Norvik/Platform/NRXShmCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <type_traits>

#include <sys/resource.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace {

constexpr int kSeconds = 3;

QProcess *g_server = nullptr;
QByteArray g_display;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double childrenCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double serverCpuSeconds()
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(g_server->processId()));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

bool startServer()
{
    return startBenchXvfb(180, g_server, g_display);
}

// Redraws a 400x300 region in a new colour, 60 times a second or as fast as
// the server takes it.
class Animator
{
public:
    explicit Animator(bool paced)
    {
        m_thread = std::thread([this, paced] { run(paced); });
    }
    ~Animator()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run(bool paced)
    {
        Display *dpy = XOpenDisplay(g_display.constData());
        if (!dpy)
            return;
        const Window root = DefaultRootWindow(dpy);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        const Window win = XCreateWindow(dpy, root, 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect, &attrs);
        XMapRaised(dpy, win);
        GC gc = XCreateGC(dpy, win, 0, nullptr);
        unsigned long colour = 0x203040;
        QElapsedTimer clock;
        clock.start();
        qint64 frame = 0;
        while (!m_stop) {
            colour = (colour * 1103515245u + 12345u) & 0xFFFFFF;
            XSetForeground(dpy, gc, colour);
            XFillRectangle(dpy, win, gc, 760, 390, 400, 300);
            XSync(dpy, False);
            ++frame;
            if (paced) {
                const qint64 due = frame * 1000 / 60;
                const qint64 now = clock.elapsed();
                if (due > now)
                    std::this_thread::sleep_for(std::chrono::milliseconds(due - now));
            }
        }
        XFreeGC(dpy, gc);
        XDestroyWindow(dpy, win);
        XCloseDisplay(dpy);
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Figures
{
    double fps = 0;
    double cpuMsPerFrame = 0;
};
std::map<std::string, Figures> g_results;

void report(benchmark::State &state, const std::string &name, int frames, double wall, double client, double server)
{
    const double f = frames > 0 ? frames : 1;
    state.counters["fps"] = frames / wall;
    state.counters["client_ms_per_frame"] = client * 1000.0 / f;
    state.counters["server_ms_per_frame"] = server * 1000.0 / f;
    state.counters["cpu_ms_per_frame"] = (client + server) * 1000.0 / f;
    g_results[name] = {frames / wall, (client + server) * 1000.0 / f};
}

// hold: the caller keeps each picture until the next one arrives, as an
// encoder working on it would, so every capture pays for a fresh copy.
template <typename Backend>
void captureScene(benchmark::State &state, const std::string &name, bool paced, bool hold)
{
    Animator animator(paced);
    Backend capture;
    if (!capture.initialize()) {
        state.SkipWithError("capture backend did not initialise");
        return;
    }
    QThread::msleep(200);
    for (auto _ : state) {
        QImage held;
        int frames = 0;
        const double server0 = serverCpuSeconds();
        const double cpu0 = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < kSeconds * 1000) {
            QList<QRect> rects;
            QImage img = capture.captureFrameWithDirtyRects(0, rects);
            if (!img.isNull()) {
                ++frames;
                if (hold)
                    held = img;
            }
            // Paced, a grabber that does not wait for change asks 60 times a second.
            if constexpr (std::is_same_v<Backend, Norvik::Capture::NRXImageCapture>) {
                if (paced)
                    QThread::usleep(1000000 / 60);
            }
        }
        report(state, name, frames, double(wall.elapsed()) / 1000.0, threadCpuSeconds() - cpu0,
               serverCpuSeconds() - server0);
    }
}

void ffmpegScene(benchmark::State &state, const std::string &name, bool paced)
{
    Animator animator(paced);
    QThread::msleep(200);
    for (auto _ : state) {
        const double server0 = serverCpuSeconds();
        const double cpu0 = childrenCpuSeconds();
        QProcess ffmpeg;
        QElapsedTimer wall;
        wall.start();
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-draw_mouse"), QStringLiteral("0"),
                      QStringLiteral("-framerate"), paced ? QStringLiteral("60") : QStringLiteral("10000"),
                      QStringLiteral("-video_size"), QStringLiteral("1920x1080"), QStringLiteral("-i"),
                      QString::fromLatin1(g_display), QStringLiteral("-t"), QString::number(kSeconds),
                      QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("null"),
                      QStringLiteral("-progress"), QStringLiteral("pipe:1"), QStringLiteral("-")});
        if (!ffmpeg.waitForStarted()) {
            state.SkipWithError("ffmpeg not found (install the ffmpeg package)");
            return;
        }
        ffmpeg.waitForFinished(60000);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        int frames = 0;
        for (const QByteArray &line : ffmpeg.readAllStandardOutput().split('\n')) {
            if (line.startsWith("frame="))
                frames = line.mid(6).trimmed().toInt();
        }
        // The grabber's own time excludes its start-up; frames over the
        // asked duration give the rate it kept.
        report(state, name, frames, qMin(elapsed, double(kSeconds)), childrenCpuSeconds() - cpu0,
               serverCpuSeconds() - server0);
    }
}

void registerAll()
{
    for (bool paced : {true, false}) {
        const std::string scene = paced ? "paced60" : "flatout";
        auto add = [&](const std::string &name, auto fn) {
            benchmark::RegisterBenchmark((scene + "/" + name).c_str(), fn)
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        };
        add("XShmCapture", [=](benchmark::State &s) {
            captureScene<Norvik::Capture::NRXShmCapture>(s, scene + "/XShmCapture", paced, false);
        });
        add("XShmCapture_holding", [=](benchmark::State &s) {
            captureScene<Norvik::Capture::NRXShmCapture>(s, scene + "/XShmCapture_holding", paced, true);
        });
        add("XImageCapture", [=](benchmark::State &s) {
            captureScene<Norvik::Capture::NRXImageCapture>(s, scene + "/XImageCapture", paced, true);
        });
        add("ffmpeg_x11grab", [=](benchmark::State &s) { ffmpegScene(s, scene + "/ffmpeg_x11grab", paced); });
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!startServer()) {
        std::fprintf(stderr, "bench_capture: could not start Xvfb\n");
        return 1;
    }
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nSummary (fps; CPU ms per frame, client + X server):\n");
    for (const char *scene : {"paced60", "flatout"}) {
        const auto ours = g_results.find(std::string(scene) + "/XShmCapture_holding");
        const auto ff = g_results.find(std::string(scene) + "/ffmpeg_x11grab");
        if (ours == g_results.end() || ff == g_results.end())
            continue;
        std::printf("  %-8s XShm %.1f fps %.3f ms | ffmpeg %.1f fps %.3f ms | fps ratio %.2f, CPU per frame ratio %.2f\n",
                    scene, ours->second.fps, ours->second.cpuMsPerFrame, ff->second.fps, ff->second.cpuMsPerFrame,
                    ours->second.fps / ff->second.fps, ff->second.cpuMsPerFrame / ours->second.cpuMsPerFrame);
    }
    g_server->terminate();
    g_server->waitForFinished(5000);
    delete g_server;
    return 0;
}
