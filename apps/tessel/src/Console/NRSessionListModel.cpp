/*
 * Turns the server's list of remote sessions into a Qt list model, filtered by one status value.
 * Each reply item becomes a SessionRow. A timer calls fetch every 10 s under the newest-wins
 * policy, so timer fetches and user fetches may overlap and only the reply to the last one sent is
 * applied. The status filter goes through the base class's single-filter helpers, which store the
 * value, announce it and fetch again. terminateSession sends a DELETE for the session, then
 * fetches the list again so the change shows.
 */
#include "Console/NRSessionListModel.h"

#include "App/NRFailureTexts.h"
#include "Console/NRConsoleJson.h"

#include "Norvik/Network/NRRestClient.h"

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
namespace J = NRConsoleJson;

NRSessionListModel::SessionRow NRSessionListModel::SessionRow::fromJson(const QJsonObject &item)
{
    // The match is case sensitive and exact: "RDP" or "rdp2" both become an empty string, so QML
    // only ever sees one of these four names or nothing.
    static const QStringList kProtocols{QStringLiteral("rdp"), QStringLiteral("vnc"), QStringLiteral("ssh"),
                                        QStringLiteral("telnet")};
    SessionRow row;
    row.id = J::text(item, "id");
    row.deviceHostname = J::text(item, "deviceHostname");
    row.technicianName = J::text(item, "technicianName");
    row.status = J::text(item, "status");
    row.startedAt = J::text(item, "startedAt");
    row.endedAt = J::text(item, "endedAt");
    row.durationSeconds = J::whole(item, "durationSeconds");
    row.technicianId = J::text(item, "technicianId");
    // The sharedBy object yields both the flag and the tenant name shown as sharedByName.
    const J::SharedFrom by = J::sharedFrom(item, "sharedBy");
    row.shared = by.shared;
    row.sharedByName = by.tenantName;
    const QString protocol = J::text(item, "gatewayProtocol");
    row.gatewayProtocol = kProtocols.contains(protocol) ? protocol : QString();
    return row;
}

// Newest wins because the timer and the user can both call fetch at any moment, and the list must
// reflect whichever request went out last.
NRSessionListModel::NRSessionListModel(NRRestClient *restClient, QObject *parent)
    : NRPagedListModel(restClient, FetchPolicy::NewestWins, kPageSize, parent)
{
    // The timer starts at construction and calls fetch on every timeout. Nothing in this file
    // stops it, clear included.
    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &NRSessionListModel::fetch);
    m_refreshTimer.start();
}

int NRSessionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NRSessionListModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index))
        return {};
    const SessionRow &r = m_rows.at(index.row());
    switch (Roles(role)) {
    case Roles::IdRole: return r.id;
    case Roles::DeviceHostnameRole: return r.deviceHostname;
    case Roles::TechnicianNameRole: return r.technicianName;
    case Roles::StatusRole: return r.status;
    case Roles::StartedAtRole: return r.startedAt;
    case Roles::EndedAtRole: return r.endedAt;
    case Roles::DurationSecondsRole: return r.durationSeconds;
    case Roles::TechnicianIdRole: return r.technicianId;
    case Roles::SharedRole: return r.shared;
    case Roles::SharedByNameRole: return r.sharedByName;
    case Roles::GatewayProtocolRole: return r.gatewayProtocol;
    }
    return {};
}

QHash<int, QByteArray> NRSessionListModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {int(Roles::IdRole), "sessionId"},
        {int(Roles::DeviceHostnameRole), "deviceHostname"},
        {int(Roles::TechnicianNameRole), "technicianName"},
        {int(Roles::StatusRole), "status"},
        {int(Roles::StartedAtRole), "startedAt"},
        {int(Roles::EndedAtRole), "endedAt"},
        {int(Roles::DurationSecondsRole), "durationSeconds"},
        {int(Roles::TechnicianIdRole), "technicianId"},
        {int(Roles::SharedRole), "shared"},
        {int(Roles::SharedByNameRole), "sharedByName"},
        {int(Roles::GatewayProtocolRole), "gatewayProtocol"},
    };
    return names;
}

QString NRSessionListModel::fetchPath() const
{
    // With the filter "active" on page 1, for example, the path is
    // "/sessions?page=1&limit=20&status=active".
    QString path = QStringLiteral("/sessions?page=%1&limit=%2").arg(page()).arg(kPageSize);
    appendFilter(path, "status", m_statusFilter);
    return path;
}

void NRSessionListModel::applyReply(const QJsonObject &body, const QVariant &)
{
    // Unlike the recordings list, this passes false as the last argument of setTotals and gives
    // J::page no third argument.
    const J::Page block = J::page(body, kPageSize);
    replaceRows(m_rows, block.items);
    setTotals(block.total, block.limit, false);
}

void NRSessionListModel::setStatusFilter(const QString &status)
{
    // Only the announcing lambda is specific to this list. changeSoleFilter stores the value,
    // emits statusFilterChanged and pageChanged, then fetches; an equal value does none of this.
    changeSoleFilter(m_statusFilter, status, [this] { Q_EMIT statusFilterChanged(); });
}

void NRSessionListModel::resetFilters()
{
    resetSoleFilter(m_statusFilter, [this] { Q_EMIT statusFilterChanged(); });
}

void NRSessionListModel::terminateSession(const QString &id)
{
    // The lead sentence is built first because both the empty-id failure and a server failure
    // report it, the latter with the server's cause attached.
    const QString lead = J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not end the session."));
    if (id.isEmpty()) {
        Q_EMIT sessionTerminateFailed(lead);
        return;
    }
    NRRestClient *rest = restClient();
    // Without a client, nothing is sent and no failure signal is emitted, unlike the empty-id case
    // above.
    if (!rest)
        return;
    rest->deleteResource(NRRestClient::formatPath(QStringLiteral("/sessions/%1"), {id}))
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, id, lead](const NRRestResponse &response) {
            // A 204 reply is accepted alongside J::succeeded, so a body-less reply still counts as
            // ended. The list is then fetched again so the session's new state shows. Under newest
            // wins, this fetch is sent even while a timer fetch is out.
            if (J::succeeded(response) || response.status == 204) {
                Q_EMIT sessionTerminated(id);
                fetch();
                return;
            }
            Q_EMIT sessionTerminateFailed(Norvik::Tessel::actionFailureMessage(lead, response));
        }));
}

// Used at sign-out. It does not fetch. The filter is cleared and announced only if it held a
// value, so a list that is already empty emits nothing for it.
void NRSessionListModel::clear()
{
    bumpGeneration();
    replaceRows(m_rows, {});
    if (!m_statusFilter.isEmpty()) {
        m_statusFilter.clear();
        Q_EMIT statusFilterChanged();
    }
    resetPagingState();
}

} // namespace Norvik::Hub
