/*
 * Persists agentless endpoints in the tenant's SQL database and finds devices that already sit at
 * a host or address. devicesAt joins each device to its optional endpoint, profile and heartbeat
 * rows. It matches endpoints by host or address, and other devices by the address their heartbeat
 * reported or their profile holds. create writes the device, profile and endpoint rows in one
 * transaction. update rewrites the endpoint and host name, and also the display name when one is
 * given.
 */
#include "NREndpointStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QUuid>

namespace Norvik::Server {

namespace {

// Fixed rdp, vnc, ssh, telnet order, matching the port columns of both the INSERT and the UPDATE.
// Protocols missing from the hash bind 0 because QHash::value returns a default int, e.g. ports
// {ssh: 22} bind 0, 0, 22, 0.
QVariantList portBinds(const NREndpointStore::Endpoint &e)
{
    return {e.ports.value(QStringLiteral("rdp")), e.ports.value(QStringLiteral("vnc")),
            e.ports.value(QStringLiteral("ssh")), e.ports.value(QStringLiteral("telnet"))};
}

} // namespace

NREndpointStore::NREndpointStore(NRServerDatabase &db)
    : m_db(db)
{
}

QList<NREndpointStore::Holder> NREndpointStore::devicesAt(const QString &tenantId, const QString &host,
                                                          const QStringList &addresses) const
{
    // Addresses are few (what one name resolves to); they go in as binds.
    QString marks;
    // One placeholder per address, e.g. three addresses give "?, ?, ?"; the same text fills all
    // three IN lists.
    for (qsizetype i = 0; i < addresses.size(); ++i)
        marks += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    // With no addresses, IN (NULL) matches no row in SQL, so only the endpoint host comparison can
    // match.
    if (marks.isEmpty())
        marks = QStringLiteral("NULL");
    QVariantList binds{tenantId, host};
    // Binds follow placeholder order: tenant, host, then the addresses once for each of the three
    // %1 lists.
    for (int round = 0; round < 3; ++round) {
        for (const QString &a : addresses)
            binds.append(a);
    }
    // An endpoint is at its host or its address; any other device at the
    // address its heartbeat reported or its profile holds.
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT d.id, COALESCE(NULLIF(p.display_name, ''), d.hostname), e.device_id IS NOT NULL"
                       " FROM devices d LEFT JOIN device_endpoints e ON e.device_id = d.id"
                       " LEFT JOIN device_profiles p ON p.device_id = d.id"
                       " LEFT JOIN device_heartbeats h ON h.device_id = d.id"
                       " WHERE d.tenant_id = ? AND ((e.device_id IS NOT NULL AND (e.host = ? COLLATE NOCASE OR e.address IN (%1)))"
                       " OR (e.device_id IS NULL AND (json_extract(h.record, '$.ipAddress') IN (%1) OR p.ip_address IN (%1))))"
                       " ORDER BY d.created_at, d.id")
            .arg(marks),
        binds);
    QList<Holder> out;
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toBool()});
    return out;
}

QString NREndpointStore::create(const QString &tenantId, const Endpoint &endpoint)
{
    // A transaction that cannot start returns an empty id before anything is written.
    if (!m_db.db().transaction())
        return {};
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVariantList binds{id, endpoint.host, endpoint.address};
    binds += portBinds(endpoint);
    binds.append(now);
    // Named by its host, with the alias as its display name; no agent of ours
    // runs there, so it has no Connection ID.
    const bool ok = m_db.exec(QStringLiteral("INSERT INTO devices (id, tenant_id, hostname, connection_id, created_at)"
                                             " VALUES (?, ?, ?, '', ?)"),
                              {id, tenantId, endpoint.host, now})
        && m_db.exec(QStringLiteral("INSERT INTO device_profiles (device_id, display_name, registration_type)"
                                    " VALUES (?, ?, 'endpoint')"),
                     {id, endpoint.name})
        && m_db.exec(QStringLiteral("INSERT INTO device_endpoints (device_id, host, address, rdp_port, vnc_port, ssh_port,"
                                    " telnet_port, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                     binds);
    // The && chain stops at the first failed insert; that or a failed commit rolls back so no
    // partial device is left.
    if (ok && m_db.db().commit())
        return id;
    m_db.db().rollback();
    return {};
}

bool NREndpointStore::update(const QString &deviceId, const Endpoint &endpoint)
{
    // Binds follow the SET list: host, address, the four ports, the time, then the device id for
    // WHERE.
    QVariantList binds{endpoint.host, endpoint.address};
    binds += portBinds(endpoint);
    binds.append(QDateTime::currentSecsSinceEpoch());
    binds.append(deviceId);
    // Each statement runs only if the one before succeeded, and the result is false at the first
    // failure; with a name, INSERT OR IGNORE first makes sure a profile row exists so the
    // following UPDATE has a row to change.
    return m_db.exec(QStringLiteral("UPDATE device_endpoints SET host = ?, address = ?, rdp_port = ?, vnc_port = ?,"
                                    " ssh_port = ?, telnet_port = ?, updated_at = ? WHERE device_id = ?"),
                     binds)
        && m_db.exec(QStringLiteral("UPDATE devices SET hostname = ? WHERE id = ?"), {endpoint.host, deviceId})
        && (endpoint.name.isEmpty()
            || (m_db.exec(QStringLiteral("INSERT OR IGNORE INTO device_profiles (device_id) VALUES (?)"), {deviceId})
                && m_db.exec(QStringLiteral("UPDATE device_profiles SET display_name = ? WHERE device_id = ?"),
                             {endpoint.name, deviceId})));
}

} // namespace Norvik::Server
