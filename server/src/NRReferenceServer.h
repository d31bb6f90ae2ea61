#pragma once

#include "NRServerOptions.h"

#include <QObject>

#include <memory>

namespace Norvik::Server {

class NRAccountStore;
class NRApiServer;
class NRDeviceGroupStore;
class NRClaimStore;
class NRDirectConnectStore;
class NREndpointStore;
class NRDeviceStatusStore;
class NRDeviceStore;
class NRGuacGateway;
class NRLoginGuard;
class NRManagementHub;
class NRPasswordWorker;
class NRRelayServer;
class NRServerDatabase;
class NRSessionChatStore;
class NRSessionStore;
struct NRServerContext;

// The whole reference server: database, REST interface with the management
// channel on one port, relay on the next.
class NRReferenceServer : public QObject
{
    Q_OBJECT

public:
    explicit NRReferenceServer(const NRServerOptions &options, QObject *parent = nullptr);
    ~NRReferenceServer() override;

    bool start(QString &errorText);

private:
    NRServerOptions m_options;
    std::unique_ptr<NRServerDatabase> m_db;
    std::unique_ptr<NRAccountStore> m_accounts;
    std::unique_ptr<NRDeviceStore> m_devices;
    std::unique_ptr<NRClaimStore> m_claims;
    std::unique_ptr<NRSessionStore> m_sessions;
    std::unique_ptr<NRDeviceStatusStore> m_status;
    // Session chat history.
    std::unique_ptr<NRSessionChatStore> m_chat;
    std::unique_ptr<NRLoginGuard> m_loginGuard;
    std::unique_ptr<NRPasswordWorker> m_passwords;
    NRRelayServer *m_relay = nullptr;
    NRManagementHub *m_hub = nullptr;
    NRApiServer *m_api = nullptr;
    NRGuacGateway *m_gateway = nullptr;
    std::unique_ptr<NRServerContext> m_context;
    // Device groups.
    std::unique_ptr<NRDeviceGroupStore> m_groups;
    // Direct connect and agentless endpoints.
    std::unique_ptr<NRDirectConnectStore> m_directConnects;
    std::unique_ptr<NREndpointStore> m_endpoints;
};

} // namespace Norvik::Server
