#pragma once

#include "NRServerDatabase.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace Norvik::Server {

// What a connection by Connection ID keeps besides its session: the ticket a
// technician without the PC's password waits with (single use, expires), the
// digest of the session's resume secret, and the count of wrong passwords that
// locks further tries for a while: per organisation and Connection ID, so one
// organisation's guesses do not lock another out, and per Connection ID with a
// higher ceiling.
class NRDirectConnectStore
{
public:
    struct Record
    {
        QString sessionId;
        QString ticketHash;
        qint64 ticketExpiresAtMs = 0;
        bool ticketSpent = false;
    };

    NRDirectConnectStore(NRServerDatabase &db, int lockWindowSeconds);

    // The device id holding this Connection ID, empty when none does.
    QString deviceIdForConnectionId(const QString &connectionId) const;
    // The device's stored unattended-password hash, empty when it has none.
    QString unattendedPasswordHash(const QString &deviceId) const;

    // Stores the session's resume secret digest and, when `ticket` is not
    // empty, its ticket valid for `ticketTtlMs`.
    bool add(const QString &sessionId, const QString &ticket, qint64 ticketTtlMs, const QString &resumeSecret);
    std::optional<Record> record(const QString &sessionId) const;
    // Whether `resumeSecret` is the session's, compared digest to digest in
    // constant time; nullopt when the session was not opened by Connection ID.
    std::optional<bool> resumeSecretMatches(const QString &sessionId, const QString &resumeSecret) const;
    bool spendTicket(const QString &sessionId);
    bool expireTicket(const QString &sessionId);

    bool isLocked(const QString &connectionId, const QString &tenantId, int &retryAfterSeconds);
    // Counted when a password is taken for checking, so that guesses still
    // being checked count too; a right password takes its count back.
    void recordFailure(const QString &connectionId, const QString &tenantId);
    void withdrawFailure(const QString &connectionId, const QString &tenantId);

    static constexpr int kMaxFailures = 5;
    static constexpr int kMaxFailuresOverall = 25;

private:
    void prune(const QString &key, qint64 nowMs);
    bool lockedKey(const QString &key, int limit, qint64 now, int &retryAfterSeconds);
    void withdraw(const QString &key);

    NRServerDatabase &m_db;
    int m_lockWindowSeconds;
    QHash<QString, QList<qint64>> m_failures; // by Connection ID, and by organisation and ID
    qsizetype m_sweepAbove = 10000;
};

} // namespace Norvik::Server
