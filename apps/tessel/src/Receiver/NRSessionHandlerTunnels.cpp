// The session handler's side of the TCP tunnel agent: which ports each tunnel
// source may open.

#include "Receiver/NRSessionHandler.h"

#include "SideChannels/NRTcpTunnelAgent.h"

#include "Norvik/Network/NRWebSocket.h"

namespace Norvik::Agent {

QSet<int> NRSessionHandler::defaultTunnelPorts()
{
    return NRTcpTunnelAgent::defaultAllowedPorts();
}

void NRSessionHandler::ensureTunnelAgent()
{
    if (m_tunnelAgent)
        return;
    m_tunnelAgent = new NRTcpTunnelAgent(this);
    applyTunnelPorts();
    connect(m_tunnelAgent, &NRTcpTunnelAgent::sendFrame, this, &NRSessionHandler::routeTunnelFrame);
    connect(m_tunnelAgent, &NRTcpTunnelAgent::sendGatewayFrame, this, [this](const QByteArray &frame) {
        if (m_gatewaySocket && m_gatewaySocket->isConnected())
            m_gatewaySocket->sendBinaryFrameUnthrottled(frame);
    });
}

void NRSessionHandler::applyTunnelPorts()
{
    if (!m_tunnelAgent)
        return;
    const QSet<int> stored = storedTunnelPorts();
    m_tunnelAgent->setAllowedPorts(m_sessionTunnelPorts.value_or(stored));
    m_tunnelAgent->setGatewayAllowedPorts(m_gatewayTunnelPorts.value_or(stored));
}

void NRSessionHandler::closeScreenTunnels()
{
    if (m_tunnelAgent)
        m_tunnelAgent->closeAll(NRTcpTunnelAgent::Source::Screen);
}

} // namespace Norvik::Agent
