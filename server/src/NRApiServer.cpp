#include "NRApiServer.h"

#include "Norvik/Core/NRLogger.h"

#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <memory>

namespace Norvik::Server {

NRApiServer::NRApiServer(QObject *parent)
    : QAbstractHttpServer(parent)
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &NRApiServer::takeWebSockets);
}

void NRApiServer::takeWebSockets()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (socket)
            Q_EMIT webSocketConnected(socket.release());
    }
}

bool NRApiServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // WebSocket upgrades are taken over by the upgrade path once this returns;
    // answering them here would spoil the handshake.
    if (request.value(QByteArrayLiteral("upgrade")).compare(QByteArrayLiteral("websocket"), Qt::CaseInsensitive) == 0)
        return true;
    const QString path = request.url().path();
    const QString prefix = QString::fromLatin1(kApiPrefix);
    if (path != prefix && !path.startsWith(prefix + QLatin1Char('/'))) {
        respond(request, socket, NRApiReply::error(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown path")));
        return true;
    }
    if (request.body().size() > kMaxBodyBytes) {
        respond(request, socket,
                NRApiReply::error(413, QStringLiteral("PAYLOAD_TOO_LARGE"), QStringLiteral("Request body is too large")));
        return true;
    }
    NRApiRequest apiRequest(request, path.mid(prefix.size()));
    NRApiReply reply = m_router.dispatch(apiRequest);
    if (const auto pending = apiRequest.deferred()) {
        // The socket may be gone (the client gave up) by the time the answer is there.
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        QPointer<QTcpSocket> alive(socket);
        const QString path = request.url().path();
        pending->deliver = [responder, alive, path](const NRApiReply &late) {
            if (alive)
                write(*responder, path, late);
        };
        return true;
    }
    respond(request, socket, reply);
    return true;
}

void NRApiServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    respond(request, socket, NRApiReply::error(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown path")));
}

void NRApiServer::respond(const QHttpServerRequest &request, QTcpSocket *socket, const NRApiReply &reply)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    write(responder, request.url().path(), reply);
}

void NRApiServer::write(QHttpServerResponder &responder, const QString &path, const NRApiReply &reply)
{
    NR_LOG_DEBUG(QStringLiteral("REST request"), {QStringLiteral("path"), path}, {QStringLiteral("status"), reply.status});
    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    if (reply.emptyBody) {
        responder.write(status);
        return;
    }
    if (!reply.rawContentType.isEmpty()) {
        responder.write(reply.rawBody, {{"Content-Type", reply.rawContentType}, {"Cache-Control", "no-store"}}, status);
        return;
    }
    responder.write(QJsonDocument(reply.body), {{"Cache-Control", "no-store"}}, status);
}

} // namespace Norvik::Server
