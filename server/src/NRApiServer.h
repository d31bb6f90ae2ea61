#pragma once

#include "NRApiRouter.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>

class QWebSocket;

namespace Norvik::Server {

// The HTTP side of the server: answers every request under "/api/v1" through
// the router, everything else with the error envelope, and hands WebSocket
// upgrades on this port (the management channel) to whoever listens.
class NRApiServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;
    static constexpr auto kApiPrefix = "/api/v1";

    explicit NRApiServer(QObject *parent = nullptr);

    NRApiRouter &router() { return m_router; }

Q_SIGNALS:
    // The receiver takes ownership of the socket.
    void webSocketConnected(QWebSocket *socket);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void respond(const QHttpServerRequest &request, QTcpSocket *socket, const NRApiReply &reply);
    static void write(QHttpServerResponder &responder, const QString &path, const NRApiReply &reply);
    void takeWebSockets();

    NRApiRouter m_router;
};

} // namespace Norvik::Server
