#include "App/NRQmlPublication.h"

#include "App/NRTesselApp.h"
#include "Console/NRConsoleObjects.h"
#include "Console/NRDeviceDetail.h"
#include "Console/NRSettingsManager.h"
#include "DirectConnect/NRDirectConnect.h"
#include "Norvik/Ui/NRI18nManager.h"
#include "Norvik/Ui/NRPlainToolTips.h"
#include "Norvik/Ui/NRThemeManager.h"
#include "Norvik/Ui/NRUiModule.h"
#include "Norvik/Ui/NRWindowEffect.h"
#include "Receiver/NRStandaloneWindow.h"
#include "Receiver/NRWindowShape.h"
#include "Security/NRSecuritySettings.h"
#include "Viewer/NRCanvasRenderer.h"

#include <QQmlContext>
#include <QQmlEngine>

using Norvik::Ui::NRI18nManager;
using Norvik::Ui::NRThemeManager;

namespace Norvik::Tessel {

namespace {

void registerTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    Norvik::Ui::registerUiModule();
    qmlRegisterType<Norvik::Hub::NRCanvasRenderer>("Norvik.Tessel", 1, 0, "NRCanvasRenderer");
    // The see-through receiver windows shape themselves to what they draw.
    qmlRegisterType<Norvik::Agent::NRWindowShape>("Norvik.Tessel", 1, 0, "NRWindowShape");
    // ... and stand alone, no window's transient.
    qmlRegisterType<Norvik::Agent::NRStandaloneWindow>("Norvik.Tessel", 1, 0, "NRStandaloneWindow");
}

} // namespace

void publishToQml(QQmlEngine *engine, const NRQmlObjects &objects)
{
    // Modules in the resources ("Norvik.Ui", "Norvik.Tessel") come first.
    engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlContext *context = engine->rootContext();
    NRThemeManager *theme = NRThemeManager::instance();
    NRI18nManager *i18n = NRI18nManager::instance();
    context->setContextProperty(QStringLiteral("NRThemeManager"), theme);
    context->setContextProperty(QStringLiteral("NRTheme"), theme);
    context->setContextProperty(QStringLiteral("NRI18n"), i18n);
    // One for the whole run, whatever the number of engines; stateless.
    static Norvik::Ui::NRWindowEffect windowEffect;
    context->setContextProperty(QStringLiteral("NRWindowEffect"), &windowEffect);
    i18n->registerEngine(engine);
    registerTypes();
    // Before any screen shows a tool tip: every attached one is plain text.
    Norvik::Ui::installPlainToolTips(engine);

    if (NRTesselApp *tessel = objects.tessel) {
        tessel->setQmlEngine(engine);
        context->setContextProperty(QStringLiteral("tesselApp"), tessel);
        context->setContextProperty(QStringLiteral("hubApp"), tessel);
        context->setContextProperty(QStringLiteral("agentApp"), tessel);
        if (tessel->directConnect())
            context->setContextProperty(QStringLiteral("directConnect"), tessel->directConnect());
    }
    if (objects.settingsManager)
        context->setContextProperty(QStringLiteral("settingsManager"), objects.settingsManager);
    if (objects.securitySettings)
        context->setContextProperty(QStringLiteral("securitySettings"), objects.securitySettings);
    if (objects.console) {
        objects.console->publish(context);
        // The approval-mode label is a translated text composed in code: read
        // it again after a switch. Once, however many engines are published.
        QObject::connect(i18n, &NRI18nManager::languageChanged, objects.console->deviceDetail(),
                         &Norvik::Hub::NRDeviceDetail::approvalModeChanged, Qt::UniqueConnection);
    }
}

} // namespace Norvik::Tessel
