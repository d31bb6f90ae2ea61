// Opening a session window: the longest stall of the GUI thread, seen as the
// longest gap between the ticks of a 1-ms timer, from the application's
// sessionWindowRequested until the session window is exposed. The technician
// is the program's application object in this process with the program's own
// main window (Main.qml) on its own QML engine; the session is a real one, to
// a receiving PC of its own (the real program, approving by itself).
//
// Ours: the main window as it starts, its background compile of the session
// window finished before the request. The anchor, in the same run: the same
// main window whose background compile was withheld (it fails and is
// dropped), so the request compiles the session window there and then, the
// main window's own path when it holds no compiled component. Each round loads the main window on a fresh engine, so no compile
// of an earlier round is reused; the two take turns, so a slow spell of the
// machine falls on both alike. Medians over the rounds and their ratio are
// reported (goal: ours <= 0.2x the anchor).
//
// Run inside a test environment (a display, a session bus with a keyring):
//   tests/testenv.sh <build>/bench/ui-session-window/bench_ui_session_window [rounds]
// rounds: default 5.

#include "NRE2eReceiver.h"
#include "NRTestWait.h"

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "App/NRThemePalette.h"
#include "Console/NRConsoleObjects.h"
#include "Console/NRSettingsManager.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Ui/NRBundledFonts.h"
#include "Norvik/Ui/NRThemeManager.h"
#include "Security/NRSecuritySettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Norvik::Tessel;

namespace {

const QUrl kMainUrl(QStringLiteral("qrc:/Norvik/Tessel/qml/Main.qml"));

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Sends the session window's file elsewhere while `withheld`: the main
// window's background compile then fails, and the request compiles it anew.
class WithholdSessionWindow : public QQmlAbstractUrlInterceptor
{
public:
    bool withheld = true;

    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (withheld && type == QmlFile && url.path().endsWith(QLatin1String("/SessionWindow.qml")))
            return QUrl(QStringLiteral("qrc:/withheld/SessionWindow.qml"));
        return url;
    }
};

// The longest gap between two ticks of a 1-ms timer that ends after `from`.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (now >= m_from)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_from = 0;
        m_longest = 0;
        m_timer.start();
    }
    // Only gaps that end from now on count.
    void mark()
    {
        m_from = m_clock.nsecsElapsed();
        m_longest = 0;
    }
    qint64 sinceMarkNs() const { return m_clock.nsecsElapsed() - m_from; }
    double longestMs() const { return double(m_longest) / 1e6; }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_from = 0;
    qint64 m_longest = 0;
};

QQuickWindow *sessionWindowOf(const QString &sessionId)
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->property("sessionId").toString() == sessionId)
            return quick;
    }
    return nullptr;
}

struct Objects
{
    NRTesselApp *app;
    Norvik::Hub::NRConsoleObjects *console;
    Norvik::Hub::NRSettingsManager *settings;
    NRSecuritySettings *security;
};

struct Round
{
    double stallMs = -1;
    double exposedMs = -1;
};

// One round: the main window on a fresh engine, its background compile left to
// end (or withheld), then the request measured until the window is exposed.
Round runRound(const Objects &objects, int tab, const QString &sessionId, bool background)
{
    Round result;
    WithholdSessionWindow withhold;
    withhold.withheld = !background;
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addUrlInterceptor(&withhold);
    publishToQml(engine.get(), {objects.app, objects.console, objects.settings, objects.security});
    engine->load(kMainUrl);
    QObject *main = engine->rootObjects().value(0);
    if (!main) {
        std::fprintf(stderr, "the main window did not load\n");
        return result;
    }
    const auto compiled = [main] {
        auto *component = qobject_cast<QQmlComponent *>(main->property("_sessionWindowComponent").value<QObject *>());
        return component && component->status() != QQmlComponent::Loading && component->status() != QQmlComponent::Null
                   ? component->status()
                   : QQmlComponent::Loading;
    };
    if (!QTest::qWaitFor([&] { return compiled() != QQmlComponent::Loading; }, 120000)) {
        std::fprintf(stderr, "the background compile did not end\n");
        return result;
    }
    const QQmlComponent::Status expected = background ? QQmlComponent::Ready : QQmlComponent::Error;
    if (compiled() != expected) {
        std::fprintf(stderr, "background compile: status %d, expected %d\n", int(compiled()), int(expected));
        return result;
    }
    if (!background) {
        // The failed compile is dropped, with what the engine kept of it: the
        // main window then has no component and compiles at the request.
        QObject *failed = main->property("_sessionWindowComponent").value<QObject *>();
        main->setProperty("_sessionWindowComponent", QVariant());
        delete failed;
    }
    engine->trimComponentCache();
    withhold.withheld = false;
    if (sessionWindowOf(sessionId)) {
        std::fprintf(stderr, "a session window opened before the request\n");
        return result;
    }
    // The main window settles: its first pictures and fetches.
    QTest::qWait(1500);

    StallProbe probe;
    probe.start();
    QTest::qWait(100);
    probe.mark();
    objects.app->openSessionWindow(tab);
    QQuickWindow *window = nullptr;
    const bool exposed = QTest::qWaitFor(
        [&] {
            window = sessionWindowOf(sessionId);
            return window && window->isExposed();
        },
        120000);
    const qint64 tookNs = probe.sinceMarkNs();
    probe.stop();
    if (!exposed) {
        std::fprintf(stderr, "the session window was not exposed\n");
    } else {
        result.stallMs = probe.longestMs();
        result.exposedMs = double(tookNs) / 1e6;
    }
    // Gone without its closing, which would end the session.
    delete window;
    engine.reset();
    QTest::qWait(500);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    // The engine keeps compiled QML in a disk cache across engines and runs,
    // so after the first round a "compile" would only read that cache back:
    // both paths compile for real, as on a program's first start.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Warn);
    // As the program sets itself up before its main window loads.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    Norvik::Ui::registerBundledFonts(Norvik::Ui::NRThemeManager::instance()->fontFamily());
    NRThemePalette::follow(Norvik::Ui::NRThemeManager::instance());

    NRTestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start: %s\n", qPrintable(server.output()));
        return 1;
    }
    const QString admin = server.adminToken();
    NRE2eReceiver receiver;
    const QString failure = receiver.start(server, admin, QStringLiteral("bench-window-pc"), QStringLiteral("BEN-WND-234"));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "receiver: %s\n", qPrintable(failure));
        return 1;
    }

    Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), server.baseUrl());
    auto app = std::make_unique<NRTesselApp>();
    app->initialize();
    QSignalSpy signedIn(app.get(), &NRTesselApp::loginSuccess);
    app->login(server.adminEmail(), server.adminPassword(), false);
    if (!nrRunUntil([&] { return !signedIn.isEmpty(); }, 30000)) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    auto console = std::make_unique<Norvik::Hub::NRConsoleObjects>(app->restClient());
    auto settings = std::make_unique<Norvik::Hub::NRSettingsManager>(app->restClient(), app.get());
    auto security = std::make_unique<NRSecuritySettings>();
    const Objects objects{app.get(), console.get(), settings.get(), security.get()};

    // The session is made before any main window loads: a new tab would
    // open its window by itself.
    QSignalSpy created(app.get(), &NRTesselApp::sessionTabCreated);
    app->createSession(receiver.device.id);
    if (!nrRunUntil([&] { return !created.isEmpty(); }, 30000)) {
        std::fprintf(stderr, "no session tab\n");
        return 1;
    }
    const int tab = created.first().at(0).toInt();
    const QString sessionId = app->sessionTabs().value(tab).toMap().value(QStringLiteral("sessionId")).toString();

    std::vector<double> oursStall, oursExposed, anchorStall, anchorExposed;
    for (int round = 0; round < rounds; ++round) {
        for (const bool background : {true, false}) {
            const Round r = runRound(objects, tab, sessionId, background);
            if (r.stallMs < 0)
                continue;
            (background ? oursStall : anchorStall).push_back(r.stallMs);
            (background ? oursExposed : anchorExposed).push_back(r.exposedMs);
            std::printf("round %d  %-10s  longest stall %8.1f ms   exposed after %8.1f ms\n", round + 1,
                        background ? "background" : "on request", r.stallMs, r.exposedMs);
            std::fflush(stdout);
        }
    }
    app->closeSession(app->tabIndexOf(sessionId));
    QTest::qWait(500);
    app->shutdown();

    if (oursStall.empty() || anchorStall.empty()) {
        std::fprintf(stderr, "no complete round\n");
        return 1;
    }
    const double ours = median(oursStall);
    const double anchor = median(anchorStall);
    std::printf("\nSession window opened, longest GUI-thread stall (1-ms timer gaps), median of %zu/%zu rounds\n",
                oursStall.size(), anchorStall.size());
    std::printf("  background compile  %8.1f ms   (exposed after %8.1f ms)\n", ours, median(oursExposed));
    std::printf("  compile on request  %8.1f ms   (exposed after %8.1f ms)  anchor\n", anchor, median(anchorExposed));
    std::printf("  ratio %.2f (goal <= 0.20)\n", anchor > 0 ? ours / anchor : 0.0);
    return 0;
}
