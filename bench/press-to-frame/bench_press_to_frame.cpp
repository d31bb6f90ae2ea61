// Press to frame: how long from a key handed to the technician's input sender
// until the technician's canvas paints the block that the receiving PC's
// window recoloured for that key. The receiving PC is the real program on a
// PC of its own (its own 1920x1080 X server, bus and folders), the technician
// the program's application object in this process; measured over the relay
// (technician's policy: relay only) and peer to peer.
//
// The window paths ("relay-window", "p2p-window") take the way a person's
// key takes: the session's own window (SessionWindow, as the program opens
// it) has the focus, the key is typed on the X server through XTest, and the
// time runs until that window has shown the recoloured block on the screen.
// Each is set against the input-sender path of the same transport at two
// points that both paths reach alike: "painted", when the canvas painted the
// picture holding the recoloured block (the point the input-sender and anchor
// figures are taken at), and "on screen", when the window's frame holding it
// was handed to the X server. Which frame that was is found by reading the
// watched pixel back from the X server after each frame with a new picture;
// the time is taken before that read-back, which the input-sender path does
// not pay and no person's screen does either.
//
// The anchors, on the same receiving PC in the same run: x11vnc on its X
// server and a libvncclient viewer (vnc_press_probe, a process of its own)
// that sends the key and waits for the pixel to change; "anchor" is x11vnc
// tuned as a person tuning it for latency would (-defer 0 -wait 5), and
// "anchor-default" the same at its defaults. The paths run in interleaved
// rounds, so a slow spell of the machine falls on all of them alike.
//
// Run inside a test environment (a display, a session bus with a keyring):
//   tests/testenv.sh build-test/bench/press-to-frame/bench_press_to_frame [presses] [paths]
// paths: a comma-separated choice of anchor, anchor-default, relay, p2p,
// relay-window, p2p-window (default: all).

#include "NRE2eCanvas.h"
#include "NRE2eReceiver.h"
#include "NRTestPolicy.h"
#include "NRTestWait.h"
#include "e2e_pattern.h"
#include "NRXTestKey.h"

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "App/NRThemePalette.h"
#include "Console/NRConsoleObjects.h"
#include "Console/NRSettingsManager.h"
#include "Norvik/Ui/NRBundledFonts.h"
#include "Norvik/Ui/NRThemeManager.h"
#include "Security/NRSecuritySettings.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Viewer/NRInputSender.h"
#include "Viewer/NRSessionViewer.h"

#include <QApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace Norvik::Tessel;
using Norvik::Hub::NRInputSender;
using Norvik::Hub::NRSessionViewer;

namespace {

const QPoint kWatched = NRE2ePattern::kBlock.center();

// What one path measured over all its rounds: until the canvas painted the
// block, until the frame holding it was handed to the X server, and (window
// paths) until the key event reached the window.
struct Samples
{
    std::vector<double> ms;
    std::vector<double> shownMs;
    std::vector<double> keyMs;
    // From the paint to the hand-over: the rest of that frame.
    std::vector<double> frameRestMs;
    int lost = 0;
};

// The time a key event reaches the watched window, before its items see it.
class KeyStamp : public QObject
{
public:
    explicit KeyStamp(QWindow *window)
        : m_window(window)
    {
        window->installEventFilter(this);
    }
    qint64 atNs() const { return m_atNs; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::KeyPress)
            m_atNs = NRE2eCanvas::clock().nsecsElapsed();
        return false;
    }

private:
    QWindow *m_window;
    qint64 m_atNs = 0;
};

struct Figures
{
    double median = 0, p95 = 0;
    int count = 0, lost = 0;
};

Figures figuresOf(std::vector<double> ms, int lost)
{
    Figures f;
    f.lost = lost;
    f.count = int(ms.size());
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    f.p95 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    return f;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// x11vnc on the receiving PC's display and the probe viewer.
bool runAnchor(NRE2ePc &pc, int presses, bool tuned, Samples &out)
{
    const quint16 port = freePort();
    QProcess vnc;
    vnc.setProcessEnvironment(pc.environment());
    QStringList arguments{QStringLiteral("-display"), pc.display(), QStringLiteral("-rfbport"),
                          QString::number(port), QStringLiteral("-localhost"), QStringLiteral("-nopw"),
                          QStringLiteral("-forever"), QStringLiteral("-shared"), QStringLiteral("-quiet")};
    if (tuned)
        arguments << QStringLiteral("-defer") << QStringLiteral("0") << QStringLiteral("-wait") << QStringLiteral("5");
    vnc.start(QStringLiteral("x11vnc"), arguments);
    if (!vnc.waitForStarted()) {
        std::fprintf(stderr, "x11vnc not available\n");
        return false;
    }
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        up = socket.waitForConnected(100);
        if (!up)
            QThread::msleep(100);
    }
    std::vector<double> &ms = out.ms;
    const size_t before = ms.size();
    int &lost = out.lost;
    if (up) {
        QProcess probe;
        probe.start(QStringLiteral(NR_VNC_PRESS_PROBE), {QString::number(port), QString::number(kWatched.x()),
                                                         QString::number(kWatched.y()), QString::number(presses),
                                                         QStringLiteral("0x61")});
        probe.waitForFinished(presses * 6000 + 30000);
        for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
            if (!line.startsWith("press "))
                continue;
            const double us = line.mid(6).toDouble();
            if (us < 0)
                ++lost;
            else
                ms.push_back(us / 1000.0);
        }
        if (ms.size() == before)
            std::fprintf(stderr, "anchor probe: %s\n", probe.readAllStandardError().constData());
    }
    vnc.terminate();
    if (!vnc.waitForFinished(3000)) {
        vnc.kill();
        vnc.waitForFinished();
    }
    return ms.size() > before;
}

// A new session tab to the receiving PC under the technician's connection
// policy (`relayOnly`); its index and session id, or -1 when none opened.
std::pair<int, QString> openSession(NRTesselApp &app, const NRTestServer::Device &device, bool relayOnly)
{
    nrPutPolicy(QStringLiteral("network/connectionMode"), relayOnly ? 1 : 0);
    QSignalSpy created(&app, &NRTesselApp::sessionTabCreated);
    app.createSession(device.id);
    if (!nrRunUntil([&] { return !created.isEmpty(); }, 30000)) {
        std::fprintf(stderr, "no session tab\n");
        return {-1, QString()};
    }
    const int tab = created.first().at(0).toInt();
    return {tab, app.sessionTabs().value(tab).toMap().value(QStringLiteral("sessionId")).toString()};
}

// One session of the technician's application object; `relayOnly` is the
// technician's connection policy.
bool runOurs(NRTesselApp &app, const NRTestServer::Device &device, bool relayOnly, int presses, Samples &out)
{
    NRE2eCanvas *canvas = nullptr;
    auto window = NRE2eCanvas::makeWindow(canvas);
    canvas->watch(kWatched);
    // The basic render loop paints, renders and hands the frame over in one
    // go on this thread: the swap after a paint is that paint's frame.
    qint64 swappedAtNs = 0;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(),
                     [&swappedAtNs] { swappedAtNs = NRE2eCanvas::clock().nsecsElapsed(); });
    const auto [tab, sessionId] = openSession(app, device, relayOnly);
    if (tab < 0)
        return false;
    app.setCanvasRenderer(canvas, tab);
    auto *viewer = qobject_cast<NRSessionViewer *>(app.sessionViewerFor(sessionId));
    const bool pictured = nrRunUntil([&] { return canvas->watchedColour().isValid(); }, 60000);
    const bool pathReady = pictured && (relayOnly || nrRunUntil([&] { return viewer && viewer->isP2PConnected(); }, 30000));
    std::vector<double> &ms = out.ms;
    const size_t before = ms.size();
    int &lost = out.lost;
    auto *input = qobject_cast<NRInputSender *>(app.inputSenderFor(sessionId));
    if (pathReady && input) {
        QTest::qWait(500);
        for (int i = 0; i < presses; ++i) {
            QTest::qWait(30);
            const QColor before = canvas->watchedColour();
            const qint64 start = NRE2eCanvas::clock().nsecsElapsed();
            input->onKeyPress(Qt::Key_A, 0);
            input->onKeyRelease(Qt::Key_A, 0);
            const bool changed = nrRunUntil(
                [&] { return canvas->watchedAtNs() > start && !NRE2ePattern::near(canvas->watchedColour(), before, 60); }, 5000);
            if (changed) {
                const qint64 paintedAtNs = canvas->watchedAtNs();
                ms.push_back(double(paintedAtNs - start) / 1e6);
                if (nrRunUntil([&] { return swappedAtNs >= paintedAtNs; }, 1000)) {
                    out.shownMs.push_back(double(swappedAtNs - start) / 1e6);
                    out.frameRestMs.push_back(double(swappedAtNs - paintedAtNs) / 1e6);
                }
            } else {
                ++lost;
            }
        }
    } else {
        std::fprintf(stderr, "%s path not ready (picture %d)\n", relayOnly ? "relay" : "p2p", int(pictured));
    }
    app.closeSession(app.tabIndexOf(sessionId));
    QTest::qWait(500);
    return ms.size() > before;
}

// The session's own window, made as the program makes it, with the key typed
// through XTest while it has the focus.
bool runWindow(NRTesselApp &app, const NRQmlObjects &objects, const NRTestServer::Device &device, bool relayOnly,
               int presses, Samples &out)
{
    const QString sessionId = openSession(app, device, relayOnly).second;
    if (sessionId.isEmpty())
        return false;
    QQmlEngine engine;
    publishToQml(&engine, objects);
    // The file the main window makes each session's window from.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Norvik/Tessel/qml/SessionWindow.qml")));
    std::unique_ptr<QObject> object(component.isReady() ? component.createWithInitialProperties({{QStringLiteral("sessionId"), sessionId}})
                                                        : nullptr);
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    if (!window) {
        std::fprintf(stderr, "no session window: %s\n", qPrintable(component.errorString()));
        app.closeSession(app.tabIndexOf(sessionId));
        return false;
    }
    window->show();
    window->requestActivate();
    auto *canvas = window->findChild<QQuickItem *>(QStringLiteral("remoteSessionCanvas"));
    auto *viewer = qobject_cast<NRSessionViewer *>(app.sessionViewerFor(sessionId));
    const bool pictured = canvas && nrRunUntil([&] { return canvas->property("sourceWidth").toInt() > 0; }, 60000);
    const bool pathReady = pictured && (relayOnly || nrRunUntil([&] { return viewer && viewer->isP2PConnected(); }, 30000));
    const bool focused = nrRunUntil([&] { return QGuiApplication::focusWindow() == window; }, 10000);

    // The canvas takes remote points as fractions of the picture.
    QPointF local;
    if (pictured)
        QMetaObject::invokeMethod(canvas, "localPoint", Q_RETURN_ARG(QPointF, local),
                                  Q_ARG(double, double(kWatched.x()) / canvas->property("sourceWidth").toDouble()),
                                  Q_ARG(double, double(kWatched.y()) / canvas->property("sourceHeight").toDouble()));
    const QPoint at = canvas ? canvas->mapToScene(local).toPoint() : QPoint();
    // What the screen shows at the watched point.
    const auto sample = [window, at] {
        return window->screen()->grabWindow(window->winId(), at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    QColor shown = sample();
    // The basic render loop paints, renders and hands the frame over in one
    // go on this thread: a picture painted since the last swap is this
    // frame's. Only such a frame can change the watched pixel, so only then
    // is it read back, and the time is taken before the read-back.
    qint64 paintedAtNs = 0, swappedAtNs = 0, shownAtNs = 0, shownPaintedAtNs = 0;
    QMetaObject::Connection painted;
    if (auto *renderer = qobject_cast<Norvik::Hub::NRCanvasRenderer *>(canvas))
        painted = QObject::connect(renderer, &Norvik::Hub::NRCanvasRenderer::frameUpdated, renderer,
                                   [&paintedAtNs] { paintedAtNs = NRE2eCanvas::clock().nsecsElapsed(); });
    const QMetaObject::Connection watch = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const qint64 now = NRE2eCanvas::clock().nsecsElapsed();
        const bool newPicture = paintedAtNs > swappedAtNs;
        swappedAtNs = now;
        if (!newPicture)
            return;
        const QColor colour = sample();
        if (colour != shown) {
            shown = colour;
            shownAtNs = now;
            shownPaintedAtNs = paintedAtNs;
        }
    });
    KeyStamp keyStamp(window);
    std::vector<double> &ms = out.ms;
    const size_t before = ms.size();
    if (pathReady && focused) {
        QTest::qWait(500);
        for (int i = 0; i < presses; ++i) {
            QTest::qWait(30);
            const QColor was = shown;
            const qint64 start = NRE2eCanvas::clock().nsecsElapsed();
            if (!nrXTestTap("a")) {
                std::fprintf(stderr, "XTest cannot type here\n");
                break;
            }
            const bool changed
                = nrRunUntil([&] { return shownAtNs > start && !NRE2ePattern::near(shown, was, 60); }, 5000);
            if (changed) {
                ms.push_back(double(shownPaintedAtNs - start) / 1e6);
                out.shownMs.push_back(double(shownAtNs - start) / 1e6);
                out.frameRestMs.push_back(double(shownAtNs - shownPaintedAtNs) / 1e6);
                if (keyStamp.atNs() > start)
                    out.keyMs.push_back(double(keyStamp.atNs() - start) / 1e6);
            } else {
                ++out.lost;
            }
        }
    } else {
        std::fprintf(stderr, "%s window path not ready (picture %d, focus %d)\n", relayOnly ? "relay" : "p2p",
                     int(pictured), int(focused));
    }
    QObject::disconnect(watch);
    QObject::disconnect(painted);
    // Gone without its closing, which would end the session the long way.
    object.reset();
    app.closeSession(app.tabIndexOf(sessionId));
    QTest::qWait(500);
    return ms.size() > before;
}

void print(const char *name, const Figures &f)
{
    std::printf("%-14s median %8.1f ms   p95 %8.1f ms   (%d presses, %d without a picture)\n", name, f.median, f.p95, f.count,
                f.lost);
}

} // namespace

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication application(argc, argv);
    // As the program sets itself up before its windows load.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    Norvik::Ui::registerBundledFonts(Norvik::Ui::NRThemeManager::instance()->fontFamily());
    NRThemePalette::follow(Norvik::Ui::NRThemeManager::instance());
    const int presses = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const QStringList paths = QString::fromLocal8Bit(argc > 2 ? argv[2] : "anchor,relay,p2p,relay-window,p2p-window").split(QLatin1Char(','));
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Warn);

    NRTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start: %s\n", qPrintable(server.output()));
        return 1;
    }
    const QString admin = server.adminToken();
    NRE2eReceiver receiver;
    const QString failure = receiver.start(server, admin, QStringLiteral("bench-receiver"), QStringLiteral("BEN-CHP-234"));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "receiver: %s\n", qPrintable(failure));
        return 1;
    }

    // Rounds of at most 50 presses per path, the paths taking turns.
    const QStringList order{QStringLiteral("anchor"),       QStringLiteral("relay"),
                            QStringLiteral("p2p"),          QStringLiteral("relay-window"),
                            QStringLiteral("p2p-window"),   QStringLiteral("anchor-default")};
    const int rounds = std::max(1, (presses + 49) / 50);
    std::map<QString, Samples> samples;
    std::unique_ptr<NRTesselApp> app;
    std::unique_ptr<Norvik::Hub::NRConsoleObjects> console;
    std::unique_ptr<Norvik::Hub::NRSettingsManager> settings;
    std::unique_ptr<NRSecuritySettings> security;
    if (std::any_of(paths.begin(), paths.end(), [](const QString &p) { return !p.startsWith(QLatin1String("anchor")); })) {
        Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), server.baseUrl());
        app = std::make_unique<NRTesselApp>();
        app->initialize();
        QSignalSpy signedIn(app.get(), &NRTesselApp::loginSuccess);
        app->login(server.adminEmail(), server.adminPassword(), false);
        if (!nrRunUntil([&] { return !signedIn.isEmpty(); }, 30000)) {
            std::fprintf(stderr, "sign-in failed\n");
            return 1;
        }
        console = std::make_unique<Norvik::Hub::NRConsoleObjects>(app->restClient());
        settings = std::make_unique<Norvik::Hub::NRSettingsManager>(app->restClient(), app.get());
        security = std::make_unique<NRSecuritySettings>();
    }
    for (int round = 0; round < rounds; ++round) {
        const int n = presses / rounds + (round < presses % rounds ? 1 : 0);
        for (const QString &path : order) {
            if (!paths.contains(path))
                continue;
            Samples &into = samples[path];
            if (path.startsWith(QLatin1String("anchor")))
                runAnchor(*receiver.pc, n, path == QLatin1String("anchor"), into);
            else if (path.endsWith(QLatin1String("-window")))
                runWindow(*app, {app.get(), console.get(), settings.get(), security.get()}, receiver.device,
                          path.startsWith(QLatin1String("relay")), n, into);
            else
                runOurs(*app, receiver.device, path == QLatin1String("relay"), n, into);
        }
    }
    if (app)
        app->shutdown();
    std::map<QString, Figures> results, shown, keyed, rest;
    for (const auto &[path, s] : samples) {
        if (!s.ms.empty())
            results[path] = figuresOf(s.ms, s.lost);
        if (!s.shownMs.empty())
            shown[path] = figuresOf(s.shownMs, 0);
        if (!s.keyMs.empty())
            keyed[path] = figuresOf(s.keyMs, 0);
        if (!s.frameRestMs.empty())
            rest[path] = figuresOf(s.frameRestMs, 0);
    }

    std::printf("\nPress to frame, 1920x1080, %d presses per path (until the canvas painted the block)\n", presses);
    for (const auto &[name, f] : results)
        print(qPrintable(name), f);
    const auto anchor = results.find(QStringLiteral("anchor"));
    if (anchor != results.end() && anchor->second.median > 0) {
        std::printf("\nRatio of medians to the anchor (x11vnc -defer 0 -wait 5 + libvncclient; below 1 is faster):\n");
        for (const auto &[name, f] : results) {
            if (name != QLatin1String("anchor"))
                std::printf("  %-14s %.2f\n", qPrintable(name), f.median / anchor->second.median);
        }
    }
    if (!shown.empty()) {
        std::printf("\nUntil the frame holding the block was handed to the X server:\n");
        for (const auto &[name, f] : shown)
            print(qPrintable(name), f);
    }
    if (!rest.empty()) {
        std::printf("\nFrom the paint to the hand-over (the rest of that frame):\n");
        for (const auto &[name, f] : rest)
            print(qPrintable(name), f);
    }
    if (!keyed.empty()) {
        std::printf("\nUntil the typed key reached the window:\n");
        for (const auto &[name, f] : keyed)
            print(qPrintable(name), f);
    }
    const auto ratio = [](const std::map<QString, Figures> &of, const QString &window, const QString &sender) {
        const auto w = of.find(window);
        const auto s = of.find(sender);
        return w != of.end() && s != of.end() && s->second.median > 0 ? w->second.median / s->second.median : -1.0;
    };
    std::printf("\n");
    for (const char *transport : {"relay", "p2p"}) {
        const QString sender = QString::fromLatin1(transport);
        const QString window = sender + QStringLiteral("-window");
        const double onScreen = ratio(shown, window, sender);
        const double atPaint = ratio(results, window, sender);
        if (onScreen > 0)
            std::printf("Window path against the input sender, %s: %.2f on screen, %.2f painted (goal <= 1.10)\n",
                        transport, onScreen, atPaint);
    }
    return 0;
}
