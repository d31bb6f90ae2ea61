#include "Receiver/NRStandaloneWindow.h"

#include "Norvik/Platform/NRX11WindowMapping.h"

#include <QTimer>

namespace Norvik::Agent {

void NRStandaloneWindow::setWindow(QWindow *window)
{
    if (m_window == window)
        return;
    disconnect(m_watch);
    disconnect(m_parentWatch);
    m_window = window;
    if (m_window) {
        m_watch = connect(m_window, &QWindow::visibleChanged, this, &NRStandaloneWindow::onVisibleChanged);
        m_parentWatch = connect(m_window, &QWindow::transientParentChanged, this, &NRStandaloneWindow::dropParent);
        dropParent();
        onVisibleChanged(m_window->isVisible());
    }
    Q_EMIT windowChanged();
}

void NRStandaloneWindow::dropParent()
{
    // A window declared inside another window's scene is given that window
    // as transient parent once the scene has one, whatever it declared.
    if (m_window && m_window->transientParent())
        m_window->setTransientParent(nullptr);
}

void NRStandaloneWindow::onVisibleChanged(bool visible)
{
    // The toolkit writes the property as it maps the window, after this
    // signal: it goes on the next turn of the event loop. A window manager
    // that already read it follows the removal.
    if (!visible || !m_window)
        return;
    QTimer::singleShot(0, this, [this] {
        if (m_window && m_window->isVisible())
            Norvik::Platform::NRX11WindowMapping::dropTransientFor(m_window->winId());
    });
}

} // namespace Norvik::Agent
