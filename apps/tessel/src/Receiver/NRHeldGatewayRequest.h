#pragma once

#include <QJsonValue>
#include <QString>

namespace Norvik::Agent {

// A gateway tunnel request waiting for the person at the PC.
struct NRHeldGatewayRequest
{
    QString relayToken;
    QString relayEndpoint;
    QString sessionId;
    QJsonValue allowedTunnelPorts;
    QString deviceId;
};

} // namespace Norvik::Agent
