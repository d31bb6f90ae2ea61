#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <atomic>

namespace Norvik::Network {
class NRWebSocket;
}

namespace Norvik::Hub {

// The technician's drawing on the picture of one session: collects strokes
// from the session window's overlay (points as fractions of the picture),
// keeps them for the overlay to paint, and sends each finished stroke to the
// remote PC as an annotation frame (type 10), a clear as type 11, sealed under
// the session key when there is one. How a stroke looks is up to the painter.
class NRAnnotationManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(int currentTool READ currentTool WRITE setCurrentTool NOTIFY toolChanged)
    Q_PROPERTY(QColor currentColor READ currentColor WRITE setCurrentColor NOTIFY colorChanged)
    Q_PROPERTY(int thickness READ thickness WRITE setThickness NOTIFY thicknessChanged)
    Q_PROPERTY(QVariantList strokeList READ strokeList NOTIFY strokesChanged)

public:
    enum Tool { Pen = 0, Line = 1, Rect = 2, Circle = 3, Text = 4, Eraser = 5 };

    struct Stroke
    {
        int tool = Pen;
        QColor color = QColor(0xd8, 0x24, 0x2f);
        int thickness = 2;
        QList<QPointF> points;
        QString text;
    };

    explicit NRAnnotationManager(QObject *parent = nullptr);
    ~NRAnnotationManager() override;

    // The session's AES-256-GCM key, set by the tab's owner.
    QByteArray sessionKey;

    void attach(Network::NRWebSocket *relay, std::atomic<quint32> *sequence);
    void detach();

    Q_INVOKABLE void beginStroke(double x, double y);
    Q_INVOKABLE void continueStroke(double x, double y);
    Q_INVOKABLE void endStroke();
    Q_INVOKABLE void addText(double x, double y, const QString &text);
    Q_INVOKABLE void undo();
    Q_INVOKABLE void clearAll();

    bool isActive() const { return m_active; }
    void setActive(bool active);
    int currentTool() const { return m_tool; }
    void setCurrentTool(int tool);
    QColor currentColor() const { return m_color; }
    void setCurrentColor(const QColor &color);
    int thickness() const { return m_thickness; }
    void setThickness(int thickness);
    QVariantList strokeList() const;
    const QList<Stroke> &strokes() const { return m_strokes; }

    // The wire form of a stroke: compact JSON with the tool's name, the colour
    // as #rrggbb, the width as level 1, 2 or 4, the points and, for text, the text.
    static QByteArray strokePayload(const Stroke &stroke);

Q_SIGNALS:
    void activeChanged();
    void toolChanged();
    void colorChanged();
    void thicknessChanged();
    void strokesChanged();

private:
    void send(quint8 type, const QByteArray &payload);

    QPointer<Network::NRWebSocket> m_relay;
    std::atomic<quint32> *m_sequence = nullptr;
    bool m_active = false;
    int m_tool = Pen;
    QColor m_color = QColor(0xd8, 0x24, 0x2f);
    int m_thickness = 2;
    QList<Stroke> m_strokes;
    Stroke m_inProgress;
};

} // namespace Norvik::Hub
