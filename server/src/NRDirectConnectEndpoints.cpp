/*
 * Serves connections by Connection ID. The connect route checks the technician, the ID's lockout
 * and the device's tenant. With an unattended password it checks that password through the
 * password worker and then opens the session at once. Without one it opens the session with a
 * single-use ticket, which the technician polls at the status route until the session is ACTIVE.
 * openSession holds the steps both paths share, and NRDirectConnectStore keeps the ticket and
 * failure counts between the routes.
 */
#include "NRDirectConnectEndpoints.h"

#include "NRApiRouter.h"
#include "NRDirectConnectStore.h"
#include "NRManagementHub.h"
#include "NRPasswordWorker.h"
#include "NRRelayServer.h"
#include "NRServerContext.h"
#include "NRServerCrypto.h"

#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"

#include <QHostAddress>

namespace Norvik::Server {

namespace {

// Per technician: openSession refuses a new session once the relay counts this many of theirs
// still waiting for a peer.
constexpr int kMaxWaitingSessions = 20;

NRApiReply rejected()
{
    // 403, not 401: a 401 would make the console renew its sign-in.
    return NRApiReply::error(403, QStringLiteral("DIRECT_CONNECT_REJECTED"),
                             QStringLiteral("Unknown Connection ID or wrong password"));
}

// After the caller, the ID and the password passed: the device's policy, its
// channel, then the session with its invitation.
// The request's relay address and caller address are taken before the
// password check, which answers after the request object is gone.
struct Origin
{
    // Relay address handed to the technician in the reply, taken from ctx.relayUrl of the request.
    QString relayUrl;
    // The technician's remote address as text, stored with the session.
    QString technicianIp;
};

// The checks run in a fixed order (deny policy 403, offline 409, too many waiting 429), and all of
// them come before any session or store row is made.
NRApiReply openSession(NRServerContext &ctx, NRDirectConnectStore &store, const Origin &origin, const NRUser &user,
                       const NRDevice &device, bool withPassword)
{
    if (device.approvalMode == QLatin1String("deny"))
        return NRApiReply::error(403, QStringLiteral("AUTH_FORBIDDEN"),
                                 QStringLiteral("The device's access policy refuses remote connections"));
    if (!ctx.hub.isConnected(device.id))
        return NRApiReply::error(409, QStringLiteral("SESSION_DEVICE_OFFLINE"), QStringLiteral("The device is offline"));
    if (ctx.relay.waitingSessions(user.id) >= kMaxWaitingSessions) {
        NRApiReply tooMany = NRApiReply::error(429, QStringLiteral("TOO_MANY_WAITING_SESSIONS"),
                                               QStringLiteral("Too many sessions are waiting for their peer"));
        tooMany.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("10")});
        return tooMany;
    }
    const auto session = ctx.sessions.create(user.tenantId, device.id, user.id, origin.technicianIp,
                                             QStringLiteral("remote"));
    if (!session)
        return NRApiReply::internal();
    const QString resumeSecret = NRServerCrypto::randomToken();
    // With a password no ticket is made, so the store row has no ticket digest and the status
    // route answers 404 for that session.
    const QString ticket = withPassword ? QString() : NRServerCrypto::randomToken();
    // The TTL option is in seconds; for example, 120 becomes 120000 ms, which the store adds to
    // the current time.
    if (!store.add(session->id, ticket, qint64(ctx.options.directTicketTtlSeconds) * 1000, resumeSecret))
        return NRApiReply::internal();
    ctx.hub.push(device.id, QJsonObject{{QStringLiteral("type"), QStringLiteral("SESSION_INVITE_READY")},
                                        {QStringLiteral("sessionId"), session->id}});
    NR_LOG_INFO(QStringLiteral("Direct connect session created"), {QStringLiteral("sessionId"), session->id},
                {QStringLiteral("deviceId"), device.id}, {QStringLiteral("withPassword"), withPassword});
    QJsonObject data{{QStringLiteral("sessionId"), session->id},
                     {QStringLiteral("status"), session->status},
                     {QStringLiteral("relayUrl"), origin.relayUrl},
                     {QStringLiteral("deviceId"), device.id},
                     {QStringLiteral("deviceHostname"), device.hostname},
                     {QStringLiteral("resumeSecret"), resumeSecret}};
    // Only the password path hands over the relay token and end-to-end key here; the ticket path
    // gets them from the status route once the session is ACTIVE.
    if (withPassword) {
        data.insert(QStringLiteral("relayToken"), ctx.sessions.issueRelayToken(session->id, QStringLiteral("technician")));
        data.insert(QStringLiteral("e2eKey"), session->e2eKey);
    } else {
        data.insert(QStringLiteral("directTicket"), ticket);
    }
    return NRApiReply::ok(data, 201);
}

} // namespace

void NRDirectConnectEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NRDirectConnectStore &store)
{
    using M = QHttpServerRequest::Method;

    // {"connectionId", "password"?}: with the PC's unattended password the
    // technician's relay token at once; without, a ticket to wait for the
    // person at the PC to approve.
    router.add(M::Post, QStringLiteral("/sessions/direct-connect"), [&ctx, &store](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        if (!user->canHandleSessions())
            return NRApiReply::forbidden(QStringLiteral("This account may not open remote connections"));
        const auto body = req.jsonBody(failure);
        QString rawId, password;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("connectionId"), rawId, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("password"), password, failure))
            return failure;
        const QString connectionId = Norvik::Core::NRConnectionId::normalize(rawId);
        // normalize runs first, so the validity test sees the plain form; a password over 1024
        // characters gets this same 400.
        if (!Norvik::Core::NRConnectionId::isValid(connectionId) || password.size() > 1024)
            return NRApiReply::badRequest(QStringLiteral("\"connectionId\" must be a 9-character Connection ID"));
        int retryAfter = 0;
        // The lockout is checked before the device lookup and for both paths, per organisation and
        // ID and per ID overall; Retry-After carries the longer of the two waits.
        if (store.isLocked(connectionId, user->tenantId, retryAfter)) {
            NRApiReply locked = NRApiReply::error(429, QStringLiteral("DIRECT_CONNECT_LOCKED"),
                                                  QStringLiteral("Too many wrong passwords for this Connection ID"));
            locked.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(retryAfter)});
            return locked;
        }
        const auto device = ctx.devices.device(store.deviceIdForConnectionId(connectionId));
        // A PC of another organisation is not found here; one that belongs to
        // none yet (announced only) is.
        const bool reachable = device && (device->tenantId.isEmpty() || device->tenantId == user->tenantId);
        const Origin origin{ctx.relayUrl(req), req.raw().remoteAddress().toString()};
        // Without a password no failure is counted; an unknown or foreign ID gets the same reply
        // as a wrong password.
        if (password.isEmpty()) {
            if (!reachable)
                return rejected();
            return openSession(ctx, store, origin, *user, *device, false);
        }
        const QString hash = reachable ? store.unattendedPasswordHash(device->id) : QString();
        // An empty hash covers an unknown ID, a foreign ID and a device without an unattended
        // password alike; each counts as a failure and gets the wrong-password reply.
        if (hash.isEmpty()) {
            store.recordFailure(connectionId, user->tenantId);
            return rejected();
        }
        // Copies, since the optionals and the request are gone when the check answers; ctx and
        // store are captured by reference and must outlive it.
        const NRUser caller = *user;
        const NRDevice target = *device;
        // Counted before the check even starts; the success branch takes it back.
        store.recordFailure(connectionId, caller.tenantId);
        return NRApiReply::later([&ctx, &store, origin, caller, target, connectionId, password, hash](NRApiReply::Sender send) {
            ctx.passwords->verify(password, hash, [&ctx, &store, origin, caller, target, connectionId, send](bool ok) {
                if (!ok) {
                    NR_LOG_WARN(QStringLiteral("Direct connect with a wrong password"),
                                {QStringLiteral("connectionId"), connectionId});
                    send(rejected());
                    return;
                }
                store.withdrawFailure(connectionId, caller.tenantId);
                // The device may have gone offline or been removed meanwhile.
                const auto current = ctx.devices.device(target.id);
                // A removed device gets the wrong-password reply; an offline one gets
                // openSession's 409.
                send(current ? openSession(ctx, store, origin, caller, *current, true) : rejected());
            });
        });
    });

    // The ticket poll: the session must be visible to the caller through sessionOf, and the
    // SHA-256 digest of the ticket must match the stored one.
    router.add(M::Post, QStringLiteral("/sessions/{id}/direct-status"), [&ctx, &store](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.sessionHandler(req, failure);
        if (!user)
            return failure;
        const auto body = req.jsonBody(failure);
        QString ticket;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("ticket"), ticket, failure, true))
            return failure;
        const auto session = ctx.sessionOf(*user, req.param(QStringLiteral("id")));
        const auto record = session ? store.record(session->id) : std::nullopt;
        // A missing row, a password session (no digest), a spent ticket and a wrong ticket all
        // give one 404; expiry is checked only after a match.
        if (!record || record->ticketHash.isEmpty() || record->ticketSpent
            || !NRServerCrypto::constantTimeEquals(NRServerCrypto::sha256Hex(ticket).toLatin1(), record->ticketHash.toLatin1()))
            return NRApiReply::error(404, QStringLiteral("DIRECT_TICKET_NOT_FOUND"), QStringLiteral("No such session or ticket"));
        // Expiry is inclusive: at exactly ticketExpiresAtMs the ticket is already refused.
        if (QDateTime::currentMSecsSinceEpoch() >= record->ticketExpiresAtMs)
            return NRApiReply::error(410, QStringLiteral("DIRECT_TICKET_EXPIRED"), QStringLiteral("The ticket has expired"));
        QJsonObject data{{QStringLiteral("sessionId"), session->id}, {QStringLiteral("status"), session->status}};
        // Before ACTIVE, the reply carries only the status and the ticket stays usable for the
        // next poll.
        if (session->status == QLatin1String("ACTIVE")) {
            // The ticket gives the technician's relay token once.
            store.spendTicket(session->id);
            data.insert(QStringLiteral("relayToken"), ctx.sessions.issueRelayToken(session->id, QStringLiteral("technician")));
            data.insert(QStringLiteral("e2eKey"), session->e2eKey);
            data.insert(QStringLiteral("relayUrl"), ctx.relayUrl(req));
        }
        return NRApiReply::ok(data);
    });

    if (!ctx.options.testHooks)
        return;
    router.add(M::Post, QStringLiteral("/test/sessions/{id}/expire-direct-ticket"), [&ctx, &store](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        const auto session = ctx.sessions.session(req.param(QStringLiteral("id")));
        // An expiry of 0 makes the next poll with this session's ticket answer 410; a session of
        // another organisation is reported as missing.
        if (!session || session->tenantId != admin->tenantId || !store.expireTicket(session->id))
            return NRApiReply::notFound(QStringLiteral("No such session"));
        return NRApiReply::noContent();
    });
}

} // namespace Norvik::Server
