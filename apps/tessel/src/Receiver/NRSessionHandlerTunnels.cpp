// The session handler's side of the TCP tunnel agent: which ports each tunnel
// source may open.

#include "Receiver/NRSessionHandler.h"

#include "SideChannels/NRTcpTunnelAgent.h"

#include "Norvik/Network/NRWebRtcTransport.h"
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
    connect(m_tunnelAgent, &NRTcpTunnelAgent::sendGatewayFrame, this, &NRSessionHandler::routeGatewayFrame);
    // Local services that fall behind the peer: stop taking the peer's data
    // channel messages until they catch up.
    connect(m_tunnelAgent, &NRTcpTunnelAgent::peerReadingPaused, this,
            [this](NRTcpTunnelAgent::Source source, bool paused) {
                if (source == NRTcpTunnelAgent::Source::Screen && m_webRtc)
                    m_webRtc->setInboundPaused(paused);
            });
}

// Gateway tunnels pause their local reading at the same relay backlog marks as
// the screen session's tunnels.
void NRSessionHandler::routeGatewayFrame(const QByteArray &frame)
{
    if (!m_gatewaySocket || !m_gatewaySocket->isConnected())
        return;
    m_gatewaySocket->sendBinaryFrameUnthrottled(frame);
    if (m_gatewaySocket->pendingWriteBytes() >= kRelayTunnelPauseBytes && m_tunnelAgent) {
        m_gatewayTunnelThrottled = true;
        m_tunnelAgent->setGatewayReadingEnabled(false);
    }
}

void NRSessionHandler::resumeGatewayTunnelReading(bool onlyWhenDrained)
{
    if (!m_gatewayTunnelThrottled)
        return;
    if (onlyWhenDrained && m_gatewaySocket && m_gatewaySocket->pendingWriteBytes() > kRelayTunnelResumeBytes)
        return;
    m_gatewayTunnelThrottled = false;
    if (m_tunnelAgent)
        m_tunnelAgent->setGatewayReadingEnabled(true);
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
