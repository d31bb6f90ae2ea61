#include "NRApiServer.h"

#include "Norvik/Core/NRLogger.h"

#include <QEvent>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <memory>

namespace Norvik::Server {

namespace {

// Handlers may hold a request open on a nested event loop (the gateway waits
// for the person at the PC). The connection's socket must outlive that wait
// even when the peer goes away, since the HTTP layer uses it after the
// handler returns: its deletion is put off until the handler is done.
class NRSocketKeeper : public QObject
{
public:
    explicit NRSocketKeeper(QObject *socket)
        : m_socket(socket)
    {
        socket->installEventFilter(this);
    }
    ~NRSocketKeeper() override
    {
        m_socket->removeEventFilter(this);
        if (m_deleteHeld)
            m_socket->deleteLater();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_socket && event->type() == QEvent::DeferredDelete) {
            m_deleteHeld = true;
            return true;
        }
        return false;
    }

private:
    QObject *m_socket;
    bool m_deleteHeld = false;
};

} // namespace

void NRApiServer::setUpgradeCheck(const QString &path, UpgradeCheck check)
{
    m_upgradeChecks.insert(path, std::move(check));
}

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
    const QString path = request.url().path();
    if (request.value(QByteArrayLiteral("upgrade")).compare(QByteArrayLiteral("websocket"), Qt::CaseInsensitive) == 0) {
        const auto check = m_upgradeChecks.constFind(path);
        if (check == m_upgradeChecks.constEnd())
            return true;
        NRSocketKeeper keeper(socket);
        m_upgradeRefusal = (*check)(request);
        // Declined here, the HTTP layer calls missingHandler() with the refusal.
        return !m_upgradeRefusal.has_value();
    }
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
    // Split by the router before decoding, so an encoded "/" stays inside its segment.
    const QString encodedPath = request.url().path(QUrl::FullyEncoded);
    NRApiRequest apiRequest(request, encodedPath.startsWith(prefix) ? encodedPath.mid(prefix.size()) : QString());
    std::optional<NRSocketKeeper> keeper(std::in_place, socket);
    NRApiReply reply = m_router.dispatch(apiRequest);
    keeper.reset();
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
    if (m_upgradeRefusal) {
        const NRApiReply refusal = *m_upgradeRefusal;
        m_upgradeRefusal.reset();
        respond(request, socket, refusal);
        return;
    }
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
