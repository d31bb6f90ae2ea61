#pragma once

#include "NRServerDatabase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace Norvik::Server {

struct NRUser
{
    QString id;
    QString tenantId;
    QString email;
    QString role; // "Technician", "OrgAdmin", "SuperAdmin" or "Viewer"

    // OrgAdmin and SuperAdmin manage their organisation.
    bool isAdministrator() const;
    // Roles that open and receive sessions; a Viewer only reads.
    bool canHandleSessions() const;

    QJsonObject toJson() const;
};

// What a password is checked against: the account's id and stored hash, or
// for an unknown e-mail an empty id and a hash that costs the same to check.
struct NRPasswordRecord
{
    QString userId;
    QString hash;
};

struct NRTokenPair
{
    QString accessToken;
    QString refreshToken;
    int expiresIn = 0;
};

// Tenants, users and their sign-in tokens. Tokens are random, stored only as
// digests, expire, and come in pairs that a refresh replaces as a whole.
class NRAccountStore
{
public:
    static const QStringList &knownRoles();

    NRAccountStore(NRServerDatabase &db, int accessTtlSeconds, int refreshTtlSeconds);

    bool hasUsers();
    // Creates the administrator (and the first tenant) or resets its password.
    bool ensureAdministrator(const QString &email, const QString &password);
    // A user in the tenant, or in a new tenant when tenantId is empty.
    std::optional<NRUser> createUser(const QString &tenantId, const QString &email, const QString &password,
                                     const QString &role);

    std::optional<NRUser> checkPassword(const QString &email, const QString &password);
    NRPasswordRecord passwordRecord(const QString &email);
    NRTokenPair issueTokens(const QString &userId);
    std::optional<NRUser> userForAccessToken(const QString &token);
    // Consumes the refresh token: its pair (access token included) stops working.
    std::optional<NRTokenPair> refresh(const QString &refreshToken, NRUser *user = nullptr);
    std::optional<NRUser> user(const QString &id);
    // The users of a tenant, ordered by e-mail, each as {id, email, role,
    // isActive, name, createdAt, lastLoginAt}; `limit` rows from `offset`
    // (all of them when `limit` is negative).
    QJsonArray tenantUsers(const QString &tenantId, int offset = 0, int limit = -1);
    int tenantUserCount(const QString &tenantId);
    // A completed sign-in (password, second factor or single sign-on).
    void recordSignIn(const QString &userId);
    bool setActive(const QString &userId, bool active);
    bool isActive(const QString &userId);

    // Sign-in options and token revocation (two-factor, single sign-on,
    // sign-out and password change).
    std::optional<NRUser> userByEmail(const QString &email);
    // The account's RFC 6238 secret; empty when two-factor sign-in is off.
    QByteArray totpSecret(const QString &userId);
    void setTotpSecret(const QString &userId, const QByteArray &secret);
    // An account that signs in only through the account service.
    bool isSingleSignOnOnly(const QString &userId);
    void setSingleSignOnOnly(const QString &userId, bool only);
    QString passwordHash(const QString &userId);
    void setPassword(const QString &userId, const QString &password);
    // Ends the pair of a refresh token of this user; false when there is none.
    bool revokeRefreshPair(const QString &refreshToken, const QString &userId);
    // Ends the pair of an access token.
    void revokeAccessPair(const QString &accessToken);
    // Ends every pair of the user.
    void revokeAllPairs(const QString &userId);

private:
    std::optional<NRUser> userWhere(const QString &column, const QVariant &value);
    void purgeExpired();
    const QString &dummyHash();

    NRServerDatabase &m_db;
    int m_accessTtl;
    int m_refreshTtl;
    QString m_dummyHash;
};

} // namespace Norvik::Server
