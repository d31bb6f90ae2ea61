#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class TestNRWebSocket;

namespace Norvik::Network {

class NRWebSocketPrivate;

// Client end of the server's relay: a WebSocket with the relay URL's token and
// role, a connect time-out, ping/pong supervision, reconnection with
// exponential back-off, the relay TLS policy and a send path throttled to 60
// binary messages per second.
class NRWebSocket : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)
    Q_PROPERTY(int reconnectCount READ reconnectCount NOTIFY reconnectCountChanged)

public:
    explicit NRWebSocket(QObject *parent = nullptr);
    ~NRWebSocket() override;

    Q_INVOKABLE void connectToRelay(const QString &url, const QString &token, const QString &role);
    Q_INVOKABLE void connectToRelay(const QString &url, const QString &token);
    Q_INVOKABLE void disconnect();
    Q_INVOKABLE bool sendBinaryFrame(const QByteArray &bytes);
    Q_INVOKABLE bool sendBinaryFrameUnthrottled(const QByteArray &bytes);
    Q_INVOKABLE bool sendTextMessage(const QString &text);

    bool isConnected() const;
    bool isConnecting() const;
    int reconnectCount() const;
    int lastCloseCode() const;
    qint64 pendingWriteBytes() const;

    void setAutoReconnect(bool on);
    void setPingInterval(int ms);
    void setPongTimeout(int ms);

    // Process-wide waiver for self-signed relay certificates; every socket,
    // existing ones included, reads it at its next TLS handshake.
    static void setAllowSelfSignedRelay(bool allow);

Q_SIGNALS:
    void connected();
    void disconnected(const QString &reason);
    void binaryFrameReceived(const QByteArray &bytes);
    void textMessageReceived(const QString &text);
    void bytesWritten(qint64 count);
    void error(const QString &message);
    void reconnecting(int attempt);
    void connectedChanged();
    void reconnectCountChanged();

private:
    friend class NRWebSocketPrivate;
    friend class ::TestNRWebSocket;
    std::unique_ptr<NRWebSocketPrivate> d;
};

} // namespace Norvik::Network
