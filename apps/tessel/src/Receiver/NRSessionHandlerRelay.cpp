// Relay join, relay messages and gateway tunnels of the session handler: the
// smallest forms the invitation road needs. The full relay handshake, the
// peer-to-peer transport, inbound frames and the gateway socket are built on
// top of these entry points.

#include "Receiver/NRSessionHandler.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebSocket.h"

namespace Norvik::Agent {

void NRSessionHandler::connectToRelay(const QString &relayToken, const QString &relayEndpoint)
{
    m_relayToken = relayToken;
    const QString url = relayEndpoint.isEmpty() ? relayUrl() : relayEndpoint;
    NR_LOG_INFO(QStringLiteral("Joining the relay as agent"), {QStringLiteral("sessionId"), m_currentSessionId},
                {QStringLiteral("relay"), url});
    if (m_relay)
        m_relay->connectToRelay(url, relayToken, QStringLiteral("agent"));
}

void NRSessionHandler::onRelayConnected()
{
    // Relay readiness (PING/PONG), the transport and the move to Active
    // belong to the relay handshake.
}

void NRSessionHandler::onRelayDisconnected(const QString &reason)
{
    if (m_state == Idle || m_state == Ending)
        return;
    NR_LOG_WARN(QStringLiteral("Relay disconnected"), {QStringLiteral("sessionId"), m_currentSessionId},
                {QStringLiteral("reason"), reason});
    m_currentSessionId.clear();
    m_technicianName.clear();
    m_relayToken.clear();
    m_relayTunnelThrottled = false;
    setState(Idle);
    startPolling();
}

void NRSessionHandler::onRelayTextMessage(const QString &) {}
void NRSessionHandler::onRelayBinaryFrame(const QByteArray &) {}
void NRSessionHandler::sendP2PKeyframe(const QByteArray &) {}
void NRSessionHandler::sendP2PDirtyRegion(int, int, int, int, const QByteArray &) {}
void NRSessionHandler::onWebRtcAnswerReady(const QString &) {}
void NRSessionHandler::onWebRtcIceCandidateReady(const QJsonObject &) {}
void NRSessionHandler::onWebRtcInputReceived(const QByteArray &) {}
void NRSessionHandler::onWebRtcConnected() {}
void NRSessionHandler::onWebRtcDisconnected() {}

// Gateway tunnels: not served yet. A request is neither joined nor answered,
// so the server's own time-out ends it.
void NRSessionHandler::onGatewayTunnelRequested(const QString &, const QString &, const QString &sessionId,
                                                const QJsonValue &, const QString &, const QString &,
                                                const QString &, const QString &, const QString &protocol)
{
    NR_LOG_WARN(QStringLiteral("Gateway tunnel request not served"), {QStringLiteral("sessionId"), sessionId},
                {QStringLiteral("protocol"), protocol});
}

void NRSessionHandler::approveGateway(const QString &) {}
void NRSessionHandler::rejectGateway(const QString &) {}

} // namespace Norvik::Agent
