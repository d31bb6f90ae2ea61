/*
 * Holds one device's details for the device page. load sends two GETs, one for the device record
 * and one for its approval configuration, each tagged with its own generation so only the latest
 * reply of each kind is applied. Edits are sent as a PATCH through sendEdits, and a session is
 * started with a POST. Those two replies are checked against the REST client's sign-in generation
 * instead, so answers belonging to an earlier sign-in are dropped. A successful save reloads the
 * device, and clear empties every field and invalidates pending loads.
 */
#include "Console/NRDeviceDetail.h"

#include "Console/NRConsoleJson.h"
#include "Shared/NRFailureTexts.h"

#include "Norvik/Network/NRRestClient.h"

#include <QCoreApplication>

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
using Norvik::Tessel::actionFailureMessage;
namespace J = NRConsoleJson;

namespace {

QString label(const char *text)
{
    return QCoreApplication::translate("NRApprovalModeLabel", text);
}

QJsonObject dataOf(const NRRestResponse &response)
{
    return response.data.value(QLatin1String("data")).toObject();
}

} // namespace

NRDeviceDetail::NRDeviceDetail(NRRestClient *restClient, QObject *parent)
    : QObject(parent)
    , m_restClient(restClient)
{
}

// Known mode strings become translated labels. An unknown mode is shown unchanged, so "custom"
// displays as "custom" and an empty mode as empty.
QString NRDeviceDetail::approvalModeLabel(const QString &mode)
{
    if (mode == QLatin1String("manual"))
        return label(QT_TRANSLATE_NOOP("NRApprovalModeLabel", "Manual approval"));
    if (mode == QLatin1String("prompt"))
        return label(QT_TRANSLATE_NOOP("NRApprovalModeLabel", "Popup prompt"));
    if (mode == QLatin1String("auto"))
        return label(QT_TRANSLATE_NOOP("NRApprovalModeLabel", "Auto approval (unattended)"));
    if (mode == QLatin1String("whitelist"))
        return label(QT_TRANSLATE_NOOP("NRApprovalModeLabel", "Whitelist"));
    if (mode == QLatin1String("deny"))
        return label(QT_TRANSLATE_NOOP("NRApprovalModeLabel", "Deny all"));
    return mode;
}

// An unknown source gives an empty string, so the view shows no source text.
QString NRDeviceDetail::approvalModeSourceLabel(const QString &source)
{
    if (source == QLatin1String("group"))
        return label(QT_TRANSLATE_NOOP("NRApprovalModeLabel", "Group default"));
    if (source == QLatin1String("default"))
        return label(QT_TRANSLATE_NOOP("NRApprovalModeLabel", "Default"));
    if (source == QLatin1String("pc"))
        return label(QT_TRANSLATE_NOOP("NRApprovalModeLabel", "Set by the organization that registered this PC first"));
    return {};
}

QString NRDeviceDetail::approvalModeText() const
{
    return approvalModeLabel(m_approvalMode);
}

QString NRDeviceDetail::approvalModeSourceText() const
{
    // Without a mode there is no source text, even if a source was received.
    return m_approvalMode.isEmpty() ? QString() : approvalModeSourceLabel(m_approvalModeSource);
}

// Emits on every call, even when the value is unchanged.
void NRDeviceDetail::setLoading(bool loading)
{
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void NRDeviceDetail::setError(const QString &text)
{
    m_errorMessage = text;
    Q_EMIT errorMessageChanged();
}

// False when the client is gone or its sessionGeneration differs from the value captured when the
// request was sent.
bool NRDeviceDetail::sameSignIn(quint64 generation) const
{
    return m_restClient && m_restClient->sessionGeneration() == generation;
}

void NRDeviceDetail::load(const QString &deviceId)
{
    if (deviceId.isEmpty() || !m_restClient)
        return;
    // Switching to another device drops the old approval labels at once, so they never show beside
    // the new device while its reply is pending. Reloading the same device keeps them.
    if (deviceId != m_deviceId && (!m_approvalMode.isEmpty() || !m_approvalModeSource.isEmpty())) {
        m_approvalMode.clear();
        m_approvalModeSource.clear();
        Q_EMIT approvalModeChanged();
    }
    m_deviceId = deviceId;
    Q_EMIT deviceIdChanged();
    setLoading(true);

    // Each load gets a fresh number. If device A is loaded as 1 and then device B as 2, A's late
    // reply carries 1 and is ignored.
    const int loadGeneration = ++m_loadGeneration;
    m_restClient->get(NRRestClient::formatPath(QStringLiteral("/devices/%1"), {deviceId}))
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, loadGeneration](const NRRestResponse &r) { onLoadReply(r, loadGeneration); }));
    // A separate counter for this request, so each reply is matched only against loads of its own
    // kind.
    const int approvalGeneration = ++m_approvalGeneration;
    m_restClient->get(NRRestClient::formatPath(QStringLiteral("/devices/%1/approval-config"), {deviceId}))
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, approvalGeneration](const NRRestResponse &r) { onApprovalConfigReply(r, approvalGeneration); }));
}

void NRDeviceDetail::onLoadReply(const NRRestResponse &response, int generation)
{
    if (generation != m_loadGeneration)
        return;
    // Only the record reply ends loading; the approval reply never touches the flag.
    setLoading(false);
    // On failure the previous device's fields stay in place alongside the error.
    if (!J::succeeded(response)) {
        setError(actionFailureMessage(J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not load the device.")),
                                      response));
        return;
    }
    const QJsonObject d = dataOf(response);
    m_connectionId = J::text(d, "connectionId");
    m_hostname = J::text(d, "hostname");
    m_displayName = J::text(d, "displayName");
    m_osName = J::text(d, "osName");
    m_osVersion = J::text(d, "osVersion");
    m_cpuModel = J::text(d, "cpuModel");
    // Missing or non-integer memory reads as 0.
    m_totalMemoryMb = J::whole(d, "totalMemoryMb");
    m_ipAddress = J::text(d, "ipAddress");
    m_status = J::text(d, "status");
    m_agentVersion = J::text(d, "agentVersion");
    m_lastSeenAt = J::text(d, "lastSeenAt");
    m_description = J::text(d, "description");
    m_registrationType = J::text(d, "registrationType");
    m_groupId = J::text(d, "groupId");
    // A stale error is cleared only after a successful load.
    if (!m_errorMessage.isEmpty())
        setError(QString());
    Q_EMIT dataChanged();
}

void NRDeviceDetail::onApprovalConfigReply(const NRRestResponse &response, int generation)
{
    if (generation != m_approvalGeneration)
        return;
    // A refused request (a role that may not read it) hides the labels.
    const QJsonObject d = J::succeeded(response) ? dataOf(response) : QJsonObject();
    const QString mode = J::text(d, "effectiveApprovalMode");
    const QString source = J::text(d, "approvalModeSource");
    // Unchanged values emit nothing.
    if (mode == m_approvalMode && source == m_approvalModeSource)
        return;
    m_approvalMode = mode;
    m_approvalModeSource = source;
    Q_EMIT approvalModeChanged();
}

void NRDeviceDetail::refresh()
{
    if (!m_deviceId.isEmpty())
        load(m_deviceId);
}

// An empty groupId is sent as JSON null rather than as an empty string. left() caps each text at
// the limit and returns shorter texts whole.
void NRDeviceDetail::saveEdits(const QString &displayName, const QString &description, const QString &groupId)
{
    if (m_deviceId.isEmpty() || !m_restClient) {
        Q_EMIT savedEdits(false);
        return;
    }
    sendEdits({{QStringLiteral("displayName"), displayName.left(kMaxDisplayName)},
               {QStringLiteral("description"), description.left(kMaxDescription)},
               {QStringLiteral("groupId"), groupId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(groupId)}});
}

// This overload's body has no groupId member, so the PATCH leaves the group out.
void NRDeviceDetail::saveEdits(const QString &displayName, const QString &description)
{
    if (m_deviceId.isEmpty() || !m_restClient) {
        Q_EMIT savedEdits(false);
        return;
    }
    sendEdits({{QStringLiteral("displayName"), displayName.left(kMaxDisplayName)},
               {QStringLiteral("description"), description.left(kMaxDescription)}});
}

// Callers have already checked m_deviceId and m_restClient; this function dereferences
// m_restClient directly.
void NRDeviceDetail::sendEdits(const QJsonObject &body)
{
    const quint64 generation = m_restClient->sessionGeneration();
    m_restClient->patch(NRRestClient::formatPath(QStringLiteral("/devices/%1"), {m_deviceId}), body)
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, generation](const NRRestResponse &r) {
            // A reply from an earlier sign-in neither sets an error nor emits savedEdits.
            if (sameSignIn(generation))
                onSaveEditsReply(r);
        }));
}

void NRDeviceDetail::onSaveEditsReply(const NRRestResponse &response)
{
    if (!J::succeeded(response)) {
        setError(actionFailureMessage(
            J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not save the changes.")), response));
        Q_EMIT savedEdits(false);
        return;
    }
    // savedEdits(true) is emitted before the reload, so listeners react before the fresh data
    // arrives.
    Q_EMIT savedEdits(true);
    if (!m_deviceId.isEmpty())
        load(m_deviceId);
}

void NRDeviceDetail::startSession()
{
    if (m_deviceId.isEmpty() || !m_restClient)
        return;
    setLoading(true);
    const quint64 generation = m_restClient->sessionGeneration();
    m_restClient->post(QStringLiteral("/sessions"), QJsonObject{{QStringLiteral("deviceId"), m_deviceId}})
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, generation](const NRRestResponse &r) {
            // A session window must never open for the user who signed in next.
            if (sameSignIn(generation))
                onStartSessionReply(r);
        }));
}

void NRDeviceDetail::onStartSessionReply(const NRRestResponse &response)
{
    setLoading(false);
    if (!J::succeeded(response)) {
        setError(Norvik::Tessel::sessionStartFailureText(response));
        return;
    }
    const QJsonObject d = dataOf(response);
    // A missing sessionId or relayToken is emitted as an empty string.
    Q_EMIT sessionCreated(J::text(d, "sessionId"), J::text(d, "relayToken"));
}

void NRDeviceDetail::clear()
{
    // Raising both counters drops pending load and approval replies. Save and session replies are
    // not stopped here; they depend on the sign-in generation instead.
    ++m_approvalGeneration;
    ++m_loadGeneration;
    m_deviceId.clear();
    for (QString *field : {&m_connectionId, &m_hostname, &m_displayName, &m_osName, &m_osVersion, &m_cpuModel,
                           &m_ipAddress, &m_status, &m_agentVersion, &m_lastSeenAt, &m_description,
                           &m_registrationType, &m_groupId, &m_errorMessage})
        field->clear();
    m_totalMemoryMb = 0;
    m_loading = false;
    if (!m_approvalMode.isEmpty() || !m_approvalModeSource.isEmpty()) {
        m_approvalMode.clear();
        m_approvalModeSource.clear();
        Q_EMIT approvalModeChanged();
    }
    // These signals are emitted unconditionally, so every bound view refreshes after clearing.
    Q_EMIT deviceIdChanged();
    Q_EMIT dataChanged();
    Q_EMIT errorMessageChanged();
    Q_EMIT loadingChanged();
}

} // namespace Norvik::Hub
