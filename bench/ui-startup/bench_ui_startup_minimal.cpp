// The anchor of the start-up benchmark: the least a Qt Quick program does to
// show a window, built in the same tree against the same Qt.

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                      "Window { width: 1024; height: 720; visible: true; title: \"Minimal\"\n"
                                      "  Text { anchors.centerIn: parent; text: \"Minimal window\" } }\n"));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
