/*
 * Stores sign-in settings and revokes tokens. The two-factor secret and the single-sign-on flag
 * live in a user_sign_in row per user, while the password hash lives in users. Revocation deletes
 * auth_tokens rows by pair_id, found through the SHA-256 hex digest of the token, so ending one
 * token ends its partner too.
 */
#include "NRAccountStore.h"

#include "NRServerCrypto.h"

namespace Norvik::Server {

namespace {
// Creates the user's user_sign_in row if it is missing and leaves an existing row untouched, so
// the UPDATE that follows always has a row to change.
constexpr auto kUpsert = "INSERT INTO user_sign_in (user_id) VALUES (?) ON CONFLICT(user_id) DO NOTHING";
} // namespace

std::optional<NRUser> NRAccountStore::userByEmail(const QString &email)
{
    return userWhere(QStringLiteral("email"), email);
}

QByteArray NRAccountStore::totpSecret(const QString &userId)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT totp_secret FROM user_sign_in WHERE user_id = ?"), {userId});
    // No row means no secret was ever stored, which reads as empty: two-factor sign-in is off.
    return q.next() ? q.value(0).toByteArray() : QByteArray();
}

void NRAccountStore::setTotpSecret(const QString &userId, const QByteArray &secret)
{
    m_db.exec(QString::fromLatin1(kUpsert), {userId});
    m_db.exec(QStringLiteral("UPDATE user_sign_in SET totp_secret = ? WHERE user_id = ?"), {secret, userId});
}

bool NRAccountStore::isSingleSignOnOnly(const QString &userId)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT sso_only FROM user_sign_in WHERE user_id = ?"), {userId});
    return q.next() && q.value(0).toInt() != 0;
}

void NRAccountStore::setSingleSignOnOnly(const QString &userId, bool only)
{
    m_db.exec(QString::fromLatin1(kUpsert), {userId});
    m_db.exec(QStringLiteral("UPDATE user_sign_in SET sso_only = ? WHERE user_id = ?"), {only ? 1 : 0, userId});
}

QString NRAccountStore::passwordHash(const QString &userId)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {userId});
    // An unknown id still yields a hash, the dummy one, so a caller checking a password against it
    // does the same hashing work either way.
    return q.next() ? q.value(0).toString() : dummyHash();
}

void NRAccountStore::setPassword(const QString &userId, const QString &password)
{
    m_db.exec(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"),
              {NRServerCrypto::hashPassword(password), userId});
}

bool NRAccountStore::revokeRefreshPair(const QString &refreshToken, const QString &userId)
{
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT pair_id FROM auth_tokens WHERE token_hash = ? AND kind = 'refresh' AND user_id = ?"),
        {NRServerCrypto::sha256Hex(refreshToken), userId});
    // An empty token, or one matching no refresh row of this user, gives false and revokes
    // nothing.
    if (refreshToken.isEmpty() || !q.next())
        return false;
    m_db.exec(QStringLiteral("DELETE FROM auth_tokens WHERE pair_id = ?"), {q.value(0).toString()});
    return true;
}

void NRAccountStore::revokeAccessPair(const QString &accessToken)
{
    // The subquery finds the pair of the access token by its digest, and deleting by that pair_id
    // removes the refresh token as well; an unknown token deletes nothing.
    m_db.exec(QStringLiteral("DELETE FROM auth_tokens WHERE pair_id IN (SELECT pair_id FROM auth_tokens"
                             " WHERE token_hash = ? AND kind = 'access')"),
              {NRServerCrypto::sha256Hex(accessToken)});
}

void NRAccountStore::revokeAllPairs(const QString &userId)
{
    m_db.exec(QStringLiteral("DELETE FROM auth_tokens WHERE user_id = ?"), {userId});
}

} // namespace Norvik::Server
