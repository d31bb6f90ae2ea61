#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class QTcpSocket;

namespace Norvik::Agent {

// Receiving end of the TCP tunnels: opens loopback connections on request of
// OPEN tunnel frames and carries their bytes as DATA frames until either side
// closes. Frames come from the session itself (Screen) or from a gateway relay
// (Gateway); each connection belongs to the source that opened it, and each
// source has its own set of reachable ports.
class NRTcpTunnelAgent : public QObject
{
    Q_OBJECT

public:
    enum class Source : quint8 { Screen = 0, Gateway = 1 };
    Q_ENUM(Source)

    static constexpr qint64 kReadBufferSize = 262144;
    static constexpr qint64 kMaxDataPayload = 61440;
    // How long a connection that the peer closed may take to hand its last
    // bytes to the local service.
    static constexpr int kLingerMs = 30000;
    // Bytes from the peer waiting for a local service: above the pause mark
    // the peer path is asked to stop, below the resume mark (for every
    // connection of the source) to go on. A connection whose service still
    // falls behind by the hard limit is ended with an ERROR.
    static constexpr qint64 kPeerPauseBytes = 262144;
    static constexpr qint64 kPeerResumeBytes = 65536;
    static constexpr qint64 kMaxPendingPerConnection = 4 * 1048576;
    static constexpr int kMaxConnectionsPerSource = 64;

    explicit NRTcpTunnelAgent(QObject *parent = nullptr);
    ~NRTcpTunnelAgent() override;

    Q_INVOKABLE void handleInboundFrame(const QByteArray &frame);
    void handleGatewayFrame(const QByteArray &frame);

    void setAllowedPorts(const QSet<int> &ports);
    void setGatewayAllowedPorts(const QSet<int> &ports);
    void setScreenReadingEnabled(bool enabled);
    // Flow control of Gateway sockets towards the gateway relay.
    void setGatewayReadingEnabled(bool enabled);
    bool isPeerReadingPaused(Source source) const;
    void closeAll(Source source);

    static QSet<int> defaultAllowedPorts();

Q_SIGNALS:
    void sendFrame(const QByteArray &frame);
    void sendGatewayFrame(const QByteArray &frame);
    void connectionOpened(uint connId, const QString &host, int port);
    void connectionClosed(uint connId);
    void connectionError(uint connId, const QString &reason);
    // The local services of this source have fallen behind what the peer
    // sends (paused true), or caught up again (false).
    void peerReadingPaused(NRTcpTunnelAgent::Source source, bool paused);

private:
    static quint64 key(Source source, quint32 connId)
    {
        return (quint64(static_cast<quint8>(source)) << 32) | connId;
    }
    // The loopback address a host names ("localhost" is 127.0.0.1), or none
    // for any other host. The connection goes to this address, not to the
    // text as received, so nothing but the loopback check decides the target.
    static std::optional<QHostAddress> loopbackAddress(const QString &host);

    void dispatchFrame(Source source, const QByteArray &frame, const QSet<int> &allowed);
    void handleOpen(Source source, quint32 connId, const QByteArray &payload, const QSet<int> &allowed);
    void handleData(Source source, quint32 connId, const QByteArray &payload);
    void handleRemoteClose(Source source, quint32 connId, const QString &reason);
    void pumpSocket(Source source, quint32 connId, QTcpSocket *socket);
    void onSocketDisconnected(Source source, quint32 connId);
    void onSocketError(Source source, quint32 connId, QTcpSocket *socket);
    void closeLocal(Source source, quint32 connId);
    bool releaseConnection(Source source, quint32 connId);
    void sendErrorAndRelease(Source source, quint32 connId, const QString &reason);
    void sendOn(Source source, const QByteArray &frame);
    void dropSocket(QTcpSocket *socket);
    void setReadingEnabled(Source source, bool enabled);
    bool readingEnabled(Source source) const;
    void onLocalBytesWritten(Source source, quint32 connId, QTcpSocket *socket);
    void forgetBacklog(quint64 k);
    int openConnections(Source source) const;

    QHash<quint64, QTcpSocket *> m_connections;
    QSet<int> m_screenAllowedPorts;
    QSet<int> m_gatewayAllowedPorts;
    bool m_screenReadingEnabled = true;
    bool m_gatewayReadingEnabled = true;
    // Connections whose local service holds more than the pause mark unread.
    QSet<quint64> m_backlogged;
    QSet<quint64> m_closePending;
};

} // namespace Norvik::Agent
