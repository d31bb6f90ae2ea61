#pragma once

#include "NRApiRouter.h"
#include "NRHttpConnection.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QWebSocket>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace Norvik::Server {

// The HTTP side of the server: answers every request under "/api/v1" through
// the router, everything else with the error envelope, and hands WebSocket
// upgrades on this port (the management channel) to whoever listens. No
// client can make it hold more than the limits of NRHttpConnection per
// connection, nor more than kMaxConnectionsPerAddress HTTP connections at once
// (management channels, once upgraded, do not count).
class NRApiServer : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;
    static constexpr int kMaxConnectionsPerAddress = 64;
    static constexpr auto kApiPrefix = "/api/v1";

    explicit NRApiServer(QObject *parent = nullptr);
    ~NRApiServer() override;

    NRApiRouter &router() { return m_router; }
    // Before listen(): serve https instead of http.
    void sslSetup(const QSslConfiguration &config) { m_tls = config; }
    void setLimits(const NRHttpConnection::Limits &limits) { m_limits = limits; }
    void setMaxConnectionsPerAddress(int count) { m_maxPerAddress = count; }
    // The port listened on, 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);

    // Admission of WebSocket upgrades on one path: nothing admits the opening,
    // a reply refuses it with that HTTP status instead of the switch.
    using UpgradeCheck = std::function<std::optional<NRApiReply>(const NRHttpRequest &)>;
    void setUpgradeCheck(const QString &path, UpgradeCheck check);

Q_SIGNALS:
    // The receiver takes ownership of the socket.
    void webSocketConnected(QWebSocket *socket);

private:
    void onNewConnection();
    void accept(QTcpSocket *socket);
    void handle(NRHttpConnection *connection, const NRHttpRequest &request);
    void upgrade(QTcpSocket *socket, const NRHttpRequest &request, const std::function<void()> &release);
    static void send(NRHttpConnection *connection, const QString &path, const NRApiReply &reply);

    NRApiRouter m_router;
    QHash<QString, UpgradeCheck> m_upgradeChecks;
    NRHttpConnection::Limits m_limits;
    int m_maxPerAddress = kMaxConnectionsPerAddress;
    std::optional<QSslConfiguration> m_tls;
    QTcpServer *m_server = nullptr;
    QWebSocketServer *m_upgrades = nullptr;
    QHash<QHostAddress, int> m_perAddress;
};

} // namespace Norvik::Server
