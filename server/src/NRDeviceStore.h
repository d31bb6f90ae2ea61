#pragma once

#include "NRServerDatabase.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace Norvik::Server {

struct NRDevice
{
    QString id;
    QString tenantId; // empty while the device waits in the pending pool
    QString hostname;
    QString fingerprint;
    QString connectionId;
    // The mode the device runs: its own when the PC chose one, else its
    // group's default when the group sets one, else the stored default.
    QString approvalMode;
    bool hasUnattendedPassword = false;
    // The mode the PC stored, and where `approvalMode` comes from: "pc",
    // "group" or "default".
    QString ownApprovalMode;
    QString approvalModeSource;

    QJsonObject toJson() const;
};

struct NRAnnounceResult
{
    enum class Outcome { Created, Updated, WrongSecret, Failed };
    Outcome outcome = Outcome::Failed;
    QString deviceId;
    QString connectionId;
    QString agentSecret; // only when Created
};

// Devices with their secrets (stored as digests): the device secret of a
// registered device and the agent secret of an announced one.
class NRDeviceStore
{
public:
    explicit NRDeviceStore(NRServerDatabase &db);

    enum class RegisterConflict { None, Fingerprint, ConnectionId };
    // Registers a new device in the tenant and gives its device secret. A
    // fingerprint the server knows already is a conflict: an announced PC joins
    // a tenant only through a claim that the PC itself accepts. `connectionId`
    // (a valid ID in its plain nine-symbol form) is the device's own when no
    // device holds it, a conflict otherwise; empty draws one.
    std::optional<NRDevice> registerDevice(const QString &tenantId, const QString &hostname,
                                           const QString &fingerprint, const QString &connectionId,
                                           QString &deviceSecret, RegisterConflict &conflict);
    NRAnnounceResult announce(const QString &fingerprint, const QString &hostname, const QString &connectionId,
                              const QString &presentedAgentSecret);

    std::optional<NRDevice> device(const QString &id);
    std::optional<NRDevice> checkDeviceSecret(const QString &deviceId, const QString &secret);
    std::optional<NRDevice> checkAgentSecret(const QString &fingerprint, const QString &secret);
    // The registered device whose device secret this is (calls that carry no device id).
    std::optional<NRDevice> deviceBySecret(const QString &secret);
    bool setApprovalConfig(const QString &deviceId, const QString *approvalMode, const QString *unattendedPassword);

    // MAC addresses the device reported (heartbeats, inventory), most recently seen first.
    bool recordMacAddress(const QString &deviceId, const QString &mac);
    QStringList macAddresses(const QString &deviceId) const;
    // Ids of the registered devices of a tenant, oldest first.
    QStringList deviceIdsOfTenant(const QString &tenantId) const;
    // The oldest devices in the pending pool past the first `keep`, leaving
    // out any that an open session uses: the ones to forget.
    QStringList waitingDevicesBeyond(int keep);
    // Removes the device with its sessions and everything it reported.
    bool removeDevice(const QString &deviceId);

    // Nine symbols drawn uniformly from the Connection ID alphabet.
    static QString randomConnectionId();
    // `preferred` (a PC's own ID) when it is a valid ID that no device holds,
    // otherwise a random ID that no device holds. Empty only when the
    // database fails.
    QString freeConnectionId(const QString &preferred = {});
    // Whether a device holds exactly this Connection ID (true when the
    // database cannot tell, so that no caller hands out a second holder).
    bool connectionIdTaken(const QString &id);

private:
    std::optional<NRDevice> deviceWhere(const QString &column, const QVariant &value);
    // Connection IDs are unique; a database from before that rule gets new IDs
    // for all but the oldest holder of a shared one.
    void makeConnectionIdsUnique();
    NRServerDatabase &m_db;
};

} // namespace Norvik::Server
