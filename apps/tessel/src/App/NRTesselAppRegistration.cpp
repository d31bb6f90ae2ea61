// Device registration: the announce to the pool of unclaimed devices, the
// claims of organisations that the person at the PC answers, the binding of
// an accepted claim, the retries and the re-announce.

#include "App/NRTesselApp.h"

#include "Agent/NRHeartbeat.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Receiver/NRSessionHandler.h"
#include "Shared/NRFailureTexts.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QJsonArray>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

using Norvik::Core::NRConfig;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

namespace {
// Registers the PC with the server in two stages. announceDevice posts the device's details to the
// pool of unclaimed devices and gets back a connection ID and agent secret. pollClaims then asks
// on a timer for claims on this PC's fingerprint until one carries a device ID and secret, which
// onRegistrationComplete stores before starting the heartbeat, session polling and the
// post-registration modules. Every request goes through watchReply, which drops replies from an
// older server generation. A failed announce retries with doubling delays for up to five attempts,
// then waits and starts over. Pending claims form a list the person at the PC answers through
// answerClaim.
constexpr int kMaxRegistrationAttempts = 5;

// A missing or non-object "data" value gives an empty object, so later lookups read empty strings
// and empty arrays.
QJsonObject replyData(const NRRestResponse &r)
{
    return r.data.value(QStringLiteral("data")).toObject();
}
} // namespace

// A fingerprint override wins. Otherwise the fingerprint is the 64-character hex SHA-256 of
// "hostname-machineUniqueId", so renaming the host changes it; cpuModel repeats the CPU
// architecture.
QJsonObject NRTesselApp::collectDeviceInfo() const
{
    const QString host = QHostInfo::localHostName();
    const QString arch = QSysInfo::currentCpuArchitecture();
    QString fingerprint = m_fingerprintOverride;
    if (fingerprint.isEmpty()) {
        const QByteArray source = (host + QLatin1Char('-') + QString::fromLatin1(QSysInfo::machineUniqueId())).toUtf8();
        fingerprint = QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Sha256).toHex());
    }
    return {{QStringLiteral("hostname"), host},
            {QStringLiteral("os"), QSysInfo::productType()},
            {QStringLiteral("osVersion"), QSysInfo::productVersion()},
            {QStringLiteral("arch"), arch},
            {QStringLiteral("kernelType"), QSysInfo::kernelType()},
            {QStringLiteral("kernelVersion"), QSysInfo::kernelVersion()},
            {QStringLiteral("prettyName"), QSysInfo::prettyProductName()},
            {QStringLiteral("fingerprint"), fingerprint},
            {QStringLiteral("cpuModel"), arch}};
}

// The keys are renamed for the server, for example os becomes osName. The connection ID is
// included only once one is known.
QJsonObject NRTesselApp::buildAnnouncePayload() const
{
    const QJsonObject info = collectDeviceInfo();
    QJsonObject body{{QStringLiteral("fingerprint"), info.value(QStringLiteral("fingerprint"))},
                     {QStringLiteral("hostname"), info.value(QStringLiteral("hostname"))},
                     {QStringLiteral("osName"), info.value(QStringLiteral("os"))},
                     {QStringLiteral("osVersion"), info.value(QStringLiteral("osVersion"))},
                     {QStringLiteral("cpuModel"), info.value(QStringLiteral("cpuModel"))},
                     {QStringLiteral("agentVersion"), appVersion()},
                     {QStringLiteral("claimAcceptance"), true}};
    if (!m_connectionId.isEmpty())
        body.insert(QStringLiteral("connectionId"), m_connectionId);
    return body;
}

// Instead of blocking, a timer checks the future every replyWatchMs. The timer is stopped and
// deleted once the future finishes, and the callback runs only if m_serverGeneration still equals
// its value when the request was made.
void NRTesselApp::watchReply(const QFuture<NRRestResponse> &future, std::function<void(const NRRestResponse &)> done)
{
    const int generation = m_serverGeneration;
    auto *timer = new QTimer(this);
    timer->setInterval(m_receiverTimings.replyWatchMs);
    connect(timer, &QTimer::timeout, this, [this, timer, future, generation, done = std::move(done)] {
        if (!future.isFinished())
            return;
        timer->stop();
        timer->deleteLater();
        if (generation != m_serverGeneration)
            return;
        done(future.result());
    });
    timer->start();
}

void NRTesselApp::announceDevice()
{
    setReceiverState(Registering);
    // Unlike startReceiver, this call resolves without the serial sources.
    if (m_connectionId.isEmpty())
        m_connectionId = Norvik::Core::NRConnectionId::resolve(NRConfig::instance());
    NR_LOG_INFO(QStringLiteral("Announcing device to pending pool"), {QStringLiteral("hostname"), hostname()},
                {QStringLiteral("connectionId"), m_connectionId});
    watchReply(m_restClient->post(QStringLiteral("/devices/announce"), buildAnnouncePayload()), [this](const NRRestResponse &r) {
        if (!isSuccessfulReply(r)) {
            // An empty error text is replaced by the status, for example "HTTP 503 (announce)".
            onRegistrationFailed(r.error.isEmpty() ? QStringLiteral("HTTP %1 (announce)").arg(r.status) : r.error);
            return;
        }
        const QJsonObject data = replyData(r);
        const QString connectionId = data.value(QStringLiteral("connectionId")).toString();
        // The server's connection ID replaces the local one only when the reply carries one.
        if (!connectionId.isEmpty()) {
            m_connectionId = connectionId;
            Q_EMIT connectionIdChanged();
        }
        const QString agentSecret = data.value(QStringLiteral("agentSecret")).toString();
        // The secret and the connection ID are persisted together. A reply without a secret leaves
        // whatever was stored.
        if (!agentSecret.isEmpty()) {
            m_agentSecret = agentSecret;
            NRConfig::instance()->setValue(QStringLiteral("device.agentSecret"), m_agentSecret);
            NRConfig::instance()->setValue(QStringLiteral("device.connectionId"), m_connectionId);
            m_restClient->setAgentSecret(m_agentSecret);
        }
        NR_LOG_INFO(QStringLiteral("Announce successful — awaiting tenant claim"), {QStringLiteral("connectionId"), m_connectionId});
        // If the reply held no agent secret and none was stored, pollClaims announces again
        // instead of polling.
        pollClaims();
        ensureClaimPolling();
    });
}

bool NRTesselApp::isSuccessfulReply(const NRRestResponse &reply)
{
    // Only 200 to 299 with an empty error text count: a 204 passes, while a 200 with error text
    // fails.
    return reply.status >= 200 && reply.status <= 299 && reply.error.isEmpty();
}

// The timer is created once; a later call with a different interval only restarts it if it has
// stopped and does not change its interval.
void NRTesselApp::startRepeating(QTimer *&timer, int intervalMs, void (NRTesselApp::*slot)())
{
    if (!timer) {
        timer = new QTimer(this);
        timer->setInterval(intervalMs);
        connect(timer, &QTimer::timeout, this, slot);
    }
    if (!timer->isActive())
        timer->start();
}

void NRTesselApp::ensureClaimPolling()
{
    startRepeating(m_claimPollTimer, m_receiverTimings.claimPollMs, &NRTesselApp::pollClaims);
}

QString NRTesselApp::claimsPath() const
{
    // The fingerprint fills the query parameter through formatPath.
    return NRRestClient::formatPath(QStringLiteral("/devices/claims?fingerprint=%1"),
                                    {collectDeviceInfo().value(QStringLiteral("fingerprint")).toString()});
}

void NRTesselApp::startRegistration()
{
    setReceiverState(Registering);
    if (m_connectionId.isEmpty())
        m_connectionId = Norvik::Core::NRConnectionId::resolve(NRConfig::instance());
    NR_LOG_INFO(QStringLiteral("Using announce/claim flow for device registration"));
    announceDevice();
}

// The attempt is logged before the counter rises. With a 1000 ms base, failures 1 to 4 wait 1000,
// 2000, 4000 and 8000 ms, and the fifth gives up.
void NRTesselApp::onRegistrationFailed(const QString &error)
{
    NR_LOG_ERROR(QStringLiteral("Device registration failed"), {QStringLiteral("error"), error},
                 {QStringLiteral("attempt"), m_registrationAttempts});
    ++m_registrationAttempts;
    const int generation = m_serverGeneration;
    if (m_registrationAttempts < kMaxRegistrationAttempts) {
        const int delayMs = m_receiverTimings.retryBaseMs << (m_registrationAttempts - 1);
        NR_LOG_INFO(QStringLiteral("Retrying registration"), {QStringLiteral("delayMs"), delayMs},
                    {QStringLiteral("attempt"), m_registrationAttempts});
        // The retry runs only if the server is unchanged and the receiver is still Registering.
        QTimer::singleShot(delayMs, this, [this, generation] {
            if (generation == m_serverGeneration && m_receiverState == Registering)
                startRegistration();
        });
        return;
    }
    NR_LOG_FATAL(QStringLiteral("Registration failed after max retries, entering disconnected state"));
    setReceiverState(Disconnected);
    Q_EMIT criticalError(tr("Registration Failed"),
                         tr("Could not register with the server after %1 attempts. Please check the server URL and network connection.")
                             .arg(kMaxRegistrationAttempts));
    // After restartMs, a receiver still Disconnected resets the counter and starts the whole cycle
    // again.
    QTimer::singleShot(m_receiverTimings.restartMs, this, [this] {
        if (m_receiverState != Disconnected)
            return;
        m_registrationAttempts = 0;
        startRegistration();
    });
}

void NRTesselApp::pollClaims()
{
    // Claims are read with the agent secret, so without one the PC must be announced first.
    if (m_agentSecret.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("pollClaims called without agentSecret — re-announcing"));
        announceDevice();
        return;
    }
    // A device secret means registration has already completed, so polling stops.
    if (!m_deviceSecret.isEmpty()) {
        if (m_claimPollTimer)
            m_claimPollTimer->stop();
        return;
    }
    m_restClient->setAgentSecret(m_agentSecret);
    watchReply(m_restClient->get(claimsPath()), [this](const NRRestResponse &r) {
        if (!isSuccessfulReply(r)) {
            NR_LOG_DEBUG(QStringLiteral("Claim poll failed (will retry)"), {QStringLiteral("status"), QString::number(r.status)},
                         {QStringLiteral("error"), r.error});
            return;
        }
        const QJsonObject data = replyData(r);
        // Pending claims are updated from every successful reply, even one that also carries a
        // claim to bind.
        applyPendingClaims(data);
        const QJsonArray claims = data.value(QStringLiteral("claims")).toArray();
        // A device secret that arrived while this request was in flight ends the poll here, so one
        // registration is never bound twice.
        if (claims.isEmpty() || !m_deviceSecret.isEmpty())
            return;
        // Only the first claim is bound; any others in the reply are ignored here.
        const QJsonObject first = claims.first().toObject();
        const QString deviceId = first.value(QStringLiteral("deviceId")).toString();
        const QString deviceSecret = first.value(QStringLiteral("deviceSecret")).toString();
        const QString tenantId = first.value(QStringLiteral("tenantId")).toString();
        if (deviceId.isEmpty() || deviceSecret.isEmpty()) {
            NR_LOG_WARN(QStringLiteral("Claim poll returned malformed claim entry"));
            return;
        }
        // Only the first eight characters of the tenant ID go to the log.
        NR_LOG_INFO(QStringLiteral("Tenant claim received — binding to first claim"),
                    {QStringLiteral("tenantId"), tenantId.left(8) + QStringLiteral("...")}, {QStringLiteral("deviceId"), deviceId},
                    {QStringLiteral("claimsTotal"), QString::number(claims.size())});
        if (m_claimPollTimer)
            m_claimPollTimer->stop();
        if (!tenantId.isEmpty()) {
            NRConfig::instance()->setValue(QStringLiteral("tenant.id"), tenantId);
            m_tenantId = tenantId;
        }
        onRegistrationComplete(deviceId, deviceSecret);
    });
}

// Credentials are persisted before anything starts, and the counter resets so a later failure
// starts again from the first delay. The state becomes IncomingSessionActive instead of Online
// when a session is already running.
void NRTesselApp::onRegistrationComplete(const QString &deviceId, const QString &deviceSecret)
{
    NR_LOG_INFO(QStringLiteral("Device registration successful"), {QStringLiteral("deviceId"), deviceId},
                {QStringLiteral("connectionId"), m_connectionId});
    m_deviceId = deviceId;
    m_deviceSecret = deviceSecret;
    m_registrationAttempts = 0;
    NRConfig *config = NRConfig::instance();
    config->setValue(QStringLiteral("device.id"), m_deviceId);
    config->setValue(QStringLiteral("device.secret"), m_deviceSecret);
    if (!m_connectionId.isEmpty()) {
        config->setValue(QStringLiteral("device.connectionId"), m_connectionId);
        Q_EMIT connectionIdChanged();
    }
    m_restClient->setDeviceSecret(m_deviceSecret);
    m_heartbeat->setDeviceId(m_deviceId);
    m_heartbeat->setConnectionId(m_connectionId);
    m_sessionHandler->setDeviceId(m_deviceId);
    if (!m_agentSecret.isEmpty())
        m_sessionHandler->setFingerprintAndAgentSecret(collectDeviceInfo().value(QStringLiteral("fingerprint")).toString(),
                                                       m_agentSecret);
    setReceiverState(m_incomingSessionRunning ? IncomingSessionActive : Online);
    Q_EMIT deviceIdChanged();
    m_heartbeat->start();
    m_sessionHandler->startPolling();
    startPendingClaimsPolling();
    startPostRegistrationModules();
}

void NRTesselApp::reannounceDevice()
{
    // Without an agent secret there is nothing to re-announce, and no retry is scheduled.
    if (m_agentSecret.isEmpty())
        return;
    m_restClient->setAgentSecret(m_agentSecret);
    watchReply(m_restClient->post(QStringLiteral("/devices/announce"), buildAnnouncePayload()), [this](const NRRestResponse &r) {
        // A successful reply that echoes an agent secret resets the backoff to its first delay;
        // one without a secret is only logged and not retried.
        if (isSuccessfulReply(r)) {
            if (!replyData(r).value(QStringLiteral("agentSecret")).toString().isEmpty()) {
                m_reannounceDelayMs = m_receiverTimings.reannounceFirstMs;
                NR_LOG_INFO(QStringLiteral("Announced that this PC asks before a claim takes effect"));
            } else {
                NR_LOG_WARN(QStringLiteral("Re-announce was not taken as this PC's own -- the server did not accept its agent secret"));
            }
            return;
        }
        NR_LOG_WARN(QStringLiteral("Re-announce failed (will retry)"), {QStringLiteral("status"), QString::number(r.status)},
                    {QStringLiteral("retryMs"), QString::number(m_reannounceDelayMs)});
        // At most one retry is pending at a time, so several failures in a row schedule a single
        // timer.
        if (m_reannounceRetryPending)
            return;
        m_reannounceRetryPending = true;
        const int generation = m_serverGeneration;
        QTimer::singleShot(m_reannounceDelayMs, this, [this, generation] {
            m_reannounceRetryPending = false;
            if (generation == m_serverGeneration)
                reannounceDevice();
        });
        // The delay doubles after each scheduled retry up to the cap. Starting at 5000 ms with a
        // 60000 ms cap, the retries come after 5000, 10000, 20000, 40000 and then 60000 ms.
        m_reannounceDelayMs = std::min(m_reannounceDelayMs * 2, m_receiverTimings.reannounceMaxMs);
    });
}

// The timer starts first, and then one read runs at once without waiting an interval.
void NRTesselApp::startPendingClaimsPolling()
{
    if (m_agentSecret.isEmpty())
        return;
    startRepeating(m_pendingClaimsTimer, m_receiverTimings.pendingClaimsMs, &NRTesselApp::refreshPendingClaims);
    refreshPendingClaims();
}

void NRTesselApp::refreshPendingClaims()
{
    if (m_agentSecret.isEmpty())
        return;
    m_restClient->setAgentSecret(m_agentSecret);
    watchReply(m_restClient->get(claimsPath()), [this](const NRRestResponse &r) {
        if (!isSuccessfulReply(r)) {
            NR_LOG_DEBUG(QStringLiteral("Claims read failed (will retry)"), {QStringLiteral("status"), QString::number(r.status)});
            return;
        }
        applyPendingClaims(replyData(r));
    });
}

// The signal fires only when the list changed, and a growing list is also logged.
void NRTesselApp::applyPendingClaims(const QJsonObject &data)
{
    const QVariantList list = pendingClaimsFromData(data);
    if (list == m_pendingClaims)
        return;
    if (list.size() > m_pendingClaims.size())
        NR_LOG_INFO(QStringLiteral("A claim of this PC waits for the person at it"), {QStringLiteral("waiting"), QString::number(list.size())});
    m_pendingClaims = list;
    Q_EMIT pendingClaimsChanged();
}

// Entries whose device ID is not in canonical form are skipped; each kept entry becomes a map of
// four strings.
QVariantList NRTesselApp::pendingClaimsFromData(const QJsonObject &data)
{
    QVariantList list;
    for (const QJsonValue &value : data.value(QStringLiteral("pendingClaims")).toArray()) {
        const QJsonObject claim = value.toObject();
        const QString id = canonicalUuidText(claim.value(QStringLiteral("deviceId")).toString());
        if (id.isEmpty())
            continue;
        list.append(QVariantMap{{QStringLiteral("deviceId"), id},
                                {QStringLiteral("organization"), claim.value(QStringLiteral("organization")).toString()},
                                {QStringLiteral("claimedBy"), claim.value(QStringLiteral("claimedBy")).toString()},
                                {QStringLiteral("claimedAt"), claim.value(QStringLiteral("claimedAt")).toString()}});
    }
    return list;
}

// The parsed text must match its canonical hyphenated form, ignoring case. An upper-case ID comes
// back in lower case, while a braced "{...}" ID or unparsable text gives an empty string.
QString NRTesselApp::canonicalUuidText(const QString &text)
{
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull())
        return {};
    const QString canonical = uuid.toString(QUuid::WithoutBraces);
    return canonical.compare(text, Qt::CaseInsensitive) == 0 ? canonical : QString();
}

// Rejecting is always allowed, while accepting is barred while a session or gateway tunnel is
// active. After any reply, an unregistered PC polls claims, so an accepted claim can bind at once;
// a registered one only refreshes the pending list.
void NRTesselApp::answerClaim(const QString &deviceId, bool accept)
{
    const QString id = canonicalUuidText(deviceId);
    if (m_agentSecret.isEmpty() || id.isEmpty())
        return;
    if (accept && !claimAcceptAllowed()) {
        NR_LOG_WARN(QStringLiteral("Claim accept refused while this PC serves a remote connection"), {QStringLiteral("deviceId"), id});
        Q_EMIT claimAnswerFailed(id);
        return;
    }
    m_restClient->setAgentSecret(m_agentSecret);
    const QString pattern = accept ? QStringLiteral("/devices/claims/%1/accept") : QStringLiteral("/devices/claims/%1/reject");
    watchReply(m_restClient->post(NRRestClient::formatPath(pattern, {id}), QJsonObject()), [this, id, accept](const NRRestResponse &r) {
        if (isSuccessfulReply(r)) {
            NR_LOG_INFO(accept ? QStringLiteral("A claim of this PC was accepted at the PC")
                               : QStringLiteral("A claim of this PC was turned down at the PC"),
                        {QStringLiteral("deviceId"), id});
        } else {
            NR_LOG_WARN(QStringLiteral("Answering a claim failed"), {QStringLiteral("deviceId"), id},
                        {QStringLiteral("accept"), accept ? QStringLiteral("yes") : QStringLiteral("no")},
                        {QStringLiteral("status"), QString::number(r.status)});
            const QString lead = accept ? tr("Could not accept the request.") : tr("Could not turn down the request.");
            showFailure(lead + QLatin1Char(' ') + actionFailureReason(r));
            Q_EMIT claimAnswerFailed(id);
        }
        if (m_deviceSecret.isEmpty())
            pollClaims();
        else
            refreshPendingClaims();
    });
}

} // namespace Norvik::Tessel
