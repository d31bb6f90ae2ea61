/*
 * Runs the hub end of TCP tunnels. openTunnel listens on a free loopback port and sends OPEN at
 * once, and the first local program to connect becomes the tunnel's client. The client's bytes
 * leave through pumpClient as DATA frames while m_readingEnabled holds. Inbound DATA goes to the
 * client or, before one connects, into the tunnel's early buffer. CLOSE and ERROR from the peer,
 * and the client's disconnect, end a tunnel through removeTunnel, which erases its m_tunnels
 * record and releases its sockets.
 */
#include "SideChannels/NRTcpTunnelController.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRTunnelCodec.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace Norvik::Hub {

namespace Codec = Norvik::Network::NRTunnelCodec;

namespace {

qint64 idValue(quint32 connId)
{
    return qint64(connId);
}

} // namespace

NRTcpTunnelController::NRTcpTunnelController(QObject *parent)
    : QObject(parent)
{
}

// Sockets are released without CLOSE frames or signals.
NRTcpTunnelController::~NRTcpTunnelController()
{
    for (const Tunnel &t : std::as_const(m_tunnels))
        releaseSockets(t);
    m_tunnels.clear();
}

// Handlers are detached first so that abort and close do not call back into this controller. A
// tunnel without a client only has its server released.
void NRTcpTunnelController::releaseSockets(const Tunnel &t)
{
    if (t.client) {
        t.client->disconnect(this);
        t.client->abort();
        t.client->deleteLater();
    }
    t.server->disconnect(this);
    t.server->close();
    t.server->deleteLater();
}

ushort NRTcpTunnelController::openTunnel(const QString &remoteHost, int remotePort)
{
    // Invalid input is reported under connId 0 and returns 0, the same value as a failed listen,
    // so callers test for 0.
    if (remoteHost.isEmpty() || remotePort < 1 || remotePort > 65535) {
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelController: invalid host/port"), {QStringLiteral("host"), remoteHost},
                    {QStringLiteral("port"), remotePort});
        Q_EMIT tunnelError(0, QStringLiteral("Invalid remote host or port for TCP tunnel."));
        return 0;
    }
    // The connId is taken before listen, so a failed listen still uses one up.
    const quint32 connId = m_nextConnId++;
    auto *server = new QTcpServer(this);
    // Port 0 lets the system pick a free port, which is returned to the caller.
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        const QString reason = server->errorString();
        NR_LOG_ERROR(QStringLiteral("NRTcpTunnelController: listen() failed"), {QStringLiteral("connId"), idValue(connId)},
                     {QStringLiteral("reason"), reason});
        server->deleteLater();
        Q_EMIT tunnelError(connId, QStringLiteral("Failed to bind local loopback port: %1").arg(reason));
        return 0;
    }
    const ushort localPort = server->serverPort();
    m_tunnels.insert(connId, Tunnel{connId, remoteHost, remotePort, server, nullptr, {}, false});
    connect(server, &QTcpServer::newConnection, this, [this, connId] { onNewConnection(connId); });
    // The OPEN goes out before any local client is there, so the PC connects
    // to its service right away.
    Q_EMIT sendFrame(Codec::encodeOpen(connId, remoteHost, quint16(remotePort)));
    Q_EMIT tunnelOpened(connId, localPort, remoteHost, remotePort);
    NR_LOG_INFO(QStringLiteral("NRTcpTunnelController: tunnel opened"), {QStringLiteral("connId"), idValue(connId)},
                {QStringLiteral("remoteHost"), remoteHost}, {QStringLiteral("remotePort"), remotePort},
                {QStringLiteral("localPort"), int(localPort)});
    return localPort;
}

void NRTcpTunnelController::onNewConnection(quint32 connId)
{
    auto it = m_tunnels.find(connId);
    if (it == m_tunnels.end())
        return;
    QTcpServer *server = it->server;
    // Every pending connection is taken. Only the first one of a tunnel becomes its client; later
    // ones are aborted, including after that client has disconnected, as long as the tunnel lives.
    while (server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        it = m_tunnels.find(connId);
        if (it == m_tunnels.end() || it->client) {
            NR_LOG_WARN(QStringLiteral("NRTcpTunnelController: extra client rejected"),
                        {QStringLiteral("connId"), idValue(connId)});
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Reparenting moves the socket from the server to the controller, so deleting the server
        // in releaseSockets does not take the client with it.
        socket->setParent(this);
        socket->setReadBufferSize(kReadBufferSize);
        it->client = socket;
        // Bytes buffered before the client connected are written first, so they stay ahead of
        // later DATA.
        if (!it->early.isEmpty()) {
            socket->write(it->early);
            it->early.clear();
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, connId] { pumpClient(connId); });
        connect(socket, &QTcpSocket::disconnected, this, [this, connId] { onClientDisconnected(connId); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, connId] { onClientDisconnected(connId); });
        NR_LOG_INFO(QStringLiteral("NRTcpTunnelController: local client connected"),
                    {QStringLiteral("connId"), idValue(connId)});
    }
}

void NRTcpTunnelController::pumpClient(quint32 connId)
{
    auto it = m_tunnels.find(connId);
    if (it == m_tunnels.end() || !it->client)
        return;
    // Each sendFrame may end the tunnel, so the loop checks m_tunnels after every frame and finds
    // the record again afterwards. A tunnel marked closing sends its CLOSE once the client has
    // nothing left unread.
    QPointer<QTcpSocket> client = it->client;
    while (m_readingEnabled && client && client->bytesAvailable() > 0) {
        const QByteArray bytes = client->read(kMaxDataPayload);
        if (bytes.isEmpty())
            break;
        // The frame's receiver may end this tunnel (a path that failed).
        Q_EMIT sendFrame(Codec::encodeData(connId, bytes));
        if (!m_tunnels.contains(connId))
            return;
    }
    it = m_tunnels.find(connId);
    if (it != m_tunnels.end() && it->closing && (!it->client || it->client->bytesAvailable() == 0))
        closeTunnel(connId);
}

void NRTcpTunnelController::onClientDisconnected(quint32 connId)
{
    auto it = m_tunnels.find(connId);
    // Both disconnected and errorOccurred land here. The closing flag keeps a second call from
    // acting while the last bytes are pumped out.
    if (it == m_tunnels.end() || it->closing)
        return;
    NR_LOG_INFO(QStringLiteral("NRTcpTunnelController: local client disconnected"),
                {QStringLiteral("connId"), idValue(connId)});
    // If reading is disabled, closing stays set and setReadingEnabled finishes the close when it
    // pumps again.
    if (it->client && it->client->bytesAvailable() > 0) {
        // Everything the local program sent goes out before the CLOSE.
        it->closing = true;
        pumpClient(connId);
        return;
    }
    closeTunnel(connId);
}

void NRTcpTunnelController::closeTunnel(uint connId)
{
    if (!m_tunnels.contains(connId))
        return;
    Q_EMIT sendFrame(Codec::encodeClose(connId));
    removeTunnel(connId);
    Q_EMIT tunnelClosed(connId);
}

void NRTcpTunnelController::failTunnel(uint connId, const QString &reason)
{
    // Unlike closeTunnel, this sends no CLOSE frame to the peer, and only a tunnel still present
    // is reported.
    if (!removeTunnel(connId))
        return;
    NR_LOG_WARN(QStringLiteral("NRTcpTunnelController: tunnel ended, its data could not be sent"),
                {QStringLiteral("connId"), idValue(connId)}, {QStringLiteral("reason"), reason});
    Q_EMIT tunnelError(connId, reason);
}

void NRTcpTunnelController::handleInboundFrame(const QByteArray &frame)
{
    const auto decoded = Codec::decode(frame);
    if (!decoded) {
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelController: invalid inbound frame"));
        return;
    }
    const quint32 connId = decoded->connId;
    const quint8 type = decoded->flags;
    // DATA is checked before ERROR, CLOSE and OPEN, so a frame with several bits counts as DATA.
    // DATA for an unknown tunnel, empty DATA, and DATA arriving while the client is no longer
    // connected are dropped.
    if (type & Codec::kData) {
        const auto it = m_tunnels.find(connId);
        if (it == m_tunnels.end() || decoded->payload.isEmpty())
            return;
        if (it->client) {
            if (it->client->state() == QAbstractSocket::ConnectedState)
                it->client->write(decoded->payload);
            return;
        }
        // The OPEN went out before the local program connected: what the
        // service said meanwhile waits for it.
        if (it->early.size() + decoded->payload.size() > kMaxEarlyBytes) {
            NR_LOG_WARN(QStringLiteral("NRTcpTunnelController: no local client took the service's data"),
                        {QStringLiteral("connId"), idValue(connId)});
            // Once the buffer would pass kMaxEarlyBytes, the tunnel ends and the peer gets a
            // CLOSE.
            closeTunnel(connId);
            return;
        }
        it->early += decoded->payload;
    } else if (type & Codec::kError) {
        const QString reason = QString::fromUtf8(decoded->payload);
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelController: ERROR from peer"), {QStringLiteral("connId"), idValue(connId)},
                    {QStringLiteral("reason"), reason});
        // Tunnels the peer ended get no frame back. A repeated CLOSE or ERROR is signalled once,
        // since removeTunnel then returns false.
        if (removeTunnel(connId))
            Q_EMIT tunnelError(connId, reason.isEmpty() ? QStringLiteral("Remote reported tunnel error.") : reason);
    } else if (type & Codec::kClose) {
        NR_LOG_INFO(QStringLiteral("NRTcpTunnelController: CLOSE from peer"), {QStringLiteral("connId"), idValue(connId)});
        if (removeTunnel(connId))
            Q_EMIT tunnelClosed(connId);
    } else if (type & Codec::kOpen) {
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelController: unexpected OPEN from peer"),
                    {QStringLiteral("connId"), idValue(connId)});
    }
}

void NRTcpTunnelController::setReadingEnabled(bool enabled)
{
    if (m_readingEnabled == enabled)
        return;
    m_readingEnabled = enabled;
    if (!enabled)
        return;
    // A copy of the keys is walked because pumping can remove tunnels, and the loop stops if a
    // receiver disables reading again.
    const QList<quint32> ids = m_tunnels.keys();
    for (quint32 id : ids) {
        if (!m_readingEnabled)
            break;
        pumpClient(id);
    }
}

bool NRTcpTunnelController::removeTunnel(quint32 connId)
{
    const auto it = m_tunnels.find(connId);
    if (it == m_tunnels.end())
        return false;
    // The record is copied before erase, so its sockets are released from a value rather than from
    // an erased iterator.
    const Tunnel t = *it;
    m_tunnels.erase(it);
    releaseSockets(t);
    return true;
}

} // namespace Norvik::Hub
