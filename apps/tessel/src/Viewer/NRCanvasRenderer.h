#pragma once

#include <QImage>
#include <QMutex>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QRegion>

#include <utility>

namespace Norvik::Hub {

// The Qt Quick item that shows the remote screen: the newest picture fitted
// (or filled) into the item and centred on black. The viewer hands it whole
// pictures and changed regions on the GUI thread; paint() may run on the
// render thread, so the two pictures change hands under a lock that is never
// held while painting.
class NRCanvasRenderer : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(int displayMode READ displayMode WRITE setDisplayMode NOTIFY displayModeChanged)
    Q_PROPERTY(int sourceWidth READ sourceWidth NOTIFY sourceChanged)
    Q_PROPERTY(int sourceHeight READ sourceHeight NOTIFY sourceChanged)
    Q_PROPERTY(bool showCursor READ showCursor WRITE setShowCursor NOTIFY cursorChanged)

public:
    explicit NRCanvasRenderer(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    Q_INVOKABLE QPointF remotePoint(double localX, double localY) const;
    Q_INVOKABLE bool isOnFrame(double localX, double localY) const;
    Q_INVOKABLE QPointF localPoint(double remoteX, double remoteY) const;

    void setImage(const QImage &picture);
    bool drawRegion(const QImage &region, const QPoint &origin);
    void clear();
    std::pair<float, float> normalizedPoint(double x, double y) const;

    int displayMode() const;
    void setDisplayMode(int mode);
    bool showCursor() const;
    void setShowCursor(bool show);
    int sourceWidth() const;
    int sourceHeight() const;

    // The rectangle the displayed picture is drawn into, in item coordinates;
    // empty while nothing is displayed.
    QRectF frameRect() const;

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

Q_SIGNALS:
    void displayModeChanged();
    void sourceChanged();
    void cursorChanged();
    void frameUpdated();

private:
    QRectF frameRectFor(const QSize &picture) const;
    QRect itemRectOf(const QRect &pictureRect, const QSize &picture) const;
    void seedPendingLocked();

    mutable QMutex m_lock;
    QImage m_displayed;
    QImage m_pending;
    bool m_hasPending = false;
    // Regions only: the picture areas pending differs from displayed by, and
    // the item area the next paint must redraw. A whole picture, clear, a
    // mode or size change repaint everything.
    QRegion m_pendingDamage;
    QRect m_dirtyItemRect;
    bool m_fullRepaint = true;
    // The picture displayed before the current one, kept to seed the next
    // pending copy: only the areas where it is stale are copied over, instead
    // of the whole picture.
    QImage m_spare;
    QRegion m_spareStale;
    int m_displayMode = 0;
    bool m_showCursor = true;
};

} // namespace Norvik::Hub
