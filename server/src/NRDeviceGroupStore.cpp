/*
 * Keeps device groups in device_groups and their members in device_group_members through
 * NRServerDatabase. Every group row goes through read(), which turns the stored policy columns
 * back into JSON and counts members by asking the injected online test about each one, so listing
 * groups costs one more query per group. create() inserts a row and reads it back with group(),
 * and update() builds its SET clause only from kColumns. assign() writes all its membership rows
 * inside one transaction.
 */
#include "NRDeviceGroupStore.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QUuid>

namespace Norvik::Server {

namespace {

// read() reads these by position with q.value(0..5), and both groups() and group() select with
// this list, so adding or moving a column needs the same change in read().
const QString kGroupColumns = QStringLiteral("id, tenant_id, name, default_approval_mode, ip_whitelist, default_capture_settings");

// Policy values are kept as JSON text; SQL NULL is JSON null.
QVariant storedJson(const QJsonValue &value)
{
    // Both null and an absent value become SQL NULL, so a change with "ipWhitelist": null clears
    // the stored policy.
    if (value.isNull() || value.isUndefined())
        return QVariant();
    // A string is stored as plain text, not as quoted JSON, which matches readJson reading
    // default_approval_mode with isText true.
    if (value.isString())
        return value.toString();
    // Any value that is not an array, string or null goes through toObject(); a number or boolean
    // gives an empty object and is stored as {}.
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

// isText picks between the plain-text approval-mode column and the two JSON-text columns.
QJsonValue readJson(const QVariant &stored, bool isText)
{
    if (stored.isNull())
        return QJsonValue::Null;
    if (isText)
        return stored.toString();
    // Text that does not parse, or parses to something other than an array or object, falls
    // through to JSON null, the same as a missing value.
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8());
    if (doc.isArray())
        return doc.array();
    if (doc.isObject())
        return doc.object();
    return QJsonValue::Null;
}

// Maps change keys to column names; update() walks this table, so only these four keys reach the
// SQL and the column text always comes from here, never from the request.
const struct
{
    const char *key;
    const char *column;
} kColumns[] = {
    {"name", "name"},
    {"defaultApprovalMode", "default_approval_mode"},
    {"ipWhitelist", "ip_whitelist"},
    {"defaultCaptureSettings", "default_capture_settings"},
};

} // namespace

QJsonObject NRDeviceGroup::toJson() const
{
    // tenantId is not part of the reply; the two counts come from read().
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("deviceCount"), deviceCount},
            {QStringLiteral("onlineCount"), onlineCount},
            {QStringLiteral("defaultApprovalMode"), defaultApprovalMode},
            {QStringLiteral("ipWhitelist"), ipWhitelist},
            {QStringLiteral("defaultCaptureSettings"), defaultCaptureSettings}};
}

// isOnline may be empty; read() then leaves onlineCount at 0 for every group.
NRDeviceGroupStore::NRDeviceGroupStore(NRServerDatabase &db, OnlineTest isOnline)
    : m_db(db)
    , m_isOnline(std::move(isOnline))
{
}

NRDeviceGroup NRDeviceGroupStore::read(const QSqlQuery &q) const
{
    NRDeviceGroup g;
    g.id = q.value(0).toString();
    g.tenantId = q.value(1).toString();
    g.name = q.value(2).toString();
    g.defaultApprovalMode = readJson(q.value(3), true);
    g.ipWhitelist = readJson(q.value(4), false);
    g.defaultCaptureSettings = readJson(q.value(5), false);
    QSqlQuery members = m_db.run(QStringLiteral("SELECT device_id FROM device_group_members WHERE group_id = ?"), {g.id});
    while (members.next()) {
        ++g.deviceCount;
        // For example, 3 members of which the test reports 2 online gives deviceCount 3 and
        // onlineCount 2.
        if (m_isOnline && m_isOnline(members.value(0).toString()))
            ++g.onlineCount;
    }
    return g;
}

QList<NRDeviceGroup> NRDeviceGroupStore::groups(const QString &tenantId) const
{
    QList<NRDeviceGroup> out;
    // Names sort without regard to case and id breaks ties, so two groups both named "Lab" keep a
    // stable order.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM device_groups WHERE tenant_id = ? ORDER BY name COLLATE NOCASE, id")
                               .arg(kGroupColumns),
                           {tenantId});
    while (q.next())
        out.append(read(q));
    return out;
}

std::optional<NRDeviceGroup> NRDeviceGroupStore::group(const QString &tenantId, const QString &groupId) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM device_groups WHERE tenant_id = ? AND id = ?").arg(kGroupColumns),
                           {tenantId, groupId});
    // A group of another tenant finds no row and is reported like an unknown id.
    if (!q.next())
        return std::nullopt;
    return read(q);
}

std::optional<NRDeviceGroup> NRDeviceGroupStore::create(const QString &tenantId, const QString &name)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!m_db.exec(QStringLiteral("INSERT INTO device_groups (id, tenant_id, name, created_at) VALUES (?, ?, ?, ?)"),
                   {id, tenantId, name, QDateTime::currentSecsSinceEpoch()}))
        return std::nullopt;
    // Reads the new row back, so the caller gets counts and policy values exactly as read() builds
    // them; nullopt when that read fails.
    return group(tenantId, id);
}

bool NRDeviceGroupStore::update(const QString &groupId, const QJsonObject &changes)
{
    QStringList sets;
    QVariantList binds;
    for (const auto &c : kColumns) {
        const QString key = QString::fromLatin1(c.key);
        if (!changes.contains(key))
            continue;
        sets.append(QString::fromLatin1(c.column) + QStringLiteral(" = ?"));
        binds.append(storedJson(changes.value(key)));
    }
    // A change object with none of the four keys writes nothing and counts as success.
    if (sets.isEmpty())
        return true;
    // The group id is bound last to match the trailing WHERE id = ?; the row is matched by id
    // alone, so any tenant check has to happen before the call.
    binds.append(groupId);
    return m_db.exec(QStringLiteral("UPDATE device_groups SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))), binds);
}

bool NRDeviceGroupStore::remove(const QString &groupId)
{
    // Membership rows go first; the two deletes are separate statements, so if the second fails
    // the group stays with no members.
    return m_db.exec(QStringLiteral("DELETE FROM device_group_members WHERE group_id = ?"), {groupId})
        && m_db.exec(QStringLiteral("DELETE FROM device_groups WHERE id = ?"), {groupId});
}

QString NRDeviceGroupStore::groupOf(const QString &deviceId) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT group_id FROM device_group_members WHERE device_id = ?"), {deviceId});
    return q.next() ? q.value(0).toString() : QString();
}

bool NRDeviceGroupStore::assign(const QStringList &deviceIds, const QString &groupId)
{
    if (!m_db.db().transaction())
        return false;
    bool ok = true;
    for (const QString &deviceId : deviceIds) {
        if (groupId.isEmpty())
            ok = ok && m_db.exec(QStringLiteral("DELETE FROM device_group_members WHERE device_id = ?"), {deviceId});
        else
            ok = ok && m_db.exec(QStringLiteral("INSERT INTO device_group_members (device_id, group_id) VALUES (?, ?)"
                                                " ON CONFLICT(device_id) DO UPDATE SET group_id = excluded.group_id"),
                                 {deviceId, groupId});
    }
    if (ok)
        return m_db.db().commit();
    m_db.db().rollback();
    return false;
}

} // namespace Norvik::Server
