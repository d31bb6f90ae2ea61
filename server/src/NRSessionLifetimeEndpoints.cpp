#include "NRSessionLifetimeEndpoints.h"

#include "NRApiRouter.h"
#include "NRConsoleServices.h"
#include "NRDirectConnectStore.h"
#include "NRRelayServer.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

#include <QJsonDocument>

namespace Norvik::Server {

namespace {

const QString kTechnician = QStringLiteral("technician");

NRApiReply sessionOver()
{
    return NRApiReply::error(409, QStringLiteral("SESSION_OVER"), QStringLiteral("The session has ended"));
}

NRApiReply wrongSecret()
{
    return NRApiReply::error(403, QStringLiteral("RESUME_SECRET_INVALID"), QStringLiteral("Wrong resume secret"));
}

// A relay token for the technician's end, with where to present it.
NRApiReply freshRelayToken(NRServerContext &ctx, const NRApiRequest &req, const NRSession &session)
{
    NR_LOG_INFO(QStringLiteral("Relay token renewed"), {QStringLiteral("sessionId"), session.id});
    return NRApiReply::ok(QJsonObject{{QStringLiteral("sessionId"), session.id},
                                      {QStringLiteral("relayToken"), ctx.sessions.issueRelayToken(session.id, kTechnician)},
                                      {QStringLiteral("relayUrl"), ctx.relayUrl(req)}});
}

// The session named by the path whose resume secret the body holds; on
// failure `failure` holds the 400, 404 or 403.
std::optional<NRSession> sessionBySecret(NRServerContext &ctx, NRDirectConnectStore &store, NRApiRequest &req,
                                         NRApiReply &failure)
{
    const auto body = req.jsonBody(failure);
    QString secret;
    if (!body || !NRServerContext::readString(*body, QStringLiteral("resumeSecret"), secret, failure, true))
        return std::nullopt;
    const auto session = ctx.sessions.session(req.param(QStringLiteral("id")));
    if (!session) {
        failure = NRApiReply::notFound(QStringLiteral("No such session"));
        return std::nullopt;
    }
    // A session opened otherwise has no secret: no secret matches it.
    if (!store.resumeSecretMatches(session->id, secret).value_or(false)) {
        NR_LOG_WARN(QStringLiteral("Wrong resume secret"), {QStringLiteral("sessionId"), session->id});
        failure = wrongSecret();
        return std::nullopt;
    }
    return session;
}

} // namespace

QString NRSessionLifetimeEndpoints::technicianStatus(const NRSession &session, const QString &deviceApprovalMode)
{
    if (session.status == QLatin1String("PENDING") && deviceApprovalMode == QLatin1String("manual"))
        return QStringLiteral("PENDING_APPROVAL");
    if (session.status == QLatin1String("ENDED"))
        return QStringLiteral("TERMINATED");
    return session.status;
}

void NRSessionLifetimeEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NRDirectConnectStore &directConnects,
                                         const std::shared_ptr<NRConsoleServices> &console)
{
    using M = QHttpServerRequest::Method;
    const std::shared_ptr<NRConsoleServices> s = console;
    NRDirectConnectStore &store = directConnects;

    router.add(M::Get, QStringLiteral("/sessions/{id}"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.sessionHandler(req, failure);
        if (!user)
            return failure;
        const auto session = ctx.sessionOf(*user, req.param(QStringLiteral("id")));
        if (!session)
            return NRApiReply::notFound(QStringLiteral("No such session"));
        const auto device = ctx.devices.device(session->deviceId);
        const QString status = technicianStatus(*session, device ? device->approvalMode : QString());
        QJsonObject data{{QStringLiteral("sessionId"), session->id},
                         {QStringLiteral("status"), status},
                         {QStringLiteral("deviceId"), session->deviceId},
                         {QStringLiteral("deviceHostname"), device ? device->hostname : QString()},
                         {QStringLiteral("technicianId"), session->technicianId},
                         {QStringLiteral("relayUrl"), ctx.relayUrl(req)}};
        // The technician dials once the session is under way, with a token of
        // its own end made for this answer; only the session's technician gets one.
        if ((status == QLatin1String("CONNECTING") || status == QLatin1String("ACTIVE")) && session->technicianId == user->id)
            data.insert(QStringLiteral("relayToken"), ctx.sessions.issueRelayToken(session->id, kTechnician));
        return NRApiReply::ok(data);
    });

    router.add(M::Post, QStringLiteral("/sessions/{id}/relay-token"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.sessionHandler(req, failure);
        if (!user)
            return failure;
        const auto session = ctx.sessions.session(req.param(QStringLiteral("id")));
        if (!session || session->tenantId != user->tenantId)
            return NRApiReply::notFound(QStringLiteral("No such session"));
        // The technician's end is the session's technician's alone.
        if (session->technicianId != user->id)
            return NRApiReply::forbidden(QStringLiteral("The session belongs to another technician"));
        if (session->isOver())
            return sessionOver();
        return freshRelayToken(ctx, req, *session);
    });

    // {"resumeSecret"}: the secret handed out when the session was opened by
    // Connection ID admits the caller on its own.
    router.add(M::Post, QStringLiteral("/sessions/{id}/relay-token/resume"), [&ctx, &store](NRApiRequest &req) {
        NRApiReply failure;
        const auto session = sessionBySecret(ctx, store, req, failure);
        if (!session)
            return failure;
        if (session->isOver())
            return sessionOver();
        return freshRelayToken(ctx, req, *session);
    });

    // {"resumeSecret"}: ends the session; ending one already over answers the same.
    router.add(M::Post, QStringLiteral("/sessions/{id}/terminate-by-secret"), [&ctx, &store, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto session = sessionBySecret(ctx, store, req, failure);
        if (!session)
            return failure;
        if (!session->isOver()) {
            ctx.sessions.setStatus(session->id, QStringLiteral("ENDED"), QStringLiteral("Ended by technician"));
            s->sessions.markEnded(session->id);
            ctx.relay.endSession(session->id, QStringLiteral("Session terminated by technician"));
            NR_LOG_INFO(QStringLiteral("Session ended by resume secret"), {QStringLiteral("sessionId"), session->id});
        }
        return NRApiReply::ok(QJsonObject{{QStringLiteral("sessionId"), session->id},
                                          {QStringLiteral("status"), QStringLiteral("TERMINATED")}});
    });

    if (!ctx.options.testHooks)
        return;
    ctx.relay.setCountBytes(true);

    // {"role": "agent" | "technician" | "gateway", "code": 1000..4999, "reason"}
    router.add(M::Post, QStringLiteral("/test/sessions/{id}/relay/drop"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        const auto body = req.jsonBody(failure);
        QString role, reason;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("role"), role, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("reason"), reason, failure))
            return failure;
        const int code = body->value(QLatin1String("code")).toInt(1000);
        // Codes a close frame may carry, and a reason that fits one.
        if (!((code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999))
            || reason.toUtf8().size() > 123)
            return NRApiReply::badRequest(QStringLiteral("\"code\" must be a sendable close code and \"reason\" at most 123 bytes"));
        if (!ctx.relay.dropRole(req.param(QStringLiteral("id")), role, code, reason))
            return NRApiReply::notFound(QStringLiteral("No such end on the relay"));
        return NRApiReply::noContent();
    });

    // {"recording": bool}: the relay tells both ends that it records the
    // session (RECORDING_STATE without "by") or stopped (RECORDING_STOPPED).
    router.add(M::Post, QStringLiteral("/test/sessions/{id}/relay-recording"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const QJsonValue recording = body->value(QLatin1String("recording"));
        if (!recording.isBool())
            return NRApiReply::badRequest(QStringLiteral("\"recording\" must be true or false"));
        const auto session = ctx.sessions.session(req.param(QStringLiteral("id")));
        if (!session || session->tenantId != admin->tenantId)
            return NRApiReply::notFound(QStringLiteral("No such session"));
        const QJsonObject message = recording.toBool()
            ? QJsonObject{{QStringLiteral("type"), QStringLiteral("RECORDING_STATE")}, {QStringLiteral("recording"), true}}
            : QJsonObject{{QStringLiteral("type"), QStringLiteral("RECORDING_STOPPED")}};
        const int reached =
            ctx.relay.sendToEnds(session->id, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        return NRApiReply::ok(QJsonObject{{QStringLiteral("reached"), reached}});
    });

    router.add(M::Get, QStringLiteral("/test/sessions/{id}/relay/bytes"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        const auto counts = ctx.relay.relayedBytes(req.param(QStringLiteral("id")));
        return NRApiReply::ok(QJsonObject{{QStringLiteral("agentToTechnician"), counts[0]},
                                          {QStringLiteral("technicianToAgent"), counts[1]}});
    });
}

} // namespace Norvik::Server
