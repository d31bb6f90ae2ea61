// The receiver's start, its state after registration, the heartbeat's
// reactions and the agent preferences.

#include "App/NRTesselApp.h"

#include "Agent/NRAutoUpdater.h"
#include "Agent/NRHeartbeat.h"
#include "Agent/NRInventoryCollector.h"
#include "Agent/NRManagementChannel.h"
#include "FileTransfer/NRReceiverFileTransfer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"

#include <QSettings>
#include <QTimer>

using Norvik::Agent::NRHeartbeat;
using Norvik::Agent::NRSessionHandler;
using Norvik::Core::NRConfig;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

namespace {
// Starts the receiving agent from stored configuration and keeps its state in step with the
// heartbeat and the session handler. startReceiver takes one of three paths: a fresh announce;
// resumed claim polling when only the agent secret and connection ID are stored; or going online
// with stored device credentials, which leads into the post-registration modules. wireReceiver
// turns handler signals into this object's signals and keeps the incoming technician and recording
// flags. Heartbeat results move the receiver between Online and Disconnected, and a device the
// server no longer knows triggers re-registration, put off while a session runs. Update checks
// repeat every 14400 s, which is four hours.
constexpr int kUpdateCheckIntervalSecs = 14400;

} // namespace

// Connects to m_heartbeat and m_sessionHandler as they are at this call, so it belongs after both
// are created.
void NRTesselApp::wireReceiver()
{
    connect(m_heartbeat, &NRHeartbeat::heartbeatFailed, this, &NRTesselApp::onHeartbeatFailed);
    connect(m_heartbeat, &NRHeartbeat::deviceNotFound, this, &NRTesselApp::onHeartbeatDeviceNotFound);
    // Every successful heartbeat is routed to onHeartbeatRecovered. That slot does nothing unless
    // the receiver is Disconnected or a re-registration is waiting.
    connect(m_heartbeat, &NRHeartbeat::heartbeatSent, this, &NRTesselApp::onHeartbeatRecovered);
    // Whether a claim may be accepted depends on the handler's gateway tunnel session, so a change
    // in the tunnel is passed on as a change in claimAcceptAllowed.
    connect(m_sessionHandler, &NRSessionHandler::gatewayTunnelActiveChanged, this,
            &NRTesselApp::claimAcceptAllowedChanged);
    // The automatic approval of the handler decides what requireApproval reads.
    connect(m_sessionHandler, &NRSessionHandler::serverApprovalModeAdopted, this, &NRTesselApp::preferencesChanged);
    connect(m_sessionHandler, &NRSessionHandler::stateChanged, this, &NRTesselApp::onIncomingSessionStateChanged);
    // The name and IP are stored before the signals go out, so listeners to incomingSessionChanged
    // read the new values.
    connect(m_sessionHandler, &NRSessionHandler::sessionInviteReceived, this,
            [this](const QString &sessionId, const QString &name, const QString &ip) {
                m_incomingTechnicianName = name;
                m_incomingTechnicianIp = ip;
                Q_EMIT incomingSessionChanged();
                Q_EMIT sessionInviteReceived(sessionId, name, ip);
            });
    // A withdrawn invite clears the technician fields before the same two-step notification.
    connect(m_sessionHandler, &NRSessionHandler::sessionInviteWithdrawn, this,
            [this](const QString &sessionId, const QString &) {
                m_incomingTechnicianName.clear();
                m_incomingTechnicianIp.clear();
                Q_EMIT incomingSessionChanged();
                Q_EMIT sessionInviteWithdrawn(sessionId);
            });
    connect(m_sessionHandler, &NRSessionHandler::gatewayApprovalRequested, this, &NRTesselApp::gatewayApprovalRequested);
    connect(m_sessionHandler, &NRSessionHandler::gatewayApprovalWithdrawn, this, &NRTesselApp::gatewayApprovalWithdrawn);
    // One signal drives two flags: byController picks the technician's flag, otherwise the
    // server's. The change signal fires only when the chosen flag actually flips, so a repeated
    // true emits nothing.
    connect(m_sessionHandler, &NRSessionHandler::recordingStateReceived, this, [this](bool recording, bool byController) {
        bool &flag = byController ? m_technicianRecording : m_serverRecording;
        if (flag == recording)
            return;
        flag = recording;
        Q_EMIT incomingRecordingChanged();
    });
    wireIncomingSession();
}

// The raw stored ID is formatted for display on every read; m_connectionId itself keeps the
// unformatted form.
QString NRTesselApp::connectionId() const
{
    return Norvik::Core::NRConnectionId::format(m_connectionId);
}

// Accepting a claim is barred while a session is active or while the handler holds a gateway
// tunnel session; with no handler, only the state counts.
bool NRTesselApp::claimAcceptAllowed() const
{
    return m_receiverState != IncomingSessionActive
        && (!m_sessionHandler || m_sessionHandler->gatewayTunnelSessionId().isEmpty());
}

void NRTesselApp::startReceiver()
{
    NRConfig *config = NRConfig::instance();
    m_deviceId = config->get<QString>(QStringLiteral("device.id"), QString());
    m_deviceSecret = config->get<QString>(QStringLiteral("device.secret"), QString());

    // The stored value is read before resolve so that the code can tell whether resolve produced a
    // new ID; when an ID was already stored, nothing is logged.
    const QString stored = config->get<QString>(QStringLiteral("device.connectionId"), QString());
    m_connectionId = Norvik::Core::NRConnectionId::resolve(config, m_serialSources);
    if (stored.isEmpty()) {
        // resolve stores a derived ID; a provisional one stays under its own key.
        const bool derived = config->get<QString>(QStringLiteral("device.connectionId"), QString()) == m_connectionId;
        if (derived)
            NR_LOG_INFO(QStringLiteral("Connection ID generated from hardware"), {QStringLiteral("connectionId"), m_connectionId});
        else
            NR_LOG_INFO(QStringLiteral("Connection ID is provisional until the hardware serial can be read"),
                        {QStringLiteral("connectionId"), m_connectionId});
    }
    // Emitted on every start, not only when the ID changed, so displays bound to it refresh.
    Q_EMIT connectionIdChanged();

    // A missing key defaults to true for all three preferences.
    m_requireApproval = config->get<bool>(QStringLiteral("agent.requireApproval"), true);
    m_startOnBoot = config->get<bool>(QStringLiteral("agent.startOnBoot"), true);
    m_notificationsEnabled = config->get<bool>(QStringLiteral("agent.notificationsEnabled"), true);

    m_agentSecret = config->get<QString>(QStringLiteral("device.agentSecret"), QString());
    // The REST client gets the agent secret before any request below uses it.
    if (!m_agentSecret.isEmpty())
        m_restClient->setAgentSecret(m_agentSecret);

    // Missing device credentials with both an agent secret and a connection ID mean this PC was
    // announced earlier. It then re-announces and resumes claim polling; otherwise it starts a
    // fresh announce.
    if (m_deviceId.isEmpty() || m_deviceSecret.isEmpty()) {
        if (m_agentSecret.isEmpty() || m_connectionId.isEmpty()) {
            NR_LOG_INFO(QStringLiteral("No device credentials found, starting announce/claim flow"));
            announceDevice();
            return;
        }
        NR_LOG_INFO(QStringLiteral("Resuming claim poll (announced, awaiting tenant)"),
                    {QStringLiteral("connectionId"), m_connectionId});
        setReceiverState(Registering);
        reannounceDevice();
        // One poll runs now, without waiting for the first timer interval.
        pollClaims();
        ensureClaimPolling();
        return;
    }

    NR_LOG_INFO(QStringLiteral("Device already registered"), {QStringLiteral("deviceId"), m_deviceId},
                {QStringLiteral("connectionId"), m_connectionId});
    // Credentials go to the REST client, the heartbeat and the handler before any of them starts
    // sending requests.
    m_restClient->setDeviceSecret(m_deviceSecret);
    m_heartbeat->setDeviceId(m_deviceId);
    m_heartbeat->setConnectionId(m_connectionId);
    m_sessionHandler->setDeviceId(m_deviceId);
    // Only a PC that went through announce holds an agent secret; for it the re-announce and the
    // pending-claims polling keep running after registration.
    if (!m_agentSecret.isEmpty()) {
        m_sessionHandler->setFingerprintAndAgentSecret(collectDeviceInfo().value(QStringLiteral("fingerprint")).toString(),
                                                       m_agentSecret);
        reannounceDevice();
        startPendingClaimsPolling();
    }
    // The approval mode is seeded before the state turns Online and session polling starts.
    seedAndSyncApprovalMode();
    setReceiverState(Online);
    finishRegistrationSteps();
}

// onRegistrationComplete runs these same three steps directly; this order starts the heartbeat
// first.
void NRTesselApp::finishRegistrationSteps()
{
    m_heartbeat->start();
    m_sessionHandler->startPolling();
    startPostRegistrationModules();
}

// The local seed is auto when either the policy mode is AutoApprove or the legacy
// session.autoApprove key is true. For example, mode Prompt with the legacy key true still seeds
// auto; a successful server reply then replaces the seed.
void NRTesselApp::seedAndSyncApprovalMode()
{
    const NRAccessPolicy policy = NRSecuritySettings::readAccessPolicy();
    const int localMode = policy.userApprovalMode;
    const bool localAuto = localMode == int(NRSecuritySettings::ApprovalMode::AutoApprove);
    const bool legacyAuto = NRConfig::instance()->get<bool>(QStringLiteral("session.autoApprove"), false);
    const bool seedAuto = localAuto || legacyAuto;
    m_sessionHandler->setAutoApprove(seedAuto);
    NR_LOG_INFO(QStringLiteral("Approval mode seeded from local config"), {QStringLiteral("localMode"), QString::number(localMode)},
                {QStringLiteral("localAuto"), localAuto}, {QStringLiteral("legacyAuto"), legacyAuto},
                {QStringLiteral("seedAuto"), seedAuto});
    Q_EMIT preferencesChanged();

    // The reply belongs to this server and this device: one that arrives after
    // a change of either would put the new registration in the old one's mode.
    const int generation = m_serverGeneration;
    const QString deviceId = m_deviceId;
    m_restClient->get(NRRestClient::formatPath(QStringLiteral("/devices/%1/approval-config"), {deviceId}))
        .then(this, [this, generation, deviceId, seedAuto](const NRRestResponse &r) {
            // A missing handler also drops the reply, since there would be nothing to apply the
            // mode to.
            if (generation != m_serverGeneration || deviceId != m_deviceId || !m_sessionHandler) {
                NR_LOG_INFO(QStringLiteral("Approval mode reply dropped: the server or the device changed meanwhile"));
                return;
            }
            // On failure the seed already set stays in force.
            if (!isSuccessfulReply(r)) {
                NR_LOG_WARN(QStringLiteral("Approval mode API fetch failed — keeping local seed"),
                            {QStringLiteral("status"), QString::number(r.status)}, {QStringLiteral("error"), r.error},
                            {QStringLiteral("keptAuto"), seedAuto});
                return;
            }
            const QJsonObject data = r.data.value(QStringLiteral("data")).toObject();
            // effectiveApprovalMode takes precedence over approvalMode. When both are absent, an
            // empty string reaches isAutoApproveMode.
            QString mode = data.value(QStringLiteral("effectiveApprovalMode")).toString();
            if (mode.isEmpty())
                mode = data.value(QStringLiteral("approvalMode")).toString();
            const bool autoApprove = NRSessionHandler::isAutoApproveMode(mode);
            m_sessionHandler->setAutoApprove(autoApprove);
            NR_LOG_INFO(QStringLiteral("Approval mode synced from API"), {QStringLiteral("approvalMode"), mode},
                        {QStringLiteral("autoApprove"), autoApprove});
            Q_EMIT preferencesChanged();
        });
}

void NRTesselApp::startPostRegistrationModules()
{
    QString address = m_serverUrl;
    if (address.startsWith(QLatin1String("https://")))
        address = QStringLiteral("wss://") + address.mid(8);
    else if (address.startsWith(QLatin1String("http://")))
        address = QStringLiteral("ws://") + address.mid(7);
    // Without an agent secret, the management channel authenticates with the device ID and secret;
    // with one, it uses the fingerprint and the agent secret.
    if (m_agentSecret.isEmpty())
        m_managementChannel->connectToServer(address, m_deviceId, m_deviceSecret);
    else
        m_managementChannel->connectWithFingerprint(address, collectDeviceInfo().value(QStringLiteral("fingerprint")).toString(),
                                                    m_agentSecret);
    m_inventoryCollector->setDeviceId(m_deviceId);
    m_inventoryCollector->start();
    // The server answers an update check only for a known device: the check
    // starts once the REST client holds the device's credentials, at a
    // registered start and when a registration completes.
    if (m_autoUpdater)
        m_autoUpdater->startPeriodic(kUpdateCheckIntervalSecs);
    // Files from a session and from the management channel land in one folder.
    if (m_receiverFileTransfer)
        m_managementChannel->setDownloadDir(m_receiverFileTransfer->applyConfiguredDownloadDir());
    NR_LOG_INFO(QStringLiteral("Post-registration modules started"), {QStringLiteral("deviceId"), m_deviceId});
}

// Only Online turns into Disconnected; a failure while Registering or during a session leaves the
// state as it is.
void NRTesselApp::onHeartbeatFailed(const QString &error)
{
    NR_LOG_WARN(QStringLiteral("Heartbeat failed"), {QStringLiteral("error"), error});
    if (m_receiverState == Online)
        setReceiverState(Disconnected);
}

// Re-registering wipes the credentials, so it runs at once only when no session is running and the
// handler is absent or Idle. Otherwise m_reRegistrationWaiting records it.
void NRTesselApp::onHeartbeatDeviceNotFound()
{
    if (!m_incomingSessionRunning && (!m_sessionHandler || m_sessionHandler->state() == NRSessionHandler::Idle)) {
        m_reRegistrationWaiting = false;
        NR_LOG_INFO(QStringLiteral("Device not found on server, clearing credentials and re-registering"));
        resetRegistration();
        return;
    }
    m_reRegistrationWaiting = true;
    NR_LOG_INFO(QStringLiteral("Device not found on server - re-registering when the session ends"));
}

// A successful heartbeat proves the server knows the device, so a waiting re-registration is
// dropped before the state is checked.
void NRTesselApp::onHeartbeatRecovered()
{
    if (m_reRegistrationWaiting) {
        m_reRegistrationWaiting = false;
        NR_LOG_INFO(QStringLiteral("Device found on server again - the re-registration that waited is dropped"));
    }
    if (m_receiverState != Disconnected)
        return;
    NR_LOG_INFO(QStringLiteral("Heartbeat recovered, receiver back online"));
    setReceiverState(Online);
    // Session polling is started again when the receiver comes back online.
    if (m_sessionHandler)
        m_sessionHandler->startPolling();
}

// Stops everything that sends requests with the old credentials, then clears them from memory and
// config. The agent secret and connection ID are kept, so startRegistration announces the same PC
// again.
void NRTesselApp::resetRegistration()
{
    m_heartbeat->stop();
    if (m_autoUpdater)
        m_autoUpdater->stop();
    m_sessionHandler->stopPolling();
    m_sessionHandler->setDeviceId(QString());
    m_deviceId.clear();
    m_deviceSecret.clear();
    NRConfig::instance()->remove(QStringLiteral("device.id"));
    NRConfig::instance()->remove(QStringLiteral("device.secret"));
    setReceiverState(Initializing);
    startRegistration();
}

// Without a handler this is the stored preference. With one, it is computed from the access policy
// and the handler's automatic approval.
bool NRTesselApp::requireApproval() const
{
    if (!m_sessionHandler)
        return m_requireApproval;
    // True exactly while a technician this PC does not trust would be asked.
    return NRSecuritySettings::readAccessPolicy().approvalDecision(m_sessionHandler->autoApprove(), false)
        == NRAccessPolicy::Ask;
}

void NRTesselApp::setRequireApproval(bool enabled)
{
    // The call returns early only when both the computed answer and the stored flag already match.
    // A stored true with a computed false goes through and applies the setting again.
    if (enabled == requireApproval() && enabled == m_requireApproval)
        return;
    m_requireApproval = enabled;
    NRConfig *config = NRConfig::instance();
    config->setValue(QStringLiteral("agent.requireApproval"), enabled);
    // Disabling only stores the flag. It does not switch automatic approval on in any source.
    if (enabled) {
        // Asking means no automatic approval from any of its three sources.
        if (m_sessionHandler)
            m_sessionHandler->setAutoApprove(false);
        config->setValue(QStringLiteral("session.autoApprove"), false);
        auto user = NRSecuritySettings::openUserStore();
        const QString key = QStringLiteral("security/approvalMode");
        // Only a stored AutoApprove is rewritten to Prompt; any other value, including an absent
        // one, is left as it is.
        if (NRSecuritySettings::policyInt(user->value(key), -1) == int(NRSecuritySettings::ApprovalMode::AutoApprove)) {
            user->setValue(key, int(NRSecuritySettings::ApprovalMode::Prompt));
            user->sync();
        }
    }
    Q_EMIT preferencesChanged();
}

// Only the stored preference and the change signal are handled here.
void NRTesselApp::setStartOnBoot(bool enabled)
{
    if (enabled == m_startOnBoot)
        return;
    m_startOnBoot = enabled;
    NRConfig::instance()->setValue(QStringLiteral("agent.startOnBoot"), enabled);
    Q_EMIT preferencesChanged();
}

} // namespace Norvik::Tessel
