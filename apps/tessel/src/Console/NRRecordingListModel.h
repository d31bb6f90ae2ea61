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

    void clear();

protected:
    QString fetchPath() const override;
    void applyReply(const QJsonObject &body, const QVariant &context) override;

private:
    QList<RecordingRow> m_rows;
};

} // namespace Norvik::Hub
