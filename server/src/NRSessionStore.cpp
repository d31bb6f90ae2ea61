#include "NRSessionStore.h"

#include "NRServerCrypto.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

namespace Norvik::Server {

namespace {

const QString kSessionColumns = QStringLiteral(
    "id, tenant_id, device_id, technician_id, technician_ip, kind, status, e2e_key, gateway_protocol,"
    " allowed_tunnel_ports, end_reason");

NRSession readSession(const QSqlQuery &q)
{
    NRSession s;
    s.id = q.value(0).toString();
    s.tenantId = q.value(1).toString();
    s.deviceId = q.value(2).toString();
    s.technicianId = q.value(3).toString();
    s.technicianIp = q.value(4).toString();
    s.kind = q.value(5).toString();
    s.status = q.value(6).toString();
    s.e2eKey = q.value(7).toString();
    s.gatewayProtocol = q.value(8).toString();
    s.allowedTunnelPorts = QJsonDocument::fromJson(q.value(9).toString().toUtf8()).array();
    s.endReason = q.value(10).toString();
    return s;
}

} // namespace

NRSessionStore::NRSessionStore(NRServerDatabase &db, int relayTokenTtlSeconds)
    : m_db(db)
    , m_relayTtl(relayTokenTtlSeconds)
{
}

std::optional<NRSession> NRSessionStore::create(const QString &tenantId, const QString &deviceId,
                                                const QString &technicianId, const QString &technicianIp,
                                                const QString &kind, const QString &gatewayProtocol,
                                                const QJsonArray &ports)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = QString::fromLatin1(NRServerCrypto::randomBytes(32).toHex());
    if (!m_db.exec(QStringLiteral("INSERT INTO sessions (id, tenant_id, device_id, technician_id, technician_ip, kind, status,"
                                  " e2e_key, gateway_protocol, allowed_tunnel_ports, created_at)"
                                  " VALUES (?, ?, ?, ?, ?, ?, 'PENDING', ?, ?, ?, ?)"),
                   {id, tenantId, deviceId, technicianId, technicianIp, kind, key, gatewayProtocol,
                    QString::fromUtf8(QJsonDocument(ports).toJson(QJsonDocument::Compact)),
                    QDateTime::currentMSecsSinceEpoch()}))
        return std::nullopt;
    return session(id);
}

std::optional<NRSession> NRSessionStore::session(const QString &id)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM sessions WHERE id = ?").arg(kSessionColumns), {id});
    if (!q.next())
        return std::nullopt;
    return readSession(q);
}

std::optional<NRSession> NRSessionStore::pendingInviteFor(const QString &deviceId)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM sessions WHERE device_id = ? AND kind = 'remote' AND status = 'PENDING'"
                                          " ORDER BY created_at DESC LIMIT 1").arg(kSessionColumns),
                           {deviceId});
    if (!q.next())
        return std::nullopt;
    return readSession(q);
}

QList<NRSession> NRSessionStore::activeRemoteSessionsOf(const QString &deviceId)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM sessions WHERE device_id = ? AND kind = 'remote' AND status = 'ACTIVE'"
                                          " ORDER BY created_at DESC").arg(kSessionColumns),
                           {deviceId});
    QList<NRSession> out;
    while (q.next())
        out.append(readSession(q));
    return out;
}

bool NRSessionStore::setStatus(const QString &id, const QString &status, const QString &reason)
{
    return m_db.exec(QStringLiteral("UPDATE sessions SET status = ?, end_reason = ? WHERE id = ?"), {status, reason, id});
}

bool NRSessionStore::setTechnician(const QString &id, const QString &technicianId)
{
    return m_db.exec(QStringLiteral("UPDATE sessions SET technician_id = ? WHERE id = ?"), {technicianId, id});
}

QList<NRSession> NRSessionStore::openSessionsWhere(const QString &condition, const QString &value)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT %1 FROM sessions WHERE %2 AND status NOT IN ('ENDED', 'REJECTED')")
                               .arg(kSessionColumns, condition),
                           {value});
    QList<NRSession> out;
    while (q.next())
        out.append(readSession(q));
    return out;
}

QList<NRSession> NRSessionStore::openSessionsOfDevice(const QString &deviceId)
{
    return openSessionsWhere(QStringLiteral("device_id = ?"), deviceId);
}

QList<NRSession> NRSessionStore::openSessionsOfTechnician(const QString &technicianId)
{
    return openSessionsWhere(QStringLiteral("technician_id = ?"), technicianId);
}

bool NRSessionStore::revoke(const QString &id, const QString &reason)
{
    return setStatus(id, QStringLiteral("ENDED"), reason)
        && m_db.exec(QStringLiteral("DELETE FROM relay_tokens WHERE session_id = ?"), {id})
        && m_db.exec(QStringLiteral("DELETE FROM direct_connects WHERE session_id = ?"), {id});
}

QString NRSessionStore::issueRelayToken(const QString &sessionId, const QString &role)
{
    const QString token = NRServerCrypto::randomToken();
    m_db.exec(QStringLiteral("DELETE FROM relay_tokens WHERE expires_at <= ?"), {QDateTime::currentSecsSinceEpoch()});
    m_db.exec(QStringLiteral("INSERT INTO relay_tokens (token_hash, session_id, role, expires_at) VALUES (?, ?, ?, ?)"),
              {NRServerCrypto::sha256Hex(token), sessionId, role, QDateTime::currentSecsSinceEpoch() + m_relayTtl});
    return token;
}

std::optional<NRRelayGrant> NRSessionStore::relayGrant(const QString &token)
{
    if (token.isEmpty())
        return std::nullopt;
    QSqlQuery q = m_db.run(QStringLiteral("SELECT session_id, role FROM relay_tokens WHERE token_hash = ? AND expires_at > ?"),
                           {NRServerCrypto::sha256Hex(token), QDateTime::currentSecsSinceEpoch()});
    if (!q.next())
        return std::nullopt;
    return NRRelayGrant{q.value(0).toString(), q.value(1).toString()};
}

} // namespace Norvik::Server
