#pragma once

#include <QObject>
#include <QString>

// Finds an object by name among all the objects a QML object owns, also
// items that it shows elsewhere in its window (TestCase.findChild follows the
// visual tree only).
class NRObjectFinder : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QObject *find(QObject *owner, const QString &objectName) const;
};
