/*
 * Keeps user accounts, tenants and sign-in tokens in the server database. Passwords are stored
 * only as NRServerCrypto hashes, and for an unknown address checkPassword verifies against a dummy
 * hash. issueTokens writes an access token and a refresh token as one pair under a shared pair id,
 * storing their SHA-256 hashes rather than the tokens. userForAccessToken and refresh look tokens
 * up by that hash, and refresh deletes the whole pair before issuing a new one. Expired tokens are
 * purged each time tokens are issued.
 */
#include "NRAccountStore.h"

#include "NRServerCrypto.h"

#include "Norvik/Core/NRLogger.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

namespace Norvik::Server {

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

bool NRUser::isAdministrator() const
{
    // Role strings must match exactly, case included. Technician and Viewer are not
    // administrators.
    return role == QLatin1String("OrgAdmin") || role == QLatin1String("SuperAdmin");
}

bool NRUser::canHandleSessions() const
{
    // Of the roles in knownRoles, only Viewer cannot handle sessions.
    return role == QLatin1String("Technician") || isAdministrator();
}

const QStringList &NRAccountStore::knownRoles()
{
    // Built once, on the first call, and shared afterwards.
    static const QStringList roles{QStringLiteral("Technician"), QStringLiteral("OrgAdmin"),
                                   QStringLiteral("SuperAdmin"), QStringLiteral("Viewer")};
    return roles;
}

QJsonObject NRUser::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("email"), email},
            {QStringLiteral("tenantId"), tenantId}, {QStringLiteral("role"), role}};
}

NRAccountStore::NRAccountStore(NRServerDatabase &db, int accessTtlSeconds, int refreshTtlSeconds)
    : m_db(db)
    , m_accessTtl(accessTtlSeconds)
    , m_refreshTtl(refreshTtlSeconds)
{
}

bool NRAccountStore::hasUsers()
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT COUNT(*) FROM users"), {});
    // false for an empty table or a query that yields no row.
    return q.next() && q.value(0).toLongLong() > 0;
}

bool NRAccountStore::ensureAdministrator(const QString &email, const QString &password)
{
    // Hashed once and used by either the update or the insert below.
    const QString hash = NRServerCrypto::hashPassword(password);
    // Matched by e-mail. An existing account gets the new password and role OrgAdmin, and keeps
    // its tenant.
    if (auto existing = userWhere(QStringLiteral("email"), email)) {
        // The operator's command line is authoritative for this account.
        return m_db.exec(QStringLiteral("UPDATE users SET password_hash = ?, role = 'OrgAdmin' WHERE id = ?"),
                         {hash, existing->id});
    }
    QString tenantId;
    // A new administrator joins the oldest tenant by rowid. An empty database first gets a tenant
    // named Default.
    QSqlQuery t = m_db.run(QStringLiteral("SELECT id FROM tenants ORDER BY rowid LIMIT 1"), {});
    if (t.next()) {
        tenantId = t.value(0).toString();
    } else {
        tenantId = newId();
        if (!m_db.exec(QStringLiteral("INSERT INTO tenants (id, name) VALUES (?, ?)"), {tenantId, QStringLiteral("Default")}))
            return false;
    }
    return m_db.exec(QStringLiteral("INSERT INTO users (id, tenant_id, email, password_hash, role) VALUES (?, ?, ?, ?, 'OrgAdmin')"),
                     {newId(), tenantId, email, hash});
}

std::optional<NRUser> NRAccountStore::createUser(const QString &tenantId, const QString &email,
                                                 const QString &password, const QString &role)
{
    QString tenant = tenantId;
    // With no tenant given, the user gets a new tenant of their own, named after their e-mail
    // address.
    if (tenant.isEmpty()) {
        tenant = newId();
        if (!m_db.exec(QStringLiteral("INSERT INTO tenants (id, name) VALUES (?, ?)"), {tenant, email}))
            return std::nullopt;
    }
    NRUser user{newId(), tenant, email, role};
    if (!m_db.exec(QStringLiteral("INSERT INTO users (id, tenant_id, email, password_hash, role) VALUES (?, ?, ?, ?, ?)"),
                   {user.id, tenant, email, NRServerCrypto::hashPassword(password), role}))
        return std::nullopt;
    return user;
}

std::optional<NRUser> NRAccountStore::userWhere(const QString &column, const QVariant &value)
{
    // `column` is one of this class's own literals, never outside input.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id, tenant_id, email, role FROM users WHERE %1 = ?").arg(column), {value});
    // Only the first matching row is used.
    if (!q.next())
        return std::nullopt;
    return NRUser{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
}

std::optional<NRUser> NRAccountStore::user(const QString &id)
{
    return userWhere(QStringLiteral("id"), id);
}

QJsonArray NRAccountStore::tenantUsers(const QString &tenantId, int offset, int limit)
{
    QJsonArray items;
    const auto isoTime = [](const QVariant &seconds) {
        // Converts seconds since the epoch, as written by recordSignIn, to UTC ISO text with
        // milliseconds.
        return QDateTime::fromSecsSinceEpoch(seconds.toLongLong(), QTimeZone::utc()).toString(Qt::ISODateWithMs);
    };
    // The name and creation time of users created through the console.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT u.id, u.email, u.role, u.is_active, COALESCE(p.name, ''), p.created_at,"
                                          " u.last_login_at"
                                          " FROM users u LEFT JOIN user_profiles p ON p.user_id = u.id"
                                          " WHERE u.tenant_id = ? ORDER BY u.email, u.id LIMIT ? OFFSET ?"),
                           {tenantId, limit, qMax(0, offset)});
    while (q.next()) {
        QJsonObject item{{QStringLiteral("id"), q.value(0).toString()},
                         {QStringLiteral("email"), q.value(1).toString()},
                         {QStringLiteral("role"), q.value(2).toString()},
                         {QStringLiteral("isActive"), q.value(3).toInt() != 0},
                         {QStringLiteral("name"), q.value(4).toString()}};
        // created_at is read as milliseconds since the epoch, unlike last_login_at below, which is
        // read as seconds.
        if (!q.value(5).isNull())
            item.insert(QStringLiteral("createdAt"),
                        QDateTime::fromMSecsSinceEpoch(q.value(5).toLongLong(), QTimeZone::utc()).toString(Qt::ISODateWithMs));
        // Absent until the first sign-in.
        if (!q.value(6).isNull())
            item.insert(QStringLiteral("lastLoginAt"), isoTime(q.value(6)));
        items.append(item);
    }
    return items;
}

int NRAccountStore::tenantUserCount(const QString &tenantId)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT COUNT(*) FROM users WHERE tenant_id = ?"), {tenantId});
    // 0 when the query yields no row.
    return q.next() ? q.value(0).toInt() : 0;
}

void NRAccountStore::recordSignIn(const QString &userId)
{
    m_db.exec(QStringLiteral("UPDATE users SET last_login_at = ? WHERE id = ?"), {now(), userId});
}

bool NRAccountStore::isActive(const QString &userId)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT is_active FROM users WHERE id = ?"), {userId});
    // An unknown id counts as inactive.
    return q.next() && q.value(0).toInt() != 0;
}

bool NRAccountStore::setActive(const QString &userId, bool active)
{
    return m_db.exec(QStringLiteral("UPDATE users SET is_active = ? WHERE id = ?"), {active ? 1 : 0, userId});
}

std::optional<NRUser> NRAccountStore::checkPassword(const QString &email, const QString &password)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id, password_hash FROM users WHERE email = ?"), {email});
    if (!q.next()) {
        // Spend the same work as for a real account so that timing does not
        // tell which e-mail addresses exist.
        NRServerCrypto::verifyPassword(password, dummyHash());
        return std::nullopt;
    }
    const QString id = q.value(0).toString();
    // A wrong password returns nullopt, just as an unknown address does, so callers cannot tell
    // the two apart.
    if (!NRServerCrypto::verifyPassword(password, q.value(1).toString()))
        return std::nullopt;
    // The account is loaded again by id to get the full record.
    return user(id);
}

const QString &NRAccountStore::dummyHash()
{
    // Hashed once per store, when first needed, then reused.
    if (m_dummyHash.isEmpty())
        m_dummyHash = NRServerCrypto::hashPassword(QStringLiteral("unused"));
    return m_dummyHash;
}

NRPasswordRecord NRAccountStore::passwordRecord(const QString &email)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id, password_hash FROM users WHERE email = ?"), {email});
    // For an unknown address this returns an empty id with the dummy hash. The caller's
    // verification still does hashing work, and the empty id marks the account as unknown.
    if (!q.next())
        return {QString(), dummyHash()};
    return {q.value(0).toString(), q.value(1).toString()};
}

NRTokenPair NRAccountStore::issueTokens(const QString &userId)
{
    // Each issue first drops expired rows, so stale tokens do not pile up in the table.
    purgeExpired();
    // The access lifetime goes back to the client together with the pair.
    NRTokenPair pair{NRServerCrypto::randomToken(), NRServerCrypto::randomToken(), m_accessTtl};
    const QString pairId = newId();
    const QString sql = QStringLiteral(
        "INSERT INTO auth_tokens (token_hash, kind, pair_id, user_id, expires_at) VALUES (?, ?, ?, ?, ?)");
    // Only hashes are stored. Example: with an access TTL of 900 s and a refresh TTL of 86400 s,
    // both rows share pairId and expire 900 and 86400 seconds from now.
    m_db.exec(sql, {NRServerCrypto::sha256Hex(pair.accessToken), QStringLiteral("access"), pairId, userId, now() + m_accessTtl});
    m_db.exec(sql, {NRServerCrypto::sha256Hex(pair.refreshToken), QStringLiteral("refresh"), pairId, userId, now() + m_refreshTtl});
    return pair;
}

std::optional<NRUser> NRAccountStore::userForAccessToken(const QString &token)
{
    if (token.isEmpty())
        return std::nullopt;
    // Looked up by the token's hash. An expired token or a refresh token finds no row.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT user_id FROM auth_tokens WHERE token_hash = ? AND kind = 'access' AND expires_at > ?"),
                           {NRServerCrypto::sha256Hex(token), now()});
    if (!q.next())
        return std::nullopt;
    return user(q.value(0).toString());
}

std::optional<NRTokenPair> NRAccountStore::refresh(const QString &refreshToken, NRUser *userOut)
{
    if (refreshToken.isEmpty())
        return std::nullopt;
    QSqlQuery q = m_db.run(QStringLiteral("SELECT user_id, pair_id FROM auth_tokens WHERE token_hash = ? AND kind = 'refresh' AND expires_at > ?"),
                           {NRServerCrypto::sha256Hex(refreshToken), now()});
    if (!q.next())
        return std::nullopt;
    const QString userId = q.value(0).toString();
    // Deletes both tokens of the old pair, so a refresh token works only once and the access token
    // issued with it stops working at once.
    m_db.exec(QStringLiteral("DELETE FROM auth_tokens WHERE pair_id = ?"), {q.value(1).toString()});
    auto u = user(userId);
    // If the user no longer exists, the old pair is already deleted and no new pair is issued.
    if (!u)
        return std::nullopt;
    if (userOut)
        *userOut = *u;
    return issueTokens(userId);
}

void NRAccountStore::purgeExpired()
{
    // An expires_at equal to now counts as expired, which matches the lookups' condition
    // expires_at > now.
    m_db.exec(QStringLiteral("DELETE FROM auth_tokens WHERE expires_at <= ?"), {now()});
}

} // namespace Norvik::Server
