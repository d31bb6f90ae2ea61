#include "NRReferenceServer.h"

#include "NRAccountStore.h"
#include "NRAgentTestHookEndpoints.h"
#include "NRApiServer.h"
#include "NRAuthEndpoints.h"
#include "NRConsoleEndpoints.h"
#include "NRConsoleServices.h"
#include "NRConsoleTestHookEndpoints.h"
#include "NRClaimEndpoints.h"
#include "NRClaimStore.h"
#include "NRControlEndpoints.h"
#include "NRDeviceActionEndpoints.h"
#include "NRDeviceEndpoints.h"
#include "NRDeviceGroupEndpoints.h"
#include "NRDeviceGroupStore.h"
#include "NRDevicePatchEndpoints.h"
#include "NRDirectConnectEndpoints.h"
#include "NRDirectConnectStore.h"
#include "NREndpointEndpoints.h"
#include "NREndpointStore.h"
#include "NRDeviceStatusStore.h"
#include "NRDeviceStore.h"
#include "NRHeartbeatEndpoints.h"
#include "NRGatewayEndpoints.h"
#include "NRGuacGateway.h"
#include "NRLoginGuard.h"
#include "NRManagementHub.h"
#include "NRPasswordWorker.h"
#include "NRRelayServer.h"
#include "NRServerContext.h"
#include "NRServerCrypto.h"
#include "NRSessionResumeWindow.h"
#include "NRServerDatabase.h"
#include "NRSessionChatEndpoints.h"
#include "NRSessionChatStore.h"
#include "NRSessionEndpoints.h"
#include "NRSessionLifetimeEndpoints.h"
#include "NRSessionStore.h"
#include "NRShareEndpoints.h"
#include "NRTestHookEndpoints.h"
#include "NRUpdateEndpoints.h"
#include "NRUserAdminEndpoints.h"
#include "NRUserEndpoints.h"

#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QWebSocket>

namespace Norvik::Server {

NRReferenceServer::NRReferenceServer(const NRServerOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
}

NRReferenceServer::~NRReferenceServer()
{
    // Pending password checks and the sockets go before the stores they consult.
    m_passwords.reset();
    delete m_api;
    delete m_gateway;
    delete m_relay;
    delete m_hub;
}

bool NRReferenceServer::start(QString &errorText)
{
    NRServerCrypto::setPasswordIterations(m_options.passwordIterations);
    m_db = std::make_unique<NRServerDatabase>();
    if (!m_db->open(m_options.databasePath, errorText)) {
        errorText = QStringLiteral("Cannot open the database: ") + errorText;
        return false;
    }
    m_accounts = std::make_unique<NRAccountStore>(*m_db, m_options.accessTokenTtlSeconds, m_options.refreshTokenTtlSeconds);
    m_devices = std::make_unique<NRDeviceStore>(*m_db);
    m_claims = std::make_unique<NRClaimStore>(*m_db, *m_devices);
    m_sessions = std::make_unique<NRSessionStore>(*m_db, m_options.relayTokenTtlSeconds);
    m_status = std::make_unique<NRDeviceStatusStore>(*m_db);
    // Session chat history.
    m_chat = std::make_unique<NRSessionChatStore>(*m_db);

    if (!m_options.adminEmail.isEmpty() || !m_options.adminPassword.isEmpty()) {
        if (m_options.adminEmail.isEmpty() || m_options.adminPassword.isEmpty()) {
            errorText = QStringLiteral("The administrator needs both an e-mail and a password");
            return false;
        }
        if (!m_accounts->ensureAdministrator(m_options.adminEmail, m_options.adminPassword)) {
            errorText = QStringLiteral("Cannot create the administrator");
            return false;
        }
    } else if (!m_accounts->hasUsers()) {
        errorText = QStringLiteral("No administrator: give --admin-email and --admin-password "
                                   "(or NR_ADMIN_EMAIL and NR_ADMIN_PASSWORD)");
        return false;
    }

    std::optional<QSslConfiguration> tls;
    if (m_options.tlsEnabled()) {
        QFile certFile(m_options.tlsCertificatePath);
        QFile keyFile(m_options.tlsKeyPath);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            errorText = QStringLiteral("Cannot read the TLS certificate or key");
            return false;
        }
        const auto certs = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        const QByteArray keyPem = keyFile.readAll();
        QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
        if (certs.isEmpty() || key.isNull()) {
            errorText = QStringLiteral("The TLS certificate or key is not valid PEM");
            return false;
        }
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificateChain(certs);
        config.setPrivateKey(key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls = config;
    }

    m_hub = new NRManagementHub(*m_devices);
    m_relay = new NRRelayServer(*m_sessions);
    NRRelayServer::Limits relayLimits;
    relayLimits.stallTimeoutMs = m_options.relayStallTimeoutMs;
    relayLimits.heldTtlMs = m_options.relayHeldTtlMs;
    relayLimits.heldBudgetBytes = m_options.relayHeldBudgetBytes;
    m_relay->setLimits(relayLimits);
    m_api = new NRApiServer;
    NRHttpConnection::Limits httpLimits;
    httpLimits.maxBodyBytes = NRApiServer::kMaxBodyBytes;
    httpLimits.requestTimeoutMs = m_options.httpRequestTimeoutMs;
    httpLimits.idleTimeoutMs = m_options.httpIdleTimeoutMs;
    m_api->setLimits(httpLimits);
    m_api->setMaxConnectionsPerAddress(m_options.maxConnectionsPerAddress);
    NRLoginGuard::Limits loginLimits;
    loginLimits.windowSeconds = m_options.loginFailureWindowSeconds;
    m_loginGuard = std::make_unique<NRLoginGuard>(loginLimits);
    m_passwords = std::make_unique<NRPasswordWorker>();
    m_context = std::unique_ptr<NRServerContext>(
        new NRServerContext{m_options, *m_accounts, *m_devices, *m_sessions, *m_relay, *m_hub});
    m_context->passwords = m_passwords.get();
    m_context->loginGuard = m_loginGuard.get();
    m_context->claims = m_claims.get();
    // Owned by the relay, whose signals it follows.
    m_context->resumeWindow = new NRSessionResumeWindow(*m_sessions, *m_relay, m_options.relayResumeWindowMs, m_relay);

    NRAuthEndpoints::install(m_api->router(), *m_context);
    NRDeviceEndpoints::install(m_api->router(), *m_context);
    NRClaimEndpoints::install(m_api->router(), *m_context);
    NRDeviceActionEndpoints::install(m_api->router(), *m_context);
    NRSessionEndpoints::install(m_api->router(), *m_context);
    NRUpdateEndpoints::install(m_api->router(), *m_context);
    NRHeartbeatEndpoints::install(m_api->router(), *m_context, *m_status);
    NRUserEndpoints::install(m_api->router(), *m_context);
    // The console's data: device profiles and lists, sessions, shares, audit trail.
    const auto console = std::make_shared<NRConsoleServices>(*m_db);
    // Device groups: a member counts as online while its heartbeat is fresh or
    // its management channel is open.
    m_groups = std::make_unique<NRDeviceGroupStore>(*m_db, [this](const QString &deviceId) {
        const auto beat = m_status->heartbeat(deviceId);
        return (beat && beat->status() == QLatin1String("ONLINE")) || m_hub->isConnected(deviceId);
    });
    NRDeviceGroupEndpoints::install(m_api->router(), *m_context, *m_groups);
    NRDevicePatchEndpoints::install(m_api->router(), *m_context, *m_groups, console->devices);
    // Console lists, row actions, device shares and user administration.
    NRConsoleEndpoints::install(m_api->router(), *m_context, console);
    NRShareEndpoints::install(m_api->router(), *m_context, console);
    NRUserAdminEndpoints::install(m_api->router(), *m_context, *m_db, console);
    if (m_options.testHooks)
        NRConsoleTestHookEndpoints::install(m_api->router(), *m_context, console);
    // Direct connect and agentless endpoints.
    m_directConnects = std::make_unique<NRDirectConnectStore>(*m_db, m_options.loginFailureWindowSeconds);
    NRDirectConnectEndpoints::install(m_api->router(), *m_context, *m_directConnects);
    // A session's state, relay token renewal and end by resume secret.
    NRSessionLifetimeEndpoints::install(m_api->router(), *m_context, *m_directConnects, console);
    m_endpoints = std::make_unique<NREndpointStore>(*m_db);
    NREndpointEndpoints::install(m_api->router(), *m_context, *m_endpoints, this);
    NRControlEndpoints::install(m_api->router(), *m_context);
    // Session chat history (its test hook only with test hooks on).
    NRSessionChatEndpoints::install(m_api->router(), *m_context, *m_chat);
    if (m_options.testHooks) {
        NRTestHookEndpoints::install(m_api->router(), *m_context);
        NRAgentTestHookEndpoints::install(m_api->router(), *m_context, *m_status);
    }
    m_gateway = new NRGuacGateway(*m_accounts, *m_devices, m_options.testHooks);
    NRGatewayEndpoints::install(m_api->router(), *m_context, *m_gateway);
    m_api->setUpgradeCheck(QString::fromLatin1(NRGuacGateway::kTunnelPath),
                           [this](const NRHttpRequest &request) { return m_gateway->admit(request); });
    connect(m_api, &NRApiServer::webSocketConnected, this, [this](QWebSocket *socket) {
        if (socket->requestUrl().path() == QLatin1String(NRGuacGateway::kTunnelPath))
            m_gateway->adopt(socket);
        else
            m_hub->adopt(socket);
    });

    if (tls)
        m_api->sslSetup(*tls);
    if (m_api->listen(QHostAddress(m_options.listenAddress), m_options.port) == 0) {
        errorText = QStringLiteral("Cannot listen on port %1").arg(m_options.port);
        return false;
    }
    if (!m_relay->listen(m_options.listenAddress, static_cast<quint16>(m_options.port + 1), tls)) {
        errorText = QStringLiteral("Cannot listen on relay port %1").arg(m_options.port + 1);
        return false;
    }
    NR_LOG_INFO(QStringLiteral("Reference server listening"), {QStringLiteral("port"), m_options.port},
                {QStringLiteral("relayPort"), m_options.port + 1}, {QStringLiteral("tls"), m_options.tlsEnabled()},
                {QStringLiteral("testHooks"), m_options.testHooks});
    return true;
}

} // namespace Norvik::Server
