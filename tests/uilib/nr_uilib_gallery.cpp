// The gallery of Norvik.Ui controls as a program of its own, for tests that
// work it from outside through the UI driver: the program's module, theme
// manager, language object and fonts, as the program sets them up.

#include "Norvik/Ui/NRBundledFonts.h"
#include "Norvik/Ui/NRI18nManager.h"
#include "Norvik/Ui/NRThemeManager.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Norvik UI Gallery"));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    Norvik::Ui::NRThemeManager *theme = Norvik::Ui::NRThemeManager::instance();
    Norvik::Ui::registerBundledFonts(theme->fontFamily());

    // The sample texts follow the language; English unless asked otherwise.
    const QStringList args = QCoreApplication::arguments();
    Norvik::Ui::NRI18nManager *i18n = Norvik::Ui::NRI18nManager::instance();
    i18n->switchLanguage(args.size() > 1 ? args.at(1) : QStringLiteral("en"));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(QStringLiteral("NRThemeManager"), theme);
    engine.rootContext()->setContextProperty(QStringLiteral("NRI18n"), i18n);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(2); },
                     Qt::QueuedConnection);
    engine.load(QUrl::fromLocalFile(QStringLiteral(NR_SOURCE_DIR "/tests/uilib/gallery/NRUiLibGalleryWindow.qml")));
    return app.exec();
}
