#include "NRApiServer.h"

#include "Norvik/Core/NRLogger.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace Norvik::Server {

NRApiServer::NRApiServer(QObject *parent)
    : QObject(parent)
{
    m_limits.maxBodyBytes = kMaxBodyBytes;
    // Completes the WebSocket handshakes of upgrade requests; it never listens.
    m_upgrades = new QWebSocketServer(QStringLiteral("norvik-management"), QWebSocketServer::NonSecureMode, this);
    connect(m_upgrades, &QWebSocketServer::newConnection, this, [this] {
        while (m_upgrades->hasPendingConnections()) {
            if (QWebSocket *socket = m_upgrades->nextPendingConnection()) {
                socket->setParent(nullptr);
                Q_EMIT webSocketConnected(socket);
            }
        }
    });
}

NRApiServer::~NRApiServer() = default;

quint16 NRApiServer::listen(const QHostAddress &address, quint16 port)
{
    if (m_tls) {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(*m_tls);
        // A TLS handshake that never finishes holds a connection no longer
        // than an unfinished request head would.
        server->setHandshakeTimeout(m_limits.requestTimeoutMs);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &NRApiServer::onNewConnection);
    if (!m_server->listen(address, port))
        return 0;
    return m_server->serverPort();
}

void NRApiServer::onNewConnection()
{
    while (m_server->hasPendingConnections()) {
        if (QTcpSocket *socket = m_server->nextPendingConnection())
            accept(socket);
    }
}

void NRApiServer::accept(QTcpSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QHostAddress peer = socket->peerAddress();
    int &count = m_perAddress[peer];
    ++count;
    // The count follows the socket until it goes or becomes a management
    // channel: those last, are authenticated, and many PCs may share one
    // address behind a router.
    auto counted = std::make_shared<bool>(true);
    const auto release = [this, peer, counted] {
        if (!std::exchange(*counted, false))
            return;
        auto it = m_perAddress.find(peer);
        if (it != m_perAddress.end() && --it.value() <= 0)
            m_perAddress.erase(it);
    };
    connect(socket, &QObject::destroyed, this, release);

    auto *connection = new NRHttpConnection(socket, m_limits, this);
    if (count > m_maxPerAddress) {
        NR_LOG_WARN(QStringLiteral("Too many connections from one address"), {QStringLiteral("remote"), peer.toString()});
        connection->refuse(429, QJsonDocument(NRApiReply::error(429, QStringLiteral("TOO_MANY_CONNECTIONS"),
                                                                 QStringLiteral("Too many connections from this address"))
                                                  .body)
                                    .toJson(QJsonDocument::Compact),
                           {{QByteArrayLiteral("Retry-After"), QByteArrayLiteral("10")}});
        return;
    }
    connect(connection, &NRHttpConnection::requestReady, this, &NRApiServer::handle);
    connect(connection, &NRHttpConnection::upgradeRequested, this,
            [this, release](QTcpSocket *upgraded, const NRHttpRequest &request) { upgrade(upgraded, request, release); });
}

void NRApiServer::setUpgradeCheck(const QString &path, UpgradeCheck check)
{
    m_upgradeChecks.insert(path, std::move(check));
}

void NRApiServer::upgrade(QTcpSocket *socket, const NRHttpRequest &request, const std::function<void()> &release)
{
    const auto found = m_upgradeChecks.constFind(request.url().path());
    if (found != m_upgradeChecks.constEnd()) {
        // The check may wait on a nested event loop (for the person at the PC).
        // Meanwhile the socket belongs to nothing that could delete it: the
        // connection object has let it go, and a peer that leaves only closes it.
        const UpgradeCheck check = *found;
        QPointer<QTcpSocket> alive(socket);
        const std::optional<NRApiReply> refusal = check(request);
        if (!alive)
            return;
        if (refusal) {
            // Answered like any request, then closed; the socket stays counted
            // for its address until it goes.
            auto *connection = new NRHttpConnection(socket, m_limits, this);
            NR_LOG_DEBUG(QStringLiteral("WebSocket upgrade refused"), {QStringLiteral("path"), request.url().path()},
                         {QStringLiteral("status"), refusal->status});
            connection->refuse(refusal->status,
                               refusal->emptyBody ? QByteArray()
                                                  : QJsonDocument(refusal->body).toJson(QJsonDocument::Compact),
                               refusal->headers);
            return;
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
            return;
        }
    }
    release();
    m_upgrades->handleConnection(socket);
}

void NRApiServer::handle(NRHttpConnection *connection, const NRHttpRequest &request)
{
    const QString path = request.url().path();
    const QString prefix = QString::fromLatin1(kApiPrefix);
    if (path != prefix && !path.startsWith(prefix + QLatin1Char('/'))) {
        send(connection, path, NRApiReply::error(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown path")));
        return;
    }
    // Split by the router before decoding, so an encoded "/" stays inside its segment.
    const QString encodedPath = request.url().path(QUrl::FullyEncoded);
    NRApiRequest apiRequest(request, encodedPath.startsWith(prefix) ? encodedPath.mid(prefix.size()) : QString());
    // The connection may be gone by the time the answer is ready.
    QPointer<NRHttpConnection> alive(connection);
    NRApiReply reply = m_router.dispatch(apiRequest);
    if (!reply.deferred) {
        if (alive)
            send(alive, path, reply);
        return;
    }
    reply.deferred([alive, path](const NRApiReply &later) {
        if (alive)
            send(alive, path, later);
    });
}

void NRApiServer::send(NRHttpConnection *connection, const QString &path, const NRApiReply &reply)
{
    NR_LOG_DEBUG(QStringLiteral("REST request"), {QStringLiteral("path"), path}, {QStringLiteral("status"), reply.status});
    if (reply.emptyBody) {
        connection->respond(reply.status, {}, reply.headers);
        return;
    }
    NRHttpConnection::Headers headers = reply.headers;
    headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")});
    if (!reply.rawContentType.isEmpty()) {
        if (reply.rawCutAfter >= 0)
            connection->respondCut(reply.status, reply.rawBody, headers, reply.rawContentType, reply.rawCutAfter);
        else
            connection->respond(reply.status, reply.rawBody, headers, reply.rawContentType);
        return;
    }
    connection->respond(reply.status, QJsonDocument(reply.body).toJson(QJsonDocument::Compact), headers);
}

} // namespace Norvik::Server
