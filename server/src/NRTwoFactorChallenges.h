#pragma once

#include <QHash>
#include <QString>

namespace Norvik::Server {

// The second step of a two-factor sign-in: a correct password opens a
// challenge for its account that lives a few minutes; a code is only checked
// against an open challenge, and repeated wrong codes lock the account's
// sign-in for a while. In memory only: a restart forgets every challenge.
class NRTwoFactorChallenges
{
public:
    static constexpr int kLifetimeSeconds = 300;
    static constexpr int kMaxWrongCodes = 5;
    static constexpr int kLockSeconds = 300;

    enum class Check { Open, Expired, Locked };

    void open(const QString &userId, qint64 now);
    // Whether a code may be checked for the user now.
    Check check(const QString &userId, qint64 now) const;
    // A wrong code; true when it locked the account.
    bool wrongCode(const QString &userId, qint64 now);
    // The challenge is used up.
    void close(const QString &userId) { m_open.remove(userId); }
    bool isLocked(const QString &userId, qint64 now) const { return m_lockedUntil.value(userId) > now; }
    // Test hook: the challenge ran out.
    void expire(const QString &userId);

private:
    struct Challenge
    {
        qint64 expiresAt = 0;
        int wrongCodes = 0;
    };
    QHash<QString, Challenge> m_open;
    QHash<QString, qint64> m_lockedUntil;
};

} // namespace Norvik::Server
