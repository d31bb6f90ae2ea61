/*
 * Serves the HTTP routes through which PCs announce themselves, administrators register devices,
 * and agents fetch session invites, approve or reject sessions, and read or change their approval
 * settings. install binds each route to a lambda that holds the server context by reference, so
 * the context must outlive the router. Announces of PCs the server does not recognise are limited
 * per remote address by a map of timestamps that lives with the announce route and persists across
 * its requests. Each new waiting device triggers forgetOldestWaiting, which trims the waiting
 * devices down to the configured cap. Both invite routes share inviteReply: a pending invite comes
 * first, then a running session the PC may rejoin, otherwise 204.
 */
#include "NRDeviceEndpoints.h"

#include "NRApiRouter.h"
#include "NRConsoleEndpoints.h"
#include "NRClaimStore.h"
#include "NRManagementHub.h"
#include "NRRelayServer.h"
#include "NRServerContext.h"
#include "NRSessionResumeWindow.h"

#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"

#include <QDateTime>
#include <QHostAddress>

#include <memory>

namespace Norvik::Server {

namespace {

// PCs new to the server announcing from one address within a minute: the
// announce needs no credentials, so this bounds what one client can create.
constexpr int kNewAnnouncesPerMinute = 60;
// The sliding window is one minute in milliseconds; an announce at least this old no longer counts
// against its address.
constexpr qint64 kAnnounceWindowMs = 60000;

using AnnounceTimes = QHash<QHostAddress, QList<qint64>>;

// Seconds until the address may announce another new PC; 0 when it may now
// (and the announce is counted).
int newAnnounceWait(AnnounceTimes &times, const QHostAddress &address)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The map is pruned only once it passes 4096 addresses, and then it drops every address whose
    // list is empty or whose latest announce has left the window, so the map cannot grow without
    // bound.
    if (times.size() > 4096)
        times.removeIf([now](const auto &it) { return it.value().isEmpty() || now - it.value().last() >= kAnnounceWindowMs; });
    // operator[] inserts an empty list the first time an address is seen.
    QList<qint64> &recent = times[address];
    // Timestamps are appended in time order, so after this filter first() is the oldest announce
    // still counted.
    recent.removeIf([now](qint64 at) { return now - at >= kAnnounceWindowMs; });
    if (recent.size() >= kNewAnnouncesPerMinute)
        return int(qMax<qint64>(1, (recent.first() + kAnnounceWindowMs - now + 999) / 1000));
    // Only an admitted announce is recorded, so refused attempts do not extend the block.
    recent.append(now);
    return 0;
}

// Announced PCs that no organisation has yet are kept up to a cap; past it
// the oldest are forgotten, as if they had never announced (one that comes
// back announces as a new PC).
void forgetOldestWaiting(NRServerContext &ctx)
{
    // Each id past ctx.options.maxWaitingDevices has its live connection closed with a normal
    // close code and a reason before its device record is removed.
    const QStringList expired = ctx.devices.waitingDevicesBeyond(ctx.options.maxWaitingDevices);
    for (const QString &id : expired) {
        ctx.hub.drop(id, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Announcement expired"));
        ctx.devices.removeDevice(id);
    }
    // Logs only when something was forgotten, giving the count.
    if (!expired.isEmpty())
        NR_LOG_INFO(QStringLiteral("Oldest waiting devices forgotten"), {QStringLiteral("count"), QString::number(expired.size())});
}

// Returns 200 with an invite record for a pending session. Failing that, it offers a running
// session the PC may rejoin. Otherwise it returns 204.
NRApiReply inviteReply(NRServerContext &ctx, const NRApiRequest &req, const QString &deviceId)
{
    if (const auto session = ctx.sessions.pendingInviteFor(deviceId))
        return NRApiReply::ok(ctx.inviteRecord(*session, ctx.relayUrl(req)));
    // A running session that this PC let go of when its technician dropped:
    // offered again, already active, with a relay token of its own, so the PC
    // joins the technician who resumes instead of leaving them alone in it.
    if (ctx.resumeWindow) {
        // This branch runs only when a resume window exists. The first running session the window
        // lets this PC rejoin is offered; the others are skipped.
        for (const NRSession &running : ctx.sessions.activeRemoteSessionsOf(deviceId)) {
            if (!ctx.resumeWindow->agentMayRejoin(running.id))
                continue;
            QJsonObject record = ctx.inviteRecord(running, ctx.relayUrl(req));
            // Every such offer issues a fresh relay token with the "agent" role, added to the
            // usual invite record.
            record.insert(QStringLiteral("relayToken"), ctx.sessions.issueRelayToken(running.id, QStringLiteral("agent")));
            NR_LOG_INFO(QStringLiteral("Running session offered to its PC again"), {QStringLiteral("sessionId"), running.id});
            return NRApiReply::ok(record);
        }
    }
    // 204 tells the polling PC that there is nothing to join yet.
    return NRApiReply::noContent();
}

} // namespace

// Built once on first call. The three spellings "auto", "auto_approve" and "auto-approve" are all
// accepted, exactly as written.
const QStringList &NRDeviceEndpoints::approvalModes()
{
    static const QStringList modes{QStringLiteral("prompt"), QStringLiteral("manual"), QStringLiteral("auto"),
                                   QStringLiteral("auto_approve"), QStringLiteral("auto-approve"),
                                   QStringLiteral("whitelist"), QStringLiteral("deny")};
    return modes;
}

void NRDeviceEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;

    // Pre-registration: a PC announces itself by fingerprint and gets an agent
    // secret the first time; later announces must present it and get it back,
    // which tells the PC that the server took the announce as its own. Every
    // announce says whether claims wait for the person at the PC.
    const auto announceTimes = std::make_shared<AnnounceTimes>();
    // The shared pointer is captured by value, so one timestamp map persists across every request
    // to this route.
    router.add(M::Post, QStringLiteral("/devices/announce"), [&ctx, announceTimes](NRApiRequest &req) {
        NRApiReply failure;
        const auto body = req.jsonBody(failure);
        QString fingerprint, hostname, connectionId;
        // If any field fails readString, the reply it filled in is returned as is.
        if (!body || !NRServerContext::readString(*body, QStringLiteral("fingerprint"), fingerprint, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("hostname"), hostname, failure)
            || !NRServerContext::readString(*body, QStringLiteral("connectionId"), connectionId, failure))
            return failure;
        const QJsonValue asks = body->value(QStringLiteral("claimAcceptance"));
        // "claimAcceptance" is optional; when absent, toBool(false) below records false.
        if (!asks.isUndefined() && !asks.isBool())
            return NRApiReply::badRequest(QStringLiteral("\"claimAcceptance\" must be a boolean"));
        const QString presented = req.header("x-agent-secret");
        // Whatever secret it shows, a PC the server does not know is new.
        if (presented.isEmpty() || !ctx.devices.checkAgentSecret(fingerprint, presented)) {
            if (const int wait = newAnnounceWait(*announceTimes, req.raw().remoteAddress())) {
                NRApiReply tooMany = NRApiReply::error(429, QStringLiteral("TOO_MANY_ANNOUNCES"),
                                                       QStringLiteral("Too many new devices from this address"));
                // Retry-After carries the seconds computed by newAnnounceWait.
                tooMany.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(wait)});
                return tooMany;
            }
        }
        // The presented secret, even an empty one, goes to announce, which decides between
        // Created, Updated, WrongSecret and Failed.
        const NRAnnounceResult r = ctx.devices.announce(fingerprint, hostname, connectionId, presented);
        // Claim acceptance is stored for any result that carries a device id, before the outcome
        // is examined; a storage failure gives 500.
        if (!r.deviceId.isEmpty() && !ctx.claims->recordClaimAcceptance(r.deviceId, asks.toBool(false)))
            return NRApiReply::internal();
        switch (r.outcome) {
        case NRAnnounceResult::Outcome::WrongSecret:
            return NRApiReply::error(401, QStringLiteral("AGENT_AUTH_FAILED"), QStringLiteral("Missing or invalid agent secret"));
        case NRAnnounceResult::Outcome::Failed:
            return NRApiReply::internal();
        case NRAnnounceResult::Outcome::Created: {
            // A newly created waiting device can push older waiting ones past the cap, so trimming
            // runs here.
            forgetOldestWaiting(ctx);
            const QJsonObject data{{QStringLiteral("connectionId"), r.connectionId}, {QStringLiteral("agentSecret"), r.agentSecret}};
            NRApiReply reply = NRApiReply::ok(data, 201);
            // connectionId and agentSecret appear both in the data object and at the top level of
            // the reply body.
            reply.body.insert(QStringLiteral("connectionId"), r.connectionId);
            reply.body.insert(QStringLiteral("agentSecret"), r.agentSecret);
            return reply;
        }
        case NRAnnounceResult::Outcome::Updated:
            break;
        }
        // On Updated no new secret is issued; the presented one is echoed back, which confirms to
        // the PC that the server accepted this announce as its own.
        NRApiReply reply = NRApiReply::ok(
            QJsonObject{{QStringLiteral("connectionId"), r.connectionId}, {QStringLiteral("agentSecret"), presented}});
        reply.body.insert(QStringLiteral("connectionId"), r.connectionId);
        return reply;
    });

    // Administrator command: registers a device in the caller's tenant.
    router.add(M::Post, QStringLiteral("/devices"), [&ctx](NRApiRequest &req) {
        // The caller must be a signed-in technician and, below, an administrator. Registration is
        // always into the caller's own tenant.
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        if (!user->isAdministrator())
            return NRApiReply::forbidden(QStringLiteral("Only administrators register devices"));
        const auto body = req.jsonBody(failure);
        QString hostname, fingerprint, connectionId;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("hostname"), hostname, failure)
            || !NRServerContext::readString(*body, QStringLiteral("fingerprint"), fingerprint, failure)
            || !NRServerContext::readString(*body, QStringLiteral("connectionId"), connectionId, failure))
            return failure;
        // A chosen Connection ID (a test PC seeded with a known one) in the
        // form it is shown or typed in: nine symbols, groups of three may be
        // joined by hyphens.
        if (!connectionId.isEmpty()) {
            // Example: "abc-def-ghj" has 11 characters with hyphens at 3 and 7, so it counts as
            // grouped, and "ABCDEFGHJ" is then passed to isValid. "ab-cdef-ghj" has a hyphen at 2
            // and is rejected.
            const QString plain = connectionId.toUpper().remove(QLatin1Char('-'));
            const bool grouped = !connectionId.contains(QLatin1Char('-'))
                || (connectionId.size() == 11 && connectionId.at(3) == QLatin1Char('-') && connectionId.at(7) == QLatin1Char('-'));
            if (!grouped || !Norvik::Core::NRConnectionId::isValid(plain))
                return NRApiReply::error(400, QStringLiteral("INVALID_CONNECTION_ID"),
                                         QStringLiteral("\"connectionId\" must be nine symbols of the Connection ID alphabet"));
            // The stored form is upper case with no hyphens.
            connectionId = plain;
        }
        QString secret;
        // registerDevice reports a conflict through this out parameter and the new device secret
        // through `secret`.
        NRDeviceStore::RegisterConflict conflict = NRDeviceStore::RegisterConflict::None;
        const auto device = ctx.devices.registerDevice(user->tenantId, hostname, fingerprint, connectionId, secret, conflict);
        // Conflicts are checked before the null device, so a clash gives 409 rather than 500.
        if (conflict == NRDeviceStore::RegisterConflict::Fingerprint)
            return NRApiReply::error(409, QStringLiteral("DEVICE_EXISTS"),
                                     QStringLiteral("The fingerprint belongs to a known device; an announced PC joins through a claim it accepts"));
        if (conflict == NRDeviceStore::RegisterConflict::ConnectionId)
            return NRApiReply::error(409, QStringLiteral("CONNECTION_ID_TAKEN"),
                                     QStringLiteral("Another device holds this Connection ID"));
        if (!device)
            return NRApiReply::internal();
        QJsonObject data = device->toJson();
        data.insert(QStringLiteral("deviceId"), device->id);
        // The device secret is returned in this reply.
        data.insert(QStringLiteral("deviceSecret"), secret);
        NR_LOG_INFO(QStringLiteral("Device registered"), {QStringLiteral("deviceId"), device->id});
        return NRApiReply::ok(data, 201);
    });

    router.add(M::Get, QStringLiteral("/devices/{id}/session-invite"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        // The caller is checked by ctx.deviceCaller against the path id, and its failure reply is
        // passed through unchanged.
        const auto device = ctx.deviceCaller(req, req.param(QStringLiteral("id")), failure);
        if (!device)
            return failure;
        return inviteReply(ctx, req, device->id);
    });

    router.add(M::Get, QStringLiteral("/devices/by-fingerprint/session-invites"), [&ctx](NRApiRequest &req) {
        // This route is for a PC that identifies itself by the fingerprint in the query and the
        // agent secret from its announce, not by a device id.
        const auto device = ctx.devices.checkAgentSecret(req.queryItem(QStringLiteral("fingerprint")), req.header("x-agent-secret"));
        if (!device)
            return NRApiReply::error(401, QStringLiteral("AGENT_AUTH_FAILED"), QStringLiteral("Missing or invalid agent secret"));
        return inviteReply(ctx, req, device->id);
    });

    router.add(M::Post, QStringLiteral("/devices/{id}/sessions/{sid}/approve"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto device = ctx.deviceCaller(req, req.param(QStringLiteral("id")), failure);
        if (!device)
            return failure;
        const auto session = ctx.sessions.session(req.param(QStringLiteral("sid")));
        // A session belonging to another device is reported as missing, the same as an unknown
        // one.
        if (!session || session->deviceId != device->id)
            return NRApiReply::notFound(QStringLiteral("No such session for this device"));
        // Approval refuses only sessions that are over. An already ACTIVE session is set ACTIVE
        // again and gets a new agent relay token, unlike reject, which needs PENDING.
        if (session->isOver())
            return NRApiReply::error(409, QStringLiteral("SESSION_NOT_PENDING"), QStringLiteral("The session is no longer pending"));
        ctx.sessions.setStatus(session->id, QStringLiteral("ACTIVE"));
        const QString token = ctx.sessions.issueRelayToken(session->id, QStringLiteral("agent"));
        NR_LOG_INFO(QStringLiteral("Session approved"), {QStringLiteral("sessionId"), session->id});
        // The reply gives the PC what it needs to reach the relay: the token, the relay endpoint,
        // the session's end-to-end key and the ICE servers.
        return NRApiReply::ok(QJsonObject{{QStringLiteral("sessionId"), session->id},
                                          {QStringLiteral("status"), QStringLiteral("ACTIVE")},
                                          {QStringLiteral("relayToken"), token},
                                          {QStringLiteral("relayEndpoint"), ctx.relayUrl(req)},
                                          {QStringLiteral("e2eKey"), session->e2eKey},
                                          {QStringLiteral("iceServers"), ctx.iceServers()}});
    });

    router.add(M::Post, QStringLiteral("/devices/{id}/sessions/{sid}/reject"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto device = ctx.deviceCaller(req, req.param(QStringLiteral("id")), failure);
        if (!device)
            return failure;
        const auto session = ctx.sessions.session(req.param(QStringLiteral("sid")));
        if (!session || session->deviceId != device->id)
            return NRApiReply::notFound(QStringLiteral("No such session for this device"));
        // Only a session still PENDING may be rejected.
        if (session->status != QLatin1String("PENDING"))
            return NRApiReply::error(409, QStringLiteral("SESSION_NOT_PENDING"), QStringLiteral("The session is no longer pending"));
        ctx.sessions.setStatus(session->id, QStringLiteral("REJECTED"), QStringLiteral("rejected"));
        // The stored status changes first, then the relay is told to end the session with the
        // given reason.
        ctx.relay.endSession(session->id, QStringLiteral("Session rejected"));
        return NRApiReply::ok(QJsonObject{{QStringLiteral("sessionId"), session->id}, {QStringLiteral("status"), QStringLiteral("REJECTED")}});
    });

    // One handler serves both GET and POST on the same path; a POST applies its change and then
    // answers like a GET.
    const auto approvalConfig = [&ctx](NRApiRequest &req) {
        // A signed-in user of the organisation reads it too (no device secret).
        if (req.method() == QHttpServerRequest::Method::Get && req.header("x-device-secret").isEmpty()
            && req.header("x-agent-secret").isEmpty() && !req.bearerToken().isEmpty())
            return NRConsoleEndpoints::approvalConfigForUser(ctx, req);
        NRApiReply failure;
        const auto device = ctx.deviceCaller(req, req.param(QStringLiteral("id")), failure);
        if (!device)
            return failure;
        if (req.method() == QHttpServerRequest::Method::Post) {
            const auto body = req.jsonBody(failure);
            QString mode, password;
            if (!body || !NRServerContext::readString(*body, QStringLiteral("approvalMode"), mode, failure)
                || !NRServerContext::readString(*body, QStringLiteral("unattendedPassword"), password, failure))
                return failure;
            // An empty value is treated the same as an absent one, so it cannot clear a mode or
            // password; a field not given is passed as nullptr.
            const bool hasMode = body->contains(QStringLiteral("approvalMode")) && !mode.isEmpty();
            if (hasMode && !approvalModes().contains(mode))
                return NRApiReply::badRequest(QStringLiteral("\"approvalMode\" must be one of: %1").arg(approvalModes().join(QStringLiteral(", "))));
            const bool hasPassword = body->contains(QStringLiteral("unattendedPassword")) && !password.isEmpty();
            if (!ctx.devices.setApprovalConfig(device->id, hasMode ? &mode : nullptr, hasPassword ? &password : nullptr))
                return NRApiReply::internal();
        }
        // The device is re-read after any change. The reply gives its own mode, the effective mode
        // and whether a password is set, but never the password itself.
        const auto current = ctx.devices.device(device->id);
        return NRApiReply::ok(QJsonObject{{QStringLiteral("approvalMode"), current->ownApprovalMode},
                                          {QStringLiteral("effectiveApprovalMode"), current->approvalMode},
                                          {QStringLiteral("hasUnattendedPassword"), current->hasUnattendedPassword}});
    };
    router.add(M::Get, QStringLiteral("/devices/{id}/approval-config"), approvalConfig);
    router.add(M::Post, QStringLiteral("/devices/{id}/approval-config"), approvalConfig);
}

} // namespace Norvik::Server
