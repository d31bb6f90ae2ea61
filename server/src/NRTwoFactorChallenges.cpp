#include "NRTwoFactorChallenges.h"

namespace Norvik::Server {

void NRTwoFactorChallenges::open(const QString &userId, qint64 now)
{
    m_open.insert(userId, Challenge{now + kLifetimeSeconds, 0});
}

NRTwoFactorChallenges::Check NRTwoFactorChallenges::check(const QString &userId, qint64 now) const
{
    if (isLocked(userId, now))
        return Check::Locked;
    const auto it = m_open.constFind(userId);
    if (it == m_open.constEnd() || it->expiresAt <= now)
        return Check::Expired;
    return Check::Open;
}

bool NRTwoFactorChallenges::wrongCode(const QString &userId, qint64 now)
{
    auto it = m_open.find(userId);
    if (it == m_open.end())
        return false;
    if (++it->wrongCodes < kMaxWrongCodes)
        return false;
    m_open.erase(it);
    m_lockedUntil.insert(userId, now + kLockSeconds);
    return true;
}

void NRTwoFactorChallenges::expire(const QString &userId)
{
    auto it = m_open.find(userId);
    if (it != m_open.end())
        it->expiresAt = 0;
}

} // namespace Norvik::Server
