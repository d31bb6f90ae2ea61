// Gateway tunnels: the management server's gateway reaches TCP services of
// this PC over a second relay socket, one gateway session at a time.

#include "Receiver/NRSessionHandler.h"

#include "Security/NRAccessPolicy.h"
#include "Security/NRSecuritySettings.h"
#include "SideChannels/NRTcpTunnelAgent.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QJsonDocument>
#include <QTimer>

namespace Norvik::Agent {

using Norvik::Tessel::NRAccessPolicy;
using Norvik::Tessel::NRSecuritySettings;

namespace {
constexpr int kReleasedGateways = 32;
constexpr quint8 kTunnelMarker = 0x10;
} // namespace

bool NRSessionHandler::gatewayRequestAsks(const QString &approvalMode, const QString &technicianName,
                                          const QString &technicianIp) const
{
    // Opening local ports is at least as weighty as showing the screen: the
    // PC's own approval decision applies as for screen sessions, and a server
    // mode this receiver does not know asks rather than opens.
    const QString mode = approvalMode.trimmed().toLower();
    const bool serverAsks = mode == QLatin1String("prompt") || mode == QLatin1String("manual");
    const bool serverAuto = isAutoApproveMode(mode);
    const bool serverKnown = serverAsks || serverAuto || mode == QLatin1String("whitelist");
    if (serverAsks || !serverKnown)
        return true;
    const NRAccessPolicy policy = NRSecuritySettings::readAccessPolicy();
    const int decision = policy.approvalDecision(serverAuto, isTechnicianTrusted(technicianName, technicianIp));
    return decision != NRAccessPolicy::Approve;
}

void NRSessionHandler::onGatewayTunnelRequested(const QString &relayToken, const QString &relayEndpoint,
                                                const QString &sessionId, const QJsonValue &allowedTunnelPorts,
                                                const QString &technicianName, const QString &technicianIp,
                                                const QString &deviceId, const QString &approvalMode,
                                                const QString &gatewayProtocol)
{
    if (relayToken.isEmpty())
        return;
    if (m_heldGateway && m_heldGateway->sessionId == sessionId)
        return;
    if (sessionId == m_gatewaySessionId && (m_gatewaySocket->isConnected() || m_gatewaySocket->isConnecting())) {
        NR_LOG_DEBUG(QStringLiteral("Gateway tunnel request ignored — already joining or serving this session"),
                     {QStringLiteral("sessionId"), sessionId});
        return;
    }
    const QString requestDeviceId = deviceId.isEmpty() ? sessionDeviceId() : deviceId;
    QString refusal;
    if (!checkAccessPolicy(technicianName, technicianIp, &refusal)) {
        NR_LOG_WARN(QStringLiteral("Gateway tunnel refused by receiver policy"), {QStringLiteral("sessionId"), sessionId},
                    {QStringLiteral("ip"), technicianIp}, {QStringLiteral("reason"), refusal});
        rememberReleasedGateway(sessionId);
        terminateOnServer(m_rest, sessionId, requestDeviceId, refusal);
        return;
    }
    if (gatewayRequestAsks(approvalMode, technicianName, technicianIp)) {
        if (m_heldGateway) {
            NR_LOG_INFO(QStringLiteral("Gateway tunnel question replaced by a newer request"),
                        {QStringLiteral("sessionId"), sessionId},
                        {QStringLiteral("replacedSessionId"), m_heldGateway->sessionId});
            withdrawGatewayQuestion(QStringLiteral("replaced by a newer gateway request"));
        }
        m_heldGateway = NRHeldGatewayRequest{relayToken, relayEndpoint, sessionId, allowedTunnelPorts, requestDeviceId};
        NR_LOG_INFO(QStringLiteral("Gateway tunnel held for the person at the PC"), {QStringLiteral("sessionId"), sessionId},
                    {QStringLiteral("approvalMode"), approvalMode}, {QStringLiteral("protocol"), gatewayProtocol});
        if (m_approvalTimeoutMs > 0)
            m_gatewayQuestionTimer->start(m_approvalTimeoutMs);
        Q_EMIT gatewayApprovalRequested(sessionId, gatewayProtocol, technicianName, technicianIp);
        return;
    }
    withdrawGatewayQuestion(QStringLiteral("replaced by a newer gateway request"));
    joinGatewayTunnel(relayToken, relayEndpoint, sessionId, allowedTunnelPorts);
}

void NRSessionHandler::approveGateway(const QString &sessionId)
{
    if (!m_heldGateway || m_heldGateway->sessionId != sessionId) {
        NR_LOG_WARN(QStringLiteral("Gateway approval for a request not being asked about - ignored"),
                    {QStringLiteral("sessionId"), sessionId});
        return;
    }
    const NRHeldGatewayRequest request = *m_heldGateway;
    m_heldGateway.reset();
    m_gatewayQuestionTimer->stop();
    NR_LOG_INFO(QStringLiteral("Gateway tunnel approved at the PC"), {QStringLiteral("sessionId"), sessionId});
    Q_EMIT gatewayApprovalWithdrawn(sessionId);
    joinGatewayTunnel(request.relayToken, request.relayEndpoint, request.sessionId, request.allowedTunnelPorts);
}

void NRSessionHandler::rejectGateway(const QString &sessionId)
{
    if (!m_heldGateway || m_heldGateway->sessionId != sessionId)
        return;
    NR_LOG_INFO(QStringLiteral("Gateway tunnel rejected at the PC"), {QStringLiteral("sessionId"), sessionId});
    withdrawGatewayQuestion(QStringLiteral("rejected at the receiver"));
}

void NRSessionHandler::onGatewayQuestionTimeout()
{
    if (!m_heldGateway)
        return;
    NR_LOG_INFO(QStringLiteral("Gateway tunnel question timed out"), {QStringLiteral("sessionId"), m_heldGateway->sessionId});
    withdrawGatewayQuestion(QStringLiteral("approval timed out"));
}

void NRSessionHandler::withdrawGatewayQuestion(const QString &reason)
{
    if (!m_heldGateway)
        return;
    const NRHeldGatewayRequest request = *m_heldGateway;
    m_heldGateway.reset();
    m_gatewayQuestionTimer->stop();
    rememberReleasedGateway(request.sessionId);
    terminateOnServer(m_rest, request.sessionId, request.deviceId, reason);
    Q_EMIT gatewayApprovalWithdrawn(request.sessionId);
}

void NRSessionHandler::rememberReleasedGateway(const QString &sessionId)
{
    if (sessionId.isEmpty() || m_releasedGateways.contains(sessionId))
        return;
    m_releasedGateways.append(sessionId);
    while (m_releasedGateways.size() > kReleasedGateways)
        m_releasedGateways.removeFirst();
}

void NRSessionHandler::joinGatewayTunnel(const QString &relayToken, const QString &relayEndpoint,
                                         const QString &sessionId, const QJsonValue &allowedTunnelPorts)
{
    NR_LOG_INFO(QStringLiteral("Gateway tunnel joining on the gateway socket"), {QStringLiteral("sessionId"), sessionId},
                {QStringLiteral("screenSessionId"), m_currentSessionId});
    if (m_gatewaySocket->isConnected()) {
        NR_LOG_INFO(QStringLiteral("Gateway tunnel request replaces the live tunnel - closing it first"),
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("replacedSessionId"), m_gatewaySessionId});
        m_gatewaySocket->disconnect();
        if (m_tunnelAgent)
            m_tunnelAgent->closeAll(NRTcpTunnelAgent::Source::Gateway);
    } else {
        m_gatewaySocket->disconnect();
    }
    m_gatewaySessionId = sessionId;
    Q_EMIT gatewayTunnelActiveChanged();
    m_gatewayTunnelPorts = parseAllowedTunnelPorts(allowedTunnelPorts);
    if (m_gatewayTunnelPorts)
        NR_LOG_INFO(QStringLiteral("Tunnel ports for this gateway tunnel"), {QStringLiteral("sessionId"), sessionId},
                    {QStringLiteral("ports"), formatPortSet(*m_gatewayTunnelPorts)});
    applyTunnelPorts();
    ensureTunnelAgent();
    const QString url = relayEndpoint.isEmpty() ? relayUrl() : relayEndpoint;
    m_gatewaySocket->setAutoReconnect(false);
    m_gatewaySocket->connectToRelay(url, relayToken, QStringLiteral("agent"));
}

void NRSessionHandler::onGatewaySocketConnected()
{
    NR_LOG_INFO(QStringLiteral("Gateway tunnel relay connected"), {QStringLiteral("sessionId"), m_gatewaySessionId});
}

void NRSessionHandler::onGatewaySocketDisconnected(const QString &reason)
{
    NR_LOG_INFO(QStringLiteral("Gateway tunnel relay disconnected"), {QStringLiteral("sessionId"), m_gatewaySessionId},
                {QStringLiteral("reason"), reason});
    const bool wasSet = !m_gatewaySessionId.isEmpty();
    rememberReleasedGateway(m_gatewaySessionId);
    m_gatewaySessionId.clear();
    m_gatewayTunnelPorts.reset();
    applyTunnelPorts();
    resumeGatewayTunnelReading(false);
    if (m_tunnelAgent)
        m_tunnelAgent->closeAll(NRTcpTunnelAgent::Source::Gateway);
    if (wasSet)
        Q_EMIT gatewayTunnelActiveChanged();
}

void NRSessionHandler::onGatewayBinaryFrame(const QByteArray &bytes)
{
    if (m_tunnelAgent && !bytes.isEmpty() && quint8(bytes.at(0)) == kTunnelMarker)
        m_tunnelAgent->handleGatewayFrame(bytes);
}

void NRSessionHandler::onGatewayPeerDisconnected(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject() || doc.object().value(QStringLiteral("type")).toString() != QLatin1String("PEER_DISCONNECTED"))
        return;
    NR_LOG_INFO(QStringLiteral("Gateway tunnel peer left - closing the tunnel"),
                {QStringLiteral("sessionId"), m_gatewaySessionId});
    const bool wasSet = !m_gatewaySessionId.isEmpty();
    rememberReleasedGateway(m_gatewaySessionId);
    m_gatewaySessionId.clear();
    if (wasSet)
        Q_EMIT gatewayTunnelActiveChanged();
    m_gatewayTunnelPorts.reset();
    applyTunnelPorts();
    if (m_tunnelAgent)
        m_tunnelAgent->closeAll(NRTcpTunnelAgent::Source::Gateway);
    if (m_gatewaySocket->isConnected())
        m_gatewaySocket->disconnect();
}

} // namespace Norvik::Agent
