/*
 * Keeps failure times in milliseconds, oldest first, per address and per trimmed, case-folded
 * account name. retryAfter() trims each list to the window before judging it, failed() appends,
 * succeeded() removes, and prune() drops stale lists once the tables grow large.
 */
#include "NRLoginGuard.h"

#include <QDateTime>

namespace Norvik::Server {

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString accountKey(const QString &account)
{
    return account.trimmed().toCaseFolded();
}

} // namespace

NRLoginGuard::NRLoginGuard(const Limits &limits)
    : m_limits(limits)
{
}

// Trims entries older than the window from the front of the caller's list. With limit 3, a 300 s
// window and failures at 0, 100 and 200 s, a call at 250 s finds three and returns 0 + 300 − 250 =
// 50 s, rounded up and at least 1.
int NRLoginGuard::wait(QList<qint64> &failures, int limit, qint64 now) const
{
    const qint64 window = qint64(m_limits.windowSeconds) * 1000;
    while (!failures.isEmpty() && now - failures.first() >= window)
        failures.removeFirst();
    if (failures.size() < limit)
        return 0;
    const qint64 left = failures.at(failures.size() - limit) + window - now;
    return int(qMax<qint64>(1, (left + 999) / 1000));
}

int NRLoginGuard::retryAfter(const QHostAddress &address, const QString &account)
{
    const qint64 now = nowMs();
    int seconds = 0;
    if (auto it = m_byAddress.find(address); it != m_byAddress.end())
        seconds = wait(*it, m_limits.perAddress, now);
    if (auto it = m_byAccount.find(accountKey(account)); it != m_byAccount.end())
        seconds = qMax(seconds, wait(*it, m_limits.perAccount, now));
    return seconds;
}

void NRLoginGuard::failed(const QHostAddress &address, const QString &account)
{
    const qint64 now = nowMs();
    prune(now);
    m_byAddress[address].append(now);
    m_byAccount[accountKey(account)].append(now);
}

void NRLoginGuard::succeeded(const QHostAddress &address, const QString &account)
{
    // The account's whole history goes, but only the address's newest entry, the one failed()
    // added when this attempt was admitted.
    m_byAccount.remove(accountKey(account));
    if (auto it = m_byAddress.find(address); it != m_byAddress.end()) {
        if (!it->isEmpty())
            it->removeLast();
        if (it->isEmpty())
            m_byAddress.erase(it);
    }
}

void NRLoginGuard::prune(qint64 now)
{
    // Keeps the tables small under a spray of addresses or account names.
    if (m_byAddress.size() + m_byAccount.size() < 10000)
        return;
    const qint64 window = qint64(m_limits.windowSeconds) * 1000;
    const auto stale = [now, window](const QList<qint64> &f) { return f.isEmpty() || now - f.last() >= window; };
    m_byAddress.removeIf([&](const auto &it) { return stale(it.value()); });
    m_byAccount.removeIf([&](const auto &it) { return stale(it.value()); });
}

} // namespace Norvik::Server
