/*
 * Adds the session chat routes to the API router: a technician posts a message for a session they
 * run, and, only with test hooks on, a tenant administrator lists a session's messages. Both
 * routes authenticate the caller first, then look up the session within the caller's tenant, and
 * only then reach NRSessionChatStore. The lambdas capture the context and the store by reference,
 * so both must outlive the router.
 */
#include "NRSessionChatEndpoints.h"

#include "NRApiRouter.h"
#include "NRServerContext.h"
#include "NRSessionChatStore.h"

#include <QJsonArray>

namespace Norvik::Server {

namespace {

// The session of the path when it belongs to the caller's tenant.
std::optional<NRSession> tenantSession(const NRServerContext &ctx, const NRUser &user, const QString &sessionId)
{
    // A session of another tenant is handled like a missing one, so both cases give the same 404.
    auto session = ctx.sessions.session(sessionId);
    if (!session || session->tenantId != user.tenantId)
        return std::nullopt;
    return session;
}

} // namespace

void NRSessionChatEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NRSessionChatStore &chat)
{
    using M = QHttpServerRequest::Method;

    // {"message": text} -> 201 {"data": {"id"}}
    router.add(M::Post, QStringLiteral("/sessions/{id}/chat"), [&ctx, &chat](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.sessionHandler(req, failure);
        if (!user)
            return failure;
        const auto session = tenantSession(ctx, *user, req.param(QStringLiteral("id")));
        if (!session)
            return NRApiReply::notFound(QStringLiteral("No such session"));
        // What the person at the PC reads comes from the technician they see.
        if (session->technicianId != user->id)
            return NRApiReply::forbidden(QStringLiteral("The session belongs to another technician"));
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const QJsonValue value = body->value(QStringLiteral("message"));
        if (!value.isString() || value.toString().isEmpty())
            return NRApiReply::badRequest(QStringLiteral("\"message\" must be a non-empty string"));
        const QString message = value.toString();
        // Length is counted in Unicode code points, not UTF-16 units: 10000 emoji take 20000
        // QChars but still pass.
        if (message.toUcs4().size() > kMaxMessageChars)
            return NRApiReply::badRequest(QStringLiteral("\"message\" is longer than %1 characters").arg(kMaxMessageChars));
        const QString id = chat.record(session->id, user->id, message);
        // An empty id means the store could not insert the row, which is answered as an internal
        // error.
        if (id.isEmpty())
            return NRApiReply::internal();
        return NRApiReply::ok(QJsonObject{{QStringLiteral("id"), id}}, 201);
    });

    // Without test hooks the read route is never added to the router.
    if (!ctx.options.testHooks)
        return;

    router.add(M::Get, QStringLiteral("/test/sessions/{id}/chat"), [&ctx, &chat](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        const auto session = tenantSession(ctx, *admin, req.param(QStringLiteral("id")));
        if (!session)
            return NRApiReply::notFound(QStringLiteral("No such session"));
        QJsonArray items;
        for (const NRSessionChatStore::Entry &e : chat.entries(session->id)) {
            items.append(QJsonObject{{QStringLiteral("id"), e.id},
                                     {QStringLiteral("technicianId"), e.technicianId},
                                     {QStringLiteral("message"), e.message},
                                     {QStringLiteral("createdAt"), e.createdAt}});
        }
        return NRApiReply::ok(QJsonObject{{QStringLiteral("items"), items}});
    });
}

} // namespace Norvik::Server
