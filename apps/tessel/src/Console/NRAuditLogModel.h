/*
 * Declares a paged list model of the organisation's audit entries. It overrides the paging base
 * class's fetchPath and applyReply hooks and keeps the loaded entries as AuditRow values in
 * m_rows. rowCount, data and roleNames expose those values to views, one role per AuditRow field.
 * AuditRow::fromJson builds one row from one JSON item. setActionFilter and resetFilters change
 * m_actionFilter, which actionFilterChanged announces, and clear empties the model.
 */
#pragma once

#include "Console/NRPagedListModel.h"

#include <QList>
#include <QStringList>

namespace Norvik::Hub {

// The organisation's audit entries, 30 a page, filtered by action, with the
// structured facts of some actions flattened into roles.
class NRAuditLogModel : public NRPagedListModel
{
    Q_OBJECT
    Q_PROPERTY(QString actionFilter READ actionFilter NOTIFY actionFilterChanged)

public:
    // Roles start at Qt::UserRole + 1 so they never collide with Qt's built-in roles. Each later
    // role is one more, so IdRole is 257 and RevokedViewerCountRole is 278.
    enum class Roles {
        IdRole = Qt::UserRole + 1,
        ActionRole,
        ActorNameRole,
        DeviceHostnameRole,
        SessionIdRole,
        CreatedAtRole,
        DetailsRole,
        ActorIdRole,
        SharedRole,
        SharedFromNameRole,
        ReasonRole,
        TargetRole,
        DurationMsRole,
        DirectCallerIpRole,
        DirectStartedFromRole,
        DirectSameAddressRole,
        ViewerRouteRole,
        ViewerExpiresAtRole,
        ViewerFingerprintRole,
        CacheWriteFailedRole,
        RevokedViewersRole,
        RevokedViewerCountRole,
    };
    Q_ENUM(Roles)

    struct AuditRow
    {
        QString id, action, actorName, deviceHostname, sessionId, createdAt, details, actorId;
        bool shared = false;
        QString sharedFromName, reason, target;
        // The -1 default separates a row whose entry set no duration from one that lasted zero
        // milliseconds.
        qint64 durationMs = -1;
        QString directCallerIp, directStartedFrom;
        bool directSameAddress = false;
        QString viewerRoute, viewerExpiresAt, viewerFingerprint;
        bool cacheWriteFailed = false;
        // revokedViewers and revokedViewerCount are separate fields, so the count a view shows
        // need not be the list's length.
        QStringList revokedViewers;
        int revokedViewerCount = 0;

        static AuditRow fromJson(const QJsonObject &item);
    };

    // The page size the base class pages by, so thirty entries are requested per page.
    static constexpr int kPageSize = 30;

    NRAuditLogModel(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString actionFilter() const { return m_actionFilter; }

    Q_INVOKABLE void setActionFilter(const QString &action);
    Q_INVOKABLE void resetFilters();

    void clear();

Q_SIGNALS:
    void actionFilterChanged();

protected:
    QString fetchPath() const override;
    void applyReply(const QJsonObject &body, const QVariant &context) override;

private:
    QList<AuditRow> m_rows;
    QString m_actionFilter;
};

} // namespace Norvik::Hub
