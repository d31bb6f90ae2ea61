#include "Norvik/Ui/NRWindowEffect.h"

#include <QEasingCurve>
#include <QPointer>
#include <QScopedValueRollback>
#include <QVariantAnimation>
#include <QQuickWindow>

namespace Norvik::Ui {

namespace {

constexpr int kDurationMs = 200;

// True while an effect writes a window's opacity (GUI thread only): any other
// write is the program's own.
bool g_effectWriting = false;

void writeOpacity(QWindow *window, qreal opacity)
{
    const QScopedValueRollback<bool> writing(g_effectWriting, true);
    window->setOpacity(opacity);
}

// Drives the opacity itself rather than as a property animation: a second
// property animation of the same property would stop the first, and each
// fade out must end in its own close.
QVariantAnimation *opacityAnimation(QQuickWindow *window, qreal from, qreal to, QEasingCurve::Type easing)
{
    auto *animation = new QVariantAnimation(window);
    QObject::connect(animation, &QVariantAnimation::valueChanged, window,
                     [window](const QVariant &value) { writeOpacity(window, value.toReal()); });
    animation->setDuration(kDurationMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(easing);
    return animation;
}

} // namespace

NRWindowEffect::NRWindowEffect(QObject *parent)
    : QObject(parent)
{
}

void NRWindowEffect::animateIn(QObject *window)
{
    auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    if (!quickWindow)
        return;
    writeOpacity(quickWindow, 0.0);
    opacityAnimation(quickWindow, 0.0, 1.0, QEasingCurve::OutCubic)->start(QAbstractAnimation::DeleteWhenStopped);
}

void NRWindowEffect::animateOut(QObject *window)
{
    auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    if (!quickWindow)
        return;
    QVariantAnimation *animation = opacityAnimation(quickWindow, 1.0, 0.0, QEasingCurve::InCubic);
    // Closed, the window is unmapped and shows nothing whatever its opacity;
    // refused, it must stay usable rather than open and invisible.
    connect(animation, &QVariantAnimation::finished, quickWindow, [target = QPointer<QQuickWindow>(quickWindow)] {
        target->close();
        if (target)
            writeOpacity(target, 1.0);
    });
    // The program showing the window again while it fades out gives it its
    // opacity back: the fade then stops there, and the close with it, rather
    // than fading and closing the window just shown (a new request on the
    // approval prompt, the main window brought back from the tray).
    connect(quickWindow, &QWindow::opacityChanged, animation, [animation] {
        if (!g_effectWriting)
            animation->stop();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

int NRWindowEffect::standardDurationMs() const
{
    return kDurationMs;
}

QString NRWindowEffect::easingType() const
{
    return QStringLiteral("Easing.OutCubic");
}

} // namespace Norvik::Ui
