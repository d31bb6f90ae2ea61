#include "NRSessionEndpoints.h"

#include "NRApiRouter.h"
#include "NRManagementHub.h"
#include "NRRelayServer.h"
#include "NRServerContext.h"
#include "NRSessionLifetimeEndpoints.h"

#include "Norvik/Core/NRLogger.h"

#include <QHostAddress>

namespace Norvik::Server {

namespace {

constexpr int kMaxWaitingSessions = 20;

} // namespace

void NRSessionEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;

    router.add(M::Post, QStringLiteral("/sessions"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.sessionHandler(req, failure);
        if (!user)
            return failure;
        const auto body = req.jsonBody(failure);
        QString deviceId;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("deviceId"), deviceId, failure, true))
            return failure;
        const auto device = ctx.devices.device(deviceId);
        if (!device || device->tenantId != user->tenantId)
            return NRApiReply::notFound(QStringLiteral("No such device"));
        // Each session waiting for its second end may hold messages on the
        // relay: a technician keeps only so many of them at once.
        if (ctx.relay.waitingSessions(user->id) >= kMaxWaitingSessions) {
            NRApiReply tooMany = NRApiReply::error(429, QStringLiteral("TOO_MANY_WAITING_SESSIONS"),
                                                   QStringLiteral("Too many sessions are waiting for their peer"));
            tooMany.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("10")});
            return tooMany;
        }
        const auto session = ctx.sessions.create(user->tenantId, device->id, user->id,
                                                 req.raw().remoteAddress().toString(), QStringLiteral("remote"));
        if (!session)
            return NRApiReply::internal();
        const QString token = ctx.sessions.issueRelayToken(session->id, QStringLiteral("technician"));
        ctx.hub.push(device->id, QJsonObject{{QStringLiteral("type"), QStringLiteral("SESSION_INVITE_READY")},
                                             {QStringLiteral("sessionId"), session->id}});
        NR_LOG_INFO(QStringLiteral("Session created"), {QStringLiteral("sessionId"), session->id},
                    {QStringLiteral("deviceId"), device->id});
        return NRApiReply::ok(QJsonObject{{QStringLiteral("sessionId"), session->id},
                                          {QStringLiteral("status"),
                                           NRSessionLifetimeEndpoints::technicianStatus(*session, device->approvalMode)},
                                          {QStringLiteral("relayToken"), token},
                                          {QStringLiteral("relayUrl"), ctx.relayUrl(req)},
                                          {QStringLiteral("e2eKey"), session->e2eKey},
                                          {QStringLiteral("deviceId"), device->id},
                                          {QStringLiteral("deviceHostname"), device->hostname},
                                          {QStringLiteral("technicianId"), user->id}},
                              201);
    });

    router.add(M::Get, QStringLiteral("/sessions/{id}/ice-config"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.sessionHandler(req, failure);
        if (!user)
            return failure;
        if (!ctx.sessionOf(*user, req.param(QStringLiteral("id"))))
            return NRApiReply::notFound(QStringLiteral("No such session"));
        return NRApiReply::ok(QJsonObject{{QStringLiteral("iceServers"), ctx.iceServers()}});
    });

    router.add(M::Post, QStringLiteral("/sessions/{id}/terminate-by-device"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto device = ctx.deviceCaller(req, req.queryItem(QStringLiteral("deviceId")), failure);
        if (!device)
            return failure;
        const auto session = ctx.sessions.session(req.param(QStringLiteral("id")));
        if (!session || session->deviceId != device->id)
            return NRApiReply::notFound(QStringLiteral("No such session for this device"));
        const QString reason = req.queryItem(QStringLiteral("reason")).left(200);
        if (!session->isOver()) {
            ctx.sessions.setStatus(session->id, QStringLiteral("ENDED"), reason);
            // The technician's end tells an ended session from a drop by this word.
            ctx.relay.endSession(session->id, reason.isEmpty() ? QStringLiteral("Session terminated by the device")
                                                               : QStringLiteral("Session terminated by the device: ") + reason);
        }
        return NRApiReply::ok(QJsonObject{{QStringLiteral("sessionId"), session->id}, {QStringLiteral("status"), QStringLiteral("ENDED")}});
    });
}

} // namespace Norvik::Server
