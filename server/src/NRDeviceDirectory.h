#pragma once

#include "NRServerDatabase.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace Norvik::Server {

// The console's view of devices: the registered device with what it last
// reported, its profile (alias, description, group, registration type,
// preferred connect method), its group and, in the organisations a device was shared
// with, where it came from. Lists are ordered by hostname, then id.
class NRDeviceDirectory
{
public:
    struct Filter
    {
        QString search; // hostname, displayName, ipAddress or connectionId containing it
        QString status;
        QString groupId;
        QString registrationType;
    };

    explicit NRDeviceDirectory(NRServerDatabase &db);

    // {items, total, limit}: the tenant's own devices and those shared with it.
    QJsonObject page(const QString &tenantId, const Filter &filter, int page, int limit);
    // One device the tenant owns or holds through an active share.
    std::optional<QJsonObject> device(const QString &tenantId, const QString &deviceId);
    // Whether the tenant owns the device (shared devices are not edited there).
    bool owns(const QString &tenantId, const QString &deviceId);

    // One text of the device's profile: "display_name" or "description".
    bool setProfileText(const QString &deviceId, const QString &column, const QString &value);
    bool setPreferredMethod(const QString &deviceId, const QJsonValue &method);

    // Test hooks: a device with the given members ("hostname", "status",
    // "ipAddress", "cpuUsage", ...), owned by the tenant. Gives its id.
    QString seed(const QString &tenantId, const QJsonObject &fields, const QString &connectionId);

private:
    QJsonObject readRow(const QSqlQuery &q) const;
    void ensureProfile(const QString &deviceId);

    NRServerDatabase &m_db;
};

} // namespace Norvik::Server
