#include "NREndpointStore.h"

#include "NRDeviceStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QUuid>

namespace Norvik::Server {

namespace {

QVariantList portBinds(const NREndpointStore::Endpoint &e)
{
    return {e.ports.value(QStringLiteral("rdp")), e.ports.value(QStringLiteral("vnc")),
            e.ports.value(QStringLiteral("ssh")), e.ports.value(QStringLiteral("telnet"))};
}

} // namespace

NREndpointStore::NREndpointStore(NRServerDatabase &db, NRDeviceStore &devices)
    : m_db(db)
    , m_devices(devices)
{
}

QList<NREndpointStore::Holder> NREndpointStore::devicesAt(const QString &tenantId, const QString &host,
                                                          const QStringList &addresses) const
{
    // Addresses are few (what one name resolves to); they go in as binds.
    QString marks;
    QVariantList binds{tenantId, host};
    for (const QString &a : addresses) {
        marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
        binds.append(a);
    }
    if (marks.isEmpty())
        marks = QStringLiteral("NULL");
    binds.append(tenantId);
    for (const QString &a : addresses)
        binds.append(a);
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT d.id, d.hostname, 1, d.created_at FROM devices d JOIN device_endpoints e ON e.device_id = d.id"
                       " WHERE d.tenant_id = ? AND (e.host = ? COLLATE NOCASE OR e.address IN (%1))"
                       " UNION SELECT d.id, d.hostname, 0, d.created_at FROM devices d JOIN device_heartbeats h ON h.device_id = d.id"
                       " WHERE d.tenant_id = ? AND d.id NOT IN (SELECT device_id FROM device_endpoints)"
                       " AND json_extract(h.record, '$.ipAddress') IN (%1)"
                       " ORDER BY 4, 1")
            .arg(marks),
        binds);
    QList<Holder> out;
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toBool()});
    return out;
}

QString NREndpointStore::create(const QString &tenantId, const Endpoint &endpoint)
{
    const QString connectionId = m_devices.freeConnectionId();
    if (connectionId.isEmpty() || !m_db.db().transaction())
        return {};
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVariantList binds{id, endpoint.host, endpoint.address};
    binds += portBinds(endpoint);
    binds.append(QDateTime::currentSecsSinceEpoch());
    const bool ok = m_db.exec(QStringLiteral("INSERT INTO devices (id, tenant_id, hostname, connection_id, created_at)"
                                             " VALUES (?, ?, ?, ?, ?)"),
                              {id, tenantId, endpoint.name, connectionId, QDateTime::currentSecsSinceEpoch()})
        && m_db.exec(QStringLiteral("INSERT INTO device_endpoints (device_id, host, address, rdp_port, vnc_port, ssh_port,"
                                    " telnet_port, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                     binds);
    if (ok && m_db.db().commit())
        return id;
    m_db.db().rollback();
    return {};
}

bool NREndpointStore::update(const QString &deviceId, const Endpoint &endpoint)
{
    QVariantList binds{endpoint.host, endpoint.address};
    binds += portBinds(endpoint);
    binds.append(QDateTime::currentSecsSinceEpoch());
    binds.append(deviceId);
    return m_db.exec(QStringLiteral("UPDATE device_endpoints SET host = ?, address = ?, rdp_port = ?, vnc_port = ?,"
                                    " ssh_port = ?, telnet_port = ?, updated_at = ? WHERE device_id = ?"),
                     binds)
        && (endpoint.name.isEmpty()
            || m_db.exec(QStringLiteral("UPDATE devices SET hostname = ? WHERE id = ?"), {endpoint.name, deviceId}));
}

} // namespace Norvik::Server
