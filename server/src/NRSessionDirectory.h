#pragma once

#include "NRServerDatabase.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace Norvik::Server {

// The console's view of sessions: the organisation's sessions newest first
// under the status names the console uses (a pending session is CONNECTING,
// an ended one TERMINATED), and the sessions that left a recording.
class NRSessionDirectory
{
public:
    explicit NRSessionDirectory(NRServerDatabase &db);

    // The server's stored status for a console status name, and back.
    static QString storedStatus(const QString &consoleStatus);
    static QString consoleStatus(const QString &storedStatus);

    QJsonObject page(const QString &tenantId, const QString &consoleStatus, int page, int limit);
    QJsonObject recordings(const QString &tenantId, int page, int limit);
    // Notes when a session ended (the list's endedAt and duration).
    bool markEnded(const QString &sessionId, qint64 endedAtMs = -1);

    // A recording's file as it downloads: its bytes, where a broken transfer
    // stops (-1: it does not), and the file name offered with it.
    struct RecordingFile
    {
        QByteArray bytes;
        qint64 cutAfter = -1;
        QString fileName;
    };
    // The recording of one of the tenant's sessions; none for another
    // tenant's session or a session without a recording file.
    std::optional<RecordingFile> recordingFile(const QString &tenantId, const QString &sessionId);

    // Test hooks: a session of the tenant's device with "status" (console
    // name), "startedAt"/"endedAt" (ms since the epoch), "recordingPath",
    // "gatewayProtocol", "sharedBy" {"tenantName"}, the recording's bytes
    // "recordingBase64" and "recordingCutAfter" (bytes sent before the
    // transfer breaks off). Gives its id, empty on failure.
    QString seed(const QString &tenantId, const QString &technicianId, const QJsonObject &fields);

private:
    QJsonObject list(const QString &where, const QVariantList &binds, int page, int limit, bool recording);

    NRServerDatabase &m_db;
};

} // namespace Norvik::Server
