#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QWindow>

namespace Norvik::Agent {

// Shapes a transparent top-level window to what it draws. Without a
// compositor an X11 window has no see-through pixels: its transparent
// background comes out black and would hide the desktop beneath. A shape
// (as the watermark window uses) leaves only the drawn parts on screen.
//
// `rects`: maps {x, y, width, height, radius} in window coordinates;
// `strokes`: maps {points: [[x, y], ...] in window coordinates, width}, each
// kept as a band of its pen width plus a pixel for the smoothed edge on
// either side. The union of both becomes the window's mask whenever one of
// them or the window's size changes; an empty union shapes the window to
// nothing rather than lifting the mask.
class NRWindowShape : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(QVariantList rects READ rects WRITE setRects NOTIFY shapeChanged)
    Q_PROPERTY(QVariantList strokes READ strokes WRITE setStrokes NOTIFY shapeChanged)

public:
    using QObject::QObject;

    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);
    QVariantList rects() const { return m_rects; }
    void setRects(const QVariantList &rects);
    QVariantList strokes() const { return m_strokes; }
    void setStrokes(const QVariantList &strokes);

    // The mask last given to the window (tests read it back).
    Q_INVOKABLE QRegion appliedMask() const { return m_applied; }
    Q_INVOKABLE bool maskContains(int x, int y) const { return m_applied.contains(QPoint(x, y)); }

Q_SIGNALS:
    void windowChanged();
    void shapeChanged();

private:
    void apply();

    QPointer<QWindow> m_window;
    QVariantList m_rects;
    QVariantList m_strokes;
    QRegion m_applied;
    QMetaObject::Connection m_widthWatch;
    QMetaObject::Connection m_heightWatch;
};

} // namespace Norvik::Agent
