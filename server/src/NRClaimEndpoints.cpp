#include "NRClaimEndpoints.h"

#include "NRApiRouter.h"
#include "NRClaimStore.h"
#include "NRServerContext.h"

namespace Norvik::Server {

namespace {

NRApiReply agentAuthFailed()
{
    return NRApiReply::error(401, QStringLiteral("AGENT_AUTH_FAILED"), QStringLiteral("Missing or invalid agent secret"));
}

} // namespace

void NRClaimEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;

    // {"connectionId"} (technician's bearer) -> {"deviceId", "isNew"}
    router.add(M::Post, QStringLiteral("/devices/claim"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        if (!user->canHandleSessions())
            return NRApiReply::forbidden(QStringLiteral("This account does not add devices"));
        const auto body = req.jsonBody(failure);
        QString connectionId;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("connectionId"), connectionId, failure, true))
            return failure;
        const auto r = ctx.claims->claim(*user, connectionId);
        switch (r.outcome) {
        case NRClaimStore::Outcome::NotFound:
            return NRApiReply::error(404, QStringLiteral("DEVICE_NOT_FOUND"),
                                     QStringLiteral("No device with this Connection ID has announced itself"));
        case NRClaimStore::Outcome::Failed:
            return NRApiReply::internal();
        case NRClaimStore::Outcome::AlreadyYours:
            return NRApiReply::ok(QJsonObject{{QStringLiteral("deviceId"), r.deviceId}, {QStringLiteral("isNew"), false}});
        case NRClaimStore::Outcome::Created:
            break;
        }
        return NRApiReply::ok(QJsonObject{{QStringLiteral("deviceId"), r.deviceId}, {QStringLiteral("isNew"), true}}, 201);
    });

    // ?fingerprint= with the PC's "x-agent-secret".
    router.add(M::Get, QStringLiteral("/devices/claims"), [&ctx](NRApiRequest &req) {
        const QString agentSecret = req.header("x-agent-secret");
        const auto device = ctx.devices.checkAgentSecret(req.queryItem(QStringLiteral("fingerprint")), agentSecret);
        if (!device)
            return agentAuthFailed();
        const auto data = ctx.claims->claimsOf(*device, agentSecret);
        return data ? NRApiReply::ok(*data) : NRApiReply::internal();
    });

    // The path names one claim by the identifier the PC read in its
    // "pendingClaims": a PC answers only the claims on itself, with its own
    // agent secret.
    const auto answer = [&ctx](NRApiRequest &req, bool accept) {
        const QString claimId = req.param(QStringLiteral("id")).toLower();
        const auto known = ctx.devices.device(ctx.claims->deviceOfClaim(claimId));
        const auto device = known ? ctx.devices.checkAgentSecret(known->fingerprint, req.header("x-agent-secret")) : std::nullopt;
        if (!device || device->id != known->id)
            return agentAuthFailed();
        switch (ctx.claims->answer(*device, claimId, accept)) {
        case NRClaimStore::Answer::NoClaim:
            return NRApiReply::error(404, QStringLiteral("CLAIM_NOT_FOUND"), QStringLiteral("No claim of this PC waits for an answer"));
        case NRClaimStore::Answer::Failed:
            return NRApiReply::internal();
        case NRClaimStore::Answer::Done:
            break;
        }
        return NRApiReply::ok(QJsonObject{{QStringLiteral("deviceId"), device->id},
                                          {QStringLiteral("status"), accept ? QStringLiteral("accepted") : QStringLiteral("rejected")}});
    };
    router.add(M::Post, QStringLiteral("/devices/claims/{id}/accept"), [answer](NRApiRequest &req) { return answer(req, true); });
    router.add(M::Post, QStringLiteral("/devices/claims/{id}/reject"), [answer](NRApiRequest &req) { return answer(req, false); });
}

} // namespace Norvik::Server
