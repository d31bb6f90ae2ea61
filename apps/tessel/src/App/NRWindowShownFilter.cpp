/*
 * Event filter that passes each window's Show event to a callback on a later pass of the event
 * loop. The event itself is never consumed.
 */
#include "App/NRWindowShownFilter.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace Norvik::Hub {

NRWindowShownFilter::NRWindowShownFilter(std::function<void(QWindow *)> onShown)
    : m_onShown(std::move(onShown))
{
}

bool NRWindowShownFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWindowType()) {
        // Held through a QPointer so that a window destroyed before the posted call runs is
        // skipped.
        QPointer<QWindow> window(static_cast<QWindow *>(watched));
        // deliverShown: skipped when the window is gone by then.
        QTimer::singleShot(0, this, [this, window] {
            if (window && m_onShown)
                m_onShown(window.data());
        });
    }
    // Gives false, so the Show event is delivered as usual.
    return false;
}

} // namespace Norvik::Hub
