/*
 * Holds each account's second-step sign-in state in memory. open() stores a fresh random challenge
 * id per user. check() passes a code attempt only when the account is unlocked and the presented
 * id matches an unexpired challenge. wrongCode() counts failures in a sliding window and locks the
 * account at the limit, and accepted() ends the challenge and remembers the step.
 */
#include "NRTwoFactorChallenges.h"

#include "NRServerCrypto.h"

namespace Norvik::Server {

QString NRTwoFactorChallenges::open(const QString &userId, qint64 now)
{
    const QString id = NRServerCrypto::randomToken(24);
    // insert replaces any earlier challenge of the user, so the old id stops matching; the
    // wrong-code count is kept.
    m_open.insert(userId, Challenge{id, now + kLifetimeSeconds});
    return id;
}

NRTwoFactorChallenges::Check NRTwoFactorChallenges::check(const QString &userId, const QString &challengeId,
                                                          qint64 now) const
{
    if (isLocked(userId, now))
        return Check::Locked;
    const auto it = m_open.constFind(userId);
    // Expiry is inclusive: a challenge opened at 100 expires at 400, and a check at 400 already
    // reads Expired.
    if (it == m_open.constEnd() || it->expiresAt <= now || challengeId.isEmpty()
        || !NRServerCrypto::constantTimeEquals(challengeId.toUtf8(), it->id.toUtf8()))
        return Check::Expired;
    return Check::Open;
}

bool NRTwoFactorChallenges::wrongCode(const QString &userId, qint64 now)
{
    auto it = m_open.find(userId);
    if (it == m_open.end())
        return false;
    QList<qint64> &wrong = m_wrongCodes[userId];
    // Failures 900 s or older drop out, so five within 0..899 lock, while one at 0 no longer
    // counts at 900.
    wrong.removeIf([now](qint64 at) { return now - at >= kWrongCodeWindowSeconds; });
    wrong.append(now);
    if (wrong.size() < kMaxWrongCodes)
        return false;
    // Locking ends the challenge too, so check reads Expired once the lock lapses until open()
    // runs again.
    m_open.erase(it);
    m_wrongCodes.remove(userId);
    m_lockedUntil.insert(userId, now + kLockSeconds);
    return true;
}

void NRTwoFactorChallenges::accepted(const QString &userId, qint64 step)
{
    m_open.remove(userId);
    m_wrongCodes.remove(userId);
    m_lastStep.insert(userId, step);
}

void NRTwoFactorChallenges::expire(const QString &userId)
{
    auto it = m_open.find(userId);
    if (it != m_open.end())
        it->expiresAt = 0;
}

} // namespace Norvik::Server
