#include "NRShareStore.h"

#include "NRAccountStore.h"
#include "NRServerCrypto.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <QUuid>

namespace Norvik::Server {

namespace {

const QString kShareRows = QStringLiteral(
    "SELECT s.id, s.device_id, s.owner_tenant_id, COALESCE(o.name, ''), COALESCE(s.target_tenant_id, ''),"
    " COALESCE(t.name, ''), s.share_type, s.status, s.expires_at, s.invite_code, s.note, s.created_at, s.target_email"
    " FROM device_shares s LEFT JOIN tenants o ON o.id = s.owner_tenant_id"
    " LEFT JOIN tenants t ON t.id = s.target_tenant_id");

QString iso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

QString effectiveStatus(const QString &stored, qint64 expiresAt)
{
    if (stored == QLatin1String("PENDING") && expiresAt <= QDateTime::currentMSecsSinceEpoch())
        return QStringLiteral("EXPIRED");
    return stored;
}

QJsonObject readShare(const QSqlQuery &q)
{
    const qint64 expires = q.value(8).toLongLong();
    return {{QStringLiteral("id"), q.value(0).toString()},
            {QStringLiteral("deviceId"), q.value(1).toString()},
            {QStringLiteral("ownerTenantId"), q.value(2).toString()},
            {QStringLiteral("ownerTenantName"), q.value(3).toString()},
            {QStringLiteral("targetTenantId"), q.value(4).toString()},
            {QStringLiteral("targetTenantName"), q.value(5).toString()},
            {QStringLiteral("shareType"), q.value(6).toString()},
            {QStringLiteral("status"), effectiveStatus(q.value(7).toString(), expires)},
            {QStringLiteral("expiresAt"), iso(expires)},
            {QStringLiteral("inviteCode"), q.value(9).toString()},
            {QStringLiteral("note"), q.value(10).toString()},
            {QStringLiteral("createdAt"), iso(q.value(11).toLongLong())},
            {QStringLiteral("targetEmail"), q.value(12).toString()}};
}

} // namespace

NRShareStore::NRShareStore(NRServerDatabase &db)
    : m_db(db)
{
}

std::optional<QJsonObject> NRShareStore::share(const QString &column, const QString &value)
{
    QSqlQuery q = m_db.run(kShareRows + QStringLiteral(" WHERE s.%1 = ?").arg(column), {value});
    if (!q.next())
        return std::nullopt;
    return readShare(q);
}

std::optional<QJsonObject> NRShareStore::invite(const NRUser &owner, const QString &deviceId,
                                                const QString &targetEmail, int expiresInDays, const QString &note)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 expires = now + qint64(expiresInDays) * 24 * 3600 * 1000;
    if (!m_db.exec(QStringLiteral("INSERT INTO device_shares (id, device_id, owner_tenant_id, target_email, share_type,"
                                  " status, expires_at, invite_code, note, created_by, created_at)"
                                  " VALUES (?, ?, ?, ?, 'CROSS_ORG', 'PENDING', ?, ?, ?, ?, ?)"),
                   {id, deviceId, owner.tenantId, targetEmail, expires, NRServerCrypto::randomToken(18), note, owner.id,
                    now}))
        return std::nullopt;
    return share(QStringLiteral("id"), id);
}

NRShareStore::Outcome NRShareStore::accept(const NRUser &user, const QString &inviteCode, QJsonObject *out)
{
    const auto found = share(QStringLiteral("invite_code"), inviteCode);
    if (!found)
        return Outcome::NotFound;
    const QString status = found->value(QLatin1String("status")).toString();
    if (status == QLatin1String("EXPIRED"))
        return Outcome::Expired;
    if (status != QLatin1String("PENDING"))
        return Outcome::NotPending;
    if (found->value(QLatin1String("ownerTenantId")).toString() == user.tenantId)
        return Outcome::OwnOrganisation;
    // The code alone is not enough: the invite names its recipient.
    if (found->value(QLatin1String("targetEmail")).toString().compare(user.email, Qt::CaseInsensitive) != 0)
        return Outcome::WrongRecipient;
    const QString id = found->value(QLatin1String("id")).toString();
    if (!m_db.exec(QStringLiteral("UPDATE device_shares SET status = 'ACTIVE', target_tenant_id = ?, accepted_at = ?"
                                  " WHERE id = ? AND status = 'PENDING'"),
                   {user.tenantId, QDateTime::currentMSecsSinceEpoch(), id}))
        return Outcome::Failed;
    if (out)
        *out = share(QStringLiteral("id"), id).value_or(QJsonObject());
    return Outcome::Done;
}

NRShareStore::Outcome NRShareStore::revoke(const QString &tenantId, const QString &shareId, QJsonObject *out)
{
    const auto found = share(QStringLiteral("id"), shareId);
    if (!found || (found->value(QLatin1String("ownerTenantId")).toString() != tenantId
                   && found->value(QLatin1String("targetTenantId")).toString() != tenantId))
        return Outcome::NotFound;
    if (!m_db.exec(QStringLiteral("UPDATE device_shares SET status = 'REVOKED' WHERE id = ?"), {shareId}))
        return Outcome::Failed;
    if (out)
        *out = *found;
    return Outcome::Done;
}

QJsonArray NRShareStore::list(const QString &tenantId, bool outbound)
{
    QSqlQuery q = m_db.run(kShareRows
                               + (outbound ? QStringLiteral(" WHERE s.owner_tenant_id = ?")
                                           : QStringLiteral(" WHERE s.target_tenant_id = ?"))
                               + QStringLiteral(" ORDER BY s.created_at DESC, s.rowid DESC"),
                           {tenantId});
    QJsonArray items;
    while (q.next()) {
        QJsonObject item = readShare(q);
        // The code is the owner's to pass on; the recipient's side never lists it.
        if (!outbound)
            item.remove(QStringLiteral("inviteCode"));
        items.append(item);
    }
    return items;
}

} // namespace Norvik::Server
