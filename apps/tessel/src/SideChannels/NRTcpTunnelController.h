#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace Norvik::Hub {

// The console's end of the TCP tunnels of one remote-control session. Each
// tunnel listens on a free loopback port; its first local client is carried as
// tunnel frames to the receiving PC, whose tunnel agent connects to the
// requested service there. The owner routes `sendFrame` over the session and
// hands the PC's tunnel frames to `handleInboundFrame`. No policy is checked
// here: the receiving PC refuses what it does not allow with an ERROR frame.
class NRTcpTunnelController : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kReadBufferSize = 262144;
    static constexpr qint64 kMaxDataPayload = 61440;
    // What the PC's service may say before the local program connects (a
    // server that speaks first: an SSH banner, a VNC greeting).
    static constexpr qint64 kMaxEarlyBytes = 1048576;

    explicit NRTcpTunnelController(QObject *parent = nullptr);
    ~NRTcpTunnelController() override;

    // The local loopback port, 0 on failure (with `tunnelError`).
    Q_INVOKABLE ushort openTunnel(const QString &remoteHost, int remotePort);
    Q_INVOKABLE void closeTunnel(uint connId);
    Q_INVOKABLE void handleInboundFrame(const QByteArray &frame);
    void setReadingEnabled(bool enabled);
    bool isReadingEnabled() const { return m_readingEnabled; }
    // Ends a tunnel whose bytes could not be delivered: the stream would have a
    // hole, so it is dropped with `tunnelError` rather than left open. No frame
    // goes out (the session has no path for it).
    void failTunnel(uint connId, const QString &reason);
    bool hasTunnel(uint connId) const { return m_tunnels.contains(connId); }

Q_SIGNALS:
    void sendFrame(const QByteArray &frame);
    void tunnelOpened(uint connId, ushort localPort, const QString &remoteHost, int remotePort);
    void tunnelClosed(uint connId);
    void tunnelError(uint connId, const QString &reason);

private:
    struct Tunnel
    {
        quint32 connId = 0;
        QString remoteHost;
        int remotePort = 0;
        QTcpServer *server = nullptr;
        QPointer<QTcpSocket> client;
        QByteArray early;
        bool closing = false;
    };

    void onNewConnection(quint32 connId);
    void pumpClient(quint32 connId);
    void onClientDisconnected(quint32 connId);
    bool removeTunnel(quint32 connId);
    // Aborts the client and closes the listener; both are deleted later.
    void releaseSockets(const Tunnel &t);

    quint32 m_nextConnId = 1;
    QHash<quint32, Tunnel> m_tunnels;
    bool m_readingEnabled = true;
};

} // namespace Norvik::Hub
