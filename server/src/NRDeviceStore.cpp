/*
 * Stores device rows: registration into an organisation, announcement by an agent known by its
 * fingerprint, secret checks, approval settings, MAC addresses and removal. Reads go through
 * kDeviceColumns and readDevice, which also work out the effective approval mode from the device's
 * own choice or its group's default. Non-empty Connection IDs are kept unique: the constructor
 * renames duplicates and sets up a partial unique index, and freeConnectionId() hands out unused
 * ones. Secrets are stored only as SHA-256 hex digests and compared in constant time.
 */
#include "NRDeviceStore.h"

#include "NRServerCrypto.h"

#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"

#include <QDateTime>
#include <QUuid>

namespace Norvik::Server {

namespace {

// The group's default approval mode of the device selected from `devices`;
// NULL without a group or without a default. A group's "password" runs as
// a prompt.
const QString kGroupApprovalMode = QStringLiteral(
    "(SELECT CASE g.default_approval_mode WHEN 'password' THEN 'prompt' ELSE g.default_approval_mode END"
    " FROM device_group_members gm JOIN device_groups g ON g.id = gm.group_id WHERE gm.device_id = devices.id)");

// Positions are fixed: readDevice reads 0 to 10, checkDeviceSecret reads 7 and announce and
// checkAgentSecret read 8, so reordering needs changes there too. Position 10 is the group
// subquery.
const QString kDeviceColumns = QStringLiteral(
    "id, tenant_id, hostname, fingerprint, connection_id, approval_mode, unattended_password_hash IS NOT NULL,"
    " secret_hash, agent_secret_hash, approval_mode_chosen, %1").arg(kGroupApprovalMode);

NRDevice readDevice(const QSqlQuery &q)
{
    NRDevice d;
    d.id = q.value(0).toString();
    d.tenantId = q.value(1).toString();
    d.hostname = q.value(2).toString();
    d.fingerprint = q.value(3).toString();
    d.connectionId = q.value(4).toString();
    d.approvalMode = q.value(5).toString();
    d.hasUnattendedPassword = q.value(6).toBool();
    // ownApprovalMode keeps the device's own column even when the group default replaces
    // approvalMode below.
    d.ownApprovalMode = d.approvalMode;
    const QString groupMode = q.value(10).toString();
    // A mode chosen for this PC wins, then a non-empty group default, else the device's own column
    // counts as the default. For example, an unchosen device in a group whose default is
    // 'password' gets approvalMode 'prompt' with source "group".
    if (q.value(9).toBool()) {
        d.approvalModeSource = QStringLiteral("pc");
    } else if (!q.value(10).isNull() && !groupMode.isEmpty()) {
        d.approvalMode = groupMode;
        d.approvalModeSource = QStringLiteral("group");
    } else {
        d.approvalModeSource = QStringLiteral("default");
    }
    return d;
}

} // namespace

QJsonObject NRDevice::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("tenantId"), tenantId},
            {QStringLiteral("hostname"), hostname},
            {QStringLiteral("connectionId"), connectionId},
            {QStringLiteral("approvalMode"), approvalMode}};
}

NRDeviceStore::NRDeviceStore(NRServerDatabase &db)
    : m_db(db)
{
    // Runs on every construction, before any lookup, so the unique index below can be created over
    // rows without duplicates.
    makeConnectionIdsUnique();
}

void NRDeviceStore::makeConnectionIdsUnique()
{
    // Keeps the lowest rowid holding each Connection ID and selects every later holder; devices
    // with an empty ID are left alone.
    QSqlQuery dup = m_db.run(QStringLiteral("SELECT id FROM devices WHERE connection_id <> '' AND rowid NOT IN"
                                            " (SELECT MIN(rowid) FROM devices GROUP BY connection_id)"),
                             {});
    QStringList renamed;
    while (dup.next())
        renamed.append(dup.value(0).toString());
    for (const QString &id : std::as_const(renamed)) {
        // freeConnectionId() without a preferred ID draws random IDs until one is unused.
        m_db.exec(QStringLiteral("UPDATE devices SET connection_id = ? WHERE id = ?"), {freeConnectionId(), id});
        NR_LOG_WARN(QStringLiteral("Device had a Connection ID of another device; it got a new one"),
                    {QStringLiteral("deviceId"), id});
    }
    // A device without an agent of ours has no ID; only IDs that exist are unique.
    m_db.exec(QStringLiteral("DROP INDEX IF EXISTS devices_connection_id"));
    // The index covers only non-empty IDs, the same set the renaming above dealt with.
    m_db.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS devices_connection_id_set ON devices (connection_id)"
                             " WHERE connection_id <> ''"));
}

QString NRDeviceStore::randomConnectionId()
{
    using namespace Norvik::Core;
    // The -1 drops the array's terminating character from the symbol count.
    constexpr int symbols = int(sizeof NRConnectionId::kAlphabet) - 1;
    // Bytes at or above the largest multiple of the alphabet's size would
    // favour its first symbols; they are drawn again.
    constexpr int usable = 256 - 256 % symbols;
    // For example, with 31 symbols 256 % 31 is 8, so usable is 248 and bytes 248 to 255 are
    // skipped.
    QString id;
    // Each round draws 16 bytes; only when too many of them are skipped does another round follow.
    while (id.size() < NRConnectionId::kLength) {
        for (char b : NRServerCrypto::randomBytes(16)) {
            const int v = static_cast<unsigned char>(b);
            // Once the ID is full the rest of the batch is discarded.
            if (v < usable && id.size() < NRConnectionId::kLength)
                id += QLatin1Char(NRConnectionId::kAlphabet[v % symbols]);
        }
    }
    return id;
}

bool NRDeviceStore::connectionIdTaken(const QString &id)
{
    bool ok = false;
    QSqlQuery q = m_db.run(QStringLiteral("SELECT 1 FROM devices WHERE connection_id = ?"), {id}, &ok);
    // A failed query counts as taken, so freeConnectionId() never hands out an ID it could not
    // check.
    return !ok || q.next();
}

QString NRDeviceStore::freeConnectionId(const QString &preferred)
{
    // The preferred ID is upper-cased before the validity check, so a lower-case form of a valid
    // ID is accepted.
    const QString own = preferred.toUpper();
    if (Norvik::Core::NRConnectionId::isValid(own) && !connectionIdTaken(own))
        return own;
    // 31^9 IDs: a clash is rare, several in a row mean the database is failing.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString id = randomConnectionId();
        if (!connectionIdTaken(id))
            return id;
    }
    // An empty result means no free ID was found; registerDevice and announce both stop on it.
    return {};
}

std::optional<NRDevice> NRDeviceStore::deviceWhere(const QString &column, const QVariant &value)
{
    // The column name is put into the SQL text; every caller here passes a fixed column name, and
    // the value is bound.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM devices WHERE %2 = ?").arg(kDeviceColumns, column), {value});
    if (!q.next())
        return std::nullopt;
    return readDevice(q);
}

std::optional<NRDevice> NRDeviceStore::device(const QString &id)
{
    return deviceWhere(QStringLiteral("id"), id);
}

std::optional<NRDevice> NRDeviceStore::registerDevice(const QString &tenantId, const QString &hostname,
                                                      const QString &fingerprint, const QString &requestedConnectionId,
                                                      QString &deviceSecret, RegisterConflict &conflict)
{
    // Reset first so the caller can read conflict on every return path.
    conflict = RegisterConflict::None;
    // deviceSecret is filled before any check, so it holds a value even when nullopt is returned;
    // only its digest goes into the row.
    deviceSecret = NRServerCrypto::randomToken();
    const QString secretHash = NRServerCrypto::sha256Hex(deviceSecret);
    // A fingerprint is checked only when given, against devices of every tenant.
    if (!fingerprint.isEmpty() && deviceWhere(QStringLiteral("fingerprint"), fingerprint)) {
        conflict = RegisterConflict::Fingerprint;
        return std::nullopt;
    }
    // Kept as a lambda so the same check can run again after a failed insert.
    const auto idTaken = [&] {
        return !requestedConnectionId.isEmpty() && deviceWhere(QStringLiteral("connection_id"), requestedConnectionId);
    };
    if (idTaken()) {
        conflict = RegisterConflict::ConnectionId;
        return std::nullopt;
    }
    // A requested ID is used as given, without the upper-casing and validity check that
    // freeConnectionId() applies.
    const QString connectionId = requestedConnectionId.isEmpty() ? freeConnectionId() : requestedConnectionId;
    if (connectionId.isEmpty())
        return std::nullopt;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // An empty fingerprint is stored as SQL NULL rather than as empty text.
    if (!m_db.exec(QStringLiteral("INSERT INTO devices (id, tenant_id, hostname, fingerprint, connection_id, secret_hash, created_at)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {id, tenantId, hostname, fingerprint.isEmpty() ? QVariant() : QVariant(fingerprint),
                    connectionId, secretHash, QDateTime::currentSecsSinceEpoch()})) {
        // The unique index refused an ID taken in between.
        if (idTaken())
            conflict = RegisterConflict::ConnectionId;
        // Any other insert failure returns nullopt with conflict left as None.
        return std::nullopt;
    }
    // Reads the row back so the result carries the approval columns computed by kDeviceColumns.
    return device(id);
}

NRAnnounceResult NRDeviceStore::announce(const QString &fingerprint, const QString &hostname,
                                         const QString &connectionId, const QString &presentedAgentSecret)
{
    NRAnnounceResult result;
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM devices WHERE fingerprint = ?").arg(kDeviceColumns), {fingerprint});
    if (q.next()) {
        const NRDevice existing = readDevice(q);
        const QByteArray stored = q.value(8).toString().toLatin1();
        // A known fingerprint needs the agent secret issued when that row was announced; a row
        // with no stored agent secret always answers WrongSecret.
        if (presentedAgentSecret.isEmpty() || stored.isEmpty()
            || !NRServerCrypto::constantTimeEquals(NRServerCrypto::sha256Hex(presentedAgentSecret).toLatin1(), stored)) {
            result.outcome = NRAnnounceResult::Outcome::WrongSecret;
            return result;
        }
        // An empty hostname keeps the stored one.
        if (!hostname.isEmpty())
            m_db.exec(QStringLiteral("UPDATE devices SET hostname = ? WHERE id = ?"), {hostname, existing.id});
        result.outcome = NRAnnounceResult::Outcome::Updated;
        result.deviceId = existing.id;
        // An existing device keeps its stored Connection ID; the one presented is not used.
        result.connectionId = existing.connectionId;
        return result;
    }
    // A plain agent secret is produced only for a new device, and only its digest is stored.
    result.agentSecret = NRServerCrypto::randomToken();
    // The server gives out Connection IDs: the PC's own only while no other
    // device holds it.
    result.connectionId = freeConnectionId(connectionId);
    // With no free ID the result goes back without a device id and with the outcome it was created
    // with.
    if (result.connectionId.isEmpty())
        return result;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // No tenant_id is written, so the new device waits with a NULL tenant, which
    // waitingDevicesBeyond counts.
    if (!m_db.exec(QStringLiteral("INSERT INTO devices (id, hostname, fingerprint, connection_id, agent_secret_hash, created_at)"
                                  " VALUES (?, ?, ?, ?, ?, ?)"),
                   {id, hostname, fingerprint, result.connectionId,
                    NRServerCrypto::sha256Hex(result.agentSecret), QDateTime::currentSecsSinceEpoch()})) {
        // Cleared so the caller never hands out a secret whose digest was not stored.
        result.agentSecret.clear();
        return result;
    }
    result.deviceId = id;
    result.outcome = NRAnnounceResult::Outcome::Created;
    return result;
}

std::optional<NRDevice> NRDeviceStore::checkDeviceSecret(const QString &deviceId, const QString &secret)
{
    if (deviceId.isEmpty() || secret.isEmpty())
        return std::nullopt;
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM devices WHERE id = ?").arg(kDeviceColumns), {deviceId});
    if (!q.next())
        return std::nullopt;
    // Column 7 is secret_hash; a device without one never matches.
    const QByteArray stored = q.value(7).toString().toLatin1();
    if (stored.isEmpty() || !NRServerCrypto::constantTimeEquals(NRServerCrypto::sha256Hex(secret).toLatin1(), stored))
        return std::nullopt;
    return readDevice(q);
}

std::optional<NRDevice> NRDeviceStore::deviceBySecret(const QString &secret)
{
    if (secret.isEmpty())
        return std::nullopt;
    // Only digests are stored, so the lookup is by the digest itself.
    return deviceWhere(QStringLiteral("secret_hash"), NRServerCrypto::sha256Hex(secret));
}

std::optional<NRDevice> NRDeviceStore::checkAgentSecret(const QString &fingerprint, const QString &secret)
{
    if (fingerprint.isEmpty() || secret.isEmpty())
        return std::nullopt;
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM devices WHERE fingerprint = ?").arg(kDeviceColumns), {fingerprint});
    if (!q.next())
        return std::nullopt;
    const QByteArray stored = q.value(8).toString().toLatin1();
    // Column 8 is agent_secret_hash, the digest written by announce.
    if (stored.isEmpty() || !NRServerCrypto::constantTimeEquals(NRServerCrypto::sha256Hex(secret).toLatin1(), stored))
        return std::nullopt;
    return readDevice(q);
}

bool NRDeviceStore::setApprovalConfig(const QString &deviceId, const QString *approvalMode, const QString *unattendedPassword)
{
    bool ok = true;
    // A null pointer leaves that setting unchanged; setting a mode also marks it as chosen, so
    // readDevice stops applying the group default.
    if (approvalMode)
        ok = ok && m_db.exec(QStringLiteral("UPDATE devices SET approval_mode = ?, approval_mode_chosen = 1 WHERE id = ?"),
                             {*approvalMode, deviceId});
    if (unattendedPassword)
        ok = ok && m_db.exec(QStringLiteral("UPDATE devices SET unattended_password_hash = ? WHERE id = ?"),
                             {NRServerCrypto::hashPassword(*unattendedPassword), deviceId});
    return ok;
}

bool NRDeviceStore::recordMacAddress(const QString &deviceId, const QString &mac)
{
    // MACs are upper-cased so case variants share one row; seen_at is in milliseconds, unlike the
    // second-based times elsewhere.
    return m_db.exec(QStringLiteral("INSERT INTO device_macs (device_id, mac, seen_at) VALUES (?, ?, ?)"
                                    " ON CONFLICT(device_id, mac) DO UPDATE SET seen_at = excluded.seen_at"),
                     {deviceId, mac.toUpper(), QDateTime::currentMSecsSinceEpoch()});
}

QStringList NRDeviceStore::macAddresses(const QString &deviceId) const
{
    // Newest first; MACs seen at the same time are ordered by value.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT mac FROM device_macs WHERE device_id = ? ORDER BY seen_at DESC, mac"),
                           {deviceId});
    QStringList out;
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

QStringList NRDeviceStore::deviceIdsOfTenant(const QString &tenantId) const
{
    QStringList out;
    // An empty tenant id returns an empty list instead of querying.
    if (tenantId.isEmpty())
        return out;
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id FROM devices WHERE tenant_id = ? ORDER BY created_at, id"), {tenantId});
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

QStringList NRDeviceStore::waitingDevicesBeyond(int keep)
{
    QSqlQuery count = m_db.run(QStringLiteral("SELECT COUNT(*) FROM devices WHERE tenant_id IS NULL"), {});
    // For example, 12 waiting devices with keep 10 gives an excess of 2; a failed count gives 0
    // and returns nothing.
    const qint64 excess = count.next() ? count.value(0).toLongLong() - keep : 0;
    QStringList ids;
    if (excess <= 0)
        return ids;
    // Picks the oldest waiting devices not held by a session in any status other than ENDED or
    // REJECTED, so fewer than the excess may come back.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id FROM devices WHERE tenant_id IS NULL AND id NOT IN"
                                          " (SELECT device_id FROM sessions WHERE status NOT IN ('ENDED', 'REJECTED'))"
                                          " ORDER BY created_at, rowid LIMIT ?"),
                           {excess});
    while (q.next())
        ids.append(q.value(0).toString());
    return ids;
}

bool NRDeviceStore::removeDevice(const QString &deviceId)
{
    // Deletes relay tokens, then sessions, then the device, stopping at the first failure; there
    // is no transaction, so deletes that already ran stay.
    return m_db.exec(QStringLiteral("DELETE FROM relay_tokens WHERE session_id IN (SELECT id FROM sessions WHERE device_id = ?)"),
                     {deviceId})
        && m_db.exec(QStringLiteral("DELETE FROM sessions WHERE device_id = ?"), {deviceId})
        && m_db.exec(QStringLiteral("DELETE FROM devices WHERE id = ?"), {deviceId});
}

} // namespace Norvik::Server
