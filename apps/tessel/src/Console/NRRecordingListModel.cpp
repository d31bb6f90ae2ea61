/*
 * Turns the server's list of recorded sessions into a Qt list model that QML can read.
 * NRPagedListModel builds each request from fetchPath, sends only one request at a time, and hands
 * each accepted reply body to applyReply, which turns every item into a RecordingRow. The roles
 * are exposed under the names in roleNames, with the id published as "sessionId". downloadUrl
 * builds an address from the REST client's base URL, and clear empties the model at sign-out.
 */
#include "Console/NRRecordingListModel.h"

#include "Console/NRConsoleJson.h"

#include "Norvik/Network/NRRestClient.h"

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
namespace J = NRConsoleJson;

// Builds one row by reading each field by key; how a missing or wrongly typed key reads is left to
// the NRConsoleJson helpers.
NRRecordingListModel::RecordingRow NRRecordingListModel::RecordingRow::fromJson(const QJsonObject &item)
{
    RecordingRow row;
    row.id = J::text(item, "id");
    row.deviceId = J::text(item, "deviceId");
    row.deviceHostname = J::text(item, "deviceHostname");
    row.technicianId = J::text(item, "technicianId");
    row.technicianName = J::text(item, "technicianName");
    row.startedAt = J::text(item, "startedAt");
    row.endedAt = J::text(item, "endedAt");
    row.durationSeconds = J::whole(item, "durationSeconds");
    row.recordingPath = J::text(item, "recordingPath");
    return row;
}

NRRecordingListModel::NRRecordingListModel(NRRestClient *restClient, QObject *parent)
    : NRPagedListModel(restClient, FetchPolicy::OneAtATime, kPageSize, parent)
{
}

int NRRecordingListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no child rows, so any valid parent gets 0 and only the invisible root
    // reports the rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NRRecordingListModel::data(const QModelIndex &index, int role) const
{
    // The index is checked before m_rows.at, so an index from another model or past the end
    // returns an empty QVariant instead of reading outside the list.
    if (!isRowIndex(index))
        return {};
    const RecordingRow &r = m_rows.at(index.row());
    // Any int is cast to Roles; a role outside the enum, such as Qt::DisplayRole, matches no case
    // and falls through to the empty QVariant below.
    switch (Roles(role)) {
    case Roles::IdRole: return r.id;
    case Roles::DeviceIdRole: return r.deviceId;
    case Roles::DeviceHostnameRole: return r.deviceHostname;
    case Roles::TechnicianIdRole: return r.technicianId;
    case Roles::TechnicianNameRole: return r.technicianName;
    case Roles::StartedAtRole: return r.startedAt;
    case Roles::EndedAtRole: return r.endedAt;
    case Roles::DurationSecondsRole: return r.durationSeconds;
    case Roles::RecordingPathRole: return r.recordingPath;
    }
    return {};
}

QHash<int, QByteArray> NRRecordingListModel::roleNames() const
{
    // The table is built once and shared by every instance. IdRole is published as "sessionId",
    // the same id that downloadUrl and downloadTo take.
    static const QHash<int, QByteArray> names{
        {int(Roles::IdRole), "sessionId"},
        {int(Roles::DeviceIdRole), "deviceId"},
        {int(Roles::DeviceHostnameRole), "deviceHostname"},
        {int(Roles::TechnicianIdRole), "technicianId"},
        {int(Roles::TechnicianNameRole), "technicianName"},
        {int(Roles::StartedAtRole), "startedAt"},
        {int(Roles::EndedAtRole), "endedAt"},
        {int(Roles::DurationSecondsRole), "durationSeconds"},
        {int(Roles::RecordingPathRole), "recordingPath"},
    };
    return names;
}

QString NRRecordingListModel::fetchPath() const
{
    // There is no filter here; page 3, for example, gives "/sessions/recordings?page=3&limit=20".
    return QStringLiteral("/sessions/recordings?page=%1&limit=%2").arg(page()).arg(kPageSize);
}

void NRRecordingListModel::applyReply(const QJsonObject &body, const QVariant &)
{
    // The rows are replaced before the totals are set, so both describe the same reply by the time
    // the totals are announced.
    const J::Page block = J::page(body, kPageSize, true);
    replaceRows(m_rows, block.items);
    setTotals(block.total, block.limit, true);
}

QString NRRecordingListModel::downloadUrl(const QString &sessionId) const
{
    // The client is held through a QPointer, so this is null once the client is gone, and the
    // result is then an empty string.
    NRRestClient *rest = restClient();
    if (!rest || sessionId.isEmpty())
        return {};
    // An empty base means no server is set, and an address without a server would be a bare path.
    const QString base = rest->baseUrl();
    if (base.isEmpty())
        return {};
    // The id is one path segment: encoded, it cannot leave the recording path.
    return base + NRRestClient::formatPath(QStringLiteral("/sessions/%1/recording/download"), {sessionId});
}

void NRRecordingListModel::clear()
{
    // The generation goes up first, so a reply already on its way is dropped instead of refilling
    // the emptied list. Then the rows go in one model reset, and the paging state returns to page
    // 1.
    bumpGeneration();
    replaceRows(m_rows, {});
    resetPagingState();
}

} // namespace Norvik::Hub
