#pragma once

#include "NRServerDatabase.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Norvik::Server {

struct NRDeviceGroup
{
    QString id;
    QString tenantId;
    QString name;
    // Each policy value is JSON null while the group sets none.
    QJsonValue defaultApprovalMode;
    QJsonValue ipWhitelist;
    QJsonValue defaultCaptureSettings;
    int deviceCount = 0;
    int onlineCount = 0;

    QJsonObject toJson() const;
};

// Device groups of a tenant with their policy, and which group each device
// belongs to (at most one). Deleting a group leaves its devices ungrouped.
class NRDeviceGroupStore
{
public:
    using OnlineTest = std::function<bool(const QString &deviceId)>;

    NRDeviceGroupStore(NRServerDatabase &db, OnlineTest isOnline);

    QList<NRDeviceGroup> groups(const QString &tenantId) const;
    std::optional<NRDeviceGroup> group(const QString &tenantId, const QString &groupId) const;
    std::optional<NRDeviceGroup> create(const QString &tenantId, const QString &name);
    // Writes the given columns ("name", "defaultApprovalMode", "ipWhitelist",
    // "defaultCaptureSettings"); members not in `changes` stay as they are.
    bool update(const QString &groupId, const QJsonObject &changes);
    bool remove(const QString &groupId);

    // The device's group id, empty when it has none.
    QString groupOf(const QString &deviceId) const;
    // An empty group id takes the devices out of their groups. All or nothing.
    bool assign(const QStringList &deviceIds, const QString &groupId);

private:
    NRDeviceGroup read(const class QSqlQuery &q) const;

    NRServerDatabase &m_db;
    OnlineTest m_isOnline;
};

} // namespace Norvik::Server
