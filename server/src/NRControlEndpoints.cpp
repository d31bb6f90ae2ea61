/*
 * Serves three POST routes that move control of a live session to another user of the caller's
 * organisation: grant adds a user to the session's control grants, revoke removes one, and
 * handover makes the user the session's technician. Each request first passes checkTransfer, then
 * changes the grant table. That table is an in-memory map from session id to granted user ids,
 * held by a shared pointer that all three handlers capture, so every route sees the same grants.
 */
#include "NRControlEndpoints.h"

#include "NRApiRouter.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

#include <QHash>
#include <QSet>

#include <memory>

namespace Norvik::Server {

namespace {

using Grants = QHash<QString, QSet<QString>>; // session id -> users granted control

// Picks both the branch taken in the handler and, for Handover only, the body key that names the
// target.
enum class Action { Grant, Revoke, Handover };

// The checks all three requests share: the caller holds the session or
// administers the organisation, and the target is another active colleague
// who may receive sessions. On failure `failure` holds the refusal.
std::optional<NRSession> checkTransfer(NRServerContext &ctx, NRApiRequest &req, const QString &targetKey,
                                       QString &target, NRApiReply &failure)
{
    const auto caller = ctx.sessionHandler(req, failure);
    if (!caller)
        return std::nullopt;
    const auto body = req.jsonBody(failure);
    if (!body || !NRServerContext::readString(*body, targetKey, target, failure, true))
        return std::nullopt;
    // The session is looked up through the caller, so a session the caller may not see gets the
    // same 404 as one that does not exist.
    const auto session = ctx.sessionOf(*caller, req.param(QStringLiteral("id")));
    if (!session) {
        failure = NRApiReply::notFound(QStringLiteral("No such session"));
        return std::nullopt;
    }
    if (session->isOver()) {
        failure = NRApiReply::error(409, QStringLiteral("SESSION_ENDED"), QStringLiteral("The session has ended"));
        return std::nullopt;
    }
    if (target == caller->id) {
        failure = NRApiReply::badRequest(QStringLiteral("Control cannot be transferred to yourself"));
        return std::nullopt;
    }
    // A user of another organisation gets the same 404 as an unknown id, so the reply does not
    // show that the account exists.
    const auto targetUser = ctx.accounts.user(target);
    if (!targetUser || targetUser->tenantId != caller->tenantId) {
        failure = NRApiReply::notFound(QStringLiteral("No such user in this organisation"));
        return std::nullopt;
    }
    if (!targetUser->canHandleSessions() || !ctx.accounts.isActive(target)) {
        failure = NRApiReply::error(409, QStringLiteral("TARGET_NOT_ELIGIBLE"),
                                    QStringLiteral("This user cannot receive control of a session"));
        return std::nullopt;
    }
    return session;
}

} // namespace

void NRControlEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;
    // Lives as long as the handlers that capture it, not only for this call to install.
    auto grants = std::make_shared<Grants>();

    const auto handler = [&ctx, grants](Action action) {
        return [&ctx, grants, action](NRApiRequest &req) {
            NRApiReply failure;
            QString target;
            // Handover reads "targetTechnicianId"; grant and revoke read "targetUserId".
            const QString key = action == Action::Handover ? QStringLiteral("targetTechnicianId")
                                                           : QStringLiteral("targetUserId");
            const auto session = checkTransfer(ctx, req, key, target, failure);
            if (!session)
                return failure;
            // operator[] makes an empty set when the session has no entry yet, so every action,
            // revoke included, leaves an entry for the session.
            QSet<QString> &granted = (*grants)[session->id];
            switch (action) {
            case Action::Grant:
                granted.insert(target);
                break;
            case Action::Revoke:
                // remove returns false when the user was not in the set, which gives 409 NO_GRANT
                // instead of a silent success.
                if (!granted.remove(target))
                    return NRApiReply::error(409, QStringLiteral("NO_GRANT"),
                                             QStringLiteral("This user holds no control grant for the session"));
                break;
            case Action::Handover:
                if (!ctx.sessions.setTechnician(session->id, target))
                    return NRApiReply::internal();
                // The new technician needs no separate grant, so any grant they held is dropped
                // once the session store has taken the change.
                granted.remove(target);
                break;
            }
            // The action is logged as its enum number: 0 for Grant, 1 for Revoke, 2 for Handover.
            NR_LOG_INFO(QStringLiteral("Session control moved"), {QStringLiteral("sessionId"), session->id},
                        {QStringLiteral("action"), int(action)}, {QStringLiteral("targetUserId"), target});
            return NRApiReply::ok(QJsonObject{{QStringLiteral("sessionId"), session->id},
                                              {QStringLiteral("targetUserId"), target}});
        };
    };
    router.add(M::Post, QStringLiteral("/sessions/{id}/control/grant"), handler(Action::Grant));
    router.add(M::Post, QStringLiteral("/sessions/{id}/control/revoke"), handler(Action::Revoke));
    router.add(M::Post, QStringLiteral("/sessions/{id}/handover"), handler(Action::Handover));
}

} // namespace Norvik::Server
