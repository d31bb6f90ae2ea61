#include "NRRelayServer.h"

#include "NRSessionStore.h"

#include "Norvik/Core/NRLogger.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace Norvik::Server {

namespace {

const QString kPong = QStringLiteral("{\"type\":\"PONG\"}");

bool isPing(const QString &text)
{
    // Cheap pre-check: most text messages are signalling, not pings.
    if (text.size() > 256 || !text.contains(QLatin1String("PING")))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() && doc.object().value(QLatin1String("type")).toString() == QLatin1String("PING");
}

QString peerDisconnected(const QString &reason)
{
    QJsonObject msg{{QStringLiteral("type"), QStringLiteral("PEER_DISCONNECTED")}};
    if (!reason.isEmpty())
        msg.insert(QStringLiteral("reason"), reason);
    return QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact));
}

} // namespace

NRRelayServer::NRRelayServer(NRSessionStore &sessions, QObject *parent)
    : QObject(parent)
    , m_sessions(sessions)
{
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
    return m_server->listen(QHostAddress(address), port);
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
    NR_LOG_WARN(QStringLiteral("Relay refused a connection"), {QStringLiteral("code"), code},
                {QStringLiteral("reason"), reason});
    closeSoon(socket, code, reason);
}

void NRRelayServer::closeSoon(QWebSocket *socket, int code, const QString &reason)
{
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    // A peer that never answers the close handshake is cut off.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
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
    room.ends[slot] = End{};
    room.ends[slot].socket = socket;
    m_members.insert(socket, Member{grant->sessionId, slot});

    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &t) { onText(socket, t); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &b) { onBinary(socket, b); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onDisconnected(socket); });

    NR_LOG_INFO(QStringLiteral("Relay end joined"), {QStringLiteral("sessionId"), grant->sessionId},
                {QStringLiteral("role"), role});
    if (room.ends[1 - slot].socket)
        joined(room);
}

void NRRelayServer::joined(Room &room)
{
    // Both ends are here: pass on what each sent meanwhile and answer the
    // pings that were waiting for this moment.
    for (int i = 0; i < 2; ++i) {
        End &from = room.ends[i];
        QWebSocket *to = room.ends[1 - i].socket;
        for (const Held &h : std::as_const(from.held)) {
            if (h.binary)
                to->sendBinaryMessage(h.data);
            else
                to->sendTextMessage(QString::fromUtf8(h.data));
        }
        from.held.clear();
        from.heldBytes = 0;
        if (from.pingWaiting) {
            from.pingWaiting = false;
            from.socket->sendTextMessage(kPong);
        }
    }
}

void NRRelayServer::onText(QWebSocket *socket, const QString &text)
{
    const auto it = m_members.constFind(socket);
    if (it == m_members.constEnd())
        return;
    if (isPing(text)) {
        Room &room = m_rooms[it->sessionId];
        if (room.ends[1 - it->slot].socket)
            socket->sendTextMessage(kPong);
        else
            room.ends[it->slot].pingWaiting = true;
        return;
    }
    forward(socket, false, text.toUtf8());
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
    Room &room = m_rooms[it->sessionId];
    QWebSocket *to = room.ends[1 - it->slot].socket;
    if (to) {
        if (binary)
            to->sendBinaryMessage(data);
        else
            to->sendTextMessage(QString::fromUtf8(data));
        return;
    }
    End &end = room.ends[it->slot];
    if (end.heldBytes + data.size() > kMaxHeldBytes) {
        NR_LOG_WARN(QStringLiteral("Relay dropped a message sent before the peer joined"),
                    {QStringLiteral("sessionId"), it->sessionId}, {QStringLiteral("bytes"), data.size()});
        return;
    }
    end.held.append(Held{binary, data});
    end.heldBytes += data.size();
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
    roomIt->ends[member.slot] = End{};
    QWebSocket *other = roomIt->ends[1 - member.slot].socket;
    NR_LOG_INFO(QStringLiteral("Relay end left"), {QStringLiteral("sessionId"), member.sessionId},
                {QStringLiteral("slot"), member.slot});
    if (other) {
        other->sendTextMessage(peerDisconnected(socket->closeReason()));
    } else {
        m_rooms.erase(roomIt);
    }
}

void NRRelayServer::endSession(const QString &sessionId, const QString &reason)
{
    auto roomIt = m_rooms.find(sessionId);
    if (roomIt == m_rooms.end())
        return;
    const Room room = *roomIt;
    m_rooms.erase(roomIt);
    for (const End &end : room.ends) {
        if (!end.socket)
            continue;
        m_members.remove(end.socket);
        closeSoon(end.socket, kCloseSessionEnded, reason);
    }
}

int NRRelayServer::connectedEnds(const QString &sessionId) const
{
    const auto it = m_rooms.constFind(sessionId);
    if (it == m_rooms.constEnd())
        return 0;
    return (it->ends[0].socket ? 1 : 0) + (it->ends[1].socket ? 1 : 0);
}

} // namespace Norvik::Server
