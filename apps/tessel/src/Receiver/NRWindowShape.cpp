#include "Receiver/NRWindowShape.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace Norvik::Agent {

namespace {

// A pixel beyond the pen on each side: the smoothed edge of a stroke.
constexpr qreal kEdgeAllowance = 2.0;

QPointF pointOf(const QVariant &value)
{
    const QVariantList pair = value.toList();
    if (pair.size() < 2)
        return {};
    return {pair.at(0).toDouble(), pair.at(1).toDouble()};
}

} // namespace

void NRWindowShape::setWindow(QWindow *window)
{
    if (m_window == window)
        return;
    if (m_window) {
        disconnect(m_widthWatch);
        disconnect(m_heightWatch);
    }
    m_window = window;
    if (m_window) {
        m_widthWatch = connect(m_window, &QWindow::widthChanged, this, &NRWindowShape::apply);
        m_heightWatch = connect(m_window, &QWindow::heightChanged, this, &NRWindowShape::apply);
    }
    Q_EMIT windowChanged();
    apply();
}

void NRWindowShape::setRects(const QVariantList &rects)
{
    if (m_rects == rects)
        return;
    m_rects = rects;
    Q_EMIT shapeChanged();
    apply();
}

void NRWindowShape::setStrokes(const QVariantList &strokes)
{
    if (m_strokes == strokes)
        return;
    m_strokes = strokes;
    Q_EMIT shapeChanged();
    apply();
}

void NRWindowShape::apply()
{
    if (!m_window || m_window->width() <= 0 || m_window->height() <= 0)
        return;
    // Drawn as a picture and read back as a bitmap, so that round corners
    // and round line caps shape the window as they are drawn.
    QImage shape(m_window->size(), QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        for (const QVariant &entry : std::as_const(m_rects)) {
            const QVariantMap r = entry.toMap();
            const QRectF rect(r.value(QStringLiteral("x")).toDouble(), r.value(QStringLiteral("y")).toDouble(),
                              r.value(QStringLiteral("width")).toDouble(), r.value(QStringLiteral("height")).toDouble());
            if (rect.isEmpty())
                continue;
            const qreal radius = r.value(QStringLiteral("radius")).toDouble();
            if (radius > 0)
                painter.drawRoundedRect(rect, radius, radius);
            else
                painter.drawRect(rect);
        }
        for (const QVariant &entry : std::as_const(m_strokes)) {
            const QVariantMap s = entry.toMap();
            const QVariantList points = s.value(QStringLiteral("points")).toList();
            if (points.size() < 2)
                continue;
            QPainterPath path(pointOf(points.first()));
            for (qsizetype i = 1; i < points.size(); ++i)
                path.lineTo(pointOf(points.at(i)));
            QPen pen(Qt::black, s.value(QStringLiteral("width")).toDouble() + 2 * kEdgeAllowance, Qt::SolidLine,
                     Qt::RoundCap, Qt::RoundJoin);
            painter.strokePath(path, pen);
        }
    }
    const QRegion region(QBitmap::fromImage(shape.createAlphaMask()));
    // An empty region would lift the mask and show the whole (black) window.
    m_applied = region.isEmpty() ? QRegion(-1, -1, 1, 1) : region;
    m_window->setMask(m_applied);
}

} // namespace Norvik::Agent
