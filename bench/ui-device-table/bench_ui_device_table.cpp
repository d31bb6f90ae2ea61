// Scrolling the Devices page's table against a bare ListView of six Texts per
// row over the same records, both on the program's own device list model,
// signed in to a reference server seeded with 10,000 devices (one page of
// rows shows).
//
// Ours: the program's main window (Main.qml, on this process's application
// object and console objects as main() publishes them) on the Devices page.
// The anchor: a 1024x720 window that holds nothing but the ListView. Each
// runs in a process of its own; the two take turns. In each, the pointer rests
// over the rows and the X server gets a wheel notch every 16 ms (XTest), down
// to the end of the rows and back, for NR_BENCH_SECONDS (default 5) s. Counted:
// frames that reach the screen (frameSwapped), the process's CPU time (all its
// threads: GUI, render, the software rasteriser's) and the time from
// beforeRendering to frameSwapped. Medians over the rounds and the
// ratio of CPU per frame are reported (goal <= 1.2x), with the frame rates
// (goal: ours paced like the bare list).
//
// Run inside a test environment (a display, a session bus with a keyring),
// pinned to two cores:
//   taskset -c 0,1 tests/testenv.sh <build>/bench/ui-device-table/bench_ui_device_table [rounds]
// rounds: default 5. Each run scrolls for NR_BENCH_SECONDS. The program
// chooses its scene graph as it does by itself (the software adaptation on a
// software rasteriser); the bare list takes Qt Quick's default, or the backend
// NR_BENCH_BARE_BACKEND names ("software": both on equal terms).

#include "NRTestServer.h"

#include "App/NRQmlPublication.h"
#include "App/NRSceneGraphChoice.h"
#include "App/NRTesselApp.h"
#include "App/NRThemePalette.h"
#include "Console/NRConsoleObjects.h"
#include "Console/NRNavigationController.h"
#include "Console/NRSettingsManager.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Ui/NRBundledFonts.h"
#include "Norvik/Ui/NRThemeManager.h"
#include "Security/NRSecuritySettings.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Norvik::Tessel;

namespace {

constexpr int kDevices = 10000;
constexpr int kNotchMs = 16;

int benchSeconds()
{
    const int s = qEnvironmentVariableIntValue("NR_BENCH_SECONDS");
    return s > 0 ? s : 5;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The same records for every run: a seeded mix of systems, states and ways in.
bool seedDevices(const NRTestServer &server, const QString &token)
{
    static const char *const systems[][2] = {
        {"Windows", "11 Pro 23H2"}, {"Windows", "10 Pro 22H2"}, {"Ubuntu", "22.04"}, {"macOS", "14.2"}, {"Debian", "12"}};
    static const char *const states[] = {"ONLINE", "OFFLINE", "BUSY", "ONLINE", "OFFLINE"};
    const qint64 epoch = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC).toSecsSinceEpoch();
    for (int first = 0; first < kDevices; first += 500) {
        QJsonArray devices;
        for (int i = first; i < std::min(kDevices, first + 500); ++i) {
            const auto *system = systems[i % 5];
            devices.append(QJsonObject{
                {QStringLiteral("hostname"), QStringLiteral("ws-%1").arg(i, 5, 10, QLatin1Char('0'))},
                {QStringLiteral("displayName"), i % 3 == 0 ? QStringLiteral("Workstation %1").arg(i) : QString()},
                {QStringLiteral("status"), QString::fromLatin1(states[i % 5])},
                {QStringLiteral("ipAddress"), QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256)},
                {QStringLiteral("osName"), QString::fromLatin1(system[0])},
                {QStringLiteral("osVersion"), QString::fromLatin1(system[1])},
                {QStringLiteral("lastSeenAt"),
                 QDateTime::fromSecsSinceEpoch(epoch - qint64(i) * 97, Qt::UTC).toString(Qt::ISODate)},
                {QStringLiteral("rdpEnabled"), i % 2 == 0},
                {QStringLiteral("vncEnabled"), i % 3 == 0},
                {QStringLiteral("sshEnabled"), i % 4 == 0}});
        }
        const auto reply = server.post(QStringLiteral("/test/console/devices"),
                                       QJsonObject{{QStringLiteral("devices"), devices}}, NRTestServer::bearer(token));
        if (reply.status != 200 && reply.status != 201) {
            std::fprintf(stderr, "seeding failed: %d %s\n", reply.status, qPrintable(reply.errorCode()));
            return false;
        }
    }
    return true;
}

const QByteArray kBareList = R"(import QtQuick
Window {
    width: 1024; height: 720; visible: true; color: "#18181b"
    ListView {
        objectName: "deviceListView"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: deviceListModel
        delegate: Row {
            required property var model
            height: 52
            spacing: 8
            Text { width: 200; text: model.hostname; color: "white" }
            Text { width: 95; text: model.connectionId; color: "white" }
            Text { width: 80; text: model.osName; color: "white" }
            Text { width: 95; text: model.groupName || ""; color: "white" }
            Text { width: 80; text: model.status; color: "white" }
            Text { width: 200; text: model.lastSeenAt; color: "white" }
        }
        Component.onCompleted: deviceListModel.fetch()
    }
}
)";

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// One measured run in this process: "program" or "bare".
int runChild(const QString &kind, const QString &serverUrl, const QString &email, const QString &password)
{
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Warn);
    // As the program sets itself up before its main window loads.
    if (kind == QLatin1String("program"))
        NRSceneGraphChoice::apply();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    Norvik::Ui::registerBundledFonts(Norvik::Ui::NRThemeManager::instance()->fontFamily());
    NRThemePalette::follow(Norvik::Ui::NRThemeManager::instance());
    Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), serverUrl);

    auto app = std::make_unique<NRTesselApp>();
    app->initialize();
    QSignalSpy signedIn(app.get(), &NRTesselApp::loginSuccess);
    app->login(email, password, false);
    if (!QTest::qWaitFor([&] { return !signedIn.isEmpty(); }, 30000)) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    auto console = std::make_unique<Norvik::Hub::NRConsoleObjects>(app->restClient());
    auto settings = std::make_unique<Norvik::Hub::NRSettingsManager>(app->restClient(), app.get());
    auto security = std::make_unique<NRSecuritySettings>();
    QQmlApplicationEngine engine;
    publishToQml(&engine, {app.get(), console.get(), settings.get(), security.get()});
    if (kind == QLatin1String("program")) {
        engine.load(QUrl(QStringLiteral("qrc:/Norvik/Tessel/qml/Main.qml")));
    } else {
        engine.loadData(kBareList);
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    if (kind == QLatin1String("program"))
        console->navigation()->navigateTo(2);
    QQuickItem *list = nullptr;
    const bool loaded = QTest::qWaitFor(
        [&] {
            list = findItem(window->contentItem(), QStringLiteral("deviceListView"));
            return list && list->property("count").toInt() >= 20 && window->isExposed();
        },
        60000);
    if (!loaded) {
        std::fprintf(stderr, "the device rows did not show\n");
        return 1;
    }
    // Settled: the page's own fetches answered, its first pictures drawn.
    QTest::qWait(2000);

    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const QPoint centre = list->mapToGlobal(QPointF(list->width() / 2, list->height() / 2)).toPoint();
    XTestFakeMotionEvent(display, -1, centre.x(), centre.y(), 0);
    XFlush(display);
    QTest::qWait(500);

    std::atomic<int> frames{0};
    std::atomic<qint64> renderNs{0};
    QElapsedTimer renderClock;
    renderClock.start();
    std::atomic<qint64> renderStart{0};
    QObject::connect(
        window, &QQuickWindow::beforeRendering, window, [&] { renderStart = renderClock.nsecsElapsed(); },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            ++frames;
            renderNs += renderClock.nsecsElapsed() - renderStart;
        },
        Qt::DirectConnection);

    int notches = 0;
    bool down = true;
    QTimer wheel;
    wheel.setTimerType(Qt::PreciseTimer);
    wheel.setInterval(kNotchMs);
    QObject::connect(&wheel, &QTimer::timeout, [&] {
        if (down && list->property("atYEnd").toBool())
            down = false;
        else if (!down && list->property("atYBeginning").toBool())
            down = true;
        const unsigned button = down ? 5 : 4;
        XTestFakeButtonEvent(display, button, True, 0);
        XTestFakeButtonEvent(display, button, False, 0);
        XFlush(display);
        ++notches;
    });

    const int frames0 = frames;
    const qint64 render0 = renderNs;
    const double cpu0 = cpuMs();
    QElapsedTimer wall;
    wall.start();
    wheel.start();
    QTest::qWait(benchSeconds() * 1000);
    wheel.stop();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const double cpu = cpuMs() - cpu0;
    const int frameCount = frames - frames0;
    const double render = double(renderNs - render0) / 1e6;
    XCloseDisplay(display);
    std::printf("RESULT frames=%d cpu_ms=%.1f wall_ms=%.1f render_ms=%.1f notches=%d\n", frameCount, cpu, wallMs, render,
                notches);
    std::fflush(stdout);
    app->shutdown();
    return frameCount > 0 ? 0 : 1;
}

struct Run
{
    double cpuPerFrameMs = 0;
    double fps = 0;
    double renderPerFrameMs = 0;
    double cpuPerSecondMs = 0;
};

bool runOnce(const QString &kind, const NRTestServer &server, Run &run)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each chooses its scene graph as it would by itself; NR_BENCH_BARE_BACKEND
    // names one for the bare list (e.g. "software", the program's choice on a
    // software rasteriser), for a comparison on equal terms.
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    if (kind == QLatin1String("bare") && qEnvironmentVariableIsSet("NR_BENCH_BARE_BACKEND"))
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), qEnvironmentVariable("NR_BENCH_BARE_BACKEND"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), kind, server.baseUrl(), server.adminEmail(), server.adminPassword()});
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        return false;
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QRegularExpression re(
        QStringLiteral("RESULT frames=(\\d+) cpu_ms=([\\d.]+) wall_ms=([\\d.]+) render_ms=([\\d.]+) notches=(\\d+)"));
    const auto match = re.match(out);
    if (child.exitCode() != 0 || !match.hasMatch())
        return false;
    const double frames = match.captured(1).toDouble();
    run.cpuPerFrameMs = match.captured(2).toDouble() / frames;
    run.fps = frames / (match.captured(3).toDouble() / 1000.0);
    run.renderPerFrameMs = match.captured(4).toDouble() / frames;
    run.cpuPerSecondMs = match.captured(2).toDouble() / (match.captured(3).toDouble() / 1000.0);
    std::printf("%-8s %5.0f frames  %5.1f fps  CPU %6.2f ms/frame (%4.0f ms/s)  render %6.2f ms/frame  (%s notches)\n",
                qPrintable(kind), frames, run.fps, run.cpuPerFrameMs, run.cpuPerSecondMs, run.renderPerFrameMs,
                qPrintable(match.captured(5)));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 6 && QByteArray(argv[1]) == "--child") {
        QApplication application(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                        QString::fromLocal8Bit(argv[5]));
    }
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QElapsedTimer total;
    total.start();
    NRTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start: %s\n", qPrintable(server.output()));
        return 1;
    }
    if (!seedDevices(server, server.reusedAdminToken()))
        return 1;

    std::vector<Run> ours, anchor;
    for (int round = 0; round < rounds; ++round) {
        for (const bool program : {round % 2 == 0, round % 2 != 0}) {
            Run run;
            if (!runOnce(program ? QStringLiteral("program") : QStringLiteral("bare"), server, run)) {
                std::fprintf(stderr, "round %d (%s) failed\n", round + 1, program ? "program" : "bare");
                continue;
            }
            (program ? ours : anchor).push_back(run);
        }
    }
    if (ours.empty() || anchor.empty()) {
        std::fprintf(stderr, "no complete round\n");
        return 1;
    }
    const auto med = [](const std::vector<Run> &runs, double Run::*field) {
        std::vector<double> v;
        for (const Run &r : runs)
            v.push_back(r.*field);
        return median(v);
    };
    std::printf("\nDevice table scrolled by the wheel (a notch every %d ms for %d s, down to the end and back), "
                "%d devices on the server, one page of rows; medians of %zu/%zu runs:\n",
                kNotchMs, benchSeconds(), kDevices, ours.size(), anchor.size());
    std::printf("  %-24s CPU %6.2f ms/frame (%4.0f ms/s)  render %6.2f ms/frame  %5.1f fps\n", "Devices page table",
                med(ours, &Run::cpuPerFrameMs), med(ours, &Run::cpuPerSecondMs), med(ours, &Run::renderPerFrameMs),
                med(ours, &Run::fps));
    std::printf("  %-24s CPU %6.2f ms/frame (%4.0f ms/s)  render %6.2f ms/frame  %5.1f fps  anchor\n",
                "bare ListView (6 Texts)", med(anchor, &Run::cpuPerFrameMs), med(anchor, &Run::cpuPerSecondMs),
                med(anchor, &Run::renderPerFrameMs), med(anchor, &Run::fps));
    std::printf("  ratio CPU per frame %.2f (goal <= 1.20); frame rate %.2f of the bare list's (goal: paced alike)\n",
                med(ours, &Run::cpuPerFrameMs) / med(anchor, &Run::cpuPerFrameMs), med(ours, &Run::fps) / med(anchor, &Run::fps));
    std::printf("CPU: the process's user+system time (all threads) over the scroll; frames: frameSwapped; render: from\n"
                "beforeRendering to frameSwapped. Each run in a process of its own; the program chooses its scene graph as\n"
                "it does by itself, the bare list runs on %s. Took %.0f s.\n",
                qEnvironmentVariableIsSet("NR_BENCH_BARE_BACKEND")
                    ? qPrintable(QStringLiteral("\"%1\" (NR_BENCH_BARE_BACKEND)").arg(qEnvironmentVariable("NR_BENCH_BARE_BACKEND")))
                    : "Qt Quick's default",
                double(total.elapsed()) / 1000.0);
    return 0;
}
