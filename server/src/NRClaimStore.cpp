/*
 * Keeps the claims that organisations make on announced PCs, and the PCs' answers to them, in the
 * server database. A claim finds its device by normalised Connection ID and is refused unless the
 * device has an agent secret. It is then stored as pending under a fresh UUID, and is accepted at
 * once only when the device has no organisation and never asked to be consulted. The device later
 * reads its claims through claimsOf and settles each pending one through answer. acceptClaim is
 * the only path that moves a device to an organisation. The device_claim_terms row is shared:
 * recordClaimAcceptance and deviceSecret each upsert only their own column.
 */
#include "NRClaimStore.h"

#include "NRServerCrypto.h"

#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QUuid>

namespace Norvik::Server {

namespace {

// Status values stored in device_claims.status and matched by every query below.
const QString kPending = QStringLiteral("pending");
const QString kAccepted = QStringLiteral("accepted");
// A claim turned down at the PC is kept, so that a repeated answer still
// finds its PC, until the organisation claims the PC again.
const QString kRejected = QStringLiteral("rejected");

} // namespace

NRClaimStore::NRClaimStore(NRServerDatabase &db, NRDeviceStore &devices)
    : m_db(db)
    , m_devices(devices)
{
}

// The upsert replaces only asks_before_claim, so a secret_salt already stored for the device
// survives a repeated announce.
bool NRClaimStore::recordClaimAcceptance(const QString &deviceId, bool asks)
{
    return m_db.exec(QStringLiteral("INSERT INTO device_claim_terms (device_id, asks_before_claim) VALUES (?, ?)"
                                    " ON CONFLICT(device_id) DO UPDATE SET asks_before_claim = excluded.asks_before_claim"),
                     {deviceId, asks ? 1 : 0});
}

bool NRClaimStore::asksBeforeClaim(const QString &deviceId)
{
    // No row means the device never recorded its terms, and it then counts as not asking: an
    // unowned PC is claimed at once.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT asks_before_claim FROM device_claim_terms WHERE device_id = ?"), {deviceId});
    return q.next() && q.value(0).toInt() != 0;
}

bool NRClaimStore::hasAgentSecret(const QString &deviceId)
{
    // The query yields a boolean per row; a device that does not exist gives no row and so false.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT agent_secret_hash IS NOT NULL FROM devices WHERE id = ?"), {deviceId});
    return q.next() && q.value(0).toBool();
}

NRClaimStore::ClaimResult NRClaimStore::claim(const NRUser &user, const QString &connectionId)
{
    ClaimResult result;
    // Normalised first, so the lookup below compares against stored IDs written the same way.
    const QString id = Norvik::Core::NRConnectionId::normalize(connectionId);
    // Devices without an ID share the empty one; no claim names them.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id FROM devices WHERE connection_id = ? AND connection_id <> ''"), {id});
    // A connection ID row whose device the device store does not return is treated like no match.
    const auto device = q.next() ? m_devices.device(q.value(0).toString()) : std::nullopt;
    // Only a PC that announced itself can take a claim: it alone can read it.
    if (!device || !hasAgentSecret(device->id)) {
        result.outcome = Outcome::NotFound;
        return result;
    }
    result.deviceId = device->id;
    // Claiming a device the caller's organisation already holds changes nothing; the device id is
    // still returned.
    if (device->tenantId == user.tenantId) {
        result.outcome = Outcome::AlreadyYours;
        return result;
    }
    // Another organisation's claim may wait beside this one; the PC answers
    // each by its own identifier.
    QSqlQuery waiting = m_db.run(QStringLiteral("SELECT 1 FROM device_claims WHERE device_id = ? AND tenant_id = ? AND status = ?"),
                                 {device->id, user.tenantId, kPending});
    // A second claim by the same organisation while one waits is reported as already yours, so no
    // duplicate pending row is created.
    if (waiting.next()) {
        result.outcome = Outcome::AlreadyYours;
        return result;
    }
    const QString claimId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The outcome is still the default Failed when this write fails, though deviceId is already
    // set.
    if (!m_db.exec(QStringLiteral("INSERT OR REPLACE INTO device_claims (device_id, tenant_id, claimed_by, claimed_at, status, claim_id)"
                                  " VALUES (?, ?, ?, ?, ?, ?)"),
                   {device->id, user.tenantId, user.email, QDateTime::currentMSecsSinceEpoch(), kPending, claimId}))
        return result;
    // A PC that belongs to another organisation moves only when it accepts
    // itself, whatever it announced.
    const bool waitsForPc = !device->tenantId.isEmpty() || asksBeforeClaim(device->id);
    // Example: a device with an empty tenantId that recorded asks=false takes the claim here; a
    // device with tenantId "B" claimed by tenant "A" only gets a pending row.
    if (!waitsForPc && !acceptClaim(device->id, user.tenantId))
        return result;
    NR_LOG_INFO(QStringLiteral("Device claimed"), {QStringLiteral("deviceId"), device->id});
    result.outcome = Outcome::Created;
    return result;
}

// The three writes run in order and stop at the first failure. The accepted row is deleted before
// this tenant's row is updated, so at most one accepted claim per device remains after success.
bool NRClaimStore::acceptClaim(const QString &deviceId, const QString &tenantId)
{
    // A PC belongs to one organisation: an earlier accepted claim goes.
    return m_db.exec(QStringLiteral("DELETE FROM device_claims WHERE device_id = ? AND status = ?"), {deviceId, kAccepted})
        && m_db.exec(QStringLiteral("UPDATE device_claims SET status = ? WHERE device_id = ? AND tenant_id = ?"),
                     {kAccepted, deviceId, tenantId})
        && m_db.exec(QStringLiteral("UPDATE devices SET tenant_id = ? WHERE id = ?"), {tenantId, deviceId});
}

QString NRClaimStore::deviceOfClaim(const QString &claimId)
{
    // An empty identifier returns without querying.
    if (claimId.isEmpty())
        return {};
    QSqlQuery q = m_db.run(QStringLiteral("SELECT device_id FROM device_claims WHERE claim_id = ? LIMIT 1"), {claimId});
    return q.next() ? q.value(0).toString() : QString();
}

NRClaimStore::Answer NRClaimStore::answer(const NRDevice &device, const QString &claimId, bool accept)
{
    // Only a pending claim that belongs to this device and carries this identifier can be
    // answered; an answered, withdrawn or foreign claim gives NoClaim.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT tenant_id FROM device_claims WHERE device_id = ? AND claim_id = ? AND status = ?"),
                           {device.id, claimId, kPending});
    if (!q.next())
        return Answer::NoClaim;
    const QString tenantId = q.value(0).toString();
    // Accepting moves the device through acceptClaim; turning down only marks this one claim
    // rejected, and the status guard keeps a claim answered meanwhile from being rewritten.
    const bool ok = accept ? acceptClaim(device.id, tenantId)
                           : m_db.exec(QStringLiteral("UPDATE device_claims SET status = ? WHERE device_id = ? AND claim_id = ?"
                                                      " AND status = ?"),
                                       {kRejected, device.id, claimId, kPending});
    if (!ok)
        return Answer::Failed;
    NR_LOG_INFO(accept ? QStringLiteral("Claim accepted at the PC") : QStringLiteral("Claim turned down at the PC"),
                {QStringLiteral("deviceId"), device.id}, {QStringLiteral("claimId"), claimId});
    return Answer::Done;
}

bool NRClaimStore::withdraw(const QString &tenantId, const QString &deviceId)
{
    // Checked first because a DELETE that matches nothing still succeeds, and the caller needs
    // false to tell "no claim here" apart.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT 1 FROM device_claims WHERE device_id = ? AND tenant_id = ? AND status = ?"),
                           {deviceId, tenantId, kPending});
    if (!q.next())
        return false;
    if (!m_db.exec(QStringLiteral("DELETE FROM device_claims WHERE device_id = ? AND tenant_id = ? AND status = ?"),
                   {deviceId, tenantId, kPending}))
        return false;
    NR_LOG_INFO(QStringLiteral("Claim withdrawn by its organisation"), {QStringLiteral("deviceId"), deviceId});
    return true;
}

// Returns the device secret itself, not the salt. It is HMAC-SHA256 keyed by the agent secret over
// "salt|deviceId", encoded base64url without padding; for salt "s" and device "d" the message is
// "s|d". Reusing the stored salt means the same agent secret always yields the same secret.
// Returns empty when storing a new salt or digest fails.
QString NRClaimStore::deviceSecret(const NRDevice &device, const QString &agentSecret)
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT secret_salt FROM device_claim_terms WHERE device_id = ?"), {device.id});
    QString salt = q.next() ? q.value(0).toString() : QString();
    const auto derive = [&](const QString &s) {
        return QString::fromLatin1(QMessageAuthenticationCode::hash((s + QLatin1Char('|') + device.id).toUtf8(),
                                                                    agentSecret.toUtf8(), QCryptographicHash::Sha256)
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // A stored salt means the digest was written on first use, so nothing is stored again.
    if (!salt.isEmpty())
        return derive(salt);
    salt = NRServerCrypto::randomToken(16);
    const QString secret = derive(salt);
    // The salt is stored before the digest; only sha256Hex of the secret reaches the devices
    // table.
    if (!m_db.exec(QStringLiteral("INSERT INTO device_claim_terms (device_id, secret_salt) VALUES (?, ?)"
                                  " ON CONFLICT(device_id) DO UPDATE SET secret_salt = excluded.secret_salt"),
                   {device.id, salt})
        || !m_db.exec(QStringLiteral("UPDATE devices SET secret_hash = ? WHERE id = ?"),
                      {NRServerCrypto::sha256Hex(secret), device.id}))
        return {};
    return secret;
}

std::optional<QJsonObject> NRClaimStore::claimsOf(const NRDevice &device, const QString &agentSecret)
{
    // Ordered by claimed_at and then rowid, so claims made in the same millisecond keep their
    // insertion order in pendingClaims.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT c.tenant_id, c.status, c.claimed_by, c.claimed_at, t.name, c.claim_id"
                                          " FROM device_claims c JOIN tenants t ON t.id = c.tenant_id"
                                          " WHERE c.device_id = ? AND c.status IN (?, ?) ORDER BY c.claimed_at, c.rowid"),
                           {device.id, kPending, kAccepted});
    QJsonArray claims, pending;
    QString acceptedTenant;
    while (q.next()) {
        const QString tenantId = q.value(0).toString();
        if (q.value(1).toString() == kAccepted) {
            // An accepted row counts only when the device really belongs to that tenant, so a
            // stale accepted row for another organisation adds no claim.
            if (tenantId == device.tenantId)
                acceptedTenant = tenantId;
            continue;
        }
        // Each waiting claim carries its claim identifier under the "deviceId" key, which is the
        // value answer expects back.
        pending.append(QJsonObject{
            {QStringLiteral("deviceId"), q.value(5).toString()},
            {QStringLiteral("organization"), q.value(4).toString()},
            {QStringLiteral("claimedBy"), q.value(2).toString()},
            {QStringLiteral("claimedAt"),
             QDateTime::fromMSecsSinceEpoch(q.value(3).toLongLong(), Qt::UTC).toString(Qt::ISODateWithMs)}});
    }
    if (!acceptedTenant.isEmpty()) {
        // The secret is derived only when an accepted claim exists; a failure there makes the
        // whole read fail rather than send a claim without its secret.
        const QString secret = deviceSecret(device, agentSecret);
        if (secret.isEmpty())
            return std::nullopt;
        claims.append(QJsonObject{{QStringLiteral("deviceId"), device.id},
                                  {QStringLiteral("deviceSecret"), secret},
                                  {QStringLiteral("tenantId"), acceptedTenant}});
    }
    return QJsonObject{{QStringLiteral("claims"), claims}, {QStringLiteral("pendingClaims"), pending}};
}

} // namespace Norvik::Server
