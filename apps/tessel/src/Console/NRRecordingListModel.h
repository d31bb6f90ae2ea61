#pragma once

#include "Console/NRPagedListModel.h"

#include <QList>

namespace Norvik::Hub {

// Recorded sessions, 20 a page, fetched one request at a time; gives the
// address a recording downloads from.
class NRRecordingListModel : public NRPagedListModel
{
    Q_OBJECT

public:
    enum class Roles {
        IdRole = Qt::UserRole + 1,
        DeviceIdRole,
        DeviceHostnameRole,
        TechnicianIdRole,
        TechnicianNameRole,
        StartedAtRole,
        EndedAtRole,
        DurationSecondsRole,
        RecordingPathRole,
    };
    Q_ENUM(Roles)

    struct RecordingRow
    {
        QString id, deviceId, deviceHostname, technicianId, technicianName, startedAt, endedAt;
        int durationSeconds = 0;
        QString recordingPath;

        static RecordingRow fromJson(const QJsonObject &item);
    };

    static constexpr int kPageSize = 20;

    NRRecordingListModel(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Where the recording of the session downloads from; empty when there is
    // no id or no server address.
    Q_INVOKABLE QString downloadUrl(const QString &sessionId) const;

    // Saves the session's recording to `filePath` (a local path or a file
    // URL) through the signed-in REST client, never through a browser: the
    // file appears under its name only once every byte has arrived.
    Q_INVOKABLE void downloadTo(const QString &sessionId, const QString &filePath);

    void clear();

    // The largest recording a download accepts.
    static constexpr qint64 kMaxRecordingBytes = qint64(16) * 1024 * 1024 * 1024;

Q_SIGNALS:
    void downloadFinished(const QString &sessionId, const QString &filePath);
    // `reason` is the translated cause, without a lead sentence.
    void downloadFailed(const QString &sessionId, const QString &reason);

protected:
    QString fetchPath() const override;
    void applyReply(const QJsonObject &body, const QVariant &context) override;

private:
    QList<RecordingRow> m_rows;
};

} // namespace Norvik::Hub
