#pragma once

#include "NRServerDatabase.h"

#include <QJsonObject>
#include <QString>

namespace Norvik::Server {

struct NRUser;

// The organisation's audit trail: one entry per action the server took for a
// user (device edits and deletes, ended sessions, shares, user changes),
// listed newest first.
class NRAuditLog
{
public:
    struct Entry
    {
        QString action;
        QString deviceId;
        QString sessionId;
        QString details;
        QJsonObject facts; // further members of the entry ("target", "reason", ...)
    };

    explicit NRAuditLog(NRServerDatabase &db);

    // The new entry's id; empty when it could not be stored.
    QString record(const QString &tenantId, const QString &actorId, const QString &actorName, const Entry &entry,
                qint64 createdAtMs = -1);
    // {items, total, limit} of one page, filtered by action when not empty.
    QJsonObject page(const QString &tenantId, const QString &action, int page, int limit);

private:
    NRServerDatabase &m_db;
};

} // namespace Norvik::Server
