#pragma once

#include "NRServerDatabase.h"

#include <QList>
#include <QString>

namespace Norvik::Server {

// The chat history of sessions: each message a technician sent, who sent it
// and when, oldest first.
class NRSessionChatStore
{
public:
    struct Entry
    {
        QString id;
        QString sessionId;
        QString technicianId;
        QString message;
        qint64 createdAt = 0; // ms since the epoch
    };

    explicit NRSessionChatStore(NRServerDatabase &db);

    // The new entry's id; empty when it could not be stored.
    QString record(const QString &sessionId, const QString &technicianId, const QString &message);
    QList<Entry> entries(const QString &sessionId);

private:
    NRServerDatabase &m_db;
};

} // namespace Norvik::Server
