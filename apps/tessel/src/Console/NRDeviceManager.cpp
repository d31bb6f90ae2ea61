/*
 * Runs actions on one device over REST: commands, power and wake, processes and services, and the
 * preferred method. Every action but setPreferredMethod goes through beginRequest and then send,
 * which share a pending count, a busy flag and the last error text. Each outcome callback emits a
 * signal that carries the device id, so a listener can match the result to its device.
 * setPreferredMethod leaves busy and errorMessage alone and reports only through
 * preferredMethodSaved.
 */
#include "Console/NRDeviceManager.h"

#include "Console/NRConsoleJson.h"
#include "Shared/NRFailureTexts.h"

#include "Norvik/Network/NRRestClient.h"

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
namespace J = NRConsoleJson;

NRDeviceManager::NRDeviceManager(NRRestClient *restClient, QObject *parent)
    : QObject(parent)
    , m_restClient(restClient)
{
}

// Takes "data" as an array or as an object with "items"; for {"data":{"items":[a,b]}} it gives
// [a,b], and anything else gives an empty array.
QJsonArray NRDeviceManager::listOf(const QJsonObject &body)
{
    const QJsonValue data = body.value(QLatin1String("data"));
    if (data.isArray())
        return data.toArray();
    return data.toObject().value(QLatin1String("items")).toArray();
}

// Each new request clears the previous error and counts itself pending.
void NRDeviceManager::beginRequest()
{
    ++m_pending;
    if (!m_busy) {
        m_busy = true;
        Q_EMIT busyChanged();
    }
    if (!m_errorMessage.isEmpty()) {
        m_errorMessage.clear();
        Q_EMIT errorMessageChanged();
    }
}

// The lead is marked for translation but not translated here; actionLead turns it into the start
// of the failure text.
void NRDeviceManager::send(const char *lead, QFuture<NRRestResponse> request, Outcome outcome)
{
    request.then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, lead, outcome](const NRRestResponse &response) {
        // The first of several answers leaves the others out: busy until the last.
        m_pending = qMax(0, m_pending - 1);
        if (m_busy && m_pending == 0) {
            m_busy = false;
            Q_EMIT busyChanged();
        }
        const bool ok = J::succeeded(response);
        if (!ok) {
            const QString text = Norvik::Tessel::actionFailureMessage(
                J::actionLead(lead), response);
            // Only a changed text is announced.
            if (text != m_errorMessage) {
                m_errorMessage = text;
                Q_EMIT errorMessageChanged();
            }
        }
        // Runs after the error text is set, so a failing outcome can read m_errorMessage.
        outcome(response, ok);
    }));
}

namespace {

QString devicePath(const char *pattern, const QStringList &values)
{
    return NRRestClient::formatPath(QString::fromLatin1(pattern), values);
}

} // namespace

void NRDeviceManager::execCommand(const QString &deviceId, const QString &command)
{
    // Empty input or no client: no request, busy untouched, and no signal.
    if (deviceId.isEmpty() || command.isEmpty() || !m_restClient)
        return;
    beginRequest();
    send(QT_TRANSLATE_NOOP("NRActionFailure", "Could not run the command."),
         m_restClient->post(devicePath("/devices/%1/exec", {deviceId}), {{QStringLiteral("command"), command}}),
         [this, deviceId](const NRRestResponse &response, bool ok) {
             if (!ok) {
                 // On failure stdout is empty, the error text stands in the stderr slot and the
                 // exit code is -1.
                 Q_EMIT execCompleted(QString(), m_errorMessage, -1, deviceId);
                 return;
             }
             const QJsonObject d = response.data.value(QLatin1String("data")).toObject();
             // A reply without exitCode reports -1.
             Q_EMIT execCompleted(J::text(d, "stdout"), J::text(d, "stderr"), J::whole(d, "exitCode", -1), deviceId);
         });
}

void NRDeviceManager::powerAction(const QString &deviceId, const QString &action)
{
    if (deviceId.isEmpty() || action.isEmpty() || !m_restClient)
        return;
    beginRequest();
    send(QT_TRANSLATE_NOOP("NRActionFailure", "Could not run the power action."),
         m_restClient->post(devicePath("/devices/%1/power", {deviceId}), {{QStringLiteral("action"), action}}),
         [this, action, deviceId](const NRRestResponse &, bool ok) { Q_EMIT powerCompleted(action, ok, deviceId); });
}

void NRDeviceManager::wakeDevice(const QString &deviceId)
{
    if (deviceId.isEmpty() || !m_restClient)
        return;
    beginRequest();
    send(QT_TRANSLATE_NOOP("NRActionFailure", "Could not wake the device."),
         m_restClient->post(devicePath("/devices/%1/wake", {deviceId}), QJsonObject()),
         [this, deviceId](const NRRestResponse &, bool ok) { Q_EMIT wakeCompleted(deviceId, ok); });
}

void NRDeviceManager::loadProcesses(const QString &deviceId)
{
    if (deviceId.isEmpty() || !m_restClient)
        return;
    beginRequest();
    send(QT_TRANSLATE_NOOP("NRActionFailure", "Could not load the processes."),
         m_restClient->get(devicePath("/devices/%1/processes", {deviceId})),
         [this, deviceId](const NRRestResponse &response, bool ok) {
             Q_EMIT processesLoaded(ok ? listOf(response.data) : QJsonArray(), deviceId);
         });
}

void NRDeviceManager::killProcess(const QString &deviceId, int pid)
{
    // A pid of 0 or less sends nothing.
    if (deviceId.isEmpty() || pid <= 0 || !m_restClient)
        return;
    beginRequest();
    send(QT_TRANSLATE_NOOP("NRActionFailure", "Could not end the process."),
         m_restClient->deleteResource(devicePath("/devices/%1/processes/%2", {deviceId, QString::number(pid)})),
         [this, pid, deviceId](const NRRestResponse &, bool ok) { Q_EMIT processKilled(pid, ok, deviceId); });
}

void NRDeviceManager::loadServices(const QString &deviceId)
{
    if (deviceId.isEmpty() || !m_restClient)
        return;
    beginRequest();
    send(QT_TRANSLATE_NOOP("NRActionFailure", "Could not load the services."),
         m_restClient->get(devicePath("/devices/%1/services", {deviceId})),
         [this, deviceId](const NRRestResponse &response, bool ok) {
             Q_EMIT servicesLoaded(ok ? listOf(response.data) : QJsonArray(), deviceId);
         });
}

void NRDeviceManager::serviceAction(const QString &deviceId, const QString &serviceName, const QString &action)
{
    if (deviceId.isEmpty() || serviceName.isEmpty() || action.isEmpty() || !m_restClient)
        return;
    beginRequest();
    // The service name is one encoded path segment: "../" or "?" in it stay data.
    send(QT_TRANSLATE_NOOP("NRActionFailure", "Could not run the service action."),
         m_restClient->post(devicePath("/devices/%1/services/%2/action", {deviceId, serviceName}),
                            {{QStringLiteral("action"), action}}),
         [this, serviceName, action, deviceId](const NRRestResponse &, bool ok) {
             Q_EMIT serviceActionCompleted(serviceName, action, ok, deviceId);
         });
}

void NRDeviceManager::setPreferredMethod(const QString &deviceId, const QString &method)
{
    if (deviceId.isEmpty() || !m_restClient)
        return;
    // An empty method is sent as JSON null, not as an empty string.
    const QJsonObject body{{QStringLiteral("preferredMethod"), method.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(method)}};
    // Not counted in busy, and a failure doesn't set errorMessage.
    m_restClient->patch(devicePath("/devices/%1/preferred-method", {deviceId}), body)
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, deviceId, method](const NRRestResponse &response) {
            Q_EMIT preferredMethodSaved(deviceId, method, J::succeeded(response));
        }));
}

} // namespace Norvik::Hub
