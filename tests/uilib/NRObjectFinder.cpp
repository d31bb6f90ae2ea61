/*
 * Gives QML a search by objectName through the whole QObject child tree of an owner, registered
 * under NorvikTest 1.0 at application start.
 */
#include "NRObjectFinder.h"

#include <QCoreApplication>
#include <QtQml/qqml.h>

QObject *NRObjectFinder::find(QObject *owner, const QString &objectName) const
{
    // A null owner yields null.
    return owner ? owner->findChild<QObject *>(objectName) : nullptr;
}

namespace {

void registerFinder()
{
    qmlRegisterType<NRObjectFinder>("NorvikTest", 1, 0, "NRObjectFinder");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerFinder)
