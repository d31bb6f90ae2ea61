#pragma once

#include <QJsonObject>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QWebSocketProtocol>

class QWebSocket;

namespace Norvik::Server {

class NRDeviceStore;

// Server end of the management channel ("/management" on the REST port): a
// device authenticates with its device id and "X-NR-Device-Secret", or with its
// fingerprint and "X-NR-Agent-Secret"; the server then pushes JSON text
// messages to it. Protocol pings are answered by the WebSocket layer. A device
// has one channel: a new one replaces the older, which is closed.
class NRManagementHub : public QObject
{
    Q_OBJECT

public:
    static constexpr int kCloseUnauthorized = 4001;
    static constexpr int kCloseUnknownPath = 4004;
    static constexpr int kCloseReplaced = 4005;
    static constexpr qint64 kMaxMessageBytes = 16LL * 1024 * 1024;

    NRManagementHub(NRDeviceStore &devices, QObject *parent = nullptr);
    ~NRManagementHub() override;

    // Takes ownership of a socket upgraded on the REST port.
    void adopt(QWebSocket *socket);
    // Sends the message to the device's channel; the number reached (0 or 1).
    int push(const QString &deviceId, const QJsonObject &message);
    // Sends the text as it is (test hooks use it for malformed messages).
    int pushText(const QString &deviceId, const QString &text);
    // Closes the device's channel; the number closed.
    int drop(const QString &deviceId, QWebSocketProtocol::CloseCode code, const QString &reason);
    bool isConnected(const QString &deviceId) const { return m_byDevice.contains(deviceId); }

Q_SIGNALS:
    void messageReceived(const QString &deviceId, const QJsonObject &message);

private:
    void onText(QWebSocket *socket, const QString &text);

    NRDeviceStore &m_devices;
    QMultiHash<QString, QWebSocket *> m_byDevice;
};

} // namespace Norvik::Server
