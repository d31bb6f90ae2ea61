#include "Viewer/NRCanvasRenderer.h"

#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Norvik::Hub {

NRCanvasRenderer::NRCanvasRenderer(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setRenderTarget(QQuickPaintedItem::Image);
    setAntialiasing(false);
    setFillColor(Qt::black);
    // Every pixel of the item is painted, the picture or black around it, and
    // pictures are opaque: the scene graph then copies the item into the frame
    // instead of blending it over what lies below, and draws nothing under it.
    setOpaquePainting(true);
}

void NRCanvasRenderer::paint(QPainter *painter)
{
    bool tookOver = false;
    bool resized = false;
    QImage picture;
    QRect clip;
    {
        QMutexLocker lock(&m_lock);
        if (m_hasPending) {
            QImage previous = std::move(m_displayed);
            m_displayed = std::move(m_pending);
            resized = previous.size() != m_displayed.size();
            m_pending = QImage();
            m_hasPending = false;
            tookOver = true;
            // After a whole new picture the previous one is stale everywhere:
            // keeping it would only hold memory the decoder could reuse.
            if (!m_fullRepaint && !previous.isNull() && previous.size() == m_displayed.size()
                && previous.format() == m_displayed.format()) {
                m_spare = std::move(previous);
                m_spareStale = m_pendingDamage;
            } else {
                m_spare = QImage();
                m_spareStale = QRegion();
            }
        }
        // Only regions changed since the last paint: the rest of the item
        // already shows the right pixels.
        if (!m_fullRepaint && !m_dirtyItemRect.isEmpty())
            clip = m_dirtyItemRect;
        m_fullRepaint = false;
        m_dirtyItemRect = QRect();
        m_pendingDamage = QRegion();
        // A shared copy: painting reads it outside the lock.
        picture = m_displayed;
    }
    if (!clip.isEmpty())
        painter->setClipRect(clip, Qt::IntersectClip);
    // Black where the picture does not cover the item; the picture itself is
    // opaque, so black under it would only be painted over.
    const QRectF frame = picture.isNull() ? QRectF() : frameRectFor(picture.size());
    QRegion black(QRectF(0, 0, width(), height()).toAlignedRect());
    if (!frame.isEmpty()) {
        const QPoint topLeft(int(std::ceil(frame.left())), int(std::ceil(frame.top())));
        const QPoint end(int(std::floor(frame.right())), int(std::floor(frame.bottom())));
        if (end.x() > topLeft.x() && end.y() > topLeft.y())
            black -= QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()));
    }
    for (const QRect &bar : black)
        painter->fillRect(bar, Qt::black);
    if (!frame.isEmpty()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(frame, picture);
    }
    // After the drawing: a new picture is announced once it is painted. The
    // size only when it changed: what binds to it (the 1:1 layout, the
    // annotation mapping) would otherwise be evaluated again for every picture.
    if (resized)
        Q_EMIT sourceChanged();
    if (tookOver)
        Q_EMIT frameUpdated();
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

QRect NRCanvasRenderer::itemRectOf(const QRect &pictureRect, const QSize &picture) const
{
    const QRectF frame = frameRectFor(picture);
    if (frame.isEmpty())
        return {};
    const double s = frame.width() / picture.width();
    const QRectF mapped(frame.x() + s * pictureRect.x(), frame.y() + s * pictureRect.y(), s * pictureRect.width(),
                        s * pictureRect.height());
    // Smooth scaling reaches a pixel or two past the edges.
    return mapped.toAlignedRect().adjusted(-2, -2, 2, 2);
}

void NRCanvasRenderer::seedPendingLocked()
{
    if (!m_spare.isNull() && m_spare.isDetached() && m_spare.size() == m_displayed.size()
        && m_spare.format() == m_displayed.format() && m_spareStale.rectCount() <= 64) {
        QPainter painter(&m_spare);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : m_spareStale)
            painter.drawImage(r.topLeft(), m_displayed, r);
        painter.end();
        m_pending = std::move(m_spare);
    } else {
        m_pending = m_displayed.copy();
    }
    m_spare = QImage();
    m_spareStale = QRegion();
}

void NRCanvasRenderer::setImage(const QImage &picture)
{
    {
        QMutexLocker lock(&m_lock);
        m_pending = picture;
        m_hasPending = true;
        m_fullRepaint = true;
    }
    update();
}

bool NRCanvasRenderer::drawRegion(const QImage &region, const QPoint &origin)
{
    QRect dirty;
    bool full = false;
    {
        QMutexLocker lock(&m_lock);
        if (!m_hasPending) {
            if (m_displayed.isNull())
                return false;
            seedPendingLocked();
            m_hasPending = true;
        }
        if (m_pending.isNull())
            return false;
        QPainter painter(&m_pending);
        painter.drawImage(origin, region);
        painter.end();
        const QRect area = QRect(origin, region.size()).intersected(m_pending.rect());
        m_pendingDamage += area;
        dirty = itemRectOf(area, m_pending.size());
        m_dirtyItemRect |= dirty;
        full = m_fullRepaint;
    }
    // A rectangle after a whole-item update would shrink the item's dirty
    // area to that rectangle: keep the whole item dirty then.
    if (full)
        update();
    else if (!dirty.isEmpty())
        update(dirty);
    return true;
}

void NRCanvasRenderer::clear()
{
    bool hadPicture = false;
    {
        QMutexLocker lock(&m_lock);
        hadPicture = !m_displayed.isNull();
        m_displayed = QImage();
        m_pending = QImage();
        m_hasPending = false;
        m_spare = QImage();
        m_spareStale = QRegion();
        m_fullRepaint = true;
    }
    update();
    if (hadPicture)
        Q_EMIT sourceChanged();
}

void NRCanvasRenderer::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    {
        QMutexLocker lock(&m_lock);
        m_fullRepaint = true;
    }
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
}

void NRCanvasRenderer::itemChange(ItemChange change, const ItemChangeData &value)
{
    // A new window, a hidden item shown again or another pixel ratio may come
    // with a fresh backing image: draw it whole.
    if (change == ItemSceneChange || change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged) {
        QMutexLocker lock(&m_lock);
        m_fullRepaint = true;
    }
    QQuickPaintedItem::itemChange(change, value);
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
    {
        QMutexLocker lock(&m_lock);
        m_fullRepaint = true;
    }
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
