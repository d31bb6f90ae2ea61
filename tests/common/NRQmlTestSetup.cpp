/*
 * Holds the harness state of one QML test runner process. This covers the registries of extensions
 * and server arguments, filled by static initialisers, the QML warnings gathered from every
 * engine, and a pointer to the running server. Qt Quick Test calls applicationAvailable once, then
 * qmlEngineAvailable for each test file's engine, then cleanupTestCase. The runner's main passes
 * the tests' result through finish afterwards. Objects built in applicationAvailable are published
 * in qmlEngineAvailable and torn down in a fixed order at cleanup.
 */
#include "NRQmlTestSetup.h"

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "App/NRUnattendedPasswordPush.h"
#include "Console/NRConsoleObjects.h"
#include "Console/NRSettingsManager.h"
#include "NRQmlScreenshots.h"
#include "NRQmlTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Ui/NRBundledFonts.h"
#include "Norvik/Ui/NRThemeManager.h"
#include "Security/NRSecuritySettings.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickStyle>

#include <cstdio>
#include <cstdlib>

using Norvik::Tessel::NRTesselApp;

namespace {

// Collected across every engine of the run and read only by finish().
QStringList qmlWarnings;
const NRTestServer *runningServer = nullptr;

// A function-local static is built on first use, so registrations made from other files' static
// initialisers work whatever the order in which files are initialised.
QList<NRQmlTestSetup::Extension> &extensions()
{
    static QList<NRQmlTestSetup::Extension> list;
    return list;
}

} // namespace

bool NRQmlTestSetup::addExtension(Extension extension)
{
    extensions().append(extension);
    // The true result only lets the call run as a namespace-scope initialiser.
    return true;
}

namespace {

QList<NRQmlTestSetup::ServerArguments> &serverArguments()
{
    static QList<NRQmlTestSetup::ServerArguments> list;
    return list;
}

} // namespace

bool NRQmlTestSetup::addServerArguments(ServerArguments arguments)
{
    serverArguments().append(arguments);
    return true;
}

NRQmlTestSetup::NRQmlTestSetup() = default;

NRQmlTestSetup::~NRQmlTestSetup() = default;

void NRQmlTestSetup::applicationAvailable()
{
    // Nothing of another run (or of the person running it by hand) is read:
    // theme, language and configuration start from nothing.
    qputenv("XDG_CONFIG_HOME", m_configHome.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norvik.io"));
    QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    Norvik::Ui::registerBundledFonts(Norvik::Ui::NRThemeManager::instance()->fontFamily());

    NRTestServer::Options options;
    // Each registered function is called once here, and its arguments are appended in registration
    // order.
    for (const ServerArguments arguments : std::as_const(serverArguments()))
        options.extraArguments += arguments();
    // No test can run without the server, so the process ends with exit code 1 after printing the
    // server's output.
    if (!m_server.start(options)) {
        std::fprintf(stderr, "The reference server did not start:\n%s\n", qPrintable(m_server.output()));
        std::exit(1);
    }
    // The server's URL is written to the configuration before any of the program's objects below
    // are made.
    Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), m_server.baseUrl());
    // Set only after a successful start, so server() stays null if the start fails.
    runningServer = &m_server;

    m_tessel = std::make_unique<NRTesselApp>();
    m_tessel->initialize();
    m_settingsManager = std::make_unique<Norvik::Hub::NRSettingsManager>(m_tessel->restClient(), m_tessel.get());
    m_securitySettings = std::make_unique<Norvik::Tessel::NRSecuritySettings>();
    // Wired as the program wires them.
    using Norvik::Tessel::NRSecuritySettings;
    NRTesselApp *app = m_tessel.get();
    QObject::connect(m_settingsManager.get(), &Norvik::Hub::NRSettingsManager::tokensReplaced, app,
                     &NRTesselApp::onTokensRefreshed);
    QObject::connect(app, &NRTesselApp::approvalModeAdopted, m_securitySettings.get(),
                     &NRSecuritySettings::reloadApprovalMode);
    QObject::connect(app, &NRTesselApp::redirectPolicyAdopted, m_securitySettings.get(),
                     &NRSecuritySettings::reloadRedirectPermissions);
    QObject::connect(m_securitySettings.get(), &NRSecuritySettings::unattendedPasswordCommitted, app,
                     [app](const QString &password) { Norvik::Tessel::pushUnattendedPassword(app, app->deviceId(), password); });
    m_console = std::make_unique<Norvik::Hub::NRConsoleObjects>(m_tessel->restClient());
    // As in the program: a sign-out empties every list model.
    QObject::connect(app, &NRTesselApp::signedOut, app, [objects = m_console.get()] { objects->clearAll(); });
    m_screenshots = std::make_unique<NRQmlScreenshots>();
    // Parent of every object the extensions create, so that all of them can be deleted in one step
    // at cleanup.
    m_extensionObjects = std::make_unique<QObject>();
    m_testServer = std::make_unique<NRQmlTestServer>(m_server);
}

void NRQmlTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    // The engine's warnings: failed bindings, unknown names and properties,
    // type errors, loading problems.
    QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings)
            qmlWarnings.append(warning.toString());
    });
    Norvik::Tessel::publishToQml(engine, {m_tessel.get(), m_console.get(), m_settingsManager.get(),
                                          m_securitySettings.get()});
    engine->rootContext()->setContextProperty(QStringLiteral("screenshots"), m_screenshots.get());
    // Extensions run in registration order after the program's objects are published, so they can
    // rely on those names.
    for (const Extension extension : std::as_const(extensions()))
        extension(engine, m_server, *m_tessel, m_extensionObjects.get());
    engine->rootContext()->setContextProperty(QStringLiteral("testServer"), m_testServer.get());
}

void NRQmlTestSetup::cleanupTestCase()
{
    // QML-facing helpers and extension objects go first, before the program shuts down. Its
    // dependants are reset before the app itself, and the server stops only once the program is
    // gone.
    m_screenshots.reset();
    m_extensionObjects.reset();
    m_testServer.reset();
    m_tessel->shutdown();
    m_console.reset();
    m_securitySettings.reset();
    m_settingsManager.reset();
    m_tessel.reset();
    runningServer = nullptr;
    m_server.stop();
}

const NRTestServer *NRQmlTestSetup::server()
{
    return runningServer;
}

int NRQmlTestSetup::finish(int testResult)
{
    // Without warnings the tests' own result passes through unchanged.
    if (qmlWarnings.isEmpty())
        return testResult;
    for (const QString &warning : std::as_const(qmlWarnings))
        std::fprintf(stderr, "FAIL!  : QML warning: %s\n", qPrintable(warning));
    std::fprintf(stderr, "FAIL!  : %d QML warning(s); a QML test must run without any\n", int(qmlWarnings.size()));
    // A failing test result is kept; a passing run with warnings becomes 1. Example: 0 failures
    // and two warnings print two lines plus a summary, then return 1.
    return testResult ? testResult : 1;
}
