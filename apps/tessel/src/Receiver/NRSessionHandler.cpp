#include "Receiver/NRSessionHandler.h"

#include "Norvik/Network/NRIceServer.h"
#include "Norvik/Platform/NRIInputInjector.h"
#include "Receiver/NRWatermarkWindow.h"
#include "Security/NRAccessPolicy.h"
#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRRestResponse.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QFuture>
#include <QJsonArray>
#include <QMetaEnum>
#include <QTimer>
#include <QUrl>

namespace Norvik::Agent {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
using Norvik::Network::NRWebSocket;
using Norvik::Tessel::NRAccessPolicy;
using Norvik::Tessel::NRSecuritySettings;

namespace {

constexpr int kRememberedIds = 32;
constexpr int kGatewaySocketTimerMs = 120000;

const QString kRejectedAtReceiver = QStringLiteral("rejected at the receiver");

bool isSuccess(const NRRestResponse &reply)
{
    return reply.error.isEmpty() && reply.status >= 200 && reply.status <= 299;
}

QString stringMember(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

} // namespace

NRSessionHandler::NRSessionHandler(NRRestClient *rest, NRWebSocket *relay, QObject *parent)
    : QObject(parent)
    , m_rest(rest)
    , m_relay(relay)
{
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(m_pollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &NRSessionHandler::pollSessionInvite);

    m_autoRejectTimer = new QTimer(this);
    m_autoRejectTimer->setSingleShot(true);
    connect(m_autoRejectTimer, &QTimer::timeout, this, &NRSessionHandler::onAutoRejectTimeout);

    m_gatewayQuestionTimer = new QTimer(this);
    m_gatewayQuestionTimer->setSingleShot(true);

    const auto record = NRSecuritySettings::readServerApprovalRecord();
    m_adoptedServerMode = record.lastServerApprovalMode;
    m_adoptedForDevice = record.lastServerApprovalModeDevice;

    if (m_relay) {
        connect(m_relay, &NRWebSocket::connected, this, &NRSessionHandler::onRelayConnected);
        connect(m_relay, &NRWebSocket::disconnected, this, &NRSessionHandler::onRelayDisconnected);
        connect(m_relay, &NRWebSocket::bytesWritten, this, &NRSessionHandler::onRelayBytesWritten);
    }

    m_gatewaySocket = new NRWebSocket(this);
    m_gatewaySocket->setPingInterval(kGatewaySocketTimerMs);
    m_gatewaySocket->setPongTimeout(kGatewaySocketTimerMs);
    connect(m_gatewaySocket, &NRWebSocket::connected, this, &NRSessionHandler::onGatewaySocketConnected);
    connect(m_gatewaySocket, &NRWebSocket::disconnected, this, &NRSessionHandler::onGatewaySocketDisconnected);
    connect(m_gatewaySocket, &NRWebSocket::textMessageReceived, this, &NRSessionHandler::onGatewayPeerDisconnected);
    connect(m_gatewaySocket, &NRWebSocket::binaryFrameReceived, this, &NRSessionHandler::onGatewayBinaryFrame);
    connect(m_gatewaySocket, &NRWebSocket::bytesWritten, this, [this] { resumeGatewayTunnelReading(true); });
    connect(m_gatewayQuestionTimer, &QTimer::timeout, this, &NRSessionHandler::onGatewayQuestionTimeout);
}

NRSessionHandler::~NRSessionHandler()
{
    if (m_gatewaySocket) {
        QObject::disconnect(m_gatewaySocket, nullptr, this, nullptr);
        delete m_gatewaySocket;
        m_gatewaySocket = nullptr;
    }
    m_pollTimer->stop();
    ++m_pollGeneration;
    m_invitePushed = false;
    m_repollPending = false;
    showPrivacyOverlay(false);
    showWatermarkOverlay(false, QString());
    delete m_inactivityTimer;
    delete m_maxDurationTimer;
}

bool NRSessionHandler::isP2PReady() const
{
    return m_webRtc && m_webRtc->isConnected() && m_webRtc->isFrameChannelOpen();
}

QString NRSessionHandler::sessionDeviceId() const
{
    return m_sessionDeviceId.isEmpty() ? m_deviceId : m_sessionDeviceId;
}

void NRSessionHandler::setDeviceId(const QString &id)
{
    m_deviceId = id;
    if (!m_adoptedServerMode.isEmpty() && m_adoptedForDevice != id) {
        // A mode adopted for another device must be adopted afresh for this one.
        m_adoptedServerMode.clear();
        m_adoptedForDevice.clear();
    }
}

void NRSessionHandler::setFingerprintAndAgentSecret(const QString &fingerprint, const QString &agentSecret)
{
    m_fingerprint = fingerprint;
    m_agentSecret = agentSecret;
    NR_LOG_INFO(QStringLiteral("Multi-tenant invite poll enabled"),
                {QStringLiteral("hasFingerprint"), fingerprint.isEmpty() ? QStringLiteral("no") : QStringLiteral("yes")},
                {QStringLiteral("hasAgentSecret"), agentSecret.isEmpty() ? QStringLiteral("no") : QStringLiteral("yes")});
}

void NRSessionHandler::setAutoApprove(bool on)
{
    m_autoApprove = on;
}

void NRSessionHandler::setInputTargetArea(const QRect &area)
{
    m_inputTargetArea = area;
    if (m_inputInjector)
        m_inputInjector->setTargetArea(area);
}

QString NRSessionHandler::relayUrl()
{
    const auto *config = Norvik::Core::NRConfig::instance();
    const QUrl server(config->serverUrl());
    const QString scheme = server.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws");
    return QStringLiteral("%1://%2:%3").arg(scheme, server.host(), QString::number(config->relayPort()));
}

void NRSessionHandler::remember(QStringList &list, const QString &id)
{
    list.append(id);
    while (list.size() > kRememberedIds)
        list.removeFirst();
}

// ---- Polling -----------------------------------------------------------------

void NRSessionHandler::startPolling()
{
    if (m_deviceId.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("Cannot start polling: deviceId not set"));
        return;
    }
    if (m_state != Idle) {
        NR_LOG_DEBUG(QStringLiteral("Not starting poll: session handler is not idle"),
                     {QStringLiteral("state"), int(m_state)});
        return;
    }
    NR_LOG_INFO(QStringLiteral("Session invite polling started"), {QStringLiteral("deviceId"), m_deviceId},
                {QStringLiteral("intervalMs"), m_pollIntervalMs});
    m_pollTimer->start();
}

void NRSessionHandler::stopPolling()
{
    m_pollTimer->stop();
    ++m_pollGeneration;
    m_invitePushed = false;
    m_repollPending = false;
}

void NRSessionHandler::pollSessionInvite()
{
    if ((m_state != Idle && m_state != PendingApproval) || m_pollInFlight || m_deviceId.isEmpty() || !m_rest)
        return;
    QString path;
    if (!m_fingerprint.isEmpty() && !m_agentSecret.isEmpty())
        path = NRRestClient::formatPath(QStringLiteral("/devices/by-fingerprint/session-invites?fingerprint=%1"),
                                        {m_fingerprint});
    else
        path = NRRestClient::formatPath(QStringLiteral("/devices/%1/session-invite"), {m_deviceId});
    m_pollInFlight = true;
    const quint64 generation = m_pollGeneration;
    m_rest->get(path).then(this, [this, generation](const NRRestResponse &reply) {
        handleInviteResponse(reply, generation);
    });
}

void NRSessionHandler::onSessionInviteReady(const QString &sessionId)
{
    if ((m_state == Idle || m_state == PendingApproval) && m_pollTimer->isActive()) {
        m_pushedSessionId = sessionId;
        m_invitePushed = true;
        if (!m_pollInFlight) {
            NR_LOG_INFO(QStringLiteral("Session invite pushed - polling now"), {QStringLiteral("sessionId"), sessionId});
            pollSessionInvite();
        } else {
            m_repollPending = true;
            NR_LOG_INFO(QStringLiteral("Session invite pushed - polling again after the poll in flight"),
                        {QStringLiteral("sessionId"), sessionId});
        }
        return;
    }
    NR_LOG_DEBUG(QStringLiteral("Session invite push ignored -- not idle or asking, or not polling"),
                 {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("state"), int(m_state)});
}

bool NRSessionHandler::checkHeldInvite(const NRRestResponse &reply)
{
    QString heldId;
    if (reply.error.isEmpty() && reply.status == 204) {
        heldId.clear();
    } else if (!isSuccess(reply)) {
        return false;
    } else {
        heldId = reply.data.value(QStringLiteral("data")).toObject().value(QStringLiteral("sessionId")).toString();
    }
    if (heldId == m_currentSessionId)
        return false;
    withdrawInvite(heldId.isEmpty() ? QStringLiteral("no longer held by the server")
                                    : QStringLiteral("replaced by a newer session"));
    return !heldId.isEmpty();
}

void NRSessionHandler::pollAgainIfPushed(bool pushed, const QString &answeredSessionId)
{
    if (!pushed)
        return;
    NR_LOG_INFO(QStringLiteral("Invite poll answered with a gateway, not the pushed session - polling once more"),
                {QStringLiteral("answered"), answeredSessionId}, {QStringLiteral("pushed"), m_pushedSessionId});
    QTimer::singleShot(0, this, &NRSessionHandler::pollSessionInvite);
}

void NRSessionHandler::handleInviteResponse(const NRRestResponse &reply, quint64 generation)
{
    m_pollInFlight = false;
    if (m_repollPending) {
        m_repollPending = false;
        QTimer::singleShot(0, this, &NRSessionHandler::pollSessionInvite);
    }
    if ((m_state != Idle && m_state != PendingApproval) || generation != m_pollGeneration)
        return;
    const bool pushed = m_invitePushed;
    m_invitePushed = false;

    if (m_state == PendingApproval && !checkHeldInvite(reply))
        return;
    if (reply.error.isEmpty() && (reply.status == 204 || reply.status == 404))
        return;
    if (!isSuccess(reply)) {
        NR_LOG_TRACE(QStringLiteral("Session invite poll returned non-success"), {QStringLiteral("status"), reply.status});
        return;
    }
    const QJsonValue dataValue = reply.data.value(QStringLiteral("data"));
    if (dataValue.isNull())
        return;
    const QJsonObject invite = dataValue.toObject();

    const QString sessionId = stringMember(invite, QStringLiteral("sessionId"));
    const QString status = stringMember(invite, QStringLiteral("status"));
    const QString relayToken = stringMember(invite, QStringLiteral("relayToken"));
    const QString inviteDeviceId = stringMember(invite, QStringLiteral("deviceId"));
    const QString technicianName = stringMember(invite, QStringLiteral("technicianName"));
    const QString technicianIp = stringMember(invite, QStringLiteral("technicianIp"));
    const QString gatewayProtocol = stringMember(invite, QStringLiteral("gatewayProtocol"));
    const QString approvalMode = stringMember(invite, QStringLiteral("approvalMode"));

    m_relayEndpoint = stringMember(invite, QStringLiteral("relayEndpoint"));
    m_sessionDeviceId = inviteDeviceId.isEmpty() ? m_deviceId : inviteDeviceId;
    m_iceServers = Network::parseIceServers(invite.value(QStringLiteral("iceServers")).toArray());
    if (!m_iceServers.isEmpty())
        NR_LOG_INFO(QStringLiteral("ICE servers received from API"), {QStringLiteral("count"), int(m_iceServers.size())});

    // The key is only held here until this PC accepts the session; a refused
    // or withdrawn invitation never reaches the controller's session key.
    const QString e2eKey = stringMember(invite, QStringLiteral("e2eKey"));
    m_offeredSessionKey = e2eKey.isEmpty() ? QByteArray() : QByteArray::fromHex(e2eKey.toLatin1());

    if (sessionId.isEmpty())
        return;

    if (m_rejectedSessions.contains(sessionId)) {
        NR_LOG_WARN(QStringLiteral("Invite for a session this receiver rejected - ending it instead of joining"),
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("status"), status});
        m_offeredSessionKey.clear();
        terminateOnServer(m_rest, sessionId, sessionDeviceId(), kRejectedAtReceiver);
        return;
    }
    if (!m_gatewaySessionId.isEmpty() && sessionId == m_gatewaySessionId) {
        NR_LOG_DEBUG(QStringLiteral("Ignoring invite for a session already served as a gateway tunnel"),
                     {QStringLiteral("sessionId"), sessionId});
        pollAgainIfPushed(pushed, sessionId);
        return;
    }
    if (m_releasedGateways.contains(sessionId)) {
        if (!m_letGoLogged.contains(sessionId)) {
            NR_LOG_INFO(QStringLiteral("Ignoring invite for a gateway tunnel this receiver let go"),
                        {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("status"), status});
            remember(m_letGoLogged, sessionId);
        }
        pollAgainIfPushed(pushed, sessionId);
        return;
    }
    if (!gatewayProtocol.isEmpty()) {
        NR_LOG_INFO(QStringLiteral("Gateway tunnel invite - joining on the gateway socket"),
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("protocol"), gatewayProtocol});
        onGatewayTunnelRequested(relayToken, m_relayEndpoint, sessionId,
                                 invite.value(QStringLiteral("allowedTunnelPorts")), technicianName, technicianIp,
                                 QString(), approvalMode, gatewayProtocol);
        pollAgainIfPushed(pushed, sessionId);
        return;
    }

    NR_LOG_INFO(QStringLiteral("Session invite received"), {QStringLiteral("sessionId"), sessionId},
                {QStringLiteral("status"), status}, {QStringLiteral("technician"), technicianName},
                {QStringLiteral("ip"), technicianIp});
    m_pollTimer->stop();

    const bool anotherClaim = !inviteDeviceId.isEmpty() && inviteDeviceId != m_deviceId;
    if (!approvalMode.isEmpty() && !anotherClaim)
        adoptServerApprovalMode(approvalMode, QStringLiteral("invite"));

    m_sessionTunnelPorts = parseAllowedTunnelPorts(invite.value(QStringLiteral("allowedTunnelPorts")));
    applyTunnelPorts();
    if (m_sessionTunnelPorts)
        NR_LOG_INFO(QStringLiteral("Tunnel ports for this session"), {QStringLiteral("sessionId"), sessionId},
                    {QStringLiteral("ports"), formatPortSet(*m_sessionTunnelPorts)});

    m_currentSessionId = sessionId;
    m_technicianName = technicianName;
    m_technicianIp = technicianIp;

    QString refusal;
    if (!checkAccessPolicy(technicianName, technicianIp, &refusal)) {
        NR_LOG_WARN(QStringLiteral("Session rejected by receiver policy"), {QStringLiteral("sessionId"), sessionId},
                    {QStringLiteral("ip"), technicianIp}, {QStringLiteral("reason"), refusal});
        terminateOnServer(m_rest, sessionId, sessionDeviceId(), refusal);
        m_currentSessionId.clear();
        m_technicianName.clear();
        m_technicianIp.clear();
        m_offeredSessionKey.clear();
        setState(Idle);
        startPolling();
        return;
    }

    // The owner's decision comes first; the server's status never overrides it.
    const NRAccessPolicy policy = NRSecuritySettings::readAccessPolicy();
    const int decision = policy.approvalDecision(m_autoApprove, isTechnicianTrusted(technicianName, technicianIp));
    Outcome outcome = decision == NRAccessPolicy::Refuse    ? Outcome::Refuse
                      : decision == NRAccessPolicy::Approve ? Outcome::Approve
                                                            : Outcome::Ask;
    enum class AskWhy { None, HeldByServer, AnotherClaim } askWhy = AskWhy::None;
    if (outcome == Outcome::Approve) {
        const bool serverHolds = status == QLatin1String("PENDING_APPROVAL")
                                 && (isAutoApproveMode(approvalMode)
                                     || approvalMode.compare(QLatin1String("whitelist"), Qt::CaseInsensitive) == 0);
        if (serverHolds) {
            outcome = Outcome::Ask;
            askWhy = AskWhy::HeldByServer;
        } else if (anotherClaim && !approvalMode.isEmpty() && !isAutoApproveMode(approvalMode)) {
            outcome = Outcome::Ask;
            askWhy = AskWhy::AnotherClaim;
        }
    }

    const bool approvedHere = m_approvedSessions.contains(sessionId);
    if (status == QLatin1String("ACTIVE") && !relayToken.isEmpty()
        && (approvedHere || outcome == Outcome::Approve)) {
        NR_LOG_INFO(QStringLiteral("Session already active, connecting to relay directly"),
                    {QStringLiteral("sessionId"), sessionId});
        setState(Connecting);
        announceSessionKey();
        connectToRelay(relayToken, m_relayEndpoint);
        return;
    }

    setState(PendingApproval);
    if (outcome == Outcome::Refuse) {
        NR_LOG_WARN(QStringLiteral("Session rejected — technician not on whitelist"),
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("technician"), technicianName},
                    {QStringLiteral("ip"), technicianIp});
        rejectSession(sessionId);
        return;
    }
    if (outcome == Outcome::Approve) {
        NR_LOG_INFO(QStringLiteral("Auto-approving session"), {QStringLiteral("sessionId"), sessionId},
                    {QStringLiteral("technician"), technicianName},
                    {QStringLiteral("source"), QStringLiteral("live-approvalMode")});
        approveSession(sessionId);
        return;
    }
    if (askWhy == AskWhy::HeldByServer)
        NR_LOG_WARN(QStringLiteral("Session held by the server for a person - asking instead of auto-approving"),
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("approvalMode"), approvalMode});
    else if (askWhy == AskWhy::AnotherClaim)
        NR_LOG_WARN(QStringLiteral("Session through another claim of this PC - its mode asks, so asking"),
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("deviceId"), inviteDeviceId},
                    {QStringLiteral("approvalMode"), approvalMode});

    if (m_approvalTimeoutMs > 0)
        m_autoRejectTimer->start(m_approvalTimeoutMs);
    m_pollTimer->start();
    Q_EMIT sessionInviteReceived(sessionId, technicianName, technicianIp);
}

// ---- Answers -------------------------------------------------------------------

void NRSessionHandler::announceSessionKey()
{
    if (m_offeredSessionKey.isEmpty())
        return;
    const QByteArray key = m_offeredSessionKey;
    m_offeredSessionKey.clear();
    Q_EMIT encryptionKeyReceived(key);
    NR_LOG_INFO(QStringLiteral("E2E encryption key received for incoming session"),
                {QStringLiteral("keyLen"), int(key.size())});
}

void NRSessionHandler::approveSession(const QString &sessionId)
{
    if (m_state != PendingApproval) {
        NR_LOG_WARN(QStringLiteral("Cannot approve: not in PendingApproval state"), {QStringLiteral("state"), int(m_state)},
                    {QStringLiteral("sessionId"), sessionId});
        return;
    }
    if (sessionId != m_currentSessionId) {
        NR_LOG_WARN(QStringLiteral("Session ID mismatch"), {QStringLiteral("expected"), m_currentSessionId},
                    {QStringLiteral("received"), sessionId});
        return;
    }
    m_autoRejectTimer->stop();
    m_pollTimer->stop();
    ++m_pollGeneration;
    setState(Connecting);
    NR_LOG_INFO(QStringLiteral("Approving session"), {QStringLiteral("sessionId"), sessionId});
    remember(m_approvedSessions, sessionId);
    announceSessionKey();
    if (!m_rest)
        return;
    const quint64 generation = ++m_approvalGeneration;
    m_rest->post(NRRestClient::formatPath(QStringLiteral("/devices/%1/sessions/%2/approve"), {sessionDeviceId(), sessionId}),
                 QJsonObject())
        .then(this, [this, sessionId, generation](const NRRestResponse &reply) {
            handleApproveResponse(reply, sessionId, generation);
        });
}

void NRSessionHandler::handleApproveResponse(const NRRestResponse &reply, const QString &sessionId, quint64 generation)
{
    if (generation != m_approvalGeneration || m_state != Connecting || sessionId != m_currentSessionId) {
        NR_LOG_INFO(QStringLiteral("Approval answer for a session no longer being joined - dropped"),
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("currentSessionId"), m_currentSessionId},
                    {QStringLiteral("state"), int(m_state)});
        return;
    }
    if (!isSuccess(reply)) {
        NR_LOG_ERROR(QStringLiteral("Session approval failed"), {QStringLiteral("sessionId"), sessionId},
                     {QStringLiteral("error"), reply.error}, {QStringLiteral("status"), reply.status});
        setState(Idle);
        startPolling();
        return;
    }
    const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
    const QString relayToken = data.value(QStringLiteral("relayToken")).toString();
    if (relayToken.isEmpty()) {
        NR_LOG_ERROR(QStringLiteral("Approval response missing relayToken"), {QStringLiteral("sessionId"), sessionId});
        setState(Idle);
        startPolling();
        return;
    }
    const QJsonArray ice = data.value(QStringLiteral("iceServers")).toArray();
    if (!ice.isEmpty())
        m_iceServers = Network::parseIceServers(ice);
    connectToRelay(relayToken, m_relayEndpoint);
}

void NRSessionHandler::rejectSession(const QString &sessionId)
{
    if (m_state != PendingApproval)
        return;
    m_autoRejectTimer->stop();
    ++m_pollGeneration;
    NR_LOG_INFO(QStringLiteral("Rejecting session"), {QStringLiteral("sessionId"), sessionId});
    remember(m_rejectedSessions, sessionId);
    const QString deviceId = sessionDeviceId();
    if (m_rest) {
        m_rest->post(NRRestClient::formatPath(QStringLiteral("/devices/%1/sessions/%2/reject"), {deviceId, sessionId}),
                     QJsonObject())
            .then(this, [this, sessionId, deviceId](const NRRestResponse &reply) {
                handleRejectResponse(reply, sessionId, deviceId);
            });
    }
    m_currentSessionId.clear();
    m_technicianName.clear();
    m_offeredSessionKey.clear();
    setState(Idle);
    startPolling();
}

void NRSessionHandler::handleRejectResponse(const NRRestResponse &reply, const QString &sessionId,
                                            const QString &deviceId)
{
    if (!reply.error.isEmpty() || reply.status != 409)
        return;
    const QString message = reply.data.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    NR_LOG_WARN(QStringLiteral("Reject refused: the session is no longer pending - ending it"),
                {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("server"), message});
    terminateOnServer(m_rest, sessionId, deviceId, kRejectedAtReceiver);
}

void NRSessionHandler::onAutoRejectTimeout()
{
    if (m_state != PendingApproval)
        return;
    NR_LOG_INFO(QStringLiteral("Auto-rejecting session invite (timeout)"), {QStringLiteral("sessionId"), m_currentSessionId},
                {QStringLiteral("timeoutMs"), m_approvalTimeoutMs});
    rejectSession(m_currentSessionId);
}

void NRSessionHandler::withdrawInvite(const QString &reason)
{
    const QString sessionId = m_currentSessionId;
    m_autoRejectTimer->stop();
    m_currentSessionId.clear();
    m_technicianName.clear();
    m_technicianIp.clear();
    m_offeredSessionKey.clear();
    setState(Idle);
    NR_LOG_INFO(QStringLiteral("Session invite withdrawn - closing the approval window"),
                {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("reason"), reason});
    Q_EMIT sessionInviteWithdrawn(sessionId, reason);
}

void NRSessionHandler::withdrawPendingInvite(const QString &reason)
{
    if (m_state == PendingApproval)
        withdrawInvite(reason);
}

QFuture<void> NRSessionHandler::endSession()
{
    if (m_state != Connecting && m_state != Active)
        return QtFuture::makeReadyFuture();
    const QString sessionId = m_currentSessionId;
    NR_LOG_INFO(QStringLiteral("Ending session"), {QStringLiteral("sessionId"), sessionId});
    setState(Ending);
    stopPingTimer();
    releaseWebRtcTransport();
    releaseInputInjector();
    QFuture<void> ended = terminateOnServer(m_rest, sessionId, sessionDeviceId(), QStringLiteral("receiver ended the session"));
    if (m_relay && (m_relay->isConnected() || m_relay->isConnecting()))
        m_relay->disconnect();
    m_currentSessionId.clear();
    m_technicianName.clear();
    m_relayToken.clear();
    setState(Idle);
    NR_LOG(Norvik::Core::NRLogCategory::Connection, Norvik::Core::NRLogLevel::Info, QStringLiteral("Session ended"),
           {QStringLiteral("sessionId"), sessionId});
    QTimer::singleShot(0, this, [this] {
        Q_EMIT sessionEnded(QStringLiteral("Session ended by agent"));
        startPolling();
    });
    return ended;
}

QFuture<void> NRSessionHandler::terminateOnServer(NRRestClient *rest, const QString &sessionId, const QString &deviceId,
                                                  const QString &reason)
{
    if (!rest || sessionId.isEmpty() || deviceId.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("Cannot end the session on the server -- missing id"),
                    {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("deviceId"), deviceId});
        return QtFuture::makeReadyFuture();
    }
    NR_LOG_INFO(QStringLiteral("Ending the session on the server"), {QStringLiteral("sessionId"), sessionId},
                {QStringLiteral("deviceId"), deviceId}, {QStringLiteral("reason"), reason});
    // Best effort; only a quit waits for the answer, so the request really leaves.
    return rest->post(NRRestClient::formatPath(QStringLiteral("/sessions/%1/terminate-by-device?deviceId=%2&reason=%3"),
                                               {sessionId, deviceId, reason}),
                      QJsonObject())
        .then([](const Norvik::Network::NRRestResponse &) {});
}

void NRSessionHandler::setState(SessionState state)
{
    if (state == m_state)
        return;
    const SessionState previous = m_state;
    NR_LOG_DEBUG(QStringLiteral("Session state transition"), {QStringLiteral("from"), int(previous)},
                 {QStringLiteral("to"), int(state)});
    m_state = state;
    Q_EMIT stateChanged(int(state));

    if (state == Active) {
        updateOverlays();
    } else if (state == Idle) {
        if (m_inactivityTimer)
            m_inactivityTimer->stop();
        if (m_maxDurationTimer)
            m_maxDurationTimer->stop();
        showPrivacyOverlay(false);
        showWatermarkOverlay(false, QString());
        m_sessionTunnelPorts.reset();
        applyTunnelPorts();
        closeScreenTunnels();
        // The key belongs to the session that just ended; a later session
        // without one must not have its plain frames judged against it.
        m_sessionKey.clear();
        m_offeredSessionKey.clear();
        if ((previous == Active || previous == Ending) && NRSecuritySettings::readSessionPolicy().lockOnDisconnect) {
            NR_LOG_INFO(QStringLiteral("lockOnDisconnect policy — locking workstation"));
            lockWorkstation();
        }
    }
}

} // namespace Norvik::Agent
