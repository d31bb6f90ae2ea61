#pragma once

#include "NRServerDatabase.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace Norvik::Server {

// What devices report about themselves: the last heartbeat (figures, services,
// address, permissions, versions) with the time it arrived, and the last
// inventory. A device is ONLINE while its last heartbeat is at most 90 s old.
class NRDeviceStatusStore
{
public:
    static constexpr qint64 kOfflineAfterSecs = 90;

    struct Heartbeat
    {
        QJsonObject record;
        qint64 lastSeenAt = 0; // seconds since the epoch
        QString status() const;
    };
    struct Inventory
    {
        QString osName;
        QString osVersion;
        QString cpuModel;
        qint64 totalMemoryMb = 0;
        QJsonObject message; // the INVENTORY_PUSH as received
        qint64 receivedAt = 0;
    };
    // Test hooks: the answer to a device's next heartbeats instead of the real one.
    struct Answer
    {
        int status = 0;
        QString code;
        int remaining = -1; // -1: until cleared
    };

    explicit NRDeviceStatusStore(NRServerDatabase &db);

    bool recordHeartbeat(const QString &deviceId, const QJsonObject &record);
    std::optional<Heartbeat> heartbeat(const QString &deviceId);
    bool setLastSeenAt(const QString &deviceId, qint64 secondsSinceEpoch);

    bool recordInventory(const QString &deviceId, const Inventory &inventory);
    std::optional<Inventory> inventory(const QString &deviceId);

    // The policy member a device's heartbeats are answered with when a test hook
    // set one (null: no policy member); nullopt for the device's own policy.
    std::optional<QJsonValue> policyOverride(const QString &deviceId) const;
    void setPolicyOverride(const QString &deviceId, const QJsonValue &policy);
    void setAnswer(const QString &deviceId, const Answer &answer);
    // The answer for this heartbeat, counting it; nullopt for the real one.
    std::optional<Answer> takeAnswer(const QString &deviceId);

private:
    NRServerDatabase &m_db;
    QHash<QString, QJsonValue> m_policies;
    QHash<QString, Answer> m_answers;
};

} // namespace Norvik::Server
