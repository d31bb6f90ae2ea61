#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

namespace Norvik::Network {
class NRWebRtcTransport;
class NRWebSocket;
} // namespace Norvik::Network

namespace Norvik::Hub {

class NRCanvasRenderer;

// Turns the technician's mouse and keyboard actions in a session window into
// input frames (type 16) for the remote PC: a kind byte and a key or mouse
// record, sealed under the session key when one is set. Frames take the
// peer's control channel, else its frames channel, else the relay. While
// bound it also holds the system-key hook (NRSystemKeyHook), so that Tab,
// Escape, Print, Super and Menu typed in its session window reach the PC.
class NRInputSender : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool interceptSystemKeys READ interceptSystemKeys WRITE setInterceptSystemKeys NOTIFY systemKeysChanged)

public:
    static constexpr quint8 kInputFrame = 16;
    static constexpr quint8 kMouseKind = 0x00;
    static constexpr quint8 kKeyKind = 0x01;

    explicit NRInputSender(QObject *parent = nullptr);
    ~NRInputSender() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool interceptSystemKeys() const { return m_interceptSystemKeys; }
    void setInterceptSystemKeys(bool on);

    void setSessionKey(const QByteArray &key) { m_sessionKey = key; }
    void attach(Network::NRWebSocket *relay, std::atomic<quint32> *sequence, NRCanvasRenderer *canvas);
    void attachTransport(Network::NRWebRtcTransport *transport);
    void detach();
    // Whether this sender holds the system-key hook.
    bool holdsHook() const { return m_hookHeld; }
    NRCanvasRenderer *canvas() const;

    Q_INVOKABLE void onMouseMove(double x, double y);
    Q_INVOKABLE void onMousePress(double x, double y, int button);
    Q_INVOKABLE void onMouseRelease(double x, double y, int button);
    Q_INVOKABLE void onMouseWheel(double x, double y, double deltaX, double deltaY);
    Q_INVOKABLE void onKeyPress(int key, int modifiers);
    Q_INVOKABLE void onKeyRelease(int key, int modifiers);
    Q_INVOKABLE void sendCtrlAltDel();
    Q_INVOKABLE void sendSpecialKey(const QString &key);
    Q_INVOKABLE void releaseAllModifiers();

    // One key record; modifiers already in the wire's four bits.
    void sendKey(quint32 key, quint8 state, quint8 modifiers);
    void sendMouse(float x, float y, quint8 button, quint8 action);

    // Qt keyboard modifier flags as the wire's bits: Shift, Control, Alt, Meta.
    static quint8 wireModifiers(int qtModifiers) { return quint8((quint32(qtModifiers) >> 25) & 0xF); }

Q_SIGNALS:
    void enabledChanged();
    void systemKeysChanged();

private:
    void sendFrame(const QByteArray &record);
    bool canSendSpecial() const;
    static quint8 wireButton(int qtButton);

    QPointer<Network::NRWebSocket> m_relay;
    QPointer<Network::NRWebRtcTransport> m_transport;
    std::atomic<quint32> *m_sequence = nullptr;
    QByteArray m_sessionKey;
    QPointer<NRCanvasRenderer> m_canvas;
    bool m_enabled = true;
    bool m_interceptSystemKeys = false;
    bool m_hookHeld = false;
};

} // namespace Norvik::Hub
