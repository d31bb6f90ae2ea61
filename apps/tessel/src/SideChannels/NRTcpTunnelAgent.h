#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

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

    explicit NRTcpTunnelAgent(QObject *parent = nullptr);
    ~NRTcpTunnelAgent() override;

    Q_INVOKABLE void handleInboundFrame(const QByteArray &frame);
    void handleGatewayFrame(const QByteArray &frame);

    void setAllowedPorts(const QSet<int> &ports);
    void setGatewayAllowedPorts(const QSet<int> &ports);
    void setScreenReadingEnabled(bool enabled);
    void closeAll(Source source);

    static QSet<int> defaultAllowedPorts();

Q_SIGNALS:
    void sendFrame(const QByteArray &frame);
    void sendGatewayFrame(const QByteArray &frame);
    void connectionOpened(uint connId, const QString &host, int port);
    void connectionClosed(uint connId);
    void connectionError(uint connId, const QString &reason);

private:
    static quint64 key(Source source, quint32 connId)
    {
        return (quint64(static_cast<quint8>(source)) << 32) | connId;
    }
    static bool isLoopbackHost(const QString &host);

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

    QHash<quint64, QTcpSocket *> m_connections;
    QSet<int> m_screenAllowedPorts;
    QSet<int> m_gatewayAllowedPorts;
    bool m_screenReadingEnabled = true;
    QSet<quint64> m_closePending;
};

} // namespace Norvik::Agent
