#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace Norvik::Server {

// The second step of a two-factor sign-in: a correct password opens a
// challenge for its account that lives a few minutes; a code is only checked
// against an open challenge, and repeated wrong codes lock the account's
// sign-in for a while. Wrong codes count per account across challenges within
// a window (a fresh password step does not start the count again), and a
// code's time step, once accepted, is not accepted again. In memory only: a
// restart forgets every challenge. Each challenge has an id of its own that
// the second step must present: knowing a user id alone does not reach that
// user's open challenge or its wrong-code count.
class NRTwoFactorChallenges
{
public:
    static constexpr int kLifetimeSeconds = 300;
    static constexpr int kMaxWrongCodes = 5;
    static constexpr int kLockSeconds = 300;
    static constexpr int kWrongCodeWindowSeconds = 900;

    enum class Check { Open, Expired, Locked };

    // Opens a new challenge for the user (an older one is void); its id.
    QString open(const QString &userId, qint64 now);
    // Whether a code for `challengeId` may be checked for the user now; any
    // challenge but the user's open one reads as expired.
    Check check(const QString &userId, const QString &challengeId, qint64 now) const;
    // A wrong code; true when it locked the account.
    bool wrongCode(const QString &userId, qint64 now);
    // The code of time step `step` signed the user in: the challenge is used
    // up, the wrong codes are forgiven, and that step serves no second time.
    void accepted(const QString &userId, qint64 step);
    // Whether a code of `step` was accepted already.
    bool isUsed(const QString &userId, qint64 step) const { return step <= m_lastStep.value(userId, -1); }
    bool isLocked(const QString &userId, qint64 now) const { return m_lockedUntil.value(userId) > now; }
    // Test hook: the challenge ran out.
    void expire(const QString &userId);

private:
    struct Challenge
    {
        QString id;
        qint64 expiresAt = 0;
    };
    QHash<QString, Challenge> m_open;
    QHash<QString, QList<qint64>> m_wrongCodes; // when each recent wrong code came
    QHash<QString, qint64> m_lastStep;
    QHash<QString, qint64> m_lockedUntil;
};

} // namespace Norvik::Server
