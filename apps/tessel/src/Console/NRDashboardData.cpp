/*
 * Fills the dashboard counters from two GET requests that refresh sends together. One fetches the
 * device list, limited to 100 devices. The other fetches a one-item page of active sessions, whose
 * total is the active count. Each reply handler checks the generation captured at refresh, updates
 * its counters or the error text, then calls countReplyOff. That ends loading and emits
 * dataChanged once both replies have been counted. clear raises the generation, so replies still
 * in flight are ignored.
 */
#include "Console/NRDashboardData.h"

#include "Console/NRConsoleJson.h"

#include "Norvik/Network/NRRestClient.h"

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
namespace J = NRConsoleJson;

NRDashboardData::NRDashboardData(NRRestClient *restClient, QObject *parent)
    : QObject(parent)
    , m_restClient(restClient)
{
}

void NRDashboardData::refresh()
{
    // A refresh during loading is ignored, so two refreshes never share the pending-reply count.
    if (m_loading || !m_restClient)
        return;
    m_loading = true;
    m_pendingReplies = 2;
    Q_EMIT loadingChanged();
    if (!m_errorMessage.isEmpty()) {
        m_errorMessage.clear();
        Q_EMIT errorMessageChanged();
    }
    const int generation = m_generation;
    // Launch::Sync runs the continuation in the thread that fulfils the future. guarded drops it
    // if this object is gone.
    m_restClient->get(QStringLiteral("/devices?page=1&limit=100")).then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, generation](const NRRestResponse &r) {
        onDevicesReply(r, generation);
    }));
    // limit=1 because only the reply's total is used, not the items.
    m_restClient->get(QStringLiteral("/sessions?status=ACTIVE&page=1&limit=1"))
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, generation](const NRRestResponse &r) { onSessionsReply(r, generation); }));
}

void NRDashboardData::onDevicesReply(const NRRestResponse &response, int generation)
{
    if (generation != m_generation)
        return;
    if (J::succeeded(response)) {
        // Only the first 100 items are examined, while the total comes from the server. A total of
        // 150 with 60 online among the first 100 gives 90 offline, even if some of the other 50
        // are online.
        const J::Page block = J::page(response.data, 100);
        int online = 0;
        int warning = 0;
        for (const QJsonValue &value : block.items) {
            const QJsonObject item = value.toObject();
            if (J::text(item, "status") != QLatin1String("ONLINE"))
                continue;
            ++online;
            const QJsonValue cpu = item.value(QLatin1String("cpuUsage"));
            // An online device warns when cpuUsage is a number of at least 80. A missing or
            // non-numeric cpuUsage never warns.
            if (cpu.isDouble() && cpu.toDouble() >= kWarningCpuPercent)
                ++warning;
        }
        m_totalDevices = block.total;
        m_onlineDevices = online;
        m_offlineDevices = block.total - online;
        m_warningDevices = warning;
    } else {
        // On failure the device counters keep their previous values; only the error text changes.
        m_errorMessage = !response.error.isEmpty() ? response.error : QStringLiteral("Failed to fetch device data");
        Q_EMIT errorMessageChanged();
    }
    countReplyOff();
}

void NRDashboardData::onSessionsReply(const NRRestResponse &response, int generation)
{
    if (generation != m_generation)
        return;
    if (J::succeeded(response)) {
        m_activeSessions = J::whole(response.data.value(QLatin1String("data")).toObject(), "total");
    } else if (m_errorMessage.isEmpty()) {
        m_errorMessage = !response.error.isEmpty() ? response.error : QStringLiteral("Failed to fetch session data");
        Q_EMIT errorMessageChanged();
    }
    countReplyOff();
}

void NRDashboardData::countReplyOff()
{
    // With two replies pending, the first goes from 2 to 1 and returns; the second reaches 0 and
    // finishes loading.
    if (--m_pendingReplies >= 1)
        return;
    m_pendingReplies = 0;
    m_loading = false;
    Q_EMIT loadingChanged();
    Q_EMIT dataChanged();
}

void NRDashboardData::clear()
{
    // Replies of the cancelled refresh carry the old generation and are dropped, so they cannot
    // count off against a later refresh.
    ++m_generation;
    m_pendingReplies = 0;
    m_totalDevices = m_onlineDevices = m_offlineDevices = m_warningDevices = m_activeSessions = 0;
    Q_EMIT dataChanged();
    if (m_loading) {
        m_loading = false;
        Q_EMIT loadingChanged();
    }
    if (!m_errorMessage.isEmpty()) {
        m_errorMessage.clear();
        Q_EMIT errorMessageChanged();
    }
}

} // namespace Norvik::Hub
