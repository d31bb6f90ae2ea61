/*
 * Reads and writes the device list that an organisation sees. kDeviceRows joins each device with
 * its profile, endpoint, group, last heartbeat, inventory and any active share to the tenant.
 * kAwaitingRows adds devices that still wait on a pending claim. page wraps both in an outer
 * SELECT, so filters can test computed columns such as status, and readRow turns each row into
 * JSON. The profile setters create the profile row first. seed writes a device together with a
 * profile whose leftover fields are stored as JSON, and readRow lays those fields over the
 * reported ones.
 */
#include "NRDeviceDirectory.h"

#include "NRDeviceStatusStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUuid>

namespace Norvik::Server {

namespace {

// One row per device the tenant sees (bind: online-since, tenant, tenant),
// with the members the filters read computed in SQL.
const QString kDeviceRows = QStringLiteral(
    "SELECT d.id AS id, CASE WHEN e.device_id IS NULL THEN d.connection_id ELSE '' END AS connection_id,"
    " d.hostname AS hostname,"
    " COALESCE(p.display_name, '') AS display_name, COALESCE(p.description, '') AS description,"
    " gm.group_id AS group_id, g.name AS group_name,"
    " CASE WHEN e.device_id IS NULL THEN COALESCE(p.registration_type, 'agent') ELSE 'endpoint' END AS registration_type,"
    " p.preferred_method AS preferred_method,"
    " COALESCE(p.ip_address, e.address, json_extract(h.record, '$.ipAddress'), '') AS ip_address,"
    " COALESCE(p.status, CASE WHEN h.last_seen_at >= ? THEN 'ONLINE' ELSE 'OFFLINE' END) AS status,"
    " h.record AS record, h.last_seen_at AS last_seen_at, i.os_name AS os_name, i.os_version AS os_version,"
    " p.seeded AS seeded, sh.owner_tenant_id AS shared_from_id, t.name AS shared_from_name, 0 AS awaiting,"
    " e.rdp_port AS endpoint_rdp, e.vnc_port AS endpoint_vnc, e.ssh_port AS endpoint_ssh, e.telnet_port AS endpoint_telnet"
    " FROM devices d"
    " LEFT JOIN device_profiles p ON p.device_id = d.id"
    " LEFT JOIN device_endpoints e ON e.device_id = d.id"
    " LEFT JOIN device_group_members gm ON gm.device_id = d.id LEFT JOIN device_groups g ON g.id = gm.group_id"
    " LEFT JOIN device_heartbeats h ON h.device_id = d.id"
    " LEFT JOIN device_inventory i ON i.device_id = d.id"
    " LEFT JOIN device_shares sh ON sh.id = (SELECT s2.id FROM device_shares s2 WHERE s2.device_id = d.id"
    " AND s2.status = 'ACTIVE' AND s2.target_tenant_id = ? AND s2.target_tenant_id <> d.tenant_id LIMIT 1)"
    " LEFT JOIN tenants t ON t.id = sh.owner_tenant_id"
    " WHERE d.tenant_id = ? OR sh.id IS NOT NULL");

// PCs that a claim of the tenant still waits on (bind: tenant, tenant): the
// organisation knows their id and Connection ID, nothing else of the PC
// until the person there accepts.
const QString kAwaitingRows = QStringLiteral(
    " UNION ALL SELECT d.id, d.connection_id, '', '', '', NULL, NULL, 'agent', NULL, '', 'OFFLINE',"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, NULL, NULL, NULL, NULL"
    " FROM device_claims c JOIN devices d ON d.id = c.device_id"
    " WHERE c.status = 'pending' AND c.tenant_id = ? AND COALESCE(d.tenant_id, '') <> ?");

// Gives UTC ISO 8601 without fractional seconds. Example: 0 becomes "1970-01-01T00:00:00Z".
QString isoSeconds(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()).toString(Qt::ISODate);
}

// "LIKE" with the search text taken literally.
QString likePattern(const QString &text)
{
    // The backslash is escaped first; otherwise the backslashes added for % and _ would be doubled
    // again. Example: "50%_a" becomes "%50\%\_a%".
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace

NRDeviceDirectory::NRDeviceDirectory(NRServerDatabase &db)
    : m_db(db)
{
}

QJsonObject NRDeviceDirectory::readRow(const QSqlQuery &q) const
{
    const auto column = [&q](const char *name) { return q.value(QString::fromLatin1(name)); };
    const auto textOrNull = [](const QVariant &v) { return v.isNull() ? QJsonValue() : QJsonValue(v.toString()); };
    // Awaiting rows show only the id and Connection ID the claim knows, with OFFLINE status.
    if (column("awaiting").toInt() != 0)
        return {{QStringLiteral("id"), column("id").toString()},
                {QStringLiteral("connectionId"), column("connection_id").toString()},
                {QStringLiteral("status"), QStringLiteral("OFFLINE")},
                {QStringLiteral("awaitingAcceptance"), true}};
    QJsonObject item{{QStringLiteral("id"), column("id").toString()},
                     {QStringLiteral("connectionId"), column("connection_id").toString()},
                     {QStringLiteral("hostname"), column("hostname").toString()},
                     {QStringLiteral("displayName"), column("display_name").toString()},
                     {QStringLiteral("description"), column("description").toString()},
                     {QStringLiteral("groupId"), textOrNull(column("group_id"))},
                     {QStringLiteral("groupName"), column("group_name").toString()},
                     {QStringLiteral("registrationType"), column("registration_type").toString()},
                     {QStringLiteral("preferredMethod"), textOrNull(column("preferred_method"))},
                     {QStringLiteral("ipAddress"), column("ip_address").toString()},
                     {QStringLiteral("status"), column("status").toString()}};
    // What the device last reported.
    const QJsonObject record = QJsonDocument::fromJson(column("record").toString().toUtf8()).object();
    // Only these three report members are copied, and only when the report contains them.
    for (const char *key : {"cpuUsage", "memoryUsedMb", "agentVersion"}) {
        const QString k = QString::fromLatin1(key);
        if (record.contains(k))
            item.insert(k, record.value(k));
    }
    for (const char *service : {"rdp", "vnc", "ssh", "telnet"}) {
        const QString k = QString::fromLatin1(service) + QStringLiteral("Enabled");
        const QJsonValue port = record.value(k);
        // A service counts as enabled when the report gives it a port number or true. Any other
        // value, a missing one included, gives false.
        item.insert(k, port.isDouble() || (port.isBool() && port.toBool()));
    }
    // The ports the PC reported its services on.
    const QJsonObject services = record.value(QStringLiteral("detectedServices")).toObject();
    for (const char *service : {"rdp", "vnc"}) {
        const QJsonValue port = services.value(QLatin1String(service));
        if (port.isDouble())
            item.insert(QString::fromLatin1(service) + QStringLiteral("Port"), port.toInt());
    }
    // An endpoint offers the protocols that answered when it was registered,
    // on the ports they answered on; it has no agent to report any.
    if (!column("endpoint_ssh").isNull()) {
        // A non-null ssh_port column is taken to mean a device_endpoints row exists. Its columns
        // then replace the report: a port of 0 or NULL disables the protocol and removes any port
        // set above.
        for (const char *protocol : {"rdp", "vnc", "ssh", "telnet"}) {
            const int port = column((QByteArray("endpoint_") + protocol).constData()).toInt();
            const QString name = QString::fromLatin1(protocol);
            item.insert(name + QStringLiteral("Enabled"), port > 0);
            if (port > 0)
                item.insert(name + QStringLiteral("Port"), port);
            else
                item.remove(name + QStringLiteral("Port"));
        }
    }
    // last_seen_at holds seconds since the epoch.
    if (!column("last_seen_at").isNull())
        item.insert(QStringLiteral("lastSeenAt"), isoSeconds(column("last_seen_at").toLongLong()));
    if (!column("os_name").isNull()) {
        item.insert(QStringLiteral("osName"), column("os_name").toString());
        item.insert(QStringLiteral("osVersion"), column("os_version").toString());
    }
    // Seeded members stand in for reports a seeded device never sent.
    const QJsonObject seeded = QJsonDocument::fromJson(column("seeded").toString().toUtf8()).object();
    // Seeded members are applied last, so they override every value computed above, status
    // included.
    for (auto it = seeded.begin(); it != seeded.end(); ++it)
        item.insert(it.key(), it.value());
    if (!column("shared_from_id").isNull())
        item.insert(QStringLiteral("sharedFrom"), QJsonObject{{QStringLiteral("tenantId"), column("shared_from_id").toString()},
                                                              {QStringLiteral("tenantName"), column("shared_from_name").toString()}});
    return item;
}

QJsonObject NRDeviceDirectory::page(const QString &tenantId, const Filter &filter, int page, int limit)
{
    // A device whose last heartbeat is older than kOfflineAfterSecs shows OFFLINE, unless its
    // profile sets a status.
    const qint64 onlineSince = QDateTime::currentSecsSinceEpoch() - NRDeviceStatusStore::kOfflineAfterSecs;
    QString where = QStringLiteral(" WHERE 1 = 1");
    // These five bind in order to the heartbeat cutoff, the share target and owner tenant in
    // kDeviceRows, then the claim tenant and the tenant test in kAwaitingRows.
    QVariantList binds{onlineSince, tenantId, tenantId, tenantId, tenantId};
    if (!filter.search.isEmpty()) {
        where += QStringLiteral(" AND (hostname LIKE ? ESCAPE '\\' OR display_name LIKE ? ESCAPE '\\'"
                                " OR ip_address LIKE ? ESCAPE '\\' OR connection_id LIKE ? ESCAPE '\\')");
        // The same pattern binds once for each of the four searched columns.
        const QString like = likePattern(filter.search);
        binds << like << like << like << like;
    }
    // An empty filter value adds no condition. The column names come only from the literals below.
    const auto exact = [&](const char *column, const QString &value) {
        if (value.isEmpty())
            return;
        where += QStringLiteral(" AND %1 = ?").arg(QLatin1String(column));
        binds << value;
    };
    exact("status", filter.status);
    exact("group_id", filter.groupId);
    exact("registration_type", filter.registrationType);

    // The filters sit outside the UNION, so they also apply to awaiting rows, whose status is
    // always OFFLINE and whose hostname is empty.
    const QString rows = QStringLiteral("SELECT * FROM (") + kDeviceRows + kAwaitingRows + QStringLiteral(")") + where;
    // total counts the rows across all pages that pass the same filters, using the same binds as
    // the page query.
    QSqlQuery count = m_db.run(QStringLiteral("SELECT COUNT(*) FROM (") + rows + QStringLiteral(")"), binds);
    const int total = count.next() ? count.value(0).toInt() : 0;
    QVariantList pageBinds = binds;
    // The offset is computed in 64 bits. Example: page 3 with limit 20 skips 40 rows.
    pageBinds << limit << qint64(page - 1) * limit;
    // Ordering by id after hostname keeps paging stable when hostnames repeat. Awaiting rows have
    // an empty hostname, so they come first.
    QSqlQuery q = m_db.run(rows + QStringLiteral(" ORDER BY hostname, id LIMIT ? OFFSET ?"), pageBinds);
    QJsonArray items;
    while (q.next())
        items.append(readRow(q));
    return {{QStringLiteral("items"), items}, {QStringLiteral("total"), total}, {QStringLiteral("limit"), limit}};
}

std::optional<QJsonObject> NRDeviceDirectory::device(const QString &tenantId, const QString &deviceId)
{
    const qint64 onlineSince = QDateTime::currentSecsSinceEpoch() - NRDeviceStatusStore::kOfflineAfterSecs;
    // Uses kDeviceRows without kAwaitingRows, so a device that only waits on a claim is not found,
    // while one shared to the tenant is.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT * FROM (") + kDeviceRows + QStringLiteral(") WHERE id = ?"),
                           {onlineSince, tenantId, tenantId, deviceId});
    if (!q.next())
        return std::nullopt;
    QJsonObject item = readRow(q);
    // The CPU model and total memory appear only in this single-device view, not in the page rows.
    QSqlQuery inv = m_db.run(QStringLiteral("SELECT cpu_model, total_memory_mb FROM device_inventory WHERE device_id = ?"),
                             {deviceId});
    if (inv.next()) {
        item.insert(QStringLiteral("cpuModel"), inv.value(0).toString());
        item.insert(QStringLiteral("totalMemoryMb"), inv.value(1).toLongLong());
    }
    return item;
}

bool NRDeviceDirectory::owns(const QString &tenantId, const QString &deviceId)
{
    // Checks ownership only; a device shared to the tenant gives false.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT 1 FROM devices WHERE id = ? AND tenant_id = ?"), {deviceId, tenantId});
    return q.next();
}

void NRDeviceDirectory::ensureProfile(const QString &deviceId)
{
    // INSERT OR IGNORE keeps an existing profile untouched, so this can be called before every
    // update.
    m_db.exec(QStringLiteral("INSERT OR IGNORE INTO device_profiles (device_id) VALUES (?)"), {deviceId});
}

bool NRDeviceDirectory::setProfileText(const QString &deviceId, const QString &column, const QString &value)
{
    // Any other column name is refused before the name reaches the SQL text.
    if (column != QLatin1String("display_name") && column != QLatin1String("description"))
        return false;
    ensureProfile(deviceId);
    // `column` is one of the two names above, never outside input.
    return m_db.exec(QStringLiteral("UPDATE device_profiles SET %1 = ? WHERE device_id = ?").arg(column), {value, deviceId});
}

bool NRDeviceDirectory::setPreferredMethod(const QString &deviceId, const QJsonValue &method)
{
    ensureProfile(deviceId);
    // Any non-string value, null included, stores NULL, which clears the preference.
    return m_db.exec(QStringLiteral("UPDATE device_profiles SET preferred_method = ? WHERE device_id = ?"),
                     {method.isString() ? QVariant(method.toString()) : QVariant(), deviceId});
}

QString NRDeviceDirectory::seed(const QString &tenantId, const QJsonObject &fields, const QString &connectionId)
{
    // A non-string or missing "id" falls back to a fresh UUID.
    const QString id = fields.value(QLatin1String("id")).toString(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!m_db.exec(QStringLiteral("INSERT INTO devices (id, tenant_id, hostname, connection_id, created_at)"
                                  " VALUES (?, ?, ?, ?, ?)"),
                   {id, tenantId, fields.value(QLatin1String("hostname")).toString(), connectionId,
                    QDateTime::currentSecsSinceEpoch()}))
        return {};
    QJsonObject seeded = fields;
    // take removes the key from `seeded` whatever its type. A non-string value becomes NULL.
    const auto take = [&seeded](const char *key) {
        const QJsonValue value = seeded.take(QLatin1String(key));
        return value.isString() ? QVariant(value.toString()) : QVariant();
    };
    // These keys are stored in the devices row, so they are kept out of the seeded JSON.
    for (const char *key : {"id", "hostname", "connectionId"})
        seeded.remove(QLatin1String(key));
    const QVariant displayName = take("displayName");
    const QVariant description = take("description");
    const QVariant groupId = take("groupId");
    // The INSERT…SELECT adds nothing, yet still succeeds, when the group does not belong to the
    // tenant.
    if (groupId.isValid()
        && !m_db.exec(QStringLiteral("INSERT INTO device_group_members (device_id, group_id) SELECT ?, id FROM device_groups"
                                     " WHERE id = ? AND tenant_id = ?"),
                      {id, groupId, tenantId}))
        return {};
    const QVariant registrationType = take("registrationType");
    const QVariant preferredMethod = take("preferredMethod");
    const QVariant ipAddress = take("ipAddress");
    const QVariant status = take("status");
    // A missing status stays NULL, so the listed status falls back to the heartbeat check. Keys
    // not taken above, for example "cpuUsage", are stored as the seeded JSON.
    const bool ok = m_db.exec(
        QStringLiteral("INSERT INTO device_profiles (device_id, display_name, description, registration_type,"
                       " preferred_method, ip_address, status, seeded) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, displayName.isValid() ? displayName : QVariant(QString()),
         description.isValid() ? description : QVariant(QString()),
         registrationType.isValid() ? registrationType : QVariant(QStringLiteral("agent")), preferredMethod, ipAddress,
         status, QString::fromUtf8(QJsonDocument(seeded).toJson(QJsonDocument::Compact))});
    return ok ? id : QString();
}

} // namespace Norvik::Server
