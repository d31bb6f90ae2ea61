#include "Norvik/Ui/NRFramelessHelper.h"

#include <QScreen>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>

namespace Norvik::Ui {

namespace {

// Rectangles differ when any coordinate does (two null rectangles are equal).
bool sameRect(const QRect &a, const QRect &b)
{
    return a.left() == b.left() && a.top() == b.top() && a.right() == b.right() && a.bottom() == b.bottom();
}

} // namespace

NRFramelessHelper::NRFramelessHelper(QObject *parent)
    : QObject(parent)
{
}

NRFramelessHelper::~NRFramelessHelper()
{
    detach();
}

void NRFramelessHelper::setResizable(bool resizable)
{
    if (m_resizable == resizable)
        return;
    m_resizable = resizable;
    Q_EMIT resizableChanged();
}

void NRFramelessHelper::setMinimumSize(const QSize &size)
{
    if (m_minimumSize == size)
        return;
    m_minimumSize = size;
    Q_EMIT minimumSizeChanged();
}

void NRFramelessHelper::setMaximizeButtonRect(const QRect &rect)
{
    if (sameRect(m_maximizeButtonRect, rect))
        return;
    m_maximizeButtonRect = rect;
    Q_EMIT maximizeButtonRectChanged();
}

void NRFramelessHelper::setControlsRect(const QRect &rect)
{
    if (sameRect(m_controlsRect, rect))
        return;
    m_controlsRect = rect;
    Q_EMIT controlsRectChanged();
}

void NRFramelessHelper::setTitleBarHeight(int height)
{
    if (m_titleBarHeight == height)
        return;
    m_titleBarHeight = height;
    Q_EMIT titleBarHeightChanged();
}

bool NRFramelessHelper::windowActive() const
{
    return m_window ? m_window->isActive() : true;
}

void NRFramelessHelper::detach()
{
    dropReapply();
    QObject::disconnect(m_activeConnection);
    QObject::disconnect(m_destroyedConnection);
    m_window.clear();
}

void NRFramelessHelper::install(QObject *window)
{
    detach();
    auto *target = qobject_cast<QWindow *>(window);
    if (!target)
        return;
    m_window = target;
    m_activeConnection = connect(target, &QWindow::activeChanged, this, &NRFramelessHelper::windowActiveChanged);
    // A window that goes away reads as unattached again: active.
    m_destroyedConnection = connect(target, &QObject::destroyed, this, &NRFramelessHelper::windowActiveChanged);
    Q_EMIT windowActiveChanged();
}

void NRFramelessHelper::startDrag(int screenX, int screenY)
{
    if (!m_window || m_fullscreen)
        return;
    m_dragging = true;
    m_dragOffset = QPoint(screenX, screenY) - m_window->position();
}

void NRFramelessHelper::updateDrag(int screenX, int screenY)
{
    if (!m_window || !m_dragging)
        return;
    QPoint p = QPoint(screenX, screenY) - m_dragOffset;
    if (QScreen *screen = m_window->screen()) {
        const QRect area = screen->availableGeometry();
        p.setX(std::max(area.left() + kKeepVisible - m_window->width(), std::min(p.x(), area.right() - kKeepVisible)));
        p.setY(std::max(area.top(), std::min(p.y(), area.bottom() - kKeepVisible)));
    }
    m_window->setPosition(p);
}

void NRFramelessHelper::endDrag()
{
    if (!m_window)
        return;
    m_dragging = false;
}

void NRFramelessHelper::startResize(int edge, int screenX, int screenY)
{
    if (!m_window || m_fullscreen || !m_resizable)
        return;
    m_resizeEdge = edge;
    m_resizing = true;
    m_resizeStartPoint = QPoint(screenX, screenY);
    m_resizeStartGeometry = QRect(m_window->position(), m_window->size());
}

void NRFramelessHelper::updateResize(int screenX, int screenY)
{
    if (!m_window || !m_resizing)
        return;
    const int dx = screenX - m_resizeStartPoint.x();
    const int dy = screenY - m_resizeStartPoint.y();
    QRect r = m_resizeStartGeometry;
    if (m_resizeEdge & Left)
        r.setLeft(r.left() + dx);
    if (m_resizeEdge & Right)
        r.setRight(r.right() + dx);
    if (m_resizeEdge & Top)
        r.setTop(r.top() + dy);
    if (m_resizeEdge & Bottom)
        r.setBottom(r.bottom() + dy);
    // The minimum keeps the left and top edges, also on a left or top resize.
    if (r.width() < m_minimumSize.width())
        r.setWidth(m_minimumSize.width());
    if (r.height() < m_minimumSize.height())
        r.setHeight(m_minimumSize.height());
    // Then the window is kept reachable; these may undo the minimum.
    if (QScreen *screen = m_window->screen()) {
        const QRect area = screen->availableGeometry();
        r.setLeft(std::max(r.left(), area.left() + kKeepVisible - r.width()));
        r.setTop(std::max(r.top(), area.top()));
        r.setRight(std::min(r.right(), r.width() + area.right() - kKeepVisible));
        r.setBottom(std::min(r.bottom(), area.bottom()));
    }
    m_window->setGeometry(r);
}

void NRFramelessHelper::endResize()
{
    if (!m_window)
        return;
    m_resizing = false;
}

void NRFramelessHelper::toggleFullscreen()
{
    if (m_fullscreen)
        exitFullscreen();
    else
        enterFullscreen();
}

void NRFramelessHelper::enterFullscreen()
{
    if (!m_window || m_fullscreen)
        return;
    m_savedGeometry = QRect(m_window->position(), m_window->size());
    m_fullscreen = true;
    m_window->showFullScreen();
    Q_EMIT fullscreenChanged();
}

void NRFramelessHelper::exitFullscreen()
{
    if (!m_window || !m_fullscreen)
        return;
    m_fullscreen = false;
    // Saved while maximised, the geometry equals the full-screen one: the
    // window takes setGeometry() for no change, and the window manager puts
    // back its own pre-maximise geometry. Then the saved one is applied again
    // at the window manager's first answer.
    const bool sameAsNow = m_savedGeometry == QRect(m_window->position(), m_window->size());
    m_window->showNormal();
    if (m_savedGeometry.isValid()) {
        m_window->setGeometry(m_savedGeometry);
        if (sameAsNow)
            reapplyOnNextMove(m_savedGeometry);
    }
    Q_EMIT fullscreenChanged();
}

void NRFramelessHelper::reapplyOnNextMove(const QRect &geometry)
{
    dropReapply();
    const auto reapply = [this, geometry] {
        QWindow *window = m_window;
        dropReapply();
        if (window && !m_fullscreen && window->windowStates() == Qt::WindowNoState
            && QRect(window->position(), window->size()) != geometry)
            window->setGeometry(geometry);
    };
    m_reapplyConnections = {connect(m_window, &QWindow::xChanged, this, reapply),
                            connect(m_window, &QWindow::yChanged, this, reapply),
                            connect(m_window, &QWindow::widthChanged, this, reapply),
                            connect(m_window, &QWindow::heightChanged, this, reapply)};
    // The window manager answers at once; a later move is the user's.
    m_reapplyTimer.start(kReapplyWindowMs, this);
}

void NRFramelessHelper::dropReapply()
{
    for (const QMetaObject::Connection &c : m_reapplyConnections)
        QObject::disconnect(c);
    m_reapplyConnections.clear();
    m_reapplyTimer.stop();
}

void NRFramelessHelper::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_reapplyTimer.timerId())
        dropReapply();
    QObject::timerEvent(event);
}

void NRFramelessHelper::minimize()
{
    if (m_window)
        m_window->showMinimized();
}

void NRFramelessHelper::toggleMaximize()
{
    if (!m_window)
        return;
    if (m_window->windowStates() & Qt::WindowMaximized)
        m_window->showNormal();
    else
        m_window->showMaximized();
}

void NRFramelessHelper::closeWindow()
{
    if (m_window)
        m_window->close();
}

} // namespace Norvik::Ui
