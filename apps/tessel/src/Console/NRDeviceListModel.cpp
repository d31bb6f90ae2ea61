/*
 * Device list model on top of NRPagedListModel: the base asks fetchPath for the request and
 * fetchContext for a value to hand back, then passes the reply and that value to applyReply.
 * applyPage reads each item into a DeviceRow with NRDeviceRowReader and keeps the item's CBOR
 * record, so the 30 s refresh rebuilds only rows whose record changed and repaints in place while
 * the same ids stay in the same places. The selection is a set of ids that is trimmed to the rows
 * on show after each page. Filter setters move to page 1 and fetch. Search waits on a single-shot
 * timer first.
 */
#include "Console/NRDeviceListModel.h"

#include "Console/NRConsoleJson.h"
#include "Console/NRDeviceRowReader.h"
#include "Shared/NRFailureTexts.h"

#include "Norvik/Network/NRRestClient.h"

#include <utility>

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
namespace J = NRConsoleJson;

namespace {

// Role as a plain int for the role vectors of dataChanged.
constexpr int kSelectedRole = int(NRDeviceListModel::Roles::SelectedRole);

} // namespace

// Building the rows of a large list cost more than parsing the reply: see
// NRDeviceRowReader and applyPage.
NRDeviceListModel::DeviceRow NRDeviceListModel::DeviceRow::fromJson(const QJsonObject &item)
{
    DeviceRow row;
    // The reader takes the item both as JSON and as its CBOR map, the same pair that applyPage
    // hands it.
    NRDeviceRowReader().read(row, item, QCborMap::fromJsonObject(item));
    return row;
}

NRDeviceListModel::NRDeviceListModel(NRRestClient *restClient, QObject *parent)
    : NRPagedListModel(restClient, FetchPolicy::NewestWins, kPageSize, parent)
{
    // The selection only means rows on the current page, so any page or filter change drops it.
    connect(this, &NRDeviceListModel::pageChanged, this, &NRDeviceListModel::clearSelection);
    connect(this, &NRDeviceListModel::statusFilterChanged, this, &NRDeviceListModel::clearSelection);
    connect(this, &NRDeviceListModel::groupFilterChanged, this, &NRDeviceListModel::clearSelection);
    connect(this, &NRDeviceListModel::searchChanged, this, &NRDeviceListModel::clearSelection);
    // The refresh runs from construction on and calls fetch every 30 s, whatever the page or
    // filters.
    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &NRDeviceListModel::fetch);
    m_refreshTimer.start();
    m_searchTimer.setInterval(kSearchDebounceMs);
    // Single-shot: setSearch restarts it on each change, so onSearchSettled runs once, 300 ms
    // after the last keystroke.
    m_searchTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &NRDeviceListModel::onSearchSettled);
}

int NRDeviceListModel::rowCount(const QModelIndex &parent) const
{
    // Flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NRDeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index))
        return {};
    const DeviceRow &r = m_rows.at(index.row());
    switch (Roles(role)) {
    case Roles::IdRole: return r.id;
    case Roles::ConnectionIdRole: return r.connectionId;
    case Roles::HostnameRole: return r.hostname;
    case Roles::DisplayNameRole: return r.displayName;
    case Roles::OsNameRole: return r.osName;
    case Roles::IpAddressRole: return r.ipAddress;
    case Roles::StatusRole: return r.status;
    case Roles::LastSeenAtRole: return r.lastSeenAt;
    case Roles::CpuUsageRole: return r.cpuUsage;
    case Roles::MemoryUsageRole: return r.memoryUsage;
    case Roles::AgentVersionRole: return r.agentVersion;
    case Roles::GroupIdRole: return r.groupId;
    case Roles::GroupNameRole: return r.groupName;
    case Roles::OsVersionRole: return r.osVersion;
    case Roles::RdpEnabledRole: return r.rdpEnabled;
    case Roles::VncEnabledRole: return r.vncEnabled;
    case Roles::SshEnabledRole: return r.sshEnabled;
    case Roles::TelnetEnabledRole: return r.telnetEnabled;
    case Roles::PreferredMethodRole: return r.preferredMethod;
    case Roles::GatewayRouteRole: return r.gatewayRoute;
    case Roles::RegistrationTypeRole: return r.registrationType;
    case Roles::DescriptionRole: return r.description;
    case Roles::FirstTrafficAtRole: return r.firstTrafficAt;
    // Selection is not stored in the row; it is looked up in m_selection, so toggling needs no row
    // rewrite.
    case Roles::SelectedRole: return m_selection.contains(r.id);
    case Roles::SharedRole: return r.shared;
    case Roles::SharedFromNameRole: return r.sharedFromName;
    case Roles::AwaitingAcceptanceRole: return r.awaitingAcceptance;
    }
    // Roles outside the enum give an invalid QVariant.
    return {};
}

QHash<int, QByteArray> NRDeviceListModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {int(Roles::IdRole), "deviceId"},
        {int(Roles::ConnectionIdRole), "connectionId"},
        {int(Roles::HostnameRole), "hostname"},
        {int(Roles::DisplayNameRole), "displayName"},
        {int(Roles::OsNameRole), "osName"},
        {int(Roles::IpAddressRole), "ipAddress"},
        {int(Roles::StatusRole), "status"},
        {int(Roles::LastSeenAtRole), "lastSeenAt"},
        {int(Roles::CpuUsageRole), "cpuUsage"},
        {int(Roles::MemoryUsageRole), "memoryUsage"},
        {int(Roles::AgentVersionRole), "agentVersion"},
        {int(Roles::GroupIdRole), "groupId"},
        {int(Roles::GroupNameRole), "groupName"},
        {int(Roles::OsVersionRole), "osVersion"},
        {int(Roles::RdpEnabledRole), "rdpEnabled"},
        {int(Roles::VncEnabledRole), "vncEnabled"},
        {int(Roles::SshEnabledRole), "sshEnabled"},
        {int(Roles::TelnetEnabledRole), "telnetEnabled"},
        {int(Roles::PreferredMethodRole), "preferredMethod"},
        {int(Roles::GatewayRouteRole), "gatewayRoute"},
        {int(Roles::RegistrationTypeRole), "registrationType"},
        {int(Roles::DescriptionRole), "description"},
        {int(Roles::FirstTrafficAtRole), "firstTrafficAt"},
        {int(Roles::SelectedRole), "selected"},
        {int(Roles::SharedRole), "shared"},
        {int(Roles::SharedFromNameRole), "sharedFromName"},
        {int(Roles::AwaitingAcceptanceRole), "awaitingAcceptance"},
    };
    return names;
}

// The registration type is not counted here, so a list narrowed only by it reads as unfiltered.
bool NRDeviceListModel::filtered() const
{
    return !m_search.isEmpty() || !m_statusFilter.isEmpty() || !m_groupFilter.isEmpty();
}

// Shared rows can't be selected, so they are skipped. With 3 rows, one shared and the other two
// selected, this gives true. An empty page, or a page with only shared rows, gives false.
bool NRDeviceListModel::allSelected() const
{
    bool anyUnshared = false;
    for (const DeviceRow &row : m_rows) {
        if (row.shared)
            continue;
        anyUnshared = true;
        if (!m_selection.contains(row.id))
            return false;
    }
    return anyUnshared;
}

QString NRDeviceListModel::fetchPath() const
{
    // For page 2 this starts as "/devices?page=2&limit=20", and appendFilter adds the four filters
    // after it.
    QString path = QStringLiteral("/devices?page=%1&limit=%2").arg(page()).arg(kPageSize);
    appendFilter(path, "search", m_search);
    appendFilter(path, "status", m_statusFilter);
    appendFilter(path, "groupId", m_groupFilter);
    appendFilter(path, "registrationType", m_registrationTypeFilter);
    return path;
}

void NRDeviceListModel::applyReply(const QJsonObject &body, const QVariant &context)
{
    applyPage(body);
    // The context is the status filter as it was when the request left, so countedStatus names the
    // status the totals were counted under, even if the filter has changed since.
    const QString counted = context.toString();
    if (m_countedStatus != counted) {
        m_countedStatus = counted;
        Q_EMIT countedStatusChanged();
    }
}

void NRDeviceListModel::applyPage(const QJsonObject &body)
{
    const J::Page block = J::page(body, kPageSize);
    const qsizetype count = block.items.size();
    QList<QJsonObject> items;
    QList<QCborMap> records;
    items.reserve(count);
    records.reserve(count);
    for (const QJsonValue &item : block.items) {
        items.append(item.toObject());
        // The CBOR map is built from the copy just appended, so the item and its record stay at
        // the same index.
        records.append(QCborMap::fromJsonObject(items.constLast()));
    }

    // A record equal to the one its row was read from makes the same row: a
    // refresh of the same devices reads and compares only the rows whose record
    // changed. Records compare where they are stored, without a QString of any
    // member. Once a device differs from the one at its place the list resets,
    // and the places left are read without comparing their records.
    QList<qsizetype> changedAt;
    QList<DeviceRow> changed;
    NRDeviceRowReader reader;
    // Walks the places in order while the ids hold. Example: 20 old rows and 20 new ones, where
    // place 5 has a new record with the same id and place 7 a different id. Then places 5 and 7
    // are read, the loop stops with settled 8, and places 8 to 19 are read fresh below. A
    // different count skips the walk and reads all.
    bool sameIds = count == m_records.size();
    qsizetype settled = 0;
    for (; sameIds && settled < count; ++settled) {
        if (records.at(settled) == m_records.at(settled))
            continue;
        DeviceRow row;
        reader.read(row, items.at(settled), records.at(settled));
        sameIds = row.id == m_rows.at(settled).id;
        changedAt.append(settled);
        changed.append(std::move(row));
    }

    // Taken before the rows change, so selectionChanged fires only when the count or the
    // all-selected state really moved.
    const qsizetype selectedBefore = m_selection.size();
    const bool allBefore = allSelected();

    if (sameIds) {
        // Same devices in the same places: only the rows that changed repaint.
        for (qsizetype k = 0; k < changedAt.size(); ++k) {
            const qsizetype i = changedAt.at(k);
            // A record can differ in members the row does not keep, and then the row is equal and
            // needs no repaint.
            if (changed.at(k) == m_rows.at(i))
                continue;
            m_rows[i] = std::move(changed[k]);
            const QModelIndex at = index(int(i));
            // An empty role list tells views every role of the row may have changed.
            Q_EMIT dataChanged(at, at, {});
        }
    } else {
        // Ids moved, so views get a full reset instead of per-row signals.
        beginResetModel();
        QList<DeviceRow> rows(count);
        for (qsizetype i = 0, k = 0; i < count; ++i) {
            // Places from settled on were never compared, so they are read here. Earlier places
            // take the row read in the walk or move the old row.
            if (i >= settled)
                reader.read(rows[i], items.at(i), records.at(i));
            else if (k < changedAt.size() && changedAt.at(k) == i)
                rows[i] = std::move(changed[k++]);
            else
                rows[i] = std::move(m_rows[i]); // the same record as before at this place
        }
        m_rows = std::move(rows);
        endResetModel();
    }
    // Kept for the next refresh to compare against.
    m_records = std::move(records);

    // Drops selected ids whose devices are no longer on the page, for example a device deleted
    // elsewhere.
    if (!m_selection.isEmpty()) {
        QSet<QString> onShow;
        for (const DeviceRow &row : std::as_const(m_rows))
            onShow.insert(row.id);
        m_selection.intersect(onShow);
    }
    if (m_selection.size() != selectedBefore || allSelected() != allBefore)
        Q_EMIT selectionChanged();

    setTotals(block.total, block.limit, false);
}

void NRDeviceListModel::setSearch(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    Q_EMIT searchChanged();
    Q_EMIT filteredChanged();
    // Restarts the debounce; the fetch and the move to page 1 wait for onSearchSettled.
    m_searchTimer.start();
}

void NRDeviceListModel::onSearchSettled()
{
    goToFirstPage(false);
    fetch();
}

void NRDeviceListModel::setStatusFilter(const QString &status)
{
    if (status == m_statusFilter)
        return;
    m_statusFilter = status;
    // pageChanged is emitted even when the page was already 1, so the selection is dropped through
    // the constructor's connection.
    setPage(1, false);
    Q_EMIT statusFilterChanged();
    Q_EMIT filteredChanged();
    Q_EMIT pageChanged();
    fetch();
}

void NRDeviceListModel::setGroupFilter(const QString &groupId)
{
    if (groupId == m_groupFilter)
        return;
    m_groupFilter = groupId;
    setPage(1, false);
    Q_EMIT groupFilterChanged();
    Q_EMIT filteredChanged();
    Q_EMIT pageChanged();
    fetch();
}

void NRDeviceListModel::setRegistrationTypeFilter(const QString &registrationType)
{
    if (registrationType == m_registrationTypeFilter)
        return;
    m_registrationTypeFilter = registrationType;
    // No signal of its own and not part of filtered; the selection is only dropped if setPage
    // emits pageChanged.
    setPage(1);
    fetch();
}

void NRDeviceListModel::resetFilters()
{
    // Each flag is read before clearing, so each signal fires only for a filter that was set. The
    // registration type is left as it is.
    clearSelection();
    const bool hadSearch = !m_search.isEmpty();
    const bool hadStatus = !m_statusFilter.isEmpty();
    const bool hadGroup = !m_groupFilter.isEmpty();
    const bool pageMoved = page() != 1;
    m_search.clear();
    m_statusFilter.clear();
    m_groupFilter.clear();
    setPage(1, false);
    if (hadSearch)
        Q_EMIT searchChanged();
    if (hadStatus)
        Q_EMIT statusFilterChanged();
    if (hadGroup)
        Q_EMIT groupFilterChanged();
    if (hadSearch || hadStatus || hadGroup)
        Q_EMIT filteredChanged();
    if (pageMoved)
        Q_EMIT pageChanged();
    fetch();
}

void NRDeviceListModel::deleteDevice(const QString &id)
{
    NRRestClient *rest = restClient();
    if (!rest)
        return;
    // formatPath builds the path from the id as a value, not as raw text.
    rest->deleteResource(NRRestClient::formatPath(QStringLiteral("/devices/%1"), {id}))
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, id](const NRRestResponse &response) {
            // A 204 with no body also counts as success; the list is fetched again to close the
            // gap.
            if (J::succeeded(response) || response.status == 204) {
                Q_EMIT deviceDeleted(id);
                Q_EMIT deviceDeleteSuccess(id);
                fetch();
                return;
            }
            Q_EMIT deviceDeleteFailed(Norvik::Tessel::actionFailureMessage(
                J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not delete the device.")), response));
        }));
}

void NRDeviceListModel::toggleSelected(const QString &id)
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id != id)
            continue;
        // Shared devices can't be selected; an id not on the page does nothing.
        if (m_rows.at(i).shared)
            return;
        // remove returns false when the id was absent, so it is inserted: one call toggles.
        if (!m_selection.remove(id))
            m_selection.insert(id);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at, {kSelectedRole});
        Q_EMIT selectionChanged();
        return;
    }
}

void NRDeviceListModel::selectAll()
{
    bool inserted = false;
    for (const DeviceRow &row : std::as_const(m_rows)) {
        // Only rows on the current page with a non-empty id that are not shared and not yet
        // selected are added; with none, no signal fires.
        if (row.id.isEmpty() || row.shared || m_selection.contains(row.id))
            continue;
        m_selection.insert(row.id);
        inserted = true;
    }
    if (!inserted)
        return;
    emitSelectionRoleForAll();
    Q_EMIT selectionChanged();
}

void NRDeviceListModel::clearSelection()
{
    if (m_selection.isEmpty())
        return;
    m_selection.clear();
    emitSelectionRoleForAll();
    Q_EMIT selectionChanged();
}

void NRDeviceListModel::emitSelectionRoleForAll()
{
    if (m_rows.isEmpty())
        return;
    // One range signal over all rows instead of one per row.
    Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {kSelectedRole});
}

QStringList NRDeviceListModel::selectedIds() const
{
    QStringList ids;
    // In row order, and only ids of rows on show.
    for (const DeviceRow &row : m_rows) {
        if (m_selection.contains(row.id))
            ids.append(row.id);
    }
    return ids;
}

void NRDeviceListModel::clear()
{
    // The old records are dropped along with the rows, so the next page is not compared against
    // them.
    bumpGeneration();
    clearSelection();
    m_searchTimer.stop();
    m_records.clear();
    replaceRows(m_rows, {});
    if (!m_search.isEmpty()) {
        m_search.clear();
        Q_EMIT searchChanged();
    }
    if (!m_statusFilter.isEmpty()) {
        m_statusFilter.clear();
        Q_EMIT statusFilterChanged();
    }
    if (!m_groupFilter.isEmpty()) {
        m_groupFilter.clear();
        Q_EMIT groupFilterChanged();
    }
    // countedStatus is cleared in the callback handed to resetPagingState.
    resetPagingState([this] {
        if (!m_countedStatus.isEmpty()) {
            m_countedStatus.clear();
            Q_EMIT countedStatusChanged();
        }
    });
}

} // namespace Norvik::Hub
