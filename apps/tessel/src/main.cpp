#include "App/NRCommandLineConnect.h"
#include "App/NRCrashRecord.h"
#include "App/NRLivenessTick.h"
#include "App/NRLogSetup.h"
#include "App/NRQmlPublication.h"
#include "App/NRQuitSequence.h"
#include "App/NRQuitSignals.h"
#include "App/NRSceneGraphChoice.h"
#include "App/NRSingleInstance.h"
#include "App/NRStallWatchdog.h"
#include "App/NRTesselApp.h"
#include "App/NRThemePalette.h"
#include "App/NRUnattendedPasswordPush.h"
#include "App/NRWindowParking.h"
#include "Console/NRConsoleObjects.h"
#include "DirectConnect/NRDirectConnect.h"
#include "Console/NRSettingsManager.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Platform/NRPlatformFactory.h"
#include "Norvik/Ui/NRBundledFonts.h"
#include "Norvik/Ui/NRThemeManager.h"
#include "Security/NRSecuritySettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <thread>

using Norvik::Core::NRConfig;
using Norvik::Network::NRWebRtcTransport;
using namespace Norvik::Tessel;

namespace {

constexpr int kReleasedPeersWaitMs = 2000;

void setIdentity(bool withDomain)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    if (withDomain)
        QCoreApplication::setOrganizationDomain(QStringLiteral("norvik.io"));
    QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
    QCoreApplication::setApplicationVersion(NRTesselApp::appVersion());
}

// A quit (signal, QML) first ends the sessions with the loop running; the
// sequence then leaves the loop.
void wireQuit(QCoreApplication &app, NRTesselApp *tessel, NRQuitSignals &quitSignals)
{
    QObject::connect(&quitSignals, &NRQuitSignals::quitRequested, tessel, [tessel](int signalNumber) {
        NR_LOG_INFO(QStringLiteral("Quit signal received"), {QStringLiteral("signal"), signalNumber});
        tessel->quitSequence()->start();
    });
    QObject::connect(tessel->quitSequence(), &NRQuitSequence::finished, &app, [] { QCoreApplication::exit(0); });
    quitSignals.install();
}

int runService(int argc, char *argv[])
{
    NR_LOG_INFO(QStringLiteral("Starting Tessel in service mode (receiver only)"));
    QCoreApplication app(argc, argv);
    setIdentity(false);

    NRQuitSignals quitSignals;
    auto *tessel = new NRTesselApp;
    tessel->initialize();
    tessel->startReceiver();
    wireQuit(app, tessel, quitSignals);

    const int exitCode = app.exec();
    delete tessel; // runs the shutdown while the receiver is active
    // Peer connections released during the run are closed on worker threads;
    // let them finish their goodbyes before the process ends.
    NRWebRtcTransport::waitForReleasedPeers(kReleasedPeersWaitMs);
    return exitCode;
}

void bringToFront(QQmlApplicationEngine &engine)
{
    NR_LOG_INFO(QStringLiteral("Activation request from another instance — bringing window to front"));
    for (QObject *root : engine.rootObjects()) {
        auto *window = qobject_cast<QWindow *>(root);
        if (!window)
            continue;
        // A window closed through its title bar was faded out to nothing.
        window->setOpacity(1.0);
        if (window->windowStates() & Qt::WindowMinimized)
            window->showNormal();
        else
            window->show();
        window->raise();
        window->requestActivate();
        return;
    }
}

int runGui(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setIdentity(true);
    QApplication::setQuitOnLastWindowClosed(false);

    NRSingleInstance instance;
    if (!instance.tryLock()) {
        NR_LOG_INFO(QStringLiteral("Another instance is already running, activating existing window"));
        NRSingleInstance::activateRunningInstance();
        return 0;
    }
    instance.listen();

    // Before the first window: the backend that draws fastest on this display.
    NRSceneGraphChoice::apply();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    // The names above come first: the theme file's folder is derived from them.
    Norvik::Ui::registerBundledFonts(Norvik::Ui::NRThemeManager::instance()->fontFamily());
    // Every window's controls follow the theme, light mode included.
    NRThemePalette::follow(Norvik::Ui::NRThemeManager::instance());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Norvik Tessel"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption urlOption({QStringLiteral("u"), QStringLiteral("url")},
                                       QStringLiteral("Deep link URL (norvik:// protocol)"), QStringLiteral("url"));
    const QCommandLineOption toastsOption(QStringLiteral("debug-toasts"),
                                          QStringLiteral("Fire test notification toasts (developer tool)"));
    const QCommandLineOption receiverOption(QStringLiteral("receiver"),
                                            QStringLiteral("Accepted for compatibility; a plain launch already receives"));
    const QCommandLineOption serviceOption(QStringLiteral("service"),
                                           QStringLiteral("Run in service mode (handled before the GUI starts)"));
    const QCommandLineOption serverOption({QStringLiteral("s"), QStringLiteral("server")},
                                          QStringLiteral("API server URL"), QStringLiteral("url"));
    const QCommandLineOption connectToOption(QStringLiteral("connect-to"),
                                             QStringLiteral("Auto-connect to <connection-id> on startup (developer tool)"),
                                             QStringLiteral("connection-id"));
    parser.addOptions({urlOption, toastsOption, receiverOption, serviceOption, serverOption, connectToOption});
    parser.process(app);

    auto tessel = std::make_unique<NRTesselApp>();
    tessel->initialize();
    // After initialize: the change reconfigures the REST client it created.
    if (parser.isSet(serverOption))
        tessel->setServerUrl(parser.value(serverOption));

    auto engine = std::make_unique<QQmlApplicationEngine>();

    // The settings page's account view; its password change hands the new
    // tokens to the sign-in.
    auto settingsManager = std::make_unique<Norvik::Hub::NRSettingsManager>(tessel->restClient(), tessel.get());
    QObject::connect(settingsManager.get(), &Norvik::Hub::NRSettingsManager::tokensReplaced, tessel.get(),
                     &NRTesselApp::onTokensRefreshed);

    auto securitySettings = std::make_unique<NRSecuritySettings>();
    QObject::connect(tessel.get(), &NRTesselApp::approvalModeAdopted, securitySettings.get(),
                     &NRSecuritySettings::reloadApprovalMode);
    QObject::connect(tessel.get(), &NRTesselApp::redirectPolicyAdopted, securitySettings.get(),
                     &NRSecuritySettings::reloadRedirectPermissions);
    NRTesselApp *app_ = tessel.get();
    QObject::connect(securitySettings.get(), &NRSecuritySettings::unattendedPasswordCommitted, app_,
                     [app_](const QString &password) { pushUnattendedPassword(app_, app_->deviceId(), password); });

    // The console's dashboard, lists, device detail and actions and the
    // navigation: created before the QML loads, owned here until exit; a
    // sign-out leaves nothing of the last account on screen.
    auto consoleObjects = std::make_unique<Norvik::Hub::NRConsoleObjects>(tessel->restClient());
    const QMetaObject::Connection clearAtSignOut = QObject::connect(
        tessel.get(), &NRTesselApp::signedOut, tessel.get(), [objects = consoleObjects.get()] { objects->clearAll(); });

    publishToQml(engine.get(), {tessel.get(), consoleObjects.get(), settingsManager.get(), securitySettings.get()});

    const QUrl mainUrl(QStringLiteral("qrc:/Norvik/Tessel/qml/Main.qml"));
    QObject::connect(engine.get(), &QQmlEngine::warnings, [](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings)
            NR_LOG_ERROR(QStringLiteral("QML warning"), {QStringLiteral("message"), warning.toString()});
    });
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreationFailed, &app,
        [](const QUrl &url) {
            NR_LOG_ERROR(QStringLiteral("QML object creation failed — UI unavailable, receiver continues"),
                         {QStringLiteral("url"), url.toString()});
        },
        Qt::QueuedConnection);
    NR_LOG_INFO(QStringLiteral("QML resource check"), {QStringLiteral("url"), mainUrl.toString()},
                {QStringLiteral("exists"), QFile::exists(QStringLiteral(":/Norvik/Tessel/qml/Main.qml"))});
    // The receiver works even when the QML fails.
    tessel->startReceiver();
    engine->load(mainUrl);

    QQmlApplicationEngine *enginePtr = engine.get();
    QObject::connect(&instance, &NRSingleInstance::activationRequested, &app,
                     [enginePtr] { bringToFront(*enginePtr); });
    if (engine->rootObjects().isEmpty())
        NR_LOG_ERROR(QStringLiteral("QML engine loaded no root object — continuing headless. Tray and windows are "
                                    "unavailable; the receiver is not."));
    // Windows are parked while the desktop session has no display; its
    // re-check runs every 5000 ms until they are shown again.
    auto windowParking = std::make_unique<Norvik::Hub::NRWindowParking>();
    windowParking->start();

    if (parser.isSet(urlOption))
        NR_LOG_INFO(QStringLiteral("Deep link received"), {QStringLiteral("url"), parser.value(urlOption)});
    if (parser.isSet(connectToOption))
        scheduleAutoConnect(tessel.get(), parser.value(connectToOption));
    NR_LOG_INFO(QStringLiteral("Norvik Tessel running (receiver + controller)"));

    NRQuitSignals quitSignals;
    wireQuit(app, tessel.get(), quitSignals);
    // The engine would end the loop at once on Qt.quit() and Qt.exit(); the
    // sessions are ended first instead.
    QObject::disconnect(engine.get(), &QQmlEngine::quit, &app, nullptr);
    QObject::disconnect(engine.get(), &QQmlEngine::exit, &app, nullptr);
    QObject::connect(engine.get(), &QQmlEngine::quit, tessel.get(), [app_] { app_->quitSequence()->start(); });
    QObject::connect(engine.get(), &QQmlEngine::exit, tessel.get(), [app_](int) { app_->quitSequence()->start(); });

    // The liveness tick and the watchdog that notices when it stops.
    NRStallWatchdog::lastGuiTickMs();
    auto livenessTick = std::make_unique<NRLivenessTick>(tessel.get());
    livenessTick->start();
    NRStallWatchdog watchdog;
    std::thread watchdogThread([&watchdog] { watchdog.run(); });

    const int exitCode = app.exec();

    watchdog.requestStop();
    watchdogThread.join();
    tessel->shutdown();
    NR_LOG_INFO(QStringLiteral("Tessel exited"), {QStringLiteral("exitCode"), exitCode});

    livenessTick.reset();
    windowParking.reset();
    securitySettings.reset();
    engine.reset();
    // After the engine, whose bindings read them to the end.
    QObject::disconnect(clearAtSignOut);
    consoleObjects.reset();
    tessel.reset();
    NRWebRtcTransport::waitForReleasedPeers(kReleasedPeersWaitMs);
    return exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    NRCrashRecord::install(NRCrashRecord::defaultFolder());
    // One record per line, also when standard output is a pipe (a service
    // manager, a terminal multiplexer): a stuck process shows its last record.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    bool serviceMode = false;
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--service")) {
            serviceMode = true;
            break;
        }
    }

    NRConfig::instance()->reload();
    setIdentity(true);
    setupLogging();
    NR_LOG_INFO(QStringLiteral("Norvik Tessel starting"), {QStringLiteral("version"), NRTesselApp::appVersion()},
                {QStringLiteral("mode"), serviceMode ? QStringLiteral("service") : QStringLiteral("gui")},
                {QStringLiteral("platform"), Norvik::Platform::NRPlatformFactory::platformName()});

    return serviceMode ? runService(argc, argv) : runGui(argc, argv);
}
