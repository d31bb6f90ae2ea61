// Shows an NRFormFactor and an NRTextField of the program's Norvik.Ui module
// on the display it is given and prints, once the window is on the screen,
// what they read of that screen as one JSON object on stdout.

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const char kScene[] = R"(
import QtQuick
import Norvik.Ui
Window {
    visible: true
    width: 320
    height: 200
    property alias formFactor: formFactor
    property alias field: field
    NRFormFactor { id: formFactor }
    NRTextField { id: field; y: 20 }
}
)";

// Each name is read from the NRFormFactor; a name it lacks gives an invalid QVariant, which
// becomes a JSON null.
const char *const kProperties[] = {"_dpi", "_scale", "widthDp", "heightDp", "isPhone", "isTablet", "isDesktop",
                                   "sizeClass", "shortestDp", "isLandscape", "isPhoneClass", "isTabletClass",
                                   "isDesktopClass"};

QJsonObject report(QQuickWindow *window)
{
    QJsonObject out;
    auto *formFactor = window->property("formFactor").value<QObject *>();
    for (const char *name : kProperties)
        out.insert(QLatin1String(name), QJsonValue::fromVariant(formFactor->property(name)));
    auto *field = window->property("field").value<QQuickItem *>();
    auto *box = field->findChild<QQuickItem *>(QStringLiteral("inputContainer"));
    auto *input = field->findChild<QQuickItem *>(QStringLiteral("inputField"));
    // If the field lacks one of these inner items, the value is -1 rather than the probe failing.
    out.insert(QStringLiteral("fieldHeight"), box ? box->height() : -1);
    // This is also -1 when the font's size is given in points, because QFont::pixelSize then
    // returns -1.
    out.insert(QStringLiteral("fieldFontPx"), input ? input->property("font").value<QFont>().pixelSize() : -1);
    QScreen *screen = window->screen();
    out.insert(QStringLiteral("screenWidth"), screen->geometry().width());
    out.insert(QStringLiteral("screenHeight"), screen->geometry().height());
    out.insert(QStringLiteral("physicalDotsPerInch"), screen->physicalDotsPerInch());
    out.insert(QStringLiteral("devicePixelRatio"), screen->devicePixelRatio());
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl(QStringLiteral("probe.qml")));
    // Declared after the engine, so the window is destroyed before the engine that created it.
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    // Exit code 2 means the scene gave no window, and the component's errors go to stderr.
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 2;
    }
    // The first swapped frame means the window is on the screen. The connection fires once, so
    // exactly one JSON line is printed, and it is flushed before exit so a reader on a pipe gets
    // it.
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [window] {
        const QByteArray json = QJsonDocument(report(window)).toJson(QJsonDocument::Compact);
        std::fprintf(stdout, "%s\n", json.constData());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }, Qt::SingleShotConnection);
    // If no frame arrives within 30 seconds, the probe exits with 3, which sets it apart from 0
    // (reported) and 2 (no window).
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
