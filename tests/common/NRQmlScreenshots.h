#pragma once

#include <QObject>
#include <QString>

// Published to QML tests as "screenshots": saves a window or an item in dark
// and light mode, each in Korean and English, as
// <build>/screenshots/<test>_<name>_<dark|light>_<ko|en>.png (artefacts for
// people to look at; nothing compares them). Mode and language are put back
// afterwards. The pictures are written only when the environment variable
// NR_SCREENSHOTS is 1; otherwise the target is only grabbed once as it is.
class NRQmlScreenshots : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // `target` is a QQuickWindow or a QQuickItem shown in one. Returns the
    // paths written (those it would write, without NR_SCREENSHOTS); empty
    // when the target cannot be grabbed.
    Q_INVOKABLE QStringList saveAll(QObject *target, const QString &name);
    Q_INVOKABLE static bool enabled();
    static QString folder();
};
