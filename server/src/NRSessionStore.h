#pragma once

#include "NRServerDatabase.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

namespace Norvik::Server {

struct NRSession
{
    QString id;
    QString tenantId;
    QString deviceId;
    QString technicianId;
    QString technicianIp;
    QString kind;   // "remote" or "gateway"
    QString status; // "PENDING", "ACTIVE", "REJECTED", "ENDED"
    QString e2eKey; // 32 bytes in hexadecimal
    QString gatewayProtocol;
    QJsonArray allowedTunnelPorts;
    QString endReason;

    bool isOver() const { return status == QLatin1String("REJECTED") || status == QLatin1String("ENDED"); }
};

struct NRRelayGrant
{
    QString sessionId;
    QString role;
};

// Sessions and the relay tokens that let each end join them. A relay token
// names one session and one role and expires.
class NRSessionStore
{
public:
    NRSessionStore(NRServerDatabase &db, int relayTokenTtlSeconds);

    std::optional<NRSession> create(const QString &tenantId, const QString &deviceId, const QString &technicianId,
                                    const QString &technicianIp, const QString &kind,
                                    const QString &gatewayProtocol = {}, const QJsonArray &ports = {});
    std::optional<NRSession> session(const QString &id);
    // The newest session of the device that still waits for its receiver.
    std::optional<NRSession> pendingInviteFor(const QString &deviceId);
    // The device's remote-control sessions that are running, newest first.
    QList<NRSession> activeRemoteSessionsOf(const QString &deviceId);
    bool setStatus(const QString &id, const QString &status, const QString &reason = {});
    // A handover: the session now belongs to another technician.
    bool setTechnician(const QString &id, const QString &technicianId);

    // Sessions not over yet, of a device or of a technician.
    QList<NRSession> openSessionsOfDevice(const QString &deviceId);
    QList<NRSession> openSessionsOfTechnician(const QString &technicianId);
    // Ends the session and takes back everything that lets an end join it
    // again: its relay tokens and the resume secret of a direct connection.
    bool revoke(const QString &id, const QString &reason);

    QString issueRelayToken(const QString &sessionId, const QString &role);
    std::optional<NRRelayGrant> relayGrant(const QString &token);

private:
    QList<NRSession> openSessionsWhere(const QString &condition, const QString &value);

    NRServerDatabase &m_db;
    int m_relayTtl;
};

} // namespace Norvik::Server
