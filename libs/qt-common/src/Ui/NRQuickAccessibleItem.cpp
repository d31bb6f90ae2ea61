#include "Ui/NRQuickAccessibleItem.h"

#include <QtQuick/private/qquickitem_p.h>

namespace Norvik::Ui {

NRQuickAccessibleItem::NRQuickAccessibleItem(QQuickItem *item)
    : QAccessibleQuickItem(item)
{
    // Clients keep the states they were told: a change is announced. The
    // item's enabled follows its parents', and so does this signal.
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
        if (!QAccessible::isActive())
            return;
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    });
}

QAccessible::State NRQuickAccessibleItem::state() const
{
    QAccessible::State state = QAccessibleQuickItem::state();
    if (const auto *item = qobject_cast<const QQuickItem *>(object()); item && !item->isEnabled()) {
        state.disabled = true;
        state.focusable = false;
    }
    return state;
}

QAccessibleInterface *NRQuickAccessibleItem::create(const QString &className, QObject *object)
{
    if (className != QLatin1String("QQuickItem"))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    // Items that declare nothing for the bus stay out of its tree, as Qt
    // Quick leaves them.
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new NRQuickAccessibleItem(item);
}

void NRQuickAccessibleItem::install()
{
    // The factory installed last is asked first; Qt Quick installs its own
    // as its library loads.
    QAccessible::installFactory(&NRQuickAccessibleItem::create);
}

} // namespace Norvik::Ui
