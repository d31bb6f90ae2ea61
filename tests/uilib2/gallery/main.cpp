// The gallery of the second half of the Norvik.Ui controls: the program's own
// module and theme in one window, for the UI driver to work with real input.
// Every signal of a control comes out on standard output as one JSON line
// ({"event": name, "args": [...]}); "--language ko|en" picks the sample texts.

#include "App/NRQmlPublication.h"
#include "Norvik/Ui/NRBundledFonts.h"
#include "Norvik/Ui/NRI18nManager.h"
#include "Norvik/Ui/NRThemeManager.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include <cstdio>

namespace {

const QByteArray kEventPrefix = QByteArrayLiteral("event ");

// The gallery reports through console.info; the rest goes to standard error.
void writeMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray text = message.toUtf8();
    if (type == QtInfoMsg && text.startsWith(kEventPrefix)) {
        std::fprintf(stdout, "%s\n", text.mid(kEventPrefix.size()).constData());
        std::fflush(stdout);
        return;
    }
    std::fprintf(stderr, "%s\n", text.constData());
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(writeMessage);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Norvik Ui Gallery"));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    Norvik::Ui::registerBundledFonts(Norvik::Ui::NRThemeManager::instance()->fontFamily());

    QCommandLineParser parser;
    const QCommandLineOption languageOption(QStringLiteral("language"), QStringLiteral("Sample texts: ko or en"),
                                            QStringLiteral("code"), QStringLiteral("en"));
    parser.addOption(languageOption);
    parser.process(app);
    Norvik::Ui::NRI18nManager::instance()->switchLanguage(parser.value(languageOption));

    QQmlApplicationEngine engine;
    Norvik::Tessel::publishToQml(&engine, {});
    engine.load(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
