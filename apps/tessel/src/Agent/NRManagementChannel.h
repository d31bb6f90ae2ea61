#pragma once

#include "Agent/NRManagementCommand.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <memory>

namespace Norvik::Agent {

class NRManagementChannelPrivate;

// The device agent's standing WebSocket to the management server ("/management"),
// authenticated by the device secret or, before the device is claimed, by the
// fingerprint's agent secret. Keeps itself alive with pings, gives a silent
// server up after the pong deadline and reconnects with back-off. Routes the
// server's pushes (session invitations, gateway tunnel requests) to signals,
// runs the server's commands (NRCommandExecutor) and answers each in the form
// it came in, and takes file deliveries (NRFileDelivery).
class NRManagementChannel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)

public:
    explicit NRManagementChannel(QObject *parent = nullptr);
    ~NRManagementChannel() override;

    void connectToServer(const QString &serverUrl, const QString &deviceId, const QString &deviceSecret);
    void connectWithFingerprint(const QString &serverUrl, const QString &fingerprint, const QString &agentSecret);
    void disconnectFromServer();
    bool isConnected() const;
    void setDownloadDir(const QString &folder);
    bool sendMessage(const QJsonObject &message);
    void sendResult(const NRCommandResult &result);
    void sendFileTransferFailed(const QString &transferId, const QString &reason);

Q_SIGNALS:
    // Before the command runs; the channel executes and answers it itself. An
    // inventory_sync command (also "INVENTORY_REFRESH_REQUEST") asks the
    // listener to start an inventory upload.
    void commandReceived(const Norvik::Agent::NRManagementCommand &command);
    void gatewayTunnelRequested(const QString &relayToken, const QString &relayEndpoint, const QString &sessionId,
                                const QJsonValue &allowedTunnelPorts, const QString &technicianName,
                                const QString &technicianIp, const QString &deviceId, const QString &approvalMode,
                                const QString &gatewayProtocol);
    void sessionInviteReady(const QString &sessionId);
    void monitorSwitchRequested(int index);
    void connectedChanged();
    void connected();
    void disconnected(const QString &reason);
    void error(const QString &errorMessage);
    void reconnecting(int attempt);

private:
    friend class NRManagementChannelPrivate;
    std::unique_ptr<NRManagementChannelPrivate> d;
};

} // namespace Norvik::Agent
