/*
 * Gives QML tests a view of controls as a screen reader sees them, through Qt's accessible
 * interfaces. A static initialiser registers an extension with NRQmlTestSetup, and that extension
 * publishes one NRQmlAccessibility object as "accessibility" to each test file's engine. Every
 * query first passes through interfaceOf, which switches accessibility on before the first lookup.
 * A query on an object with no interface gives an empty value or false. windowTexts walks the
 * whole accessible tree of the item's window and gathers every non-empty text it can read.
 */
#include "NRQmlAccessibility.h"

#include "NRQmlTestSetup.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// A null item gives null before accessibility is touched, so activation happens at the first call
// that has a real object.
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
    // The object is a child of `owner`, so it is deleted when the setup drops its extension
    // objects.
    engine->rootContext()->setContextProperty(QStringLiteral("accessibility"), new NRQmlAccessibility(owner));
}

// addExtension always returns true; the value only lets the registration run as a namespace-scope
// initialiser before main.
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
    // Only names the interface lists are performed, so an unknown action name gives false and
    // doAction is never called with it.
    if (!action || !action->actionNames().contains(name))
        return false;
    action->doAction(name);
    return true;
}

bool NRQmlAccessibility::press(QObject *item) const
{
    // Press and toggle are act() with Qt's standard action names, so they are false when the
    // control does not list that action.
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
    // An item counts as showing only when it has an interface and neither its invisible flag nor
    // its offscreen flag is set.
    return iface && !iface->state().invisible && !iface->state().offscreen;
}

namespace {

// Depth-first and parents before children, so texts come in tree order. Invalid interfaces are
// skipped together with their subtrees, and anything past 200 levels deep is dropped. Empty
// strings are appended too; the caller removes them.
void collect(QAccessibleInterface *iface, QStringList *texts, int depth)
{
    if (!iface || !iface->isValid() || depth > 200)
        return;
    for (QAccessible::Text type : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
        texts->append(iface->text(type));
    if (QAccessibleTextInterface *text = iface->textInterface())
        texts->append(text->text(0, text->characterCount()));
    if (QAccessibleValueInterface *value = iface->valueInterface())
        texts->append(value->currentValue().toString());
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), texts, depth + 1);
}

} // namespace

QVariantMap NRQmlAccessibility::describe(QObject *item) const
{
    QAccessibleInterface *iface = interfaceOf(item);
    if (!iface)
        return {};
    QAccessibleTextInterface *text = iface->textInterface();
    // The role goes out as a plain int so that QML receives a number.
    return {{QStringLiteral("role"), int(iface->role())},
            {QStringLiteral("name"), iface->text(QAccessible::Name)},
            {QStringLiteral("description"), iface->text(QAccessible::Description)},
            {QStringLiteral("value"), iface->text(QAccessible::Value)},
            {QStringLiteral("text"), text ? text->text(0, text->characterCount()) : QString()},
            {QStringLiteral("passwordEdit"), bool(iface->state().passwordEdit)}};
}

QStringList NRQmlAccessibility::windowTexts(QObject *item) const
{
    QObject *root = item;
    // A QQuickItem that is shown in a window is read from its window. Any other object, such as a
    // window passed directly or an item not yet shown, is read from itself.
    if (auto *quickItem = qobject_cast<QQuickItem *>(item); quickItem && quickItem->window())
        root = quickItem->window();
    QStringList texts;
    collect(interfaceOf(root), &texts, 0);
    // Drops the empty names, descriptions and values of controls that set none.
    texts.removeAll(QString());
    return texts;
}
