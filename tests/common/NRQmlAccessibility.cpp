#include "NRQmlAccessibility.h"

#include "NRQmlTestSetup.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QQmlContext>
#include <QQmlEngine>

namespace {

QAccessibleInterface *interfaceOf(QObject *item)
{
    if (!item)
        return nullptr;
    if (!QAccessible::isActive())
        QAccessible::setActive(true);
    return QAccessible::queryAccessibleInterface(item);
}

void publish(QQmlEngine *engine, NRTestServer &, Norvik::Tessel::NRTesselApp &, QObject *owner)
{
    engine->rootContext()->setContextProperty(QStringLiteral("accessibility"), new NRQmlAccessibility(owner));
}

const bool registered = NRQmlTestSetup::addExtension(&publish);

} // namespace

QString NRQmlAccessibility::name(QObject *item) const
{
    Q_UNUSED(registered);
    QAccessibleInterface *iface = interfaceOf(item);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QStringList NRQmlAccessibility::actions(QObject *item) const
{
    QAccessibleInterface *iface = interfaceOf(item);
    QAccessibleActionInterface *action = iface ? iface->actionInterface() : nullptr;
    return action ? action->actionNames() : QStringList();
}

bool NRQmlAccessibility::act(QObject *item, const QString &name) const
{
    QAccessibleInterface *iface = interfaceOf(item);
    QAccessibleActionInterface *action = iface ? iface->actionInterface() : nullptr;
    if (!action || !action->actionNames().contains(name))
        return false;
    action->doAction(name);
    return true;
}

bool NRQmlAccessibility::press(QObject *item) const
{
    return act(item, QAccessibleActionInterface::pressAction());
}

bool NRQmlAccessibility::toggle(QObject *item) const
{
    return act(item, QAccessibleActionInterface::toggleAction());
}

QRect NRQmlAccessibility::rect(QObject *item) const
{
    QAccessibleInterface *iface = interfaceOf(item);
    return iface ? iface->rect() : QRect();
}

bool NRQmlAccessibility::showing(QObject *item) const
{
    QAccessibleInterface *iface = interfaceOf(item);
    return iface && !iface->state().invisible && !iface->state().offscreen;
}
