#include "Viewer/NRCanvasRenderer.h"

#include <QMutexLocker>
#include <QPainter>

#include <algorithm>

namespace Norvik::Hub {

NRCanvasRenderer::NRCanvasRenderer(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setRenderTarget(QQuickPaintedItem::Image);
    setAntialiasing(false);
    setFillColor(Qt::black);
}

void NRCanvasRenderer::paint(QPainter *painter)
{
    bool tookOver = false;
    QImage picture;
    {
        QMutexLocker lock(&m_lock);
        if (m_hasPending) {
            m_displayed = m_pending;
            m_pending = QImage();
            m_hasPending = false;
            tookOver = true;
        }
        // A shared copy: painting reads it outside the lock.
        picture = m_displayed;
    }
    if (tookOver) {
        Q_EMIT sourceChanged();
        Q_EMIT frameUpdated();
    }
    painter->fillRect(QRectF(0, 0, width(), height()), Qt::black);
    if (!picture.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(frameRectFor(picture.size()), picture);
    }
}

QRectF NRCanvasRenderer::frameRectFor(const QSize &picture) const
{
    const double w = picture.width();
    const double h = picture.height();
    const double W = width();
    const double H = height();
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return {};
    const double s = m_displayMode == 1 ? std::max(W / w, H / h) : std::min(W / w, H / h);
    return QRectF((W - s * w) / 2, (H - s * h) / 2, s * w, s * h);
}

QRectF NRCanvasRenderer::frameRect() const
{
    QSize size;
    {
        QMutexLocker lock(&m_lock);
        size = m_displayed.size();
    }
    if (size.isEmpty())
        return {};
    return frameRectFor(size);
}

std::pair<float, float> NRCanvasRenderer::normalizedPoint(double x, double y) const
{
    const QRectF r = frameRect();
    if (r.isEmpty())
        return {0.0f, 0.0f};
    float u = (float(x) - float(r.x())) / float(r.width());
    float v = (float(y) - float(r.y())) / float(r.height());
    u = std::max(std::min(u, 1.0f), 0.0f);
    v = std::max(std::min(v, 1.0f), 0.0f);
    return {u, v};
}

QPointF NRCanvasRenderer::remotePoint(double localX, double localY) const
{
    const auto [u, v] = normalizedPoint(localX, localY);
    return QPointF(u, v);
}

bool NRCanvasRenderer::isOnFrame(double localX, double localY) const
{
    const QRectF r = frameRect();
    if (r.isEmpty())
        return false;
    // Edges included, unlike QRectF::contains on the right and bottom.
    return localX >= r.left() && localX <= r.right() && localY >= r.top() && localY <= r.bottom();
}

QPointF NRCanvasRenderer::localPoint(double remoteX, double remoteY) const
{
    const QRectF r = frameRect();
    return QPointF(r.x() + remoteX * r.width(), r.y() + remoteY * r.height());
}

void NRCanvasRenderer::setImage(const QImage &picture)
{
    {
        QMutexLocker lock(&m_lock);
        m_pending = picture;
        m_hasPending = true;
    }
    update();
}

bool NRCanvasRenderer::drawRegion(const QImage &region, const QPoint &origin)
{
    {
        QMutexLocker lock(&m_lock);
        if (!m_hasPending) {
            if (m_displayed.isNull())
                return false;
            m_pending = m_displayed.copy();
            m_hasPending = true;
        }
        if (m_pending.isNull())
            return false;
        QPainter painter(&m_pending);
        painter.drawImage(origin, region);
    }
    update();
    return true;
}

void NRCanvasRenderer::clear()
{
    {
        QMutexLocker lock(&m_lock);
        m_displayed = QImage();
        m_pending = QImage();
        m_hasPending = false;
    }
    update();
}

int NRCanvasRenderer::displayMode() const
{
    return m_displayMode;
}

void NRCanvasRenderer::setDisplayMode(int mode)
{
    if (mode == m_displayMode)
        return;
    m_displayMode = mode;
    update();
    Q_EMIT displayModeChanged();
}

bool NRCanvasRenderer::showCursor() const
{
    return m_showCursor;
}

void NRCanvasRenderer::setShowCursor(bool show)
{
    if (show == m_showCursor)
        return;
    m_showCursor = show;
    Q_EMIT cursorChanged();
}

int NRCanvasRenderer::sourceWidth() const
{
    QMutexLocker lock(&m_lock);
    return m_displayed.width();
}

int NRCanvasRenderer::sourceHeight() const
{
    QMutexLocker lock(&m_lock);
    return m_displayed.height();
}

} // namespace Norvik::Hub
