#pragma once

#include <QtQuick/private/qaccessiblequickitem_p.h>

class QQuickItem;

namespace Norvik::Ui {

// An item of a Qt Quick scene as the accessibility bus sees it: Qt Quick's
// own view of it, plus whether it takes input. Qt 6.4 tells the bus that
// every item is enabled, so a screen reader announced a button that ignores
// presses (a prompt's Approve before it arms) as ready, and never heard when
// it became ready.
class NRQuickAccessibleItem : public QAccessibleQuickItem
{
public:
    explicit NRQuickAccessibleItem(QQuickItem *item);

    QAccessible::State state() const override;

    // Puts this view in front of Qt Quick's own for every item that is
    // accessible; for the whole process, before its first scene loads.
    static void install();

private:
    static QAccessibleInterface *create(const QString &className, QObject *object);
};

} // namespace Norvik::Ui
