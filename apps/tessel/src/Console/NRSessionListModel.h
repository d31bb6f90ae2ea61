/*
 * Declares the session list model on top of NRPagedListModel: the role numbers QML reads, the row
 * each reply item becomes, the page size and refresh period, and a status filter that is read-only
 * as a property and changed through setStatusFilter and resetFilters.
 */
#pragma once

#include "Console/NRPagedListModel.h"

#include <QList>
#include <QTimer>

namespace Norvik::Hub {

// The organisation's remote sessions, 20 a page, filtered by status,
// refreshed every 10 s; a session can be ended from here.
class NRSessionListModel : public NRPagedListModel
{
    Q_OBJECT
    Q_PROPERTY(QString statusFilter READ statusFilter NOTIFY statusFilterChanged)

public:
    // Roles start after Qt::UserRole so they never collide with Qt's own roles; QML finds each one
    // by the name roleNames gives it.
    enum class Roles {
        IdRole = Qt::UserRole + 1,
        DeviceHostnameRole,
        TechnicianNameRole,
        StatusRole,
        StartedAtRole,
        EndedAtRole,
        DurationSecondsRole,
        TechnicianIdRole,
        SharedRole,
        SharedByNameRole,
        GatewayProtocolRole,
    };
    Q_ENUM(Roles)

    struct SessionRow
    {
        // The text fields hold strings as the reply gave them; times are not parsed here.
        QString id, deviceHostname, technicianName, status, startedAt, endedAt;
        int durationSeconds = 0;
        QString technicianId;
        // This stays false unless the sharedBy object in the reply marks the session as shared.
        bool shared = false;
        QString sharedByName;
        // This is empty unless the reply's protocol is exactly one of the four names fromJson
        // accepts.
        QString gatewayProtocol;

        static SessionRow fromJson(const QJsonObject &item);
    };

    // The same number is the limit in the request path and the page size given to J::page.
    static constexpr int kPageSize = 20;
    // Milliseconds: one fetch every 10 s.
    static constexpr int kRefreshMs = 10000;

    NRSessionListModel(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // QML reads the filter through the property; changes go through setStatusFilter so the page
    // reset and the fetch follow.
    QString statusFilter() const { return m_statusFilter; }

    Q_INVOKABLE void setStatusFilter(const QString &status);
    Q_INVOKABLE void terminateSession(const QString &id);
    Q_INVOKABLE void resetFilters();

    void clear();

    // Test seam for the refresh timer.
    QTimer *refreshTimer() { return &m_refreshTimer; }

Q_SIGNALS:
    void statusFilterChanged();
    void sessionTerminated(const QString &id);
    void sessionTerminateFailed(const QString &message);

protected:
    QString fetchPath() const override;
    void applyReply(const QJsonObject &body, const QVariant &context) override;

private:
    QList<SessionRow> m_rows;
    // This is empty after resetFilters and after clear.
    QString m_statusFilter;
    // The timer is a member, so it stops when the model is destroyed.
    QTimer m_refreshTimer;
};

} // namespace Norvik::Hub
