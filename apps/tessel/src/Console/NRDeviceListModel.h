/*
 * Declares the device list model: role ids for QML, the DeviceRow each page item is read into, and
 * the page size and timer constants. The protected overrides are what NRPagedListModel calls to
 * build a request and to apply its reply. The private members keep the rows, the record each row
 * came from, the filters and the selection.
 */
#pragma once

#include "Console/NRPagedListModel.h"

#include <QCborMap>
#include <QList>
#include <QSet>
#include <QTimer>

namespace Norvik::Hub {

// The organisation's devices (or, with the registration type "endpoint", its
// endpoints), a page of 20 at a time: search (after a 300 ms pause), status
// and group filters, a refresh every 30 s that updates rows in place while the
// same devices are on show, a selection of ids for bulk actions, and deletes.
class NRDeviceListModel : public NRPagedListModel
{
    Q_OBJECT
    Q_PROPERTY(QString search READ search NOTIFY searchChanged)
    Q_PROPERTY(QString statusFilter READ statusFilter NOTIFY statusFilterChanged)
    Q_PROPERTY(QString countedStatus READ countedStatus NOTIFY countedStatusChanged)
    Q_PROPERTY(bool filtered READ filtered NOTIFY filteredChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool allSelected READ allSelected NOTIFY selectionChanged)

public:
    // Roles start past Qt::UserRole; roleNames maps each one to the name QML binds.
    enum class Roles {
        IdRole = Qt::UserRole + 1,
        ConnectionIdRole,
        HostnameRole,
        DisplayNameRole,
        OsNameRole,
        IpAddressRole,
        StatusRole,
        LastSeenAtRole,
        CpuUsageRole,
        MemoryUsageRole,
        AgentVersionRole,
        GroupIdRole,
        GroupNameRole,
        OsVersionRole,
        RdpEnabledRole,
        VncEnabledRole,
        SshEnabledRole,
        TelnetEnabledRole,
        PreferredMethodRole,
        GatewayRouteRole,
        RegistrationTypeRole,
        DescriptionRole,
        FirstTrafficAtRole,
        // Read from m_selection, not from any DeviceRow member.
        SelectedRole,
        SharedRole,
        SharedFromNameRole,
        AwaitingAcceptanceRole,
    };
    Q_ENUM(Roles)

    struct DeviceRow
    {
        // One device as the list shows it; missing members keep the defaults below.
        QString id, connectionId, hostname, displayName, osName, ipAddress, status, lastSeenAt;
        double cpuUsage = 0.0;
        double memoryUsage = 0.0;
        QString agentVersion, groupId, groupName, osVersion;
        bool rdpEnabled = false, vncEnabled = false, sshEnabled = false, telnetEnabled = false;
        QString preferredMethod, gatewayRoute, registrationType, description, firstTrafficAt;
        bool shared = false;
        QString sharedFromName;
        bool awaitingAcceptance = false;

        static DeviceRow fromJson(const QJsonObject &item);
        // Memberwise comparison that lets applyPage skip the repaint of a row whose record changed
        // but whose shown values did not.
        bool operator==(const DeviceRow &) const = default;
    };

    static constexpr int kPageSize = 20;
    // Refresh period in ms: 30000 is 30 s.
    static constexpr int kRefreshMs = 30000;
    static constexpr int kSearchDebounceMs = 300;

    NRDeviceListModel(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString search() const { return m_search; }
    QString statusFilter() const { return m_statusFilter; }
    QString countedStatus() const { return m_countedStatus; }
    bool filtered() const;
    // Counts ids in the set, which applyPage keeps to rows on show.
    int selectedCount() const { return int(m_selection.size()); }
    bool allSelected() const;

    Q_INVOKABLE void setSearch(const QString &text);
    Q_INVOKABLE void setStatusFilter(const QString &status);
    Q_INVOKABLE void setGroupFilter(const QString &groupId);
    Q_INVOKABLE void setRegistrationTypeFilter(const QString &registrationType);
    Q_INVOKABLE void deleteDevice(const QString &id);
    Q_INVOKABLE void resetFilters();
    Q_INVOKABLE void toggleSelected(const QString &id);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE QStringList selectedIds() const;

    // Sign-out: no rows, filters, selection or error; the registration type stays.
    void clear();

    // Test seams for the timers.
    QTimer *refreshTimer() { return &m_refreshTimer; }
    QTimer *searchTimer() { return &m_searchTimer; }

Q_SIGNALS:
    void searchChanged();
    void statusFilterChanged();
    void countedStatusChanged();
    void filteredChanged();
    void selectionChanged();
    void groupFilterChanged();
    void deviceDeleted(const QString &id);
    void deviceDeleteSuccess(const QString &id);
    void deviceDeleteFailed(const QString &message);

protected:
    QString fetchPath() const override;
    // The status filter at fetch time, handed back to applyReply as its context.
    QVariant fetchContext() const override { return m_statusFilter; }
    void applyReply(const QJsonObject &body, const QVariant &context) override;
    bool endsLoadingFirst() const override { return true; }

private:
    void applyPage(const QJsonObject &body);
    void onSearchSettled();
    void emitSelectionRoleForAll();

    QList<DeviceRow> m_rows;
    // The record each row was read from (the CBOR view of its JSON object).
    QList<QCborMap> m_records;
    QString m_search;
    QString m_statusFilter;
    QString m_countedStatus;
    // Device ids, never of shared rows; trimmed to the rows on show after each page.
    QSet<QString> m_selection;
    QString m_groupFilter;
    QString m_registrationTypeFilter;
    QTimer m_refreshTimer;
    QTimer m_searchTimer;
};

} // namespace Norvik::Hub
