/*
 * Keeps the technician's drawing for one session and sends each finished stroke to the remote PC.
 * Drawing calls only work while the manager is active. beginStroke starts the in-progress stroke,
 * continueStroke adds points to it, and endStroke stores it and sends it. addText stores and sends
 * a one-point text stroke straight away. undo changes only the local list, while clearAll also
 * sends a clear frame. Frames go out through the relay and counter given to attach. strokeList
 * gives the painter the stored strokes plus the unfinished one.
 */
#include "SideChannels/NRAnnotationManager.h"

#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <algorithm>

namespace Norvik::Hub {

namespace {

// Pen and any unknown tool number both map to "pen", so the receiver always gets a name it knows.
QString toolName(int tool)
{
    switch (tool) {
    case NRAnnotationManager::Line:
        return QStringLiteral("line");
    case NRAnnotationManager::Rect:
        return QStringLiteral("rect");
    case NRAnnotationManager::Circle:
        return QStringLiteral("circle");
    case NRAnnotationManager::Text:
        return QStringLiteral("text");
    case NRAnnotationManager::Eraser:
        return QStringLiteral("eraser");
    default:
        return QStringLiteral("pen");
    }
}

// #rrggbb in lower case, no alpha.
QString colorName(const QColor &color)
{
    return color.name(QColor::HexRgb).toLower();
}

// The receiving PC draws three line weights.
int thicknessLevel(int width)
{
    // With widths clamped to 1..10, width 2 gives level 1, width 3 gives 2 and width 7 gives 4.
    if (width <= 2)
        return 1;
    if (width <= 4)
        return 2;
    return 4;
}

} // namespace

NRAnnotationManager::NRAnnotationManager(QObject *parent)
    : QObject(parent)
{
}

NRAnnotationManager::~NRAnnotationManager() = default;

void NRAnnotationManager::attach(Network::NRWebSocket *relay, std::atomic<quint32> *sequence)
{
    m_relay = relay;
    m_sequence = sequence;
}

void NRAnnotationManager::detach()
{
    m_relay = nullptr;
    m_sequence = nullptr;
}

void NRAnnotationManager::beginStroke(double x, double y)
{
    if (!m_active)
        return;
    // Replaces any stroke that was begun but not ended, and always starts with the pressed point.
    m_inProgress = Stroke{m_tool, m_color, m_thickness, {QPointF(x, y)}, QString()};
}

void NRAnnotationManager::continueStroke(double x, double y)
{
    // An empty point list means no beginStroke since the last end, so stray moves are ignored.
    if (!m_active || m_inProgress.points.isEmpty())
        return;
    m_inProgress.points.append(QPointF(x, y));
    // The painter only sees the unfinished stroke once it has two points, so the first move after
    // begin is the first visible change.
    Q_EMIT strokesChanged();
}

void NRAnnotationManager::endStroke()
{
    if (!m_active || m_inProgress.points.isEmpty())
        return;
    // A single tap with no moves is still stored and sent as a one-point stroke.
    m_strokes.append(m_inProgress);
    send(quint8(Network::NRFrameType::Annotation), strokePayload(m_inProgress));
    // Clearing the points makes later continueStroke calls no-ops until the next beginStroke.
    m_inProgress = Stroke();
    Q_EMIT strokesChanged();
}

void NRAnnotationManager::addText(double x, double y, const QString &text)
{
    if (!m_active || text.isEmpty())
        return;
    // Always uses the Text tool, whatever tool is current, with the current colour and width.
    const Stroke stroke{Text, m_color, m_thickness, {QPointF(x, y)}, text};
    m_strokes.append(stroke);
    send(quint8(Network::NRFrameType::Annotation), strokePayload(stroke));
    Q_EMIT strokesChanged();
}

void NRAnnotationManager::undo()
{
    // The PC keeps showing the stroke: there is no frame to take one back.
    if (m_strokes.isEmpty())
        return;
    // Removes the newest stored stroke only, never the unfinished one.
    m_strokes.removeLast();
    Q_EMIT strokesChanged();
}

void NRAnnotationManager::clearAll()
{
    m_strokes.clear();
    Q_EMIT strokesChanged();
    // Unlike the drawing calls, this is not gated on isActive, so a clear is sent even while
    // inactive.
    send(quint8(Network::NRFrameType::AnnotationClear), QByteArray());
}

void NRAnnotationManager::send(quint8 type, const QByteArray &payload)
{
    // A stroke that cannot go now is never sent later.
    if (!m_relay || !m_sequence)
        return;
    // An empty result means the frame could not be built, and then nothing is sent.
    const QByteArray frame = Network::NRFrameCodec::encodeOrSealFrame(*m_sequence, type, payload, sessionKey);
    if (!frame.isEmpty())
        m_relay->sendBinaryFrameUnthrottled(frame);
}

QByteArray NRAnnotationManager::strokePayload(const Stroke &stroke)
{
    QJsonArray points;
    for (const QPointF &p : stroke.points)
        points.append(QJsonArray{p.x(), p.y()});
    QJsonObject o{{QStringLiteral("tool"), toolName(stroke.tool)},
                  {QStringLiteral("color"), colorName(stroke.color)},
                  {QStringLiteral("thickness"), thicknessLevel(stroke.thickness)},
                  {QStringLiteral("points"), points}};
    // Only text strokes carry the text, even if another stroke has some.
    if (stroke.tool == Text)
        o.insert(QStringLiteral("text"), stroke.text);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void NRAnnotationManager::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
}

void NRAnnotationManager::setCurrentTool(int tool)
{
    if (m_tool == tool)
        return;
    m_tool = tool;
    Q_EMIT toolChanged();
}

void NRAnnotationManager::setCurrentColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
}

void NRAnnotationManager::setThickness(int thickness)
{
    // For example, 0 becomes 1 and 15 becomes 10. The check runs after clamping, so 15 while
    // already at 10 emits nothing.
    const int clamped = std::clamp(thickness, 1, 10);
    if (m_thickness == clamped)
        return;
    m_thickness = clamped;
    Q_EMIT thicknessChanged();
}

QVariantList NRAnnotationManager::strokeList() const
{
    QVariantList out;
    // Each entry carries colour, the raw width (not the wire level) and points, but neither tool
    // nor text.
    auto add = [&out](const Stroke &s) {
        QVariantList points;
        for (const QPointF &p : s.points)
            points.append(QVariant::fromValue(p));
        out.append(QVariantMap{{QStringLiteral("color"), colorName(s.color)},
                               {QStringLiteral("thickness"), s.thickness},
                               {QStringLiteral("points"), points}});
    };
    for (const Stroke &s : m_strokes)
        add(s);
    // A one-point stroke in progress is left out until a second point arrives.
    if (m_inProgress.points.size() >= 2)
        add(m_inProgress);
    return out;
}

} // namespace Norvik::Hub
