// The session handler's side of the TCP tunnel agent: which ports each tunnel
// source may open.

#include "Receiver/NRSessionHandler.h"

namespace Norvik::Agent {

QSet<int> NRSessionHandler::defaultTunnelPorts()
{
    // Same set the tunnel agent starts with.
    return {22, 23, 3389, 5900};
}

void NRSessionHandler::applyTunnelPorts()
{
    // The tunnel agent is created by the relay join; until one exists the
    // chosen sets are only kept in the handler.
    if (!m_tunnelAgent)
        return;
}

void NRSessionHandler::closeScreenTunnels()
{
    if (!m_tunnelAgent)
        return;
}

} // namespace Norvik::Agent
