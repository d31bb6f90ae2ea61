/*
 * Keeps what each device reports in two upserted tables, device_heartbeats and device_inventory,
 * one row per device, and returns them as Heartbeat and Inventory values. Write times come from
 * the server clock in whole seconds. Beside the tables it holds two in-memory hashes of test hooks
 * per device, a policy override and a canned heartbeat answer; these are never written to the
 * database and exist only as long as this object.
 */
#include "NRDeviceStatusStore.h"

#include <QDateTime>
#include <QJsonDocument>

namespace Norvik::Server {

QString NRDeviceStatusStore::Heartbeat::status() const
{
    // For example, a heartbeat 90 s old counts as ONLINE and one 91 s old as OFFLINE; a lastSeenAt
    // ahead of the clock gives a negative age and also counts as ONLINE.
    const qint64 age = QDateTime::currentSecsSinceEpoch() - lastSeenAt;
    return age <= kOfflineAfterSecs ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE");
}

NRDeviceStatusStore::NRDeviceStatusStore(NRServerDatabase &db)
    : m_db(db)
{
}

bool NRDeviceStatusStore::recordHeartbeat(const QString &deviceId, const QJsonObject &record)
{
    // The upsert keeps one row per device and replaces the whole record, without merging it with
    // the previous one.
    return m_db.exec(QStringLiteral("INSERT INTO device_heartbeats (device_id, record, last_seen_at) VALUES (?, ?, ?)"
                                    " ON CONFLICT(device_id) DO UPDATE SET record = excluded.record,"
                                    " last_seen_at = excluded.last_seen_at"),
                     {deviceId, QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)),
                      QDateTime::currentSecsSinceEpoch()});
}

std::optional<NRDeviceStatusStore::Heartbeat> NRDeviceStatusStore::heartbeat(const QString &deviceId)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT record, last_seen_at FROM device_heartbeats WHERE device_id = ?"), {deviceId});
    if (!q.next())
        return std::nullopt;
    // Record text that does not parse into an object is returned as an empty object.
    return Heartbeat{QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object(), q.value(1).toLongLong()};
}

bool NRDeviceStatusStore::setLastSeenAt(const QString &deviceId, qint64 secondsSinceEpoch)
{
    // Touches only an existing row; a device that never sent a heartbeat gets no row from this.
    return m_db.exec(QStringLiteral("UPDATE device_heartbeats SET last_seen_at = ? WHERE device_id = ?"),
                     {secondsSinceEpoch, deviceId});
}

bool NRDeviceStatusStore::recordInventory(const QString &deviceId, const Inventory &inv)
{
    // One row per device; every column, including the raw message, is replaced by the latest push.
    return m_db.exec(QStringLiteral("INSERT INTO device_inventory (device_id, os_name, os_version, cpu_model, total_memory_mb,"
                                    " message, received_at) VALUES (?, ?, ?, ?, ?, ?, ?)"
                                    " ON CONFLICT(device_id) DO UPDATE SET os_name = excluded.os_name,"
                                    " os_version = excluded.os_version, cpu_model = excluded.cpu_model,"
                                    " total_memory_mb = excluded.total_memory_mb, message = excluded.message,"
                                    " received_at = excluded.received_at"),
                     {deviceId, inv.osName, inv.osVersion, inv.cpuModel, inv.totalMemoryMb,
                      QString::fromUtf8(QJsonDocument(inv.message).toJson(QJsonDocument::Compact)),
                      QDateTime::currentSecsSinceEpoch()});
}

std::optional<NRDeviceStatusStore::Inventory> NRDeviceStatusStore::inventory(const QString &deviceId)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT os_name, os_version, cpu_model, total_memory_mb, message, received_at"
                                          " FROM device_inventory WHERE device_id = ?"),
                           {deviceId});
    if (!q.next())
        return std::nullopt;
    // The values follow the SELECT order, which matches the member order of Inventory.
    return Inventory{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toLongLong(),
                     QJsonDocument::fromJson(q.value(4).toString().toUtf8()).object(), q.value(5).toLongLong()};
}

std::optional<QJsonValue> NRDeviceStatusStore::policyOverride(const QString &deviceId) const
{
    const auto it = m_policies.constFind(deviceId);
    if (it == m_policies.constEnd())
        return std::nullopt;
    return *it;
}

void NRDeviceStatusStore::setPolicyOverride(const QString &deviceId, const QJsonValue &policy)
{
    // Undefined removes the override; null is stored and means "answer with no policy member",
    // which policyOverride() returns as a value, not as nullopt.
    if (policy.isUndefined())
        m_policies.remove(deviceId);
    else
        m_policies.insert(deviceId, policy);
}

void NRDeviceStatusStore::setAnswer(const QString &deviceId, const Answer &answer)
{
    // A status of 0 clears the hook instead of storing an answer.
    if (answer.status == 0)
        m_answers.remove(deviceId);
    else
        m_answers.insert(deviceId, answer);
}

std::optional<NRDeviceStatusStore::Answer> NRDeviceStatusStore::takeAnswer(const QString &deviceId)
{
    auto it = m_answers.find(deviceId);
    if (it == m_answers.end())
        return std::nullopt;
    const Answer answer = *it;
    // A remaining of -1, or any value at or below 0, is never counted down; with remaining 2 the
    // first call leaves 1 and the second erases the entry, both returning the answer.
    if (it->remaining > 0 && --it->remaining == 0)
        m_answers.erase(it);
    return answer;
}

} // namespace Norvik::Server
