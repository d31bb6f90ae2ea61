#include "Norvik/Ui/NRWindowEffect.h"

#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>
#include <QQuickWindow>

namespace Norvik::Ui {

namespace {

constexpr int kDurationMs = 200;

// Drives the opacity itself rather than as a property animation: a second
// property animation of the same property would stop the first, and each
// fade out must end in its own close.
QVariantAnimation *opacityAnimation(QQuickWindow *window, qreal from, qreal to, QEasingCurve::Type easing)
{
    auto *animation = new QVariantAnimation(window);
    QObject::connect(animation, &QVariantAnimation::valueChanged, window,
                     [window](const QVariant &value) { window->setOpacity(value.toReal()); });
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
    quickWindow->setOpacity(0.0);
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
            target->setOpacity(1.0);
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
