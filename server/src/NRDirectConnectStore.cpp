/*
 * Keeps two kinds of state. Rows of direct_connects hold each session's ticket digest, expiry,
 * spent flag and resume-secret digest, and only SHA-256 digests of the secrets are written. In
 * memory, m_failures maps a Connection ID, and also its tenant-qualified key, to the times of
 * counted failures, oldest first. isLocked prunes those times and counts them against a sliding
 * window. recordFailure appends to both keys, and withdrawFailure takes the newest back from both.
 */
#include "NRDirectConnectStore.h"

#include "NRServerCrypto.h"

#include <QSqlQuery>

namespace Norvik::Server {

NRDirectConnectStore::NRDirectConnectStore(NRServerDatabase &db, int lockWindowSeconds)
    : m_db(db)
    , m_lockWindowSeconds(lockWindowSeconds)
{
}

QString NRDirectConnectStore::deviceIdForConnectionId(const QString &connectionId) const
{
    // An empty ID is answered without a query.
    if (connectionId.isEmpty())
        return {};
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id FROM devices WHERE connection_id = ?"), {connectionId});
    return q.next() ? q.value(0).toString() : QString();
}

QString NRDirectConnectStore::unattendedPasswordHash(const QString &deviceId) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT unattended_password_hash FROM devices WHERE id = ?"), {deviceId});
    return q.next() ? q.value(0).toString() : QString();
}

bool NRDirectConnectStore::add(const QString &sessionId, const QString &ticket, qint64 ticketTtlMs,
                               const QString &resumeSecret)
{
    // The expiry is written even when there is no ticket, and the spent flag starts at 0.
    return m_db.exec(QStringLiteral("INSERT INTO direct_connects (session_id, ticket_hash, ticket_expires_at,"
                                    " ticket_spent, resume_secret_hash) VALUES (?, ?, ?, 0, ?)"),
                     {sessionId, ticket.isEmpty() ? QString() : NRServerCrypto::sha256Hex(ticket),
                      QDateTime::currentMSecsSinceEpoch() + ticketTtlMs, NRServerCrypto::sha256Hex(resumeSecret)});
}

std::optional<NRDirectConnectStore::Record> NRDirectConnectStore::record(const QString &sessionId) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT session_id, ticket_hash, ticket_expires_at, ticket_spent"
                                          " FROM direct_connects WHERE session_id = ?"),
                           {sessionId});
    if (!q.next())
        return std::nullopt;
    return Record{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong(), q.value(3).toBool()};
}

std::optional<bool> NRDirectConnectStore::resumeSecretMatches(const QString &sessionId, const QString &resumeSecret) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT resume_secret_hash FROM direct_connects WHERE session_id = ?"), {sessionId});
    if (!q.next())
        return std::nullopt;
    return NRServerCrypto::constantTimeEquals(NRServerCrypto::sha256Hex(resumeSecret).toLatin1(), q.value(0).toString().toLatin1());
}

bool NRDirectConnectStore::spendTicket(const QString &sessionId)
{
    return m_db.exec(QStringLiteral("UPDATE direct_connects SET ticket_spent = 1 WHERE session_id = ?"), {sessionId});
}

bool NRDirectConnectStore::expireTicket(const QString &sessionId)
{
    return m_db.exec(QStringLiteral("UPDATE direct_connects SET ticket_expires_at = 0 WHERE session_id = ?"), {sessionId});
}

namespace {

QString tenantKey(const QString &connectionId, const QString &tenantId)
{
    // Tenant "t1" and ID X give "t1/X"; the plain ID alone is the overall key.
    return tenantId + QLatin1Char('/') + connectionId;
}

} // namespace

void NRDirectConnectStore::prune(const QString &key, qint64 nowMs)
{
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return;
    const qint64 oldest = nowMs - qint64(m_lockWindowSeconds) * 1000;
    // Times are appended in order, so this drops the oldest ones; a failure exactly one window old
    // already counts as gone.
    it->removeIf([oldest](qint64 at) { return at <= oldest; });
    if (it->isEmpty())
        m_failures.erase(it);
}

bool NRDirectConnectStore::lockedKey(const QString &key, int limit, qint64 now, int &retryAfterSeconds)
{
    prune(key, now);
    const QList<qint64> failures = m_failures.value(key);
    if (failures.size() < limit)
        return false;
    // The wait ends when the limit-th newest failure leaves the window. With limit 5 and a 60 s
    // window, failures at 0, 10, 20, 30 and 40 s checked at 45 s free up at 60 s, giving
    // Retry-After 15, rounded up and at least 1.
    const qint64 freeAt = failures.at(failures.size() - limit) + qint64(m_lockWindowSeconds) * 1000;
    // Keeps the larger of the two keys' waits, since isLocked passes the same variable to both
    // calls.
    retryAfterSeconds = qMax(retryAfterSeconds, int(qMax<qint64>(1, (freeAt - now + 999) / 1000)));
    return true;
}

bool NRDirectConnectStore::isLocked(const QString &connectionId, const QString &tenantId, int &retryAfterSeconds)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    retryAfterSeconds = 0;
    // Both keys are always evaluated, so both get pruned and both waits reach retryAfterSeconds.
    const bool byTenant = lockedKey(tenantKey(connectionId, tenantId), kMaxFailures, now, retryAfterSeconds);
    const bool overall = lockedKey(connectionId, kMaxFailuresOverall, now, retryAfterSeconds);
    return byTenant || overall;
}

void NRDirectConnectStore::recordFailure(const QString &connectionId, const QString &tenantId)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Guessed IDs must not grow the table without end: old counts go, in a
    // sweep that comes again only once the table has doubled.
    if (m_failures.size() > m_sweepAbove) {
        const qint64 oldest = now - qint64(m_lockWindowSeconds) * 1000;
        // Drops keys whose newest time has left the window. The next sweep waits until the table
        // is twice the size of what remains, and never starts below 10000 keys: 8000 kept means
        // the next sweep comes above 16000.
        m_failures.removeIf([oldest](const auto &it) { return it.value().isEmpty() || it.value().last() <= oldest; });
        m_sweepAbove = qMax<qsizetype>(10000, 2 * m_failures.size());
    }
    m_failures[connectionId].append(now);
    m_failures[tenantKey(connectionId, tenantId)].append(now);
}

void NRDirectConnectStore::withdraw(const QString &key)
{
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return;
    // Removes the newest time, which need not be the one this request added; a key pruned in the
    // meantime has nothing to take back.
    if (!it->isEmpty())
        it->removeLast();
    if (it->isEmpty())
        m_failures.erase(it);
}

void NRDirectConnectStore::withdrawFailure(const QString &connectionId, const QString &tenantId)
{
    withdraw(connectionId);
    withdraw(tenantKey(connectionId, tenantId));
}

} // namespace Norvik::Server
