/*
 * Registers the agent's update routes: a check that turns the current version into an offer from
 * NRUpdateReleases, and two downloads for full archives and patches. Each of the three needs a
 * valid x-device-secret. With test hooks on, an administrator route stores override members. The
 * releases and overrides objects are shared pointers held by the route lambdas, so they live as
 * long as the routes, and a write through the test route shows in every later check reply.
 */
#include "NRUpdateEndpoints.h"

#include "NRApiRouter.h"
#include "NRDeviceStore.h"
#include "NRServerContext.h"
#include "NRUpdateReleases.h"

#include <memory>

namespace Norvik::Server {

namespace {

// On a miss it fills failure with a 401 and returns the empty optional, so callers just return
// failure.
std::optional<NRDevice> device(const NRServerContext &ctx, const NRApiRequest &req, NRApiReply &failure)
{
    auto found = ctx.devices.deviceBySecret(req.header("x-device-secret"));
    if (!found)
        failure = NRApiReply::error(401, QStringLiteral("DEVICE_AUTH_FAILED"), QStringLiteral("Missing or invalid device credentials"));
    return found;
}

} // namespace

void NRUpdateEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;
    const auto releases = std::make_shared<NRUpdateReleases>(ctx.options.updatesDir);
    const auto overrides = std::make_shared<QJsonObject>();

    // The reply carries the offer's keys at the top level (no "data" envelope).
    router.add(M::Get, QStringLiteral("/updates/agent"), [&ctx, releases, overrides](NRApiRequest &req) {
        NRApiReply failure;
        if (!device(ctx, req, failure))
            return failure;
        // A missing or unparsable currentVersion gives a null version, for which offerFor offers
        // no patch.
        const QVersionNumber current = QVersionNumber::fromString(req.queryItem(QStringLiteral("currentVersion")));
        QJsonObject offer = releases->offerFor(current);
        // Overrides apply last, over the built offer: a null member removes that key, any other
        // value replaces or adds it; e.g. {"mandatory": true, "manifestSig": null} forces
        // mandatory and drops the signature.
        for (auto it = overrides->begin(); it != overrides->end(); ++it) {
            if (it.value().isNull())
                offer.remove(it.key());
            else
                offer.insert(it.key(), it.value());
        }
        return NRApiReply::make(200, offer, false);
    });

    router.add(M::Get, QStringLiteral("/updates/agent/{version}/full"), [&ctx, releases](NRApiRequest &req) {
        NRApiReply failure;
        if (!device(ctx, req, failure))
            return failure;
        const auto bytes = releases->archive(req.param(QStringLiteral("version")));
        // archive gives nothing for an unpublished or malformed version, which answers 404 rather
        // than an error.
        return bytes ? NRApiReply::raw(*bytes) : NRApiReply::notFound(QStringLiteral("No such release"));
    });

    router.add(M::Get, QStringLiteral("/updates/agent/{version}/patch/{from}"), [&ctx, releases](NRApiRequest &req) {
        NRApiReply failure;
        if (!device(ctx, req, failure))
            return failure;
        const auto bytes = releases->patch(req.param(QStringLiteral("version")), req.param(QStringLiteral("from")));
        return bytes ? NRApiReply::raw(*bytes) : NRApiReply::notFound(QStringLiteral("No such patch"));
    });

    // Without test hooks the override route never exists, so overrides stays empty and replies are
    // the plain offer.
    if (!ctx.options.testHooks)
        return;
    // Administrator only: members that replace (null: remove) those of later
    // check replies, as a misbehaving server would send them. {} clears.
    router.add(M::Post, QStringLiteral("/test/updates/offer"), [&ctx, overrides](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        *overrides = *body;
        // The body replaces the stored overrides whole rather than merging into them, and the
        // reply echoes what is now stored.
        return NRApiReply::ok(*overrides);
    });
}

} // namespace Norvik::Server
