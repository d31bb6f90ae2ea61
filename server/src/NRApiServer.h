#pragma once

#include "NRApiRouter.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QHash>

#include <functional>
#include <optional>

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

    // Admission of WebSocket upgrades on one path: nothing admits the opening,
    // a reply refuses it with that HTTP status instead of the switch.
    using UpgradeCheck = std::function<std::optional<NRApiReply>(const QHttpServerRequest &)>;
    void setUpgradeCheck(const QString &path, UpgradeCheck check);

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
    QHash<QString, UpgradeCheck> m_upgradeChecks;
    // A refused upgrade: handleRequest() declines it and missingHandler(),
    // called right after on the same request, answers with this.
    std::optional<NRApiReply> m_upgradeRefusal;
};

} // namespace Norvik::Server
