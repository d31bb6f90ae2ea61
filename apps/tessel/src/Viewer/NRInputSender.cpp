/*
 * Converts session-window mouse and key events into input records and sends each one as an input
 * frame. attach binds the relay, the frame sequence counter and the canvas, and takes the
 * system-key hook. attachTransport adds the peer transport. detach drops the hook and all
 * bindings, and also runs on destruction. Mouse events need the canvas to map window points to
 * normalized ones, and every send needs the sequence counter, so nothing goes out before attach.
 * sendFrame picks the route for each frame.
 */
#include "Viewer/NRInputSender.h"

#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRSystemKeyHook.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"

namespace Norvik::Hub {

namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

constexpr quint8 kPressed = 0;
constexpr quint8 kReleased = 1;
// These are the bits wireModifiers yields: it shifts Qt's flags down by 25, so ShiftModifier
// 0x02000000 becomes 1 and MetaModifier 0x10000000 becomes 8.
constexpr quint8 kShift = 1;
constexpr quint8 kControl = 2;
constexpr quint8 kAlt = 4;
constexpr quint8 kMeta = 8;

enum MouseAction : quint8 { Press = 0, Release = 1, Move = 2, Wheel = 3 };

} // namespace

NRInputSender::NRInputSender(QObject *parent)
    : QObject(parent)
{
}

NRInputSender::~NRInputSender()
{
    detach();
}

void NRInputSender::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

void NRInputSender::setInterceptSystemKeys(bool on)
{
    if (m_interceptSystemKeys == on)
        return;
    m_interceptSystemKeys = on;
    Q_EMIT systemKeysChanged();
}

// The sequence counter is kept as a raw pointer, so it must stay alive until detach; the relay and
// canvas are guarded pointers that turn null when their objects go.
void NRInputSender::attach(Network::NRWebSocket *relay, std::atomic<quint32> *sequence, NRCanvasRenderer *canvas)
{
    m_relay = relay;
    m_sequence = sequence;
    m_canvas = canvas;
    // Only the first attach installs the hook; a later one while it is held just tells the hook
    // its owner changed. A failed install leaves system keys uncaptured, but the bindings above
    // are already set.
    if (m_hookHeld) {
        // Another canvas: the hook now follows its window.
        NRSystemKeyHook::instance().ownerChanged();
        return;
    }
    QString error;
    if (!NRSystemKeyHook::instance().install(this, error)) {
        NR_LOG_WARN(QStringLiteral("Failed to install low-level keyboard hook"), {QStringLiteral("error"), error});
        return;
    }
    m_hookHeld = true;
    m_interceptSystemKeys = true;
    Q_EMIT systemKeysChanged();
    NR_LOG_INFO(QStringLiteral("Low-level keyboard hook installed"));
}

void NRInputSender::attachTransport(Network::NRWebRtcTransport *transport)
{
    m_transport = transport;
    NR_LOG_INFO(QStringLiteral("InputSender: WebRTC transport attached — input will route via DataChannel when P2P is up"),
                {QStringLiteral("attached"), transport != nullptr});
}

void NRInputSender::detach()
{
    if (m_hookHeld) {
        NRSystemKeyHook::instance().remove(this);
        m_hookHeld = false;
        m_interceptSystemKeys = false;
        Q_EMIT systemKeysChanged();
        NR_LOG_INFO(QStringLiteral("Low-level keyboard hook removed"));
    }
    // The transport is cleared too, so after a new attach, attachTransport must be called again
    // for peer routing.
    m_relay = nullptr;
    m_transport = nullptr;
    m_sequence = nullptr;
    m_canvas = nullptr;
}

NRCanvasRenderer *NRInputSender::canvas() const
{
    return m_canvas;
}

bool NRInputSender::canSendSpecial() const
{
    // Special keys need the relay, while ordinary input needs only the sequence counter; special
    // keys also ignore the enabled flag.
    return m_relay && m_sequence;
}

quint8 NRInputSender::wireButton(int qtButton)
{
    switch (qtButton) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 2;
    case Qt::MiddleButton:
        return 3;
    default:
        return 0;
    }
}

void NRInputSender::onMouseMove(double x, double y)
{
    if (!m_enabled || !m_canvas)
        return;
    const auto [nx, ny] = m_canvas->normalizedPoint(x, y);
    sendMouse(nx, ny, 0, Move);
}

void NRInputSender::onMousePress(double x, double y, int button)
{
    if (!m_enabled || !m_canvas)
        return;
    const auto [nx, ny] = m_canvas->normalizedPoint(x, y);
    sendMouse(nx, ny, wireButton(button), Press);
}

void NRInputSender::onMouseRelease(double x, double y, int button)
{
    if (!m_enabled || !m_canvas)
        return;
    const auto [nx, ny] = m_canvas->normalizedPoint(x, y);
    sendMouse(nx, ny, wireButton(button), Release);
}

void NRInputSender::onMouseWheel(double, double, double deltaX, double deltaY)
{
    // Unlike the other mouse handlers this needs no canvas, since the x and y slots carry the
    // deltas: a deltaY of 240 goes out as 2.0.
    if (!m_enabled)
        return;
    // Wheel notches as fractions; the position is not sent.
    sendMouse(float(deltaX / 120.0), float(deltaY / 120.0), 0, Wheel);
}

void NRInputSender::onKeyPress(int key, int modifiers)
{
    if (!m_enabled)
        return;
    const quint8 mods = wireModifiers(modifiers);
    // Ctrl+Shift+Escape opens this PC's own task manager; it is not sent.
    if (key == Qt::Key_Escape && (mods & kShift) && (mods & kControl))
        return;
    sendKey(quint32(key), kPressed, mods);
}

void NRInputSender::onKeyRelease(int key, int modifiers)
{
    if (!m_enabled)
        return;
    // When onKeyPress drops the Escape of Ctrl+Shift+Escape, the matching release still goes out.
    sendKey(quint32(key), kReleased, wireModifiers(modifiers));
}

void NRInputSender::sendCtrlAltDel()
{
    if (!canSendSpecial())
        return;
    // Only Delete records are sent, with Control and Alt as modifier bits; no separate Control or
    // Alt key records go out.
    sendKey(Qt::Key_Delete, kPressed, kControl | kAlt);
    sendKey(Qt::Key_Delete, kReleased, kControl | kAlt);
}

void NRInputSender::sendSpecialKey(const QString &key)
{
    if (!canSendSpecial())
        return;
    struct Step
    {
        int key;
        quint8 state;
        quint8 modifiers;
    };
    // Each sequence presses its modifier key first and releases it last; that final release
    // carries modifiers 0 because the key is up by then.
    QList<Step> steps;
    if (key == QLatin1String("Win")) {
        steps = {{Qt::Key_Meta, kPressed, kMeta}, {Qt::Key_Meta, kReleased, 0}};
    } else if (key == QLatin1String("Alt+Tab")) {
        steps = {{Qt::Key_Alt, kPressed, kAlt}, {Qt::Key_Tab, kPressed, kAlt}, {Qt::Key_Tab, kReleased, kAlt},
                 {Qt::Key_Alt, kReleased, 0}};
    } else if (key == QLatin1String("Alt+F4")) {
        steps = {{Qt::Key_Alt, kPressed, kAlt}, {Qt::Key_F4, kPressed, kAlt}, {Qt::Key_F4, kReleased, kAlt},
                 {Qt::Key_Alt, kReleased, 0}};
    } else if (key == QLatin1String("PrintScreen")) {
        steps = {{Qt::Key_Print, kPressed, 0}, {Qt::Key_Print, kReleased, 0}};
    } else if (key == QLatin1String("Ctrl+Esc")) {
        steps = {{Qt::Key_Control, kPressed, kControl}, {Qt::Key_Escape, kPressed, kControl},
                 {Qt::Key_Escape, kReleased, kControl}, {Qt::Key_Control, kReleased, 0}};
    } else {
        NR_LOG_WARN(QStringLiteral("sendSpecialKey: unknown key '%1'").arg(key));
        return;
    }
    for (const Step &s : steps)
        sendKey(quint32(s.key), s.state, s.modifiers);
}

void NRInputSender::releaseAllModifiers()
{
    if (!canSendSpecial())
        return;
    // Sends a key-up for each modifier with no modifier bits, so that no modifier stays down on
    // the remote PC.
    for (int key : {int(Qt::Key_Control), int(Qt::Key_Shift), int(Qt::Key_Alt), int(Qt::Key_Meta)})
        sendKey(quint32(key), kReleased, 0);
}

void NRInputSender::sendKey(quint32 key, quint8 state, quint8 modifiers)
{
    sendFrame(QByteArray(1, char(kKeyKind)) + Codec::encodeKeyInput({key, state, modifiers}));
}

void NRInputSender::sendMouse(float x, float y, quint8 button, quint8 action)
{
    sendFrame(QByteArray(1, char(kMouseKind)) + Codec::encodeMouseInput({x, y, button, action}));
}

void NRInputSender::sendFrame(const QByteArray &record)
{
    if (!m_sequence)
        return;
    // An empty result is dropped without trying any route.
    const QByteArray frame = Codec::encodeOrSealFrame(*m_sequence, kInputFrame, record, m_sessionKey);
    if (frame.isEmpty())
        return;
    // Each route is tried only if the one before it is closed or its send returns false; the
    // frames channel also needs the transport connected. The relay is last and its result is not
    // checked.
    if (m_transport) {
        if (m_transport->isReliableOpen() && m_transport->sendReliable(frame))
            return;
        if (m_transport->isConnected() && m_transport->isFrameChannelOpen() && m_transport->sendOnFrameChannel(frame))
            return;
    }
    if (m_relay)
        m_relay->sendBinaryFrameUnthrottled(frame);
}

} // namespace Norvik::Hub
