// The capture pipeline end to end on a 1920x1080 X server of its own:
// pictures per second, CPU per picture and bytes per second for two scenes,
//   typing  a small block moves on every frame (a cursor typing a line)
//   video   the whole screen changes on every frame
// on three paths of the capture manager (data-channel JPEG regions, relay
// JPEG, relay H.264) at 60 fps, and, as the anchor, x11vnc serving the same
// screen to a VNC client (libvncclient, Tight with JPEG) that counts updates.
//
// CPU per picture is the producer's CPU (our capture thread, or the x11vnc
// process) plus the X server's, divided by the pictures delivered. Bytes per
// second are what our pipeline emitted, or what x11vnc wrote to its socket.
#include "../common/NRBenchProcess.h"
#include "../common/NRBenchXvfb.h"
#include "Capture/NRCaptureManager.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Platform/NRCodecType.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using Norvik::Agent::NRCaptureManager;
using Norvik::Capture::NRCodecType;

namespace {

// Length of each measured window; the pipeline runs a one-second warm-up before it.
constexpr int kSeconds = 4;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Filled by startServer and read by the animator thread, the x11vnc launch and the CPU readings.
QProcess *g_server = nullptr;
QByteArray g_display;

// Reads the wchar field of /proc/<pid>/io, the bytes the process passed to write calls, sockets
// included. It returns 0 when the file cannot be read or has no such line.
qint64 processWrittenBytes(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/io").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

// Used with a thread's CPU clock id to read that thread's CPU time in seconds.
double clockSeconds(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool startServer()
{
    return startBenchXvfb(280, g_server, g_display);
}

enum class Scene { Typing, Video };

// Draws the scene at 60 frames a second in a window over the whole screen.
class Animator
{
public:
    // Drawing starts at once. The destructor sets m_stop and joins, so the window is gone before
    // the Animator leaves scope.
    explicit Animator(Scene scene)
    {
        m_thread = std::thread([this, scene] { run(scene); });
    }
    ~Animator()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    // Consecutive frames differ everywhere: the gradient, the twelve ellipses and the text all
    // move with the index. Hues step 23 degrees per index, e.g. index 3 runs from 69 to 249.
    static QImage videoFrame(int i)
    {
        QImage img(kWidth, kHeight, QImage::Format_RGB32);
        QPainter p(&img);
        QLinearGradient g(0, 0, kWidth, kHeight);
        g.setColorAt(0, QColor::fromHsv((i * 23) % 360, 180, 200));
        g.setColorAt(1, QColor::fromHsv((i * 23 + 180) % 360, 200, 90));
        p.fillRect(img.rect(), g);
        for (int k = 0; k < 12; ++k) {
            p.setBrush(QColor::fromHsv((k * 30 + i * 11) % 360, 220, 230));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPoint((k * 157 + i * 29) % kWidth, (k * 97 + i * 17) % kHeight), 90 + k * 5, 60 + k * 4);
        }
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("Sans"), 28));
        p.drawText(QRect(100, 100, 1700, 900), Qt::TextWordWrap,
                   QStringLiteral("frame %1 — moving picture content for the capture benchmark").arg(i));
        return img;
    }

    void run(Scene scene)
    {
        // If the display cannot be opened, the thread returns and no scene is drawn.
        Display *dpy = XOpenDisplay(g_display.constData());
        if (!dpy)
            return;
        const Window root = DefaultRootWindow(dpy);
        XSetWindowAttributes attrs{};
        // override_redirect keeps a window manager from moving or decorating the full-screen
        // window.
        attrs.override_redirect = True;
        attrs.background_pixel = 0xF0F0F0;
        const Window win = XCreateWindow(dpy, root, 0, 0, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        XMapRaised(dpy, win);
        GC gc = XCreateGC(dpy, win, 0, nullptr);
        XSync(dpy, False);

        std::vector<QImage> frames;
        std::vector<XImage *> ximages;
        // Video pre-renders 16 frames and wraps each QImage's pixels in an XImage without copying,
        // so the QImages in frames must outlive the XImages.
        if (scene == Scene::Video) {
            for (int i = 0; i < 16; ++i) {
                frames.push_back(videoFrame(i));
                ximages.push_back(XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0,
                                               reinterpret_cast<char *>(frames.back().bits()), kWidth, kHeight, 32,
                                               int(frames.back().bytesPerLine())));
            }
        }

        QElapsedTimer clock;
        clock.start();
        qint64 frame = 0;
        while (!m_stop) {
            if (scene == Scene::Typing) {
                // One 12x22 glyph cell per frame along 80-column lines.
                const int col = int(frame % 120);
                // Frame 250 lands in column 10 of row 2, at x=320 and y=202; after 3600 frames the
                // 120x30 grid starts over.
                const int row = int((frame / 120) % 30);
                // The 0x3F3F3F mask keeps each channel at 63 or below, so every cell is dark on
                // the light background.
                XSetForeground(dpy, gc, (frame * 2654435761u) & 0x3F3F3F);
                XFillRectangle(dpy, win, gc, 200 + col * 12, 150 + row * 26, 10, 22);
            } else {
                XPutImage(dpy, win, gc, ximages[size_t(frame % qint64(ximages.size()))], 0, 0, 0, 0, kWidth, kHeight);
            }
            XSync(dpy, False);
            ++frame;
            // Pacing follows absolute due times, so a late frame is made up on later ones. Frame
            // 61, for instance, is due at 1016 ms.
            const qint64 due = frame * 1000 / 60;
            const qint64 now = clock.elapsed();
            if (due > now)
                std::this_thread::sleep_for(std::chrono::milliseconds(due - now));
        }
        for (XImage *x : ximages) {
            // Detaching the borrowed pixels stops XDestroyImage from freeing memory that the
            // QImage owns.
            x->data = nullptr; // owned by the QImage
            XDestroyImage(x);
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
    double picturesPerSecond = 0;
    double cpuMsPerPicture = 0;
    double bytesPerSecond = 0;
};
std::map<std::string, Figures> g_results;

void report(benchmark::State &state, const std::string &name, qint64 pictures, double wall, double cpu, qint64 bytes)
{
    // CPU is divided by at least one picture so a run with none still reports. E.g. 240 pictures
    // in 4 s with 0.6 s of CPU give 60 pictures/s and 2.5 ms per picture.
    const double n = pictures > 0 ? double(pictures) : 1.0;
    Figures f{double(pictures) / wall, cpu * 1000.0 / n, double(bytes) / wall};
    state.counters["pictures_per_s"] = f.picturesPerSecond;
    state.counters["cpu_ms_per_picture"] = f.cpuMsPerPicture;
    state.counters["bytes_per_s"] = f.bytesPerSecond;
    // Kept by name for printRatios, which runs after all benchmarks.
    g_results[name] = f;
}

enum class Path { DataChannelJpeg, RelayJpeg, RelayH264 };

// The capture manager hands pictures on through this thread's event loop and
// takes the next one only once they have gone, so the wait must run the loop.
void runLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts on the capture thread itself. A data-channel picture is one loop
// turn's output: its regions come back to back, turns are a frame apart.
struct Counter
{
    std::mutex mutex;
    qint64 pictures = 0;
    qint64 bytes = 0;
    qint64 lastNs = 0;
    clockid_t threadClock{};
    bool haveClock = false;

    // Only data-channel regions pass mayJoinPrevious. A region within 4 ms of the last output
    // joins that picture, while frames and keyframes always start a new one. Regions at 0, 1 and 3
    // ms make one picture; one at 17 ms starts the next.
    void add(qsizetype size, bool mayJoinPrevious)
    {
        const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        std::lock_guard<std::mutex> lock(mutex);
        if (!haveClock) {
            // The CPU clock is taken from the first thread that delivers output, which with direct
            // connections is the emitting thread.
            haveClock = pthread_getcpuclockid(pthread_self(), &threadClock) == 0;
        }
        if (!mayJoinPrevious || now - lastNs > 4'000'000)
            ++pictures;
        lastNs = now;
        bytes += size;
    }
    double threadCpu()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return haveClock ? clockSeconds(threadClock) : 0.0;
    }
};

void pipelineScene(benchmark::State &state, const std::string &name, Scene scene, Path path)
{
    Animator animator(scene);
    // Gives the animator 300 ms to map its window and start drawing before the manager starts.
    QThread::msleep(300);
    for (auto _ : state) {
        // Each run builds a fresh manager; Iterations(1) makes the loop body run once.
        NRCaptureManager m;
        m.setFps(60);
        m.setCodec(path == Path::RelayH264 ? NRCodecType::H264 : NRCodecType::JPEG);
        m.picturesOnDataChannel = path == Path::DataChannelJpeg;
        m.viewerDrawsRegions = true;
        Counter c;
        QObject ctx;
        // Direct connections run the counting lambdas on the emitting thread, without going
        // through ctx's event loop.
        const auto direct = Qt::DirectConnection;
        QObject::connect(&m, &NRCaptureManager::frameReady, &ctx, [&c](const QByteArray &f) { c.add(f.size(), false); },
                         direct);
        QObject::connect(&m, &NRCaptureManager::jpegKeyframeReady, &ctx,
                         [&c](const QByteArray &j) { c.add(j.size(), false); }, direct);
        QObject::connect(&m, &NRCaptureManager::jpegDirtyRegionReady, &ctx,
                         [&c](int, int, int, int, const QByteArray &j) { c.add(j.size(), true); }, direct);
        m.start();
        // Let the encoder settle and the first whole picture go out.
        runLoopFor(1000);
        double cpu0;
        qint64 pictures0, bytes0;
        {
            // Baselines are read after the warm-up, so only the measured window counts. The total
            // is the counter thread's CPU plus the X server's process CPU.
            cpu0 = c.threadCpu();
            std::lock_guard<std::mutex> lock(c.mutex);
            pictures0 = c.pictures;
            bytes0 = c.bytes;
        }
        const double server0 = processCpuSeconds(g_server->processId());
        QElapsedTimer wall;
        wall.start();
        runLoopFor(kSeconds * 1000);
        const double seconds = double(wall.elapsed()) / 1000.0;
        const double cpu = c.threadCpu() - cpu0 + processCpuSeconds(g_server->processId()) - server0;
        qint64 pictures, bytes;
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            pictures = c.pictures - pictures0;
            bytes = c.bytes - bytes0;
        }
        m.stop();
        // Checked after the run: if the manager fell back to another codec, the figures would not
        // be H.264 figures, so the benchmark is skipped.
        if (path == Path::RelayH264 && m.preferredCodec() != NRCodecType::H264) {
            state.SkipWithError("no H.264 encoder");
            return;
        }
        report(state, name, pictures, seconds, cpu, bytes);
    }
}

// The anchor: x11vnc on the same screen, and a VNC viewer process that asks
// for updates continuously and counts them.
void vncScene(benchmark::State &state, const std::string &name, Scene scene)
{
    Animator animator(scene);
    // A port from 5990 to 6039 chosen by process id; pid 12345 gives 6035, so parallel runs seldom
    // collide.
    const int port = 5990 + (getpid() % 50);
    QProcess vnc;
    vnc.start(QStringLiteral("x11vnc"), {QStringLiteral("-display"), QString::fromLatin1(g_display),
                                         QStringLiteral("-rfbport"), QString::number(port), QStringLiteral("-localhost"),
                                         QStringLiteral("-nopw"), QStringLiteral("-forever"), QStringLiteral("-shared"),
                                         QStringLiteral("-quiet")});
    if (!vnc.waitForStarted()) {
        state.SkipWithError("x11vnc not available");
        return;
    }
    bool up = false;
    // Up to 100 tries, each a 100 ms connect plus a 100 ms pause on failure, about 20 s at most.
    for (int i = 0; i < 100 && !up; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        up = probe.waitForConnected(100);
        if (!up)
            QThread::msleep(100);
    }
    // Kills x11vnc if it has not stopped within 3 s of terminate; used on both the failure path
    // and the normal exit.
    auto endVnc = [&vnc]() {
        vnc.terminate();
        if (!vnc.waitForFinished(3000)) {
            vnc.kill();
            vnc.waitForFinished();
        }
    };
    if (!up) {
        endVnc();
        state.SkipWithError("x11vnc did not listen");
        return;
    }

    for (auto _ : state) {
        QProcess viewer;
        // The counter takes the port, then 1000, then the measuring time in ms. It prints a line
        // starting with "measuring" once connected, and "updates N" at the end.
        viewer.start(QStringLiteral(NR_VNC_COUNTER),
                     {QString::number(port), QStringLiteral("1000"), QString::number(kSeconds * 1000)});
        if (!viewer.waitForReadyRead(10000) || !viewer.readLine().startsWith("measuring")) {
            viewer.kill();
            viewer.waitForFinished();
            state.SkipWithError("VNC viewer could not connect");
            break;
        }
        // Baselines follow the "measuring" line, so the connection setup is left out of the
        // figures.
        const qint64 pid = vnc.processId();
        const qint64 bytes0 = processWrittenBytes(pid);
        const double cpu0 = processCpuSeconds(pid) + processCpuSeconds(g_server->processId());
        QElapsedTimer wall;
        wall.start();
        viewer.waitForFinished(kSeconds * 1000 + 10000);
        const double seconds = double(wall.elapsed()) / 1000.0;
        const double cpu = processCpuSeconds(pid) + processCpuSeconds(g_server->processId()) - cpu0;
        const qint64 bytes = processWrittenBytes(pid) - bytes0;
        const QByteArray out = viewer.readAll().trimmed();
        // A missing or malformed final line counts as zero updates.
        const qint64 updates = out.startsWith("updates ") ? out.mid(8).toLongLong() : 0;
        report(state, name, updates, seconds, cpu, bytes);
    }
    endVnc();
}

void registerAll()
{
    // Registers six pipeline runs (two scenes by three paths) and two x11vnc anchors, each named
    // scene/path and run once.
    const std::pair<const char *, Scene> scenes[] = {{"typing", Scene::Typing}, {"video", Scene::Video}};
    const std::pair<const char *, Path> paths[] = {{"dc_jpeg", Path::DataChannelJpeg},
                                                   {"relay_jpeg", Path::RelayJpeg},
                                                   {"relay_h264", Path::RelayH264}};
    for (const auto &[sceneName, scene] : scenes) {
        for (const auto &[pathName, path] : paths) {
            const std::string name = std::string(sceneName) + "/" + pathName;
            // The name is captured by value because the lambda runs after this loop's string is
            // gone.
            benchmark::RegisterBenchmark(name.c_str(), [name, scene = scene, path = path](benchmark::State &s) {
                pipelineScene(s, name, scene, path);
            })->Iterations(1)->Unit(benchmark::kMillisecond);
        }
        const std::string name = std::string(sceneName) + "/x11vnc";
        benchmark::RegisterBenchmark(name.c_str(), [name, scene = scene](benchmark::State &s) {
            vncScene(s, name, scene);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
    }
}

void printRatios()
{
    std::printf("\nAgainst x11vnc on the same scene (pictures/s ratio, bytes/s ratio):\n");
    for (const char *scene : {"typing", "video"}) {
        const auto anchor = g_results.find(std::string(scene) + "/x11vnc");
        // A ratio above 1 means ours delivered more pictures, or spent more bytes or CPU per
        // picture, than x11vnc. A missing or zero anchor skips the scene, and zero denominators
        // print 0.
        if (anchor == g_results.end() || anchor->second.picturesPerSecond <= 0)
            continue;
        for (const char *path : {"dc_jpeg", "relay_jpeg", "relay_h264"}) {
            const auto ours = g_results.find(std::string(scene) + "/" + path);
            if (ours == g_results.end())
                continue;
            std::printf("  %-18s pictures/s x%.2f  bytes/s x%.2f  cpu/picture x%.2f\n",
                        (std::string(scene) + "/" + path).c_str(),
                        ours->second.picturesPerSecond / anchor->second.picturesPerSecond,
                        anchor->second.bytesPerSecond > 0 ? ours->second.bytesPerSecond / anchor->second.bytesPerSecond
                                                          : 0.0,
                        anchor->second.cpuMsPerPicture > 0
                            ? ours->second.cpuMsPerPicture / anchor->second.cpuMsPerPicture
                            : 0.0);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Text is drawn into pictures only; no window of ours needs a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Keeps informational records out of the benchmark's tables.
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Warn);
    benchmark::Initialize(&argc, argv);
    // The Xvfb server must exist before registration and runs, since the animator and x11vnc both
    // attach to g_display.
    if (!startServer()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed after Shutdown from the figures collected in g_results.
    printRatios();
    g_server->terminate();
    g_server->waitForFinished(3000);
    delete g_server;
    return 0;
}
