#pragma once

#include "Norvik/Network/NRGuacClient.h"
#include "Norvik/Ui/NRGuacDisplay.h"

#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>

#include <optional>

namespace Norvik::Ui {

// Shows the remote screen of a gateway connection: applies the client's
// drawing instructions to its layer model, paints the composed canvas
// stretched over the item, answers "sync", and sends the user's keys, pointer
// and wheel back through the client.
class NRGuacViewer : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(Norvik::Network::NRGuacClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(int canvasWidth READ canvasWidth NOTIFY canvasSizeChanged)
    Q_PROPERTY(int canvasHeight READ canvasHeight NOTIFY canvasSizeChanged)
    Q_PROPERTY(bool readOnly READ readOnly WRITE setReadOnly NOTIFY readOnlyChanged)

public:
    explicit NRGuacViewer(QQuickItem *parent = nullptr);

    Network::NRGuacClient *client() const { return m_client; }
    void setClient(Network::NRGuacClient *client);
    int canvasWidth() const { return m_display.canvas().width(); }
    int canvasHeight() const { return m_display.canvas().height(); }
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

    const NRGuacDisplay &display() const { return m_display; }

    Q_INVOKABLE void sendCtrlAltDel();
    Q_INVOKABLE void sendSpecialKey(int keysym);

    void paint(QPainter *painter) override;
    static QImage composeLayers(const QImage &layer0, const QHash<int, QImage> &layers,
                                const QHash<int, NRGuacLayerPlacement> &placements);
    // The X11 keysym for a key event's text, key code and modifiers; nothing
    // for keys that have none.
    static std::optional<int> keysymFor(const QString &text, int key, Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
    void clientChanged();
    void canvasSizeChanged();
    void readOnlyChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private Q_SLOTS:
    void onInstruction(const Norvik::Network::NRGuacInstruction &instr);

private:
    void sendKey(int keysym, bool pressed);
    void sendMouse(QPointF position, int buttons);
    void sendMouseMask(QPoint at, int mask);
    QPoint canvasPoint(QPointF position) const;
    void releaseHeld();
    void forgetHeld();
    void onClientStatusChanged();

    QPointer<Network::NRGuacClient> m_client;
    NRGuacDisplay m_display;
    QHash<int, int> m_pressedKeys; // toolkit key code -> keysym sent at the press
    int m_buttons = 0;             // toolkit mouse-button flags
    QPointF m_lastPointer;
    bool m_readOnly = false;
};

} // namespace Norvik::Ui
