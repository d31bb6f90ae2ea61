#include "Console/NRAuditLogModel.h"

#include "Console/NRConsoleJson.h"

#include "Norvik/Network/NRRestClient.h"

#include <cmath>

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
namespace J = NRConsoleJson;

NRAuditLogModel::AuditRow NRAuditLogModel::AuditRow::fromJson(const QJsonObject &item)
{
    const auto nested = [&item](const char *key) { return item.value(QLatin1String(key)).toObject(); };
    AuditRow row;
    row.id = J::text(item, "id");
    row.action = J::text(item, "action");
    row.actorName = J::text(item, "technicianName");
    row.deviceHostname = J::text(item, "deviceHostname");
    row.sessionId = J::text(item, "sessionId");
    row.createdAt = J::text(item, "createdAt");
    row.details = J::text(item, "details");
    row.actorId = J::text(item, "technicianId");
    const J::SharedFrom from = J::sharedFrom(item, "sharedFrom");
    row.shared = from.shared;
    row.sharedFromName = from.tenantName;
    row.reason = J::text(item, "reason");
    row.target = J::text(item, "target");
    const QJsonValue duration = item.value(QLatin1String("durationMs"));
    if (duration.isDouble()) {
        // Truncated toward zero; a value beyond 64 bits cannot be a duration.
        const double ms = std::trunc(duration.toDouble());
        row.durationMs = std::isfinite(ms) && std::fabs(ms) < 9.2e18 ? qint64(ms) : -1;
    }
    const QJsonObject direct = nested("directCredentials");
    row.directCallerIp = J::text(direct, "callerIp");
    row.directStartedFrom = J::text(direct, "startedFrom");
    row.directSameAddress = J::flag(direct, "sameAddress");
    const QJsonObject viewer = nested("viewerToken");
    row.viewerRoute = J::text(viewer, "route");
    row.viewerExpiresAt = J::text(viewer, "expiresAt");
    row.viewerFingerprint = J::text(viewer, "fingerprint");
    row.cacheWriteFailed = J::flag(item, "cacheWriteFailed");
    const QJsonObject revoked = nested("revokedViewers");
    for (const QJsonValue &fingerprint : revoked.value(QLatin1String("fingerprints")).toArray())
        row.revokedViewers.append(fingerprint.toString());
    row.revokedViewerCount = J::whole(revoked, "count");
    return row;
}

NRAuditLogModel::NRAuditLogModel(NRRestClient *restClient, QObject *parent)
    : NRPagedListModel(restClient, FetchPolicy::NewestWins, kPageSize, parent)
{
}

int NRAuditLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NRAuditLogModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index))
        return {};
    const AuditRow &r = m_rows.at(index.row());
    switch (Roles(role)) {
    case Roles::IdRole: return r.id;
    case Roles::ActionRole: return r.action;
    case Roles::ActorNameRole: return r.actorName;
    case Roles::DeviceHostnameRole: return r.deviceHostname;
    case Roles::SessionIdRole: return r.sessionId;
    case Roles::CreatedAtRole: return r.createdAt;
    case Roles::DetailsRole: return r.details;
    case Roles::ActorIdRole: return r.actorId;
    case Roles::SharedRole: return r.shared;
    case Roles::SharedFromNameRole: return r.sharedFromName;
    case Roles::ReasonRole: return r.reason;
    case Roles::TargetRole: return r.target;
    case Roles::DurationMsRole: return r.durationMs;
    case Roles::DirectCallerIpRole: return r.directCallerIp;
    case Roles::DirectStartedFromRole: return r.directStartedFrom;
    case Roles::DirectSameAddressRole: return r.directSameAddress;
    case Roles::ViewerRouteRole: return r.viewerRoute;
    case Roles::ViewerExpiresAtRole: return r.viewerExpiresAt;
    case Roles::ViewerFingerprintRole: return r.viewerFingerprint;
    case Roles::CacheWriteFailedRole: return r.cacheWriteFailed;
    case Roles::RevokedViewersRole: return r.revokedViewers;
    case Roles::RevokedViewerCountRole: return r.revokedViewerCount;
    }
    return {};
}

QHash<int, QByteArray> NRAuditLogModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {int(Roles::IdRole), "logId"},
        {int(Roles::ActionRole), "action"},
        {int(Roles::ActorNameRole), "actorName"},
        {int(Roles::DeviceHostnameRole), "deviceHostname"},
        {int(Roles::SessionIdRole), "sessionId"},
        {int(Roles::CreatedAtRole), "createdAt"},
        {int(Roles::DetailsRole), "details"},
        {int(Roles::ActorIdRole), "actorId"},
        {int(Roles::SharedRole), "shared"},
        {int(Roles::SharedFromNameRole), "sharedFromName"},
        {int(Roles::ReasonRole), "reason"},
        {int(Roles::TargetRole), "target"},
        {int(Roles::DurationMsRole), "durationMs"},
        {int(Roles::DirectCallerIpRole), "directCallerIp"},
        {int(Roles::DirectStartedFromRole), "directStartedFrom"},
        {int(Roles::DirectSameAddressRole), "directSameAddress"},
        {int(Roles::ViewerRouteRole), "viewerRoute"},
        {int(Roles::ViewerExpiresAtRole), "viewerExpiresAt"},
        {int(Roles::ViewerFingerprintRole), "viewerFingerprint"},
        {int(Roles::CacheWriteFailedRole), "cacheWriteFailed"},
        {int(Roles::RevokedViewersRole), "revokedViewers"},
        {int(Roles::RevokedViewerCountRole), "revokedViewerCount"},
    };
    return names;
}

QString NRAuditLogModel::fetchPath() const
{
    QString path = QStringLiteral("/audit-logs?page=%1&limit=%2").arg(page()).arg(kPageSize);
    appendFilter(path, "action", m_actionFilter);
    return path;
}

void NRAuditLogModel::applyReply(const QJsonObject &body, const QVariant &)
{
    const J::Page block = J::page(body, kPageSize);
    replaceRows(m_rows, block.items);
    setTotals(block.total, block.limit, false);
}

void NRAuditLogModel::setActionFilter(const QString &action)
{
    changeSoleFilter(m_actionFilter, action, [this] { Q_EMIT actionFilterChanged(); });
}

void NRAuditLogModel::resetFilters()
{
    resetSoleFilter(m_actionFilter, [this] { Q_EMIT actionFilterChanged(); });
}

void NRAuditLogModel::clear()
{
    bumpGeneration();
    replaceRows(m_rows, {});
    if (!m_actionFilter.isEmpty()) {
        m_actionFilter.clear();
        Q_EMIT actionFilterChanged();
    }
    resetPagingState();
}

} // namespace Norvik::Hub
