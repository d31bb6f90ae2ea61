/*
 * Runs the receiving end of TCP tunnels. Each decoded frame from the session (Screen) or a gateway
 * relay (Gateway) is routed by its flags, and an accepted OPEN starts a QTcpSocket to a loopback
 * address. Connections are stored under key(source, connId), so the same connId from the two
 * sources names two separate connections. Peer bytes are written to the socket, and handleData
 * signals peerReadingPaused when the local service falls behind. Service bytes go back through
 * pumpSocket as DATA frames while reading is enabled for that source. m_backlogged and
 * m_closePending entries are cleared whenever a connection leaves m_connections.
 */
#include "SideChannels/NRTcpTunnelAgent.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRTunnelCodec.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace Norvik::Agent {

namespace Codec = Norvik::Network::NRTunnelCodec;

namespace {

QString sourceName(NRTcpTunnelAgent::Source source)
{
    return source == NRTcpTunnelAgent::Source::Gateway ? QStringLiteral("gateway") : QStringLiteral("screen");
}

QJsonValue idValue(quint32 connId)
{
    return QJsonValue(static_cast<qint64>(connId));
}

} // namespace

NRTcpTunnelAgent::NRTcpTunnelAgent(QObject *parent)
    : QObject(parent)
    , m_screenAllowedPorts(defaultAllowedPorts())
    , m_gatewayAllowedPorts(defaultAllowedPorts())
{
}

NRTcpTunnelAgent::~NRTcpTunnelAgent()
{
    closeAll(Source::Screen);
    closeAll(Source::Gateway);
}

QSet<int> NRTcpTunnelAgent::defaultAllowedPorts()
{
    return {22, 23, 3389, 5900};
}

void NRTcpTunnelAgent::handleInboundFrame(const QByteArray &frame)
{
    dispatchFrame(Source::Screen, frame, m_screenAllowedPorts);
}

void NRTcpTunnelAgent::handleGatewayFrame(const QByteArray &frame)
{
    dispatchFrame(Source::Gateway, frame, m_gatewayAllowedPorts);
}

void NRTcpTunnelAgent::setAllowedPorts(const QSet<int> &ports)
{
    m_screenAllowedPorts = ports;
}

void NRTcpTunnelAgent::setGatewayAllowedPorts(const QSet<int> &ports)
{
    m_gatewayAllowedPorts = ports;
}

void NRTcpTunnelAgent::sendOn(Source source, const QByteArray &frame)
{
    if (source == Source::Gateway)
        Q_EMIT sendGatewayFrame(frame);
    else
        Q_EMIT sendFrame(frame);
}

void NRTcpTunnelAgent::dispatchFrame(Source source, const QByteArray &frame, const QSet<int> &allowed)
{
    const auto decoded = Codec::decode(frame);
    if (!decoded) {
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelAgent: dropped malformed tunnel frame"),
                    {QStringLiteral("bytes"), static_cast<qint64>(frame.size())},
                    {QStringLiteral("source"), sourceName(source)});
        return;
    }
    // The allowed set is copied: a receiver of our signals may replace it while
    // this frame is still being handled.
    const QSet<int> ports = allowed;
    const quint8 flags = decoded->flags;
    // The bits are tested in a fixed order, OPEN, DATA, CLOSE, ERROR, so a frame carrying several
    // is handled as the first one set. A frame with none of them is only logged, and an ERROR's
    // payload becomes the close reason.
    if (flags & Codec::kOpen) {
        handleOpen(source, decoded->connId, decoded->payload, ports);
    } else if (flags & Codec::kData) {
        handleData(source, decoded->connId, decoded->payload);
    } else if (flags & Codec::kClose) {
        handleRemoteClose(source, decoded->connId, QString());
    } else if (!(flags & Codec::kError)) {
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelAgent: unknown frame flags"), {QStringLiteral("connId"), idValue(decoded->connId)},
                    {QStringLiteral("flags"), static_cast<int>(flags)}, {QStringLiteral("source"), sourceName(source)});
    } else {
        handleRemoteClose(source, decoded->connId, QString::fromUtf8(decoded->payload));
    }
}

void NRTcpTunnelAgent::handleOpen(Source source, quint32 connId, const QByteArray &payload, const QSet<int> &allowed)
{
    const quint64 k = key(source, connId);
    // A second OPEN for a live connId gets an ERROR and, through sendErrorAndRelease, also ends
    // the live connection under that key.
    if (m_connections.contains(k)) {
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelAgent: duplicate OPEN for live connId"),
                    {QStringLiteral("connId"), idValue(connId)}, {QStringLiteral("source"), sourceName(source)});
        sendErrorAndRelease(source, connId, QStringLiteral("connId in use"));
        return;
    }

    const auto target = Codec::parseOpenPayload(payload);
    if (!target) {
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelAgent: OPEN payload malformed"), {QStringLiteral("connId"), idValue(connId)},
                    {QStringLiteral("source"), sourceName(source)});
        sendErrorAndRelease(source, connId, QStringLiteral("malformed OPEN payload"));
        return;
    }
    const QString host = target->host;
    const int port = target->port;

    // The limit counts only this source's connections, so 64 on Screen do not block Gateway.
    // Nothing is registered yet, so only an ERROR goes out.
    if (openConnections(source) >= kMaxConnectionsPerSource) {
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelAgent: rejected OPEN, too many open connections"),
                    {QStringLiteral("connId"), idValue(connId)}, {QStringLiteral("open"), openConnections(source)},
                    {QStringLiteral("source"), sourceName(source)});
        const QString reason = QStringLiteral("too many open tunnel connections (at most %1)").arg(kMaxConnectionsPerSource);
        sendOn(source, Codec::encodeError(connId, reason));
        Q_EMIT connectionError(connId, reason);
        return;
    }

    // From here on the connection targets the returned address, not the host text.
    const std::optional<QHostAddress> address = loopbackAddress(host);
    if (!address) {
        NR_LOG_ERROR(QStringLiteral("NRTcpTunnelAgent: rejected non-loopback OPEN"), {QStringLiteral("connId"), idValue(connId)},
                     {QStringLiteral("host"), host}, {QStringLiteral("port"), port},
                     {QStringLiteral("source"), sourceName(source)});
        const QString reason = QStringLiteral("non-loopback host rejected: %1").arg(host);
        sendOn(source, Codec::encodeError(connId, reason));
        releaseConnection(source, connId);
        Q_EMIT connectionError(connId, reason);
        return;
    }

    if (!allowed.contains(port)) {
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelAgent: rejected OPEN for a port this device does not allow"),
                    {QStringLiteral("connId"), idValue(connId)}, {QStringLiteral("port"), port},
                    {QStringLiteral("source"), sourceName(source)});
        const QString reason = QStringLiteral("port %1 not allowed on this device").arg(port);
        sendOn(source, Codec::encodeError(connId, reason));
        releaseConnection(source, connId);
        Q_EMIT connectionError(connId, reason);
        return;
    }

    // The socket is a child of the agent and is registered before connectToHost, so its signals
    // find it in m_connections. The read buffer cap makes Qt stop taking bytes from the service
    // once kReadBufferSize are unread, for example while reading is disabled.
    auto *socket = new QTcpSocket(this);
    socket->setReadBufferSize(kReadBufferSize);
    m_connections.insert(k, socket);
    connect(socket, &QTcpSocket::connected, this, [source, connId, host, port] {
        NR_LOG_INFO(QStringLiteral("NRTcpTunnelAgent: tunnel connected"), {QStringLiteral("connId"), idValue(connId)},
                    {QStringLiteral("host"), host}, {QStringLiteral("port"), port},
                    {QStringLiteral("source"), sourceName(source)});
    });
    // pumpSocket, onSocketError and onLocalBytesWritten compare the captured socket with
    // m_connections, so a late signal from a socket that was released or replaced under the same
    // key does nothing.
    connect(socket, &QTcpSocket::readyRead, this, [this, source, connId, socket] { pumpSocket(source, connId, socket); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, source, connId, socket] { onSocketError(source, connId, socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, source, connId] { onSocketDisconnected(source, connId); });
    connect(socket, &QTcpSocket::bytesWritten, this,
            [this, source, connId, socket] { onLocalBytesWritten(source, connId, socket); });

    const QPointer<QTcpSocket> guard(socket);
    Q_EMIT connectionOpened(connId, host, port);
    // A receiver of connectionOpened may have ended the connection already.
    if (guard && m_connections.value(k) == socket)
        socket->connectToHost(*address, static_cast<quint16>(port), QIODevice::ReadWrite);
}

void NRTcpTunnelAgent::handleData(Source source, quint32 connId, const QByteArray &payload)
{
    QTcpSocket *socket = m_connections.value(key(source, connId));
    if (!socket) {
        NR_LOG_DEBUG(QStringLiteral("NRTcpTunnelAgent: DATA for unknown connId"), {QStringLiteral("connId"), idValue(connId)},
                     {QStringLiteral("bytes"), static_cast<qint64>(payload.size())},
                     {QStringLiteral("source"), sourceName(source)});
        return;
    }
    if (payload.isEmpty())
        return;
    socket->write(payload);
    const qint64 pending = socket->bytesToWrite();
    const quint64 k = key(source, connId);
    // bytesToWrite is the backlog the service has not taken. Over 4 MiB the connection ends; over
    // 256 KiB it joins m_backlogged. For example, 300 KiB pending adds it, and the pause signal
    // goes out only if this is the source's first backlogged connection.
    if (pending > kMaxPendingPerConnection) {
        // The peer went on sending although asked to stop: rather than hold
        // ever more, the connection ends visibly.
        NR_LOG_WARN(QStringLiteral("NRTcpTunnelAgent: local service is not reading, connection ended"),
                    {QStringLiteral("connId"), idValue(connId)}, {QStringLiteral("pending"), pending},
                    {QStringLiteral("source"), sourceName(source)});
        const QString reason = QStringLiteral("local service is not reading");
        sendErrorAndRelease(source, connId, reason);
        Q_EMIT connectionError(connId, reason);
        return;
    }
    if (pending > kPeerPauseBytes && !m_backlogged.contains(k)) {
        const bool first = !isPeerReadingPaused(source);
        m_backlogged.insert(k);
        if (first) {
            NR_LOG_INFO(QStringLiteral("NRTcpTunnelAgent: local service falls behind, pausing the peer"),
                        {QStringLiteral("connId"), idValue(connId)}, {QStringLiteral("pending"), pending},
                        {QStringLiteral("source"), sourceName(source)});
            Q_EMIT peerReadingPaused(source, true);
        }
    }
}

void NRTcpTunnelAgent::onLocalBytesWritten(Source source, quint32 connId, QTcpSocket *socket)
{
    const quint64 k = key(source, connId);
    // Resume happens at 64 KiB or less, well below the 256 KiB pause mark, so a backlog near one
    // mark does not toggle the peer on every write.
    if (m_connections.value(k) == socket && socket->bytesToWrite() <= kPeerResumeBytes)
        forgetBacklog(k);
}

// The source is the key's upper half. Resume is signalled only when the last backlogged connection
// of that source is removed, and nothing is signalled if this key was not backlogged.
void NRTcpTunnelAgent::forgetBacklog(quint64 k)
{
    if (!m_backlogged.remove(k))
        return;
    const auto source = static_cast<Source>(k >> 32);
    if (!isPeerReadingPaused(source))
        Q_EMIT peerReadingPaused(source, false);
}

bool NRTcpTunnelAgent::isPeerReadingPaused(Source source) const
{
    for (const quint64 k : m_backlogged) {
        if ((k >> 32) == static_cast<quint8>(source))
            return true;
    }
    return false;
}

int NRTcpTunnelAgent::openConnections(Source source) const
{
    int count = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if ((it.key() >> 32) == static_cast<quint8>(source))
            ++count;
    }
    return count;
}

void NRTcpTunnelAgent::handleRemoteClose(Source source, quint32 connId, const QString &reason)
{
    if (!reason.isEmpty()) {
        NR_LOG_INFO(QStringLiteral("NRTcpTunnelAgent: remote ERROR, treating as CLOSE"),
                    {QStringLiteral("connId"), idValue(connId)}, {QStringLiteral("reason"), reason},
                    {QStringLiteral("source"), sourceName(source)});
    }
    const quint64 k = key(source, connId);
    m_closePending.remove(k);
    // Taking the socket out of m_connections first means later DATA for this connId is ignored and
    // a new OPEN may reuse it. No CLOSE is sent back, since the peer closed.
    QTcpSocket *socket = m_connections.take(k);
    if (!socket)
        return;
    forgetBacklog(k);
    // The peer's last DATA frames may still sit in the write buffer (or wait for
    // the connection to come up): an abort would drop them. The socket closes
    // once they are written and is deleted then; a local service that stops
    // reading cannot hold it forever.
    socket->disconnect(this);
    // After disconnect(this) the agent's handlers are gone. The socket then deletes itself on
    // disconnect, on error, or after kLingerMs (30 s) through a timer whose context is the socket,
    // so the timer does nothing if the socket is deleted first.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
    // A socket already in the unconnected state emits no further disconnect, so it is deleted
    // here.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    Q_EMIT connectionClosed(connId);
}

void NRTcpTunnelAgent::pumpSocket(Source source, quint32 connId, QTcpSocket *socket)
{
    const quint64 k = key(source, connId);
    // The loop stops when reading for the source is disabled, possibly by a receiver of sendOn,
    // when the key no longer maps to this socket, or when nothing is unread. Each DATA frame
    // carries at most kMaxDataPayload (61440) bytes.
    while (readingEnabled(source) && m_connections.value(k) == socket
           && socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(kMaxDataPayload);
        if (bytes.isEmpty())
            break;
        sendOn(source, Codec::encodeData(connId, bytes));
    }
    // A disconnect that left unread bytes sends its CLOSE only here, after the last DATA frame.
    if (m_closePending.contains(k) && m_connections.value(k) == socket && socket->bytesAvailable() == 0)
        closeLocal(source, connId);
}

void NRTcpTunnelAgent::onSocketDisconnected(Source source, quint32 connId)
{
    const quint64 k = key(source, connId);
    QTcpSocket *socket = m_connections.value(k);
    if (!socket)
        return;
    // Unread bytes must reach the peer before CLOSE, so the close is deferred through
    // m_closePending. If reading is disabled, the close completes when setReadingEnabled pumps the
    // socket again.
    if (socket->bytesAvailable() == 0) {
        closeLocal(source, connId);
        return;
    }
    m_closePending.insert(k);
    pumpSocket(source, connId, socket);
}

void NRTcpTunnelAgent::onSocketError(Source source, quint32 connId, QTcpSocket *socket)
{
    if (socket->error() == QAbstractSocket::RemoteHostClosedError) {
        onSocketDisconnected(source, connId);
        return;
    }
    NR_LOG_WARN(QStringLiteral("NRTcpTunnelAgent: socket error"), {QStringLiteral("connId"), idValue(connId)},
                {QStringLiteral("reason"), socket->errorString()}, {QStringLiteral("source"), sourceName(source)});
    // The socket may already have been released or replaced under this key. Otherwise the peer
    // receives a CLOSE, not an ERROR, and any unread bytes are discarded by the abort.
    if (m_connections.value(key(source, connId)) != socket)
        return;
    sendOn(source, Codec::encodeClose(connId));
    releaseConnection(source, connId);
    Q_EMIT connectionClosed(connId);
}

void NRTcpTunnelAgent::closeLocal(Source source, quint32 connId)
{
    const quint64 k = key(source, connId);
    m_closePending.remove(k);
    if (!m_connections.contains(k))
        return;
    sendOn(source, Codec::encodeClose(connId));
    releaseConnection(source, connId);
    Q_EMIT connectionClosed(connId);
}

bool NRTcpTunnelAgent::releaseConnection(Source source, quint32 connId)
{
    const quint64 k = key(source, connId);
    m_closePending.remove(k);
    // The entry leaves m_connections before the socket is dropped and before forgetBacklog, which
    // may signal resume to receivers that then see the connection gone.
    QTcpSocket *socket = m_connections.take(k);
    if (!socket)
        return false;
    dropSocket(socket);
    forgetBacklog(k);
    return true;
}

void NRTcpTunnelAgent::dropSocket(QTcpSocket *socket)
{
    // Handlers are detached before abort so its signals do not re-enter onSocketDisconnected or
    // onSocketError. deleteLater is used because this may run inside one of the socket's own
    // signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void NRTcpTunnelAgent::sendErrorAndRelease(Source source, quint32 connId, const QString &reason)
{
    sendOn(source, Codec::encodeError(connId, reason));
    releaseConnection(source, connId);
}

void NRTcpTunnelAgent::setScreenReadingEnabled(bool enabled)
{
    setReadingEnabled(Source::Screen, enabled);
}

void NRTcpTunnelAgent::setGatewayReadingEnabled(bool enabled)
{
    setReadingEnabled(Source::Gateway, enabled);
}

bool NRTcpTunnelAgent::readingEnabled(Source source) const
{
    return source == Source::Gateway ? m_gatewayReadingEnabled : m_screenReadingEnabled;
}

void NRTcpTunnelAgent::setReadingEnabled(Source source, bool enabled)
{
    // Only a change has any effect. On enabling, each connection of the source is pumped from a
    // copy of the keys, since pumping can release connections, and the loop stops if a receiver
    // turns reading off again. The lower 32 bits of a key give back the connId.
    bool &flag = source == Source::Gateway ? m_gatewayReadingEnabled : m_screenReadingEnabled;
    if (flag == enabled)
        return;
    flag = enabled;
    if (!enabled)
        return;
    const QList<quint64> keys = m_connections.keys();
    for (const quint64 k : keys) {
        if (!readingEnabled(source))
            break;
        if ((k >> 32) != static_cast<quint8>(source))
            continue;
        QTcpSocket *socket = m_connections.value(k);
        if (socket)
            pumpSocket(source, static_cast<quint32>(k & 0xFFFFFFFFu), socket);
    }
}

void NRTcpTunnelAgent::closeAll(Source source)
{
    // The pause state is read before the sets are cleared, so a paused source gets exactly one
    // peerReadingPaused(false). No CLOSE frames or connectionClosed signals are emitted for the
    // dropped connections.
    const bool paused = isPeerReadingPaused(source);
    QList<QTcpSocket *> dropped;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if ((it.key() >> 32) == static_cast<quint8>(source)) {
            m_closePending.remove(it.key());
            m_backlogged.remove(it.key());
            dropped.append(it.value());
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
    for (QTcpSocket *socket : std::as_const(dropped))
        dropSocket(socket);
    if (paused)
        Q_EMIT peerReadingPaused(source, false);
}

std::optional<QHostAddress> NRTcpTunnelAgent::loopbackAddress(const QString &host)
{
    const QString h = host.trimmed().toLower();
    if (h == QLatin1String("localhost"))
        return QHostAddress(QHostAddress::LocalHost);
    if (h == QLatin1String("[::1]"))
        return QHostAddress(QHostAddress::LocalHostIPv6);
    QHostAddress address;
    if (!address.setAddress(h) || !address.isLoopback())
        return std::nullopt;
    return address;
}

} // namespace Norvik::Agent
