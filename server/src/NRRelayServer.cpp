#include "NRRelayServer.h"

#include "NRSessionStore.h"

#include "Norvik/Core/NRLogger.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Norvik::Server {

namespace {

const QString kPong = QStringLiteral("{\"type\":\"PONG\"}");
constexpr int kOutputWatchMs = 50;
constexpr int kRefusalLogMs = 10000;
// How long an end whose messages are dropped for the held budget goes
// unread: an end that floods a peer who is not there would otherwise take
// the relay's every turn just to have its messages thrown away.
constexpr int kDroppingPauseMs = 100;
// Forwarded frames are gathered into writes of up to this size: one system
// call for several messages instead of one each. Each batch is allocated once
// at this size and handed to the socket without a copy; larger batches would
// fall to allocators' map-per-block path (ASan's above 128 KiB), whose mmap
// and munmap cost more than the system calls saved.
constexpr qsizetype kBatchBytes = 64 * 1024;
// Messages taken from one end in one turn of the event loop: an end that
// sends a flood of small messages takes turns with every other end instead of
// holding the loop for all that one read brought.
constexpr int kMessagesPerTurn = 512;
constexpr qsizetype kMaxFrameHeaderBytes = 10;
constexpr int kCloseUnfinishedOverBudget = 1009;

bool isPing(QByteArrayView text)
{
    // Cheap pre-check: most text messages are signalling, not pings.
    if (text.size() > 256 || !text.contains(QByteArrayView("PING")))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toByteArray());
    return doc.isObject() && doc.object().value(QLatin1String("type")).toString() == QLatin1String("PING");
}

QString peerDisconnected(const QString &reason)
{
    QJsonObject msg{{QStringLiteral("type"), QStringLiteral("PEER_DISCONNECTED")}};
    if (!reason.isEmpty())
        msg.insert(QStringLiteral("reason"), reason);
    return QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact));
}

void send(QWebSocket *to, bool binary, const QByteArray &data)
{
    if (binary)
        to->sendBinaryMessage(data);
    else
        to->sendTextMessage(QString::fromUtf8(data));
}

} // namespace

NRRelayServer::NRRelayServer(NRSessionStore &sessions, QObject *parent)
    : QObject(parent)
    , m_sessions(sessions)
{
    m_clock.start();
    m_outputWatch.setInterval(kOutputWatchMs);
    connect(&m_outputWatch, &QTimer::timeout, this, &NRRelayServer::watchOutput);
    connect(&m_heldWatch, &QTimer::timeout, this, &NRRelayServer::dropStaleHeld);
}

NRRelayServer::~NRRelayServer()
{
    const auto sockets = m_members.keys();
    m_members.clear();
    for (QWebSocket *s : sockets) {
        s->disconnect(this);
        s->abort();
        delete s;
    }
}

bool NRRelayServer::listen(const QString &address, quint16 port, const std::optional<QSslConfiguration> &tls)
{
    m_server = new QWebSocketServer(QStringLiteral("norvik-relay"),
                                    tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (tls)
        m_server->setSslConfiguration(*tls);
    connect(m_server, &QWebSocketServer::newConnection, this, &NRRelayServer::onNewConnection);
    if (!m_server->listen(QHostAddress(address), port))
        return false;
    // Accepted sockets inherit the listening socket's TCP_NODELAY: without it
    // small messages wait for the acknowledgement of the previous ones.
    const int on = 1;
    const auto fd = static_cast<int>(m_server->socketDescriptor());
    if (fd < 0 || ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        NR_LOG_WARN(QStringLiteral("Relay could not switch off Nagle's algorithm"));
    return true;
}

bool NRRelayServer::isSecure() const
{
    return m_server && m_server->secureMode() == QWebSocketServer::SecureMode;
}

int NRRelayServer::slotForRole(const QString &role)
{
    if (role == QLatin1String("agent"))
        return 0;
    if (role == QLatin1String("technician") || role == QLatin1String("gateway"))
        return 1;
    return -1;
}

void NRRelayServer::refuse(QWebSocket *socket, int code, const QString &reason)
{
    // One record per address and interval, however many attempts it makes.
    const qint64 now = m_clock.elapsed();
    if (m_refusals.size() > 4096) {
        for (auto it = m_refusals.begin(); it != m_refusals.end();)
            it = now - it->lastAt >= kRefusalLogMs ? m_refusals.erase(it) : std::next(it);
    }
    RefusalLog &log = m_refusals[socket->peerAddress()];
    if (log.lastAt < 0 || now - log.lastAt >= kRefusalLogMs) {
        NR_LOG_WARN(QStringLiteral("Relay refused a connection"), {QStringLiteral("code"), code},
                    {QStringLiteral("reason"), reason}, {QStringLiteral("remote"), socket->peerAddress().toString()},
                    {QStringLiteral("count"), log.unreported + 1});
        log.lastAt = now;
        log.unreported = 0;
    } else {
        ++log.unreported;
    }
    closeSoon(socket, code, reason);
}

void NRRelayServer::closeSoon(QWebSocket *socket, int code, const QString &reason, int graceMs)
{
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    // A peer that never answers the close handshake is cut off.
    QTimer::singleShot(graceMs, socket, [socket] { socket->abort(); });
}

qint64 NRRelayServer::pendingOutput(const End &end)
{
    if (!end.tcp)
        return 0;
    if (const auto *tls = qobject_cast<const QSslSocket *>(end.tcp.data()))
        return tls->encryptedBytesToWrite() + tls->bytesToWrite();
    return end.tcp->bytesToWrite();
}

QTcpSocket *NRRelayServer::tcpOf(QWebSocket *socket) const
{
    // The WebSocket does not tell which TCP socket carries it; the accepting
    // server keeps those as its children, one per peer address and port.
    const auto candidates = m_server->findChildren<QTcpSocket *>();
    for (QTcpSocket *tcp : candidates) {
        if (tcp->peerPort() == socket->peerPort() && tcp->peerAddress() == socket->peerAddress()
            && tcp->state() == QAbstractSocket::ConnectedState)
            return tcp;
    }
    NR_LOG_WARN(QStringLiteral("Relay cannot watch the output of a connection"));
    return nullptr;
}

void NRRelayServer::onNewConnection()
{
    while (m_server->hasPendingConnections()) {
        QWebSocket *socket = m_server->nextPendingConnection();
        if (socket)
            admit(socket);
    }
}

void NRRelayServer::admit(QWebSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);

    const QUrlQuery query(socket->requestUrl());
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const QString role = query.queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded);
    const auto grant = m_sessions.relayGrant(token);
    if (!grant) {
        refuse(socket, kCloseInvalidToken, QStringLiteral("Invalid or expired relay token"));
        return;
    }
    if (role != grant->role || slotForRole(role) < 0) {
        refuse(socket, kCloseWrongRole, QStringLiteral("Relay token is not valid for this role"));
        return;
    }
    const auto session = m_sessions.session(grant->sessionId);
    if (!session || session->isOver()) {
        refuse(socket, kCloseSessionClosed, QStringLiteral("Session is closed"));
        return;
    }
    const int slot = slotForRole(role);
    Room &room = m_rooms[grant->sessionId];
    if (room.ends[slot].socket) {
        refuse(socket, kCloseRoleTaken, QStringLiteral("This role is already connected"));
        return;
    }
    room.technicianId = session->technicianId;
    room.announcesPeers = session->kind == QLatin1String("remote");
    clearHeld(room.ends[slot]);
    room.ends[slot] = End{};
    room.ends[slot].socket = socket;
    room.ends[slot].tcp = tcpOf(socket);
    m_members.insert(socket, Member{grant->sessionId, slot});

    takeOver(socket, room.ends[slot]);
    if (!room.ends[slot].ownReading) {
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &t) { onText(socket, t); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray &b) { onBinary(socket, b); });
    }
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onDisconnected(socket); });

    NR_LOG_INFO(QStringLiteral("Relay end joined"), {QStringLiteral("sessionId"), grant->sessionId},
                {QStringLiteral("role"), role});
    announcePeers(room);
    const bool technicianCame = slot == 1 && room.announcesPeers;
    if (room.ends[1 - slot].socket)
        joined(room);
    if (technicianCame)
        Q_EMIT technicianJoined(grant->sessionId);
}

void NRRelayServer::announcePeers(const Room &room)
{
    if (!room.announcesPeers)
        return;
    const QString text = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("PEERS_UPDATED")},
                                  {QStringLiteral("agent"), !room.ends[0].socket.isNull()},
                                  {QStringLiteral("technician"), !room.ends[1].socket.isNull()}})
            .toJson(QJsonDocument::Compact));
    for (const End &end : room.ends) {
        if (end.socket)
            end.socket->sendTextMessage(text);
    }
}

void NRRelayServer::joined(Room &room)
{
    // Both ends are here: pass on what each sent meanwhile (unless it grew too
    // old) and answer the pings that were waiting for this moment.
    const qint64 oldest = m_clock.elapsed() - m_limits.heldTtlMs;
    for (int i = 0; i < 2; ++i) {
        End &from = room.ends[i];
        QWebSocket *to = room.ends[1 - i].socket;
        for (const Held &h : std::as_const(from.held)) {
            if (h.at >= oldest)
                send(to, h.binary, h.data);
        }
        clearHeld(from);
        if (from.pingWaiting) {
            from.pingWaiting = false;
            from.socket->sendTextMessage(kPong);
        }
    }
}

bool NRRelayServer::answerPing(Room &room, int slot, QByteArrayView text)
{
    if (!isPing(text))
        return false;
    End &end = room.ends[slot];
    if (room.ends[1 - slot].socket && mayAnswer(end))
        end.socket->sendTextMessage(kPong);
    else
        end.pingWaiting = true;
    return true;
}

bool NRRelayServer::mayAnswer(End &end)
{
    if (pendingOutput(end) <= kPingAnswerBytes)
        return true;
    // An end that pings and does not read the answers is read no more until
    // they drain, and is closed when they do not drain in time.
    setAwaitingOwnOutput(end, true);
    return false;
}

void NRRelayServer::answerOwed(End &end, const End &peer)
{
    if (end.pongOwed && end.tcp) {
        QByteArray pong;
        NRRelayFrameReader::appendFrame(pong, NRRelayFrameReader::Kind::Pong, end.owedPongPayload);
        end.tcp->write(pong);
    }
    end.pongOwed = false;
    end.owedPongPayload.clear();
    if (end.pingWaiting && peer.socket && end.socket) {
        end.pingWaiting = false;
        end.socket->sendTextMessage(kPong);
    }
}

void NRRelayServer::ownOutputDrained(QWebSocket *socket)
{
    const auto it = m_members.constFind(socket);
    if (it == m_members.constEnd())
        return;
    Room &room = m_rooms[it->sessionId];
    End &end = room.ends[it->slot];
    if (end.ownOutputSince < 0 || pendingOutput(end) > kPingAnswerBytes)
        return;
    answerOwed(end, room.ends[1 - it->slot]);
    setAwaitingOwnOutput(end, false);
}

void NRRelayServer::onText(QWebSocket *socket, const QString &text)
{
    const auto it = m_members.constFind(socket);
    if (it == m_members.constEnd())
        return;
    const QByteArray utf8 = text.toUtf8();
    if (answerPing(m_rooms[it->sessionId], it->slot, utf8))
        return;
    forward(socket, false, utf8);
}

void NRRelayServer::onBinary(QWebSocket *socket, const QByteArray &data)
{
    forward(socket, true, data);
}

void NRRelayServer::forward(QWebSocket *from, bool binary, const QByteArray &data)
{
    const auto it = m_members.constFind(from);
    if (it == m_members.constEnd())
        return;
    const QString sessionId = it->sessionId;
    const int slot = it->slot;
    Room &room = m_rooms[sessionId];
    End &src = room.ends[slot];
    End &dst = room.ends[1 - slot];
    if (m_countBytes) {
        auto &counts = m_relayedBytes[sessionId];
        counts[std::size_t(slot)] += data.size();
    }
    if (!dst.socket) {
        hold(sessionId, src, binary, data);
        return;
    }
    send(dst.socket, binary, data);
    // Out now rather than on the next turn of the event loop: one wake-up
    // less per message on the way.
    if (dst.tcp)
        dst.tcp->flush();
    outputAboveCap(sessionId, src, dst, 0);
}

bool NRRelayServer::outputAboveCap(const QString &sessionId, End &src, End &dst, qint64 unwritten)
{
    const qint64 pending = pendingOutput(dst) + unwritten;
    if (pending <= m_limits.outputCapBytes)
        return false;
    // The receiving end is behind: stop taking more from this one.
    if (dst.aboveCapSince < 0)
        dst.aboveCapSince = m_clock.elapsed();
    if (!src.paused) {
        setPaused(src, true);
        NR_LOG_INFO(QStringLiteral("Relay paused a sender for a slow peer"), {QStringLiteral("sessionId"), sessionId},
                    {QStringLiteral("pendingBytes"), pending});
    }
    if (!m_outputWatch.isActive())
        m_outputWatch.start();
    return true;
}

void NRRelayServer::takeOver(QWebSocket *socket, End &end)
{
    QTcpSocket *tcp = end.tcp;
    if (!tcp)
        return; // the WebSocket keeps reading, message by message
    // The WebSocket stays for what it does well (the close handshake, the
    // relay's own notices); the frames of the end are read here.
    QObject::disconnect(tcp, &QIODevice::readyRead, socket, nullptr);
    end.ownReading = true;
    connect(tcp, &QIODevice::readyRead, this, [this, socket, tcp] { readFrom(socket, tcp); });
    if (tcp->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            tcp, [this, socket, tcp] { readFrom(socket, tcp); }, Qt::QueuedConnection);
}

void NRRelayServer::readFrom(QWebSocket *socket, QTcpSocket *tcp)
{
    const auto member = m_members.constFind(socket);
    if (member == m_members.constEnd()) {
        // The relay closed this end already: what comes now is the answer to
        // that close or messages nobody takes. Its TCP connection ends once
        // the close frame is out.
        tcp->readAll();
        tcp->disconnectFromHost();
        return;
    }
    const QString sessionId = member->sessionId;
    const int slot = member->slot;
    Room &room = m_rooms[sessionId];
    End &src = room.ends[slot];
    End &dst = room.ends[1 - slot];
    if (readingStopped(src))
        return;

    // Everything this read brought goes out to the peer in few writes.
    QByteArray batch;
    const auto writeBatch = [&batch, &dst] {
        if (!batch.isEmpty() && dst.tcp)
            dst.tcp->write(batch);
        batch = QByteArray();
    };
    bool turnUsedUp = false;
    for (int taken = 0;; ++taken) {
        if (taken == kMessagesPerTurn) {
            turnUsedUp = true;
            break;
        }
        NRRelayFrameReader::Item item = src.reader.next(*tcp);
        using Kind = NRRelayFrameReader::Kind;
        if (item.kind == Kind::None)
            break;
        if (item.kind == Kind::Ping) {
            if (!mayAnswer(src)) {
                // Only the latest ping needs its answer.
                src.pongOwed = true;
                src.owedPongPayload = item.payload;
                break;
            }
            QByteArray pong;
            NRRelayFrameReader::appendFrame(pong, Kind::Pong, item.payload);
            tcp->write(pong);
            continue;
        }
        if (item.kind == Kind::Pong)
            continue;
        if (item.kind == Kind::Close || item.kind == Kind::Error) {
            // A close is answered with its own code; a bad frame closes the
            // end with the code the WebSocket protocol gives for it.
            src.closeReason = item.reason;
            writeBatch();
            closeSoon(socket, item.closeCode, item.reason);
            break;
        }
        const bool binary = item.kind == Kind::Binary;
        if (!binary && answerPing(room, slot, item.payload)) {
            if (readingStopped(src))
                break;
            continue;
        }
        if (m_countBytes)
            m_relayedBytes[sessionId][std::size_t(slot)] += item.payload.size();
        if (!dst.socket) {
            hold(sessionId, src, binary, item.payload);
            if (!m_members.contains(socket))
                return; // over the held budget: this end is closed and its room may be gone
            if (readingStopped(src))
                break;
            continue;
        }
        if (dst.ownReading) {
            const qsizetype frameBytes = item.payload.size() + kMaxFrameHeaderBytes;
            if (batch.size() + frameBytes > kBatchBytes)
                writeBatch();
            if (batch.isEmpty())
                batch.reserve(qMax(kBatchBytes, frameBytes));
            NRRelayFrameReader::appendFrame(batch, item.kind, item.payload);
        } else {
            send(dst.socket, binary, item.payload);
        }
        if (outputAboveCap(sessionId, src, dst, batch.size()))
            break;
    }
    writeBatch();
    if (dst.tcp) {
        dst.tcp->flush();
        outputAboveCap(sessionId, src, dst, 0);
    }
    tcp->flush();
    if (turnUsedUp) {
        // The rest waits for the next turn, and so does reading from the
        // network: meanwhile the sender meets TCP's own flow control. What is
        // left are whole messages, not unfinished ones.
        tcp->setReadBufferSize(1);
        if (!src.readTurnQueued) {
            src.readTurnQueued = true;
            QMetaObject::invokeMethod(tcp, [this, socket, tcp] { nextReadTurn(socket, tcp); }, Qt::QueuedConnection);
        }
        return;
    }
    countUnfinished(sessionId, slot, src, tcp);
}

void NRRelayServer::nextReadTurn(QWebSocket *socket, QTcpSocket *tcp)
{
    const auto member = m_members.constFind(socket);
    if (member == m_members.constEnd())
        return;
    const auto room = m_rooms.find(member->sessionId);
    if (room == m_rooms.end())
        return;
    End &end = room->ends[member->slot];
    end.readTurnQueued = false;
    // A stopped end reads on when it is let go again.
    if (readingStopped(end) || end.tcp != tcp)
        return;
    tcp->setReadBufferSize(0);
    readFrom(socket, tcp);
}

void NRRelayServer::countUnfinished(const QString &sessionId, int slot, End &end, QTcpSocket *tcp)
{
    const qint64 bytes = tcp->bytesAvailable() + end.reader.bufferedBytes();
    m_unfinishedTotal += bytes - end.unfinishedBytes;
    end.unfinishedBytes = bytes;
    if (bytes == 0 || m_unfinishedTotal <= m_limits.unfinishedBudgetBytes)
        return;
    NR_LOG_WARN(QStringLiteral("Relay receives too much in unfinished messages; sender closed"),
                {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("bytes"), bytes},
                {QStringLiteral("totalBytes"), m_unfinishedTotal});
    tcp->readAll();
    detach(sessionId, slot, kCloseUnfinishedOverBudget, QStringLiteral("Relay is receiving too much in unfinished messages"));
}

void NRRelayServer::hold(const QString &sessionId, End &end, bool binary, const QByteArray &data)
{
    const qint64 cost = data.size() + kHeldOverheadBytes;
    if (end.heldBytes + cost > kMaxHeldBytes) {
        // One record per end and interval, however many it sends.
        ++end.droppedUnreported;
        const qint64 now = m_clock.elapsed();
        if (end.droppedLoggedAt < 0 || now - end.droppedLoggedAt >= kRefusalLogMs) {
            NR_LOG_WARN(QStringLiteral("Relay dropped messages sent before the peer joined"),
                        {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("messages"), end.droppedUnreported});
            end.droppedLoggedAt = now;
            end.droppedUnreported = 0;
        }
        const bool before = readingStopped(end);
        end.droppingUntil = now + kDroppingPauseMs;
        if (!m_outputWatch.isActive())
            m_outputWatch.start();
        applyReading(end, before);
        return;
    }
    if (m_heldTotal + cost > m_limits.heldBudgetBytes) {
        NR_LOG_WARN(QStringLiteral("Relay holds too much for peers that have not joined; sender closed"),
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("heldBytes"), m_heldTotal});
        detach(sessionId, m_members.value(end.socket).slot, kCloseHeldBudget,
               QStringLiteral("Relay is holding too much for peers that have not joined"));
        return;
    }
    end.held.push_back(Held{binary, data, m_clock.elapsed()});
    end.heldBytes += cost;
    m_heldTotal += cost;
    if (!m_heldWatch.isActive())
        m_heldWatch.start(qMax(100, m_limits.heldTtlMs / 4));
}

void NRRelayServer::clearHeld(End &end)
{
    // Everything the end holds goes: held messages and unfinished frames.
    m_heldTotal -= end.heldBytes;
    end.held.clear();
    end.heldBytes = 0;
    m_unfinishedTotal -= end.unfinishedBytes;
    end.unfinishedBytes = 0;
}

void NRRelayServer::dropStaleHeld()
{
    const qint64 oldest = m_clock.elapsed() - m_limits.heldTtlMs;
    for (auto it = m_rooms.begin(); it != m_rooms.end(); ++it) {
        for (End &end : it->ends) {
            int dropped = 0;
            while (!end.held.empty() && end.held.front().at < oldest) {
                const qint64 cost = end.held.front().data.size() + kHeldOverheadBytes;
                end.heldBytes -= cost;
                m_heldTotal -= cost;
                end.held.pop_front();
                ++dropped;
            }
            if (dropped > 0)
                NR_LOG_INFO(QStringLiteral("Relay dropped messages its peer did not join for"),
                            {QStringLiteral("sessionId"), it.key()}, {QStringLiteral("messages"), dropped});
        }
    }
    if (m_heldTotal <= 0)
        m_heldWatch.stop();
}

void NRRelayServer::setPaused(End &end, bool paused)
{
    if (end.paused == paused)
        return;
    const bool before = readingStopped(end);
    end.paused = paused;
    applyReading(end, before);
}

void NRRelayServer::setAwaitingOwnOutput(End &end, bool waiting)
{
    if ((end.ownOutputSince >= 0) == waiting)
        return;
    const bool before = readingStopped(end);
    end.ownOutputSince = waiting ? m_clock.elapsed() : -1;
    QObject::disconnect(end.drainWatch);
    if (waiting && end.tcp && end.socket) {
        QWebSocket *socket = end.socket;
        end.drainWatch = connect(end.tcp, &QIODevice::bytesWritten, this, [this, socket] { ownOutputDrained(socket); });
    }
    if (waiting && !m_outputWatch.isActive())
        m_outputWatch.start();
    applyReading(end, before);
}

void NRRelayServer::applyReading(End &end, bool wasStopped)
{
    const bool paused = readingStopped(end);
    if (paused == wasStopped || !end.tcp)
        return;
    if (end.ownReading) {
        // A one-byte buffer stops the socket reading from the network, so
        // the sender meets TCP's own flow control.
        end.tcp->setReadBufferSize(paused ? 1 : 0);
        if (!paused && end.socket) {
            // What the socket holds already signals nothing again: read it.
            QWebSocket *socket = end.socket;
            QTcpSocket *tcp = end.tcp;
            QMetaObject::invokeMethod(
                tcp, [this, socket, tcp] { readFrom(socket, tcp); }, Qt::QueuedConnection);
        }
        return;
    }
    if (paused) {
        // The WebSocket reads its messages when its socket signals data; with
        // the signals held back and a one-byte buffer the socket also stops
        // reading from the network, so the sender meets TCP's own flow control.
        end.tcp->blockSignals(true);
        end.tcp->setReadBufferSize(1);
    } else {
        end.tcp->setReadBufferSize(0);
        end.tcp->blockSignals(false);
        // What the socket signalled meanwhile was held back; say it again.
        if (end.tcp->bytesAvailable() > 0)
            QMetaObject::invokeMethod(end.tcp.data(), "readyRead", Qt::QueuedConnection);
        if (end.tcp->state() == QAbstractSocket::UnconnectedState)
            QMetaObject::invokeMethod(end.tcp.data(), "disconnected", Qt::QueuedConnection);
    }
}

void NRRelayServer::watchOutput()
{
    const qint64 now = m_clock.elapsed();
    QList<QPair<QString, int>> tooSlow;
    bool active = false;
    for (auto it = m_rooms.begin(); it != m_rooms.end(); ++it) {
        for (int i = 0; i < 2; ++i) {
            End &end = it->ends[i];
            End &peer = it->ends[1 - i];
            if (!end.socket)
                continue;
            const qint64 pending = pendingOutput(end);
            bool slow = false;
            // Behind: above the cap, or holding its peer paused and not yet
            // back under the resume mark. The socket's own buffer may take
            // the excess over the cap and leave the output between the two
            // marks for good: there, only time without progress counts.
            if (pending > m_limits.outputCapBytes || (peer.paused && pending >= m_limits.outputResumeBytes)) {
                if (pending <= m_limits.outputCapBytes && end.lastPending >= 0 && pending < end.lastPending)
                    end.aboveCapSince = now;
                if (end.aboveCapSince < 0)
                    end.aboveCapSince = now;
                slow = now - end.aboveCapSince >= m_limits.stallTimeoutMs;
            } else {
                end.aboveCapSince = -1;
                if (peer.paused && pending < m_limits.outputResumeBytes)
                    setPaused(peer, false);
            }
            if (end.ownOutputSince >= 0) {
                if (pending <= kPingAnswerBytes) {
                    answerOwed(end, peer);
                    setAwaitingOwnOutput(end, false);
                } else if (now - end.ownOutputSince >= m_limits.stallTimeoutMs) {
                    slow = true;
                }
            }
            if (end.droppingUntil >= 0 && (now >= end.droppingUntil || peer.socket)) {
                end.droppingUntil = -1;
                applyReading(end, true);
            }
            end.lastPending = pending;
            if (slow)
                tooSlow.append({it.key(), i});
            active = active || end.aboveCapSince >= 0 || peer.paused || end.ownOutputSince >= 0 || end.droppingUntil >= 0;
        }
    }
    for (const auto &[sessionId, slot] : std::as_const(tooSlow)) {
        NR_LOG_WARN(QStringLiteral("Relay closed an end that does not read"), {QStringLiteral("sessionId"), sessionId},
                    {QStringLiteral("slot"), slot});
        detach(sessionId, slot, kCloseTooSlow, QStringLiteral("Peer does not read its messages"));
    }
    if (!active)
        m_outputWatch.stop();
}

void NRRelayServer::detach(const QString &sessionIdRef, int slot, int code, const QString &reason)
{
    // The caller's id may live in a member record this removes.
    const QString sessionId = sessionIdRef;
    auto roomIt = m_rooms.find(sessionId);
    if (roomIt == m_rooms.end())
        return;
    End &end = roomIt->ends[slot];
    QWebSocket *socket = end.socket;
    setPaused(end, false);
    clearHeld(end);
    roomIt->ends[slot] = End{};
    if (socket) {
        m_members.remove(socket);
        // Its unsent output is what got it closed: no long wait for a goodbye.
        closeSoon(socket, code, reason, 1000);
    }
    const bool technicianWent = slot == 1 && roomIt->announcesPeers;
    End &other = roomIt->ends[1 - slot];
    if (other.socket) {
        setPaused(other, false);
        other.socket->sendTextMessage(peerDisconnected(reason));
        announcePeers(*roomIt);
    } else {
        clearHeld(other);
        m_rooms.erase(roomIt);
    }
    if (technicianWent)
        Q_EMIT technicianLeft(sessionId);
}

void NRRelayServer::onDisconnected(QWebSocket *socket)
{
    const auto it = m_members.find(socket);
    if (it == m_members.end())
        return;
    const Member member = *it;
    m_members.erase(it);

    auto roomIt = m_rooms.find(member.sessionId);
    if (roomIt == m_rooms.end())
        return;
    const QString closeReason =
        roomIt->ends[member.slot].ownReading ? roomIt->ends[member.slot].closeReason : socket->closeReason();
    clearHeld(roomIt->ends[member.slot]);
    roomIt->ends[member.slot] = End{};
    const bool technicianWent = member.slot == 1 && roomIt->announcesPeers;
    End &other = roomIt->ends[1 - member.slot];
    NR_LOG_INFO(QStringLiteral("Relay end left"), {QStringLiteral("sessionId"), member.sessionId},
                {QStringLiteral("slot"), member.slot});
    if (other.socket) {
        setPaused(other, false);
        other.socket->sendTextMessage(peerDisconnected(closeReason));
        announcePeers(*roomIt);
    } else {
        clearHeld(other);
        m_rooms.erase(roomIt);
    }
    if (technicianWent)
        Q_EMIT technicianLeft(member.sessionId);
}

void NRRelayServer::endSession(const QString &sessionId, const QString &reason)
{
    auto roomIt = m_rooms.find(sessionId);
    if (roomIt == m_rooms.end())
        return;
    for (End &end : roomIt->ends) {
        setPaused(end, false);
        clearHeld(end);
    }
    const Room room = *roomIt;
    m_rooms.erase(roomIt);
    for (const End &end : room.ends) {
        if (!end.socket)
            continue;
        m_members.remove(end.socket);
        closeSoon(end.socket, kCloseSessionEnded, reason);
    }
}

bool NRRelayServer::dropRole(const QString &sessionId, const QString &role, int code, const QString &reason)
{
    const int slot = slotForRole(role);
    const auto it = m_rooms.constFind(sessionId);
    if (slot < 0 || it == m_rooms.constEnd() || !it->ends[slot].socket)
        return false;
    detach(sessionId, slot, code, reason);
    return true;
}

int NRRelayServer::sendToEnds(const QString &sessionId, const QString &text)
{
    const auto it = m_rooms.constFind(sessionId);
    if (it == m_rooms.constEnd())
        return 0;
    int reached = 0;
    for (const End &end : it->ends) {
        if (end.socket) {
            end.socket->sendTextMessage(text);
            ++reached;
        }
    }
    return reached;
}

int NRRelayServer::connectedEnds(const QString &sessionId) const
{
    const auto it = m_rooms.constFind(sessionId);
    if (it == m_rooms.constEnd())
        return 0;
    return (it->ends[0].socket ? 1 : 0) + (it->ends[1].socket ? 1 : 0);
}

bool NRRelayServer::isPresent(const QString &sessionId, const QString &role) const
{
    const int slot = slotForRole(role);
    const auto it = m_rooms.constFind(sessionId);
    return slot >= 0 && it != m_rooms.constEnd() && !it->ends[slot].socket.isNull();
}

int NRRelayServer::waitingSessions(const QString &technicianId) const
{
    int count = 0;
    for (const Room &room : m_rooms) {
        if (room.technicianId == technicianId && (room.ends[0].socket.isNull() != room.ends[1].socket.isNull()))
            ++count;
    }
    return count;
}

} // namespace Norvik::Server
