/*
 * Stores session chat messages in the session_chat table. record inserts one row with a new UUID
 * and the current time in milliseconds, and entries reads a session's rows back oldest first.
 */
#include "NRSessionChatStore.h"

#include <QDateTime>
#include <QUuid>

namespace Norvik::Server {

NRSessionChatStore::NRSessionChatStore(NRServerDatabase &db)
    : m_db(db)
{
}

QString NRSessionChatStore::record(const QString &sessionId, const QString &technicianId, const QString &message)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool ok = m_db.exec(QStringLiteral("INSERT INTO session_chat (id, session_id, technician_id, message, created_at)"
                                             " VALUES (?, ?, ?, ?, ?)"),
                              {id, sessionId, technicianId, message, QDateTime::currentMSecsSinceEpoch()});
    return ok ? id : QString();
}

QList<NRSessionChatStore::Entry> NRSessionChatStore::entries(const QString &sessionId)
{
    QList<Entry> out;
    // Rows from the same millisecond tie on created_at, so rowid keeps them in insertion order;
    // each entry's sessionId is filled in from the argument.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id, technician_id, message, created_at FROM session_chat"
                                          " WHERE session_id = ? ORDER BY created_at, rowid"),
                           {sessionId});
    while (q.next())
        out.append({q.value(0).toString(), sessionId, q.value(1).toString(), q.value(2).toString(), q.value(3).toLongLong()});
    return out;
}

} // namespace Norvik::Server
