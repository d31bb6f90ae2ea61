#pragma once

#include <QObject>
#include <QString>

namespace Norvik::Ui {

// Fades top-level Quick windows in as they appear and out as they close. One
// object for the whole program, handed to QML as "NRWindowEffect"; each call
// makes an animation owned by the window it animates, so the object holds
// nothing itself.
class NRWindowEffect : public QObject
{
    Q_OBJECT

public:
    explicit NRWindowEffect(QObject *parent = nullptr);

    // Opacity 0 at once, then up to 1 over the standard duration. Anything
    // but a QQuickWindow is ignored.
    Q_INVOKABLE void animateIn(QObject *window);
    // From 1 down to 0, then close(); the opacity goes back to 1 right after
    // the close, so a window shown again later (tray, second launch) or one
    // whose close was refused is not left invisible.
    Q_INVOKABLE void animateOut(QObject *window);

    Q_INVOKABLE int standardDurationMs() const;
    Q_INVOKABLE QString easingType() const;
};

} // namespace Norvik::Ui
