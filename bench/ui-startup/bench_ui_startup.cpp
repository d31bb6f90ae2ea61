// Start-up of the program against a minimal Qt Quick program (one Text in a
// 1024x720 Window, bench_ui_startup_minimal, built in the same tree), both
// started as a person starts them: exec of the real binary, watched from
// outside through the X server.
//
// For each start: the time from the exec until the 1024x720 window is mapped,
// until its first frame reaches the screen (the first Damage report on it),
// and until it is settled: a _NET_WM_PING sent at that first frame is
// answered, which the program does on its GUI thread only once the work that
// followed the first frame lets it take input. Then, 3 s later, its resident
// memory. Every start has a fresh HOME and XDG folders (no QML disk cache, no
// settings: a first start); the two programs take turns, so a slow spell of the
// machine falls on both alike. The program talks to a reference server of its
// own on loopback. Medians and their ratios are reported (goals: settled
// <= 2x the minimal window, idle memory <= 1.6x).
//
// Run inside a test environment (a display without a window manager, a
// session bus with a keyring), pinned to two cores:
//   taskset -c 0,1 tests/testenv.sh <build>/bench/ui-startup/bench_ui_startup [starts]
// starts: per program, default 10. NR_BENCH_WARM=1 keeps one HOME per program
// across its starts (after one unmeasured start), every cache warm.

#include "NRTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 720;
constexpr int kSettleForMemoryMs = 3000;

int ignoreXErrors(Display *, XErrorEvent *)
{
    // Windows of a program that ends vanish while they are being looked at.
    return 0;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

struct Result
{
    double mappedMs = -1;
    double frameMs = -1;
    double settledMs = -1;
    double rssMb = -1;
};

class XWatch
{
public:
    bool open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        XSetErrorHandler(ignoreXErrors);
        int errorBase = 0;
        if (!XDamageQueryExtension(m_display, &m_damageEvent, &errorBase))
            return false;
        m_root = DefaultRootWindow(m_display);
        // Structure: where a client answers a ping (Qt sends it to the root so).
        XSelectInput(m_display, m_root, SubstructureNotifyMask | StructureNotifyMask);
        m_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
        m_ping = XInternAtom(m_display, "_NET_WM_PING", False);
        XSync(m_display, False);
        return true;
    }

    // One start, from the exec until the window is settled and its memory read.
    Result run(QProcess &process)
    {
        Result result;
        drain();
        long serial = ++m_serial;
        Window target = 0;
        QElapsedTimer clock;
        clock.start();
        process.start();
        if (!process.waitForStarted(10000))
            return result;
        while (result.settledMs < 0 && clock.elapsed() < 120000) {
            if (process.state() != QProcess::Running) {
                std::fprintf(stderr, "the program ended before it settled (exit %d)\n", process.exitCode());
                return result;
            }
            if (!XPending(m_display)) {
                pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
                ::poll(&fd, 1, 5);
                QCoreApplication::processEvents();
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (m_debug)
                std::fprintf(stderr, "%8.1f ms  event %d window 0x%lx map 0x%lx create 0x%lx %dx%d damage 0x%lx\n", now,
                             event.type, event.xany.window, event.xmap.window, event.xcreatewindow.window,
                             event.xcreatewindow.width, event.xcreatewindow.height,
                             reinterpret_cast<XDamageNotifyEvent *>(&event)->drawable);
            if (event.type == CreateNotify && event.xcreatewindow.parent == m_root) {
                // Watched from its creation: the first frame may follow the map at once.
                XDamageCreate(m_display, event.xcreatewindow.window, XDamageReportNonEmpty);
            } else if (event.type == MapNotify && !target) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(m_display, event.xmap.window, &attributes) && attributes.width == kWidth
                    && attributes.height == kHeight) {
                    target = event.xmap.window;
                    result.mappedMs = now;
                } else if (m_debug) {
                    std::fprintf(stderr, "mapped %dx%d\n", attributes.width, attributes.height);
                }
            } else if (event.type == m_damageEvent + XDamageNotify) {
                const auto *damage = reinterpret_cast<XDamageNotifyEvent *>(&event);
                XDamageSubtract(m_display, damage->damage, None, None);
                if (m_debug)
                    std::fprintf(stderr, "damage 0x%lx %dx%d+%d+%d level %d more %d\n", damage->drawable, damage->area.width,
                                 damage->area.height, damage->area.x, damage->area.y, damage->level, damage->more);
                if (target && damage->drawable == target && result.frameMs < 0) {
                    result.frameMs = now;
                    XEvent ping{};
                    ping.xclient.type = ClientMessage;
                    ping.xclient.window = target;
                    ping.xclient.message_type = m_protocols;
                    ping.xclient.format = 32;
                    ping.xclient.data.l[0] = long(m_ping);
                    ping.xclient.data.l[1] = serial;
                    ping.xclient.data.l[2] = long(target);
                    XSendEvent(m_display, target, False, NoEventMask, &ping);
                    if (m_debug)
                        std::fprintf(stderr, "ping sent\n");
                    XFlush(m_display);
                }
            } else if (event.type == ClientMessage && event.xclient.message_type == m_protocols
                       && Atom(event.xclient.data.l[0]) == m_ping && event.xclient.data.l[1] == serial
                       && Window(event.xclient.data.l[2]) == target) {
                result.settledMs = now;
            }
        }
        if (result.settledMs >= 0) {
            QElapsedTimer idle;
            idle.start();
            while (idle.elapsed() < kSettleForMemoryMs) {
                drain();
                QCoreApplication::processEvents();
                QThread::msleep(20);
            }
            result.rssMb = residentMb(process.processId());
        }
        return result;
    }

    void drain()
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == m_damageEvent + XDamageNotify)
                XDamageSubtract(m_display, reinterpret_cast<XDamageNotifyEvent *>(&event)->damage, None, None);
        }
    }

private:
    Display *m_display = nullptr;
    Window m_root = 0;
    int m_damageEvent = 0;
    Atom m_protocols = 0;
    Atom m_ping = 0;
    long m_serial = 0;
    const bool m_debug = qEnvironmentVariableIntValue("NR_BENCH_DEBUG") == 1;
};

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // The program's quit sequence ends what it started; the minimal one just ends.
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A first start's surroundings: fresh home, configuration, runtime and machine folders.
QProcessEnvironment freshEnvironment(const QString &root, const QString &serverUrl)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = root + QStringLiteral("/home");
    for (const QString &dir : {home, home + QStringLiteral("/.config"), home + QStringLiteral("/.cache"),
                               home + QStringLiteral("/.local/share"), home + QStringLiteral("/.local/state"),
                               root + QStringLiteral("/run"), root + QStringLiteral("/machine"),
                               root + QStringLiteral("/xdg-system")})
        QDir().mkpath(dir);
    QFile::setPermissions(root + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), root + QStringLiteral("/xdg-system"));
    env.insert(QStringLiteral("NR_MACHINE_DATA_DIR"), root + QStringLiteral("/machine"));
    env.insert(QStringLiteral("NR_MACHINE_CONFIG_DIR"), root + QStringLiteral("/xdg-system"));
    env.insert(QStringLiteral("NORVIK_SERVER_URL"), serverUrl);
    // Whatever the caller's shell holds: the programs choose as they would by themselves.
    for (const char *name : {"QT_QUICK_BACKEND", "QSG_RENDER_LOOP", "QML_DISABLE_DISK_CACHE", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

void printRow(const char *name, const std::vector<Result> &results)
{
    std::vector<double> mapped, frame, settled, rss;
    for (const Result &r : results) {
        mapped.push_back(r.mappedMs);
        frame.push_back(r.frameMs);
        settled.push_back(r.settledMs);
        rss.push_back(r.rssMb);
    }
    std::printf("  %-16s %9.0f ms %9.0f ms %9.0f ms %9.1f MB   (%zu starts)\n", name, median(mapped), median(frame),
                median(settled), median(rss), results.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const bool warm = qEnvironmentVariableIntValue("NR_BENCH_WARM") == 1;
    const QString here = QCoreApplication::applicationDirPath();
    const QString program = QStringLiteral(NR_BINARY_DIR "/apps/tessel/Norvik_Tessel");
    const QString minimal = here + QStringLiteral("/bench_ui_startup_minimal");
    for (const QString &file : {program, minimal}) {
        if (!QFile::exists(file)) {
            std::fprintf(stderr, "missing %s: build it first\n", qPrintable(file));
            return 1;
        }
    }

    XWatch watch;
    if (!watch.open()) {
        std::fprintf(stderr, "no X display with the Damage extension (run inside tests/testenv.sh)\n");
        return 1;
    }
    NRTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start: %s\n", qPrintable(server.output()));
        return 1;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;

    int startIndex = 0;
    const auto startOnce = [&](bool ofProgram, bool measured) {
        const QString root = warm ? scratch.filePath(ofProgram ? QStringLiteral("program") : QStringLiteral("minimal"))
                                  : scratch.filePath(QStringLiteral("start%1").arg(++startIndex));
        QProcess process;
        process.setProgram(ofProgram ? program : minimal);
        process.setProcessEnvironment(freshEnvironment(root, server.baseUrl()));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(root + QStringLiteral(".log"), QIODevice::Append);
        const Result r = watch.run(process);
        stop(process);
        if (!warm)
            QDir(root).removeRecursively();
        if (measured && r.settledMs >= 0 && r.rssMb >= 0) {
            std::printf("%-16s mapped %7.0f ms  first frame %7.0f ms  settled %7.0f ms  idle %6.1f MB\n",
                        ofProgram ? "Norvik_Tessel" : "minimal window", r.mappedMs, r.frameMs, r.settledMs, r.rssMb);
            std::fflush(stdout);
        } else if (measured) {
            std::fprintf(stderr, "%s: incomplete start (see %s.log)\n", ofProgram ? "program" : "minimal",
                         qPrintable(root));
        }
        return r;
    };

    QElapsedTimer total;
    total.start();
    // Unmeasured: the binaries and libraries into the page cache (and, with
    // NR_BENCH_WARM, every cache of the programs' own).
    startOnce(true, false);
    startOnce(false, false);
    std::vector<Result> ours, anchor;
    for (int i = 0; i < starts; ++i) {
        for (const bool ofProgram : {i % 2 == 0, i % 2 != 0}) {
            const Result r = startOnce(ofProgram, true);
            if (r.settledMs >= 0 && r.rssMb >= 0)
                (ofProgram ? ours : anchor).push_back(r);
        }
    }
    if (ours.empty() || anchor.empty()) {
        std::fprintf(stderr, "no complete start\n");
        return 1;
    }
    std::printf("\nStart-up, %s start (fresh HOME %s), medians of alternated starts, exec to:\n",
                warm ? "warm" : "cold", warm ? "once per program, caches kept" : "each start");
    std::printf("  %-16s %12s %12s %12s %12s\n", "", "mapped", "first frame", "settled", "idle RSS");
    printRow("Norvik_Tessel", ours);
    printRow("minimal window", anchor);
    const auto settled = [](const std::vector<Result> &rs) {
        std::vector<double> v;
        for (const Result &r : rs)
            v.push_back(r.settledMs);
        return median(v);
    };
    const auto rss = [](const std::vector<Result> &rs) {
        std::vector<double> v;
        for (const Result &r : rs)
            v.push_back(r.rssMb);
        return median(v);
    };
    std::printf("  ratio settled %.2f (goal <= 2.00); idle memory %.2f (goal <= 1.60)\n", settled(ours) / settled(anchor),
                rss(ours) / rss(anchor));
    std::printf("Measured from outside through the X server: mapped = MapNotify of the 1024x720 window; first frame =\n"
                "its first Damage report; settled = answer to a _NET_WM_PING sent at that first frame (the GUI thread\n"
                "is free); idle RSS = VmRSS %d ms after settling. The program runs against a local reference server.\n"
                "Took %.0f s.\n",
                kSettleForMemoryMs, double(total.elapsed()) / 1000.0);
    return 0;
}
