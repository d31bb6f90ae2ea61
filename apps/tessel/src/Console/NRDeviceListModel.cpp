#include "Console/NRDeviceListModel.h"

#include "Console/NRConsoleJson.h"
#include "Shared/NRFailureTexts.h"

#include "Norvik/Network/NRRestClient.h"

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
namespace J = NRConsoleJson;

namespace {

constexpr int kSelectedRole = int(NRDeviceListModel::Roles::SelectedRole);

} // namespace

namespace {

// Where each member of a device record goes in its row.
struct RowField
{
    enum class Kind { Text, Number, Flag, SharedFrom } kind;
    QString NRDeviceListModel::DeviceRow::*text = nullptr;
    double NRDeviceListModel::DeviceRow::*number = nullptr;
    bool NRDeviceListModel::DeviceRow::*flag = nullptr;
};

const QHash<QString, RowField> &rowFields()
{
    using Row = NRDeviceListModel::DeviceRow;
    using K = RowField::Kind;
    static const QHash<QString, RowField> fields{
        {QStringLiteral("id"), {K::Text, &Row::id}},
        {QStringLiteral("connectionId"), {K::Text, &Row::connectionId}},
        {QStringLiteral("hostname"), {K::Text, &Row::hostname}},
        {QStringLiteral("displayName"), {K::Text, &Row::displayName}},
        {QStringLiteral("osName"), {K::Text, &Row::osName}},
        {QStringLiteral("ipAddress"), {K::Text, &Row::ipAddress}},
        {QStringLiteral("status"), {K::Text, &Row::status}},
        {QStringLiteral("lastSeenAt"), {K::Text, &Row::lastSeenAt}},
        {QStringLiteral("cpuUsage"), {K::Number, nullptr, &Row::cpuUsage}},
        {QStringLiteral("memoryUsedMb"), {K::Number, nullptr, &Row::memoryUsage}},
        {QStringLiteral("agentVersion"), {K::Text, &Row::agentVersion}},
        {QStringLiteral("groupId"), {K::Text, &Row::groupId}},
        {QStringLiteral("groupName"), {K::Text, &Row::groupName}},
        {QStringLiteral("osVersion"), {K::Text, &Row::osVersion}},
        {QStringLiteral("rdpEnabled"), {K::Flag, nullptr, nullptr, &Row::rdpEnabled}},
        {QStringLiteral("vncEnabled"), {K::Flag, nullptr, nullptr, &Row::vncEnabled}},
        {QStringLiteral("sshEnabled"), {K::Flag, nullptr, nullptr, &Row::sshEnabled}},
        {QStringLiteral("telnetEnabled"), {K::Flag, nullptr, nullptr, &Row::telnetEnabled}},
        {QStringLiteral("preferredMethod"), {K::Text, &Row::preferredMethod}},
        {QStringLiteral("gatewayRoute"), {K::Text, &Row::gatewayRoute}},
        {QStringLiteral("registrationType"), {K::Text, &Row::registrationType}},
        {QStringLiteral("description"), {K::Text, &Row::description}},
        {QStringLiteral("firstTrafficAt"), {K::Text, &Row::firstTrafficAt}},
        {QStringLiteral("sharedFrom"), {K::SharedFrom}},
        {QStringLiteral("awaitingAcceptance"), {K::Flag, nullptr, nullptr, &Row::awaitingAcceptance}},
    };
    return fields;
}

} // namespace

// One pass over the record's members: looking each field up by name costs a
// search of the record's keys per field, which made building the rows of a
// large list dearer than parsing the reply.
NRDeviceListModel::DeviceRow NRDeviceListModel::DeviceRow::fromJson(const QJsonObject &item)
{
    const QHash<QString, RowField> &fields = rowFields();
    DeviceRow row;
    for (auto it = item.constBegin(); it != item.constEnd(); ++it) {
        const auto field = fields.constFind(it.key());
        if (field == fields.cend())
            continue;
        // Read in place: a QJsonValue copy of each member costs more than the read.
        const QJsonValueConstRef value = *it;
        switch (field->kind) {
        case RowField::Kind::Text:
            row.*(field->text) = value.toString();
            break;
        case RowField::Kind::Number:
            row.*(field->number) = value.toDouble(0.0);
            break;
        case RowField::Kind::Flag:
            row.*(field->flag) = value.isBool() && value.toBool();
            break;
        case RowField::Kind::SharedFrom:
            if (value.isObject()) {
                row.shared = true;
                row.sharedFromName = J::text(value.toObject(), "tenantName");
            }
            break;
        }
    }
    return row;
}

NRDeviceListModel::NRDeviceListModel(NRRestClient *restClient, QObject *parent)
    : NRPagedListModel(restClient, FetchPolicy::NewestWins, kPageSize, parent)
{
    connect(this, &NRDeviceListModel::pageChanged, this, &NRDeviceListModel::clearSelection);
    connect(this, &NRDeviceListModel::statusFilterChanged, this, &NRDeviceListModel::clearSelection);
    connect(this, &NRDeviceListModel::groupFilterChanged, this, &NRDeviceListModel::clearSelection);
    connect(this, &NRDeviceListModel::searchChanged, this, &NRDeviceListModel::clearSelection);
    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &NRDeviceListModel::fetch);
    m_refreshTimer.start();
    m_searchTimer.setInterval(kSearchDebounceMs);
    m_searchTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &NRDeviceListModel::onSearchSettled);
}

int NRDeviceListModel::rowCount(const QModelIndex &parent) const
{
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
    case Roles::SelectedRole: return m_selection.contains(r.id);
    case Roles::SharedRole: return r.shared;
    case Roles::SharedFromNameRole: return r.sharedFromName;
    case Roles::AwaitingAcceptanceRole: return r.awaitingAcceptance;
    }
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

bool NRDeviceListModel::filtered() const
{
    return !m_search.isEmpty() || !m_statusFilter.isEmpty() || !m_groupFilter.isEmpty();
}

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
    const QString counted = context.toString();
    if (m_countedStatus != counted) {
        m_countedStatus = counted;
        Q_EMIT countedStatusChanged();
    }
}

void NRDeviceListModel::applyPage(const QJsonObject &body)
{
    const J::Page block = J::page(body, kPageSize);
    QList<DeviceRow> incoming;
    incoming.reserve(block.items.size());
    for (const QJsonValue &item : block.items)
        incoming.append(DeviceRow::fromJson(item.toObject()));

    const qsizetype selectedBefore = m_selection.size();
    const bool allBefore = allSelected();

    bool sameIds = incoming.size() == m_rows.size();
    for (qsizetype i = 0; sameIds && i < incoming.size(); ++i)
        sameIds = incoming.at(i).id == m_rows.at(i).id;
    if (sameIds) {
        // Same devices in the same places: only the rows that changed repaint.
        for (qsizetype i = 0; i < incoming.size(); ++i) {
            if (incoming.at(i) == m_rows.at(i))
                continue;
            m_rows[i] = std::move(incoming[i]);
            const QModelIndex at = index(int(i));
            Q_EMIT dataChanged(at, at, {});
        }
    } else {
        beginResetModel();
        m_rows = std::move(incoming);
        endResetModel();
    }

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
    setPage(1);
    fetch();
}

void NRDeviceListModel::resetFilters()
{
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
    rest->deleteResource(NRRestClient::formatPath(QStringLiteral("/devices/%1"), {id}))
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, id](const NRRestResponse &response) {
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
        if (m_rows.at(i).shared)
            return;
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
    Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {kSelectedRole});
}

QStringList NRDeviceListModel::selectedIds() const
{
    QStringList ids;
    for (const DeviceRow &row : m_rows) {
        if (m_selection.contains(row.id))
            ids.append(row.id);
    }
    return ids;
}

void NRDeviceListModel::clear()
{
    bumpGeneration();
    clearSelection();
    m_searchTimer.stop();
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
    resetPagingState([this] {
        if (!m_countedStatus.isEmpty()) {
            m_countedStatus.clear();
            Q_EMIT countedStatusChanged();
        }
    });
}

} // namespace Norvik::Hub
