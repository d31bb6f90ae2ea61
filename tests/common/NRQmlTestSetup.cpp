#include "NRQmlTestSetup.h"

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "Console/NRConsoleObjects.h"
#include "Console/NRSettingsManager.h"
#include "NRQmlScreenshots.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Ui/NRBundledFonts.h"
#include "Norvik/Ui/NRThemeManager.h"
#include "Security/NRSecuritySettings.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <cstdlib>

using Norvik::Tessel::NRTesselApp;

namespace {

QtMessageHandler previousHandler = nullptr;
QStringList strayWarnings;

// Warnings of the QML engine name a QML file (or a qrc/file address) as their
// source; console.warn and console.error come through the "qml" and "js"
// categories.
bool isQmlWarning(QtMsgType type, const QMessageLogContext &context)
{
    if (type != QtWarningMsg && type != QtCriticalMsg)
        return false;
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    if (category == "qml" || category == "js")
        return true;
    const QByteArray file = context.file ? QByteArray(context.file) : QByteArray();
    return file.endsWith(".qml") || file.endsWith(".js") || file.startsWith("qrc:") || file.startsWith("file:");
}

void failOnQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (isQmlWarning(type, context)) {
        if (QTest::currentTestFunction()) {
            // The test log's own handler, next in line, fails the running
            // test function unless the test expects the message
            // (ignoreWarning).
            QTest::failOnWarning(QRegularExpression(QStringLiteral("^%1$").arg(QRegularExpression::escape(message)),
                                                    QRegularExpression::DotMatchesEverythingOption));
        } else {
            strayWarnings.append(message);
        }
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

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

    if (!m_server.start()) {
        std::fprintf(stderr, "The reference server did not start:\n%s\n", qPrintable(m_server.output()));
        std::exit(1);
    }
    Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), m_server.baseUrl());

    m_tessel = std::make_unique<NRTesselApp>();
    m_tessel->initialize();
    m_settingsManager = std::make_unique<Norvik::Hub::NRSettingsManager>(m_tessel->restClient(), m_tessel.get());
    m_securitySettings = std::make_unique<Norvik::Tessel::NRSecuritySettings>();
    m_console = std::make_unique<Norvik::Hub::NRConsoleObjects>(m_tessel->restClient());
    m_screenshots = std::make_unique<NRQmlScreenshots>();
}

void NRQmlTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    // Installed here, after the test log's handler, so that this one sees
    // every message first and hands it on.
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(failOnQmlWarnings);
    Norvik::Tessel::publishToQml(engine, {m_tessel.get(), m_console.get(), m_settingsManager.get(),
                                          m_securitySettings.get()});
    engine->rootContext()->setContextProperty(QStringLiteral("screenshots"), m_screenshots.get());
}

void NRQmlTestSetup::cleanupTestCase()
{
    m_screenshots.reset();
    m_tessel->shutdown();
    m_console.reset();
    m_securitySettings.reset();
    m_settingsManager.reset();
    m_tessel.reset();
    m_server.stop();
    if (!strayWarnings.isEmpty()) {
        // Outside any test function (loading a test file, between files):
        // the run fails as a whole.
        for (const QString &warning : std::as_const(strayWarnings))
            std::fprintf(stderr, "FAIL!  : QML warning outside a test function: %s\n", qPrintable(warning));
        std::fflush(nullptr);
        QTest::qFail("QML warnings outside a test function", __FILE__, __LINE__);
    }
}
