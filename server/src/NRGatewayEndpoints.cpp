/*
 * Registers the gateway's HTTP routes: the prepare route always, and administrator-only /test
 * routes only when test hooks are on. Each handler authenticates through the server context,
 * parses the JSON body and hands the device id and body to the gateway, which holds all shared
 * state. A failed step returns the reply that step filled in.
 */
#include "NRGatewayEndpoints.h"

#include "NRApiRouter.h"
#include "NRGuacGateway.h"
#include "NRServerContext.h"

#include <QJsonArray>

#include <functional>

namespace Norvik::Server {

void NRGatewayEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NRGuacGateway &gateway)
{
    using M = QHttpServerRequest::Method;

    router.add(M::Post, QStringLiteral("/devices/{id}/gateway-tunnel/prepare"), [&ctx, &gateway](NRApiRequest &req) {
        // Recorded before authentication, so refused and malformed requests also appear in the
        // recordings.
        gateway.recordPrepare(req.raw());
        NRApiReply failure;
        const auto user = ctx.sessionHandler(req, failure);
        if (!user)
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        return gateway.prepare(req.param(QStringLiteral("id")), *user, *body);
    });

    // Without test hooks the /test routes below are never registered.
    if (!ctx.options.testHooks)
        return;

    // An empty result means failure is filled: by administrator() when the caller is not an
    // administrator, else notFound when the id or alias names no device in the administrator's
    // tenant.
    const auto adminDevice = [&ctx, &gateway](NRApiRequest &req, NRApiReply &failure) -> QString {
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return {};
        const QString id = gateway.resolveDevice(req.param(QStringLiteral("id")), admin->tenantId);
        if (id.isEmpty())
            failure = NRApiReply::notFound(QStringLiteral("No such device"));
        return id;
    };

    // An administrator's action on one device, with the request's JSON body.
    using DeviceAction = std::function<NRApiReply(const QString &deviceId, const QJsonObject &body)>;
    // Wraps an action in the shared checks, administrator and device first, then the JSON body, so
    // the action only runs with a resolved device id and a parsed body.
    const auto onDevice = [adminDevice](DeviceAction action) {
        return [adminDevice, action](NRApiRequest &req) {
            NRApiReply failure;
            const QString id = adminDevice(req, failure);
            if (id.isEmpty())
                return failure;
            const auto body = req.jsonBody(failure);
            if (!body)
                return failure;
            return action(id, *body);
        };
    };

    // {"refuse": code, "asksPerson": bool, "route": text, "holdPrepare": bool,
    //  "script": [steps], "alias": text}: replaces the device's settings.
    router.add(M::Post, QStringLiteral("/test/guac/devices/{id}"), onDevice([&gateway](const QString &id, const QJsonObject &body) {
        // Every field is replaced; keys missing from the body become empty strings, false or an
        // empty array.
        NRGuacGateway::DeviceSettings s;
        s.refuseCode = body.value(QStringLiteral("refuse")).toString();
        s.asksPerson = body.value(QStringLiteral("asksPerson")).toBool(false);
        s.route = body.value(QStringLiteral("route")).toString();
        s.holdPrepare = body.value(QStringLiteral("holdPrepare")).toBool(false);
        s.script = body.value(QStringLiteral("script")).toArray();
        s.alias = body.value(QStringLiteral("alias")).toString();
        gateway.setDeviceSettings(id, s);
        return NRApiReply::ok(QJsonObject{{QStringLiteral("deviceId"), id}});
    }));

    // {"answer": "approve" | "decline"}: the person at the PC answers.
    router.add(M::Post, QStringLiteral("/test/guac/devices/{id}/person"), onDevice([&gateway](const QString &id, const QJsonObject &body) {
        // Any answer other than exactly "approve", a missing one included, is stored as a decline.
        gateway.answerPerson(id, body.value(QStringLiteral("answer")).toString() == QLatin1String("approve"));
        return NRApiReply::ok(QJsonObject{});
    }));

    // Lets a held prepare reply go.
    router.add(M::Post, QStringLiteral("/test/guac/devices/{id}/release"), onDevice([&gateway](const QString &id, const QJsonObject &) {
        gateway.releasePrepare(id);
        return NRApiReply::ok(QJsonObject{});
    }));

    // Prepare requests, tunnel openings and client messages as received.
    router.add(M::Get, QStringLiteral("/test/guac/received"), [&ctx, &gateway](NRApiRequest &req) {
        NRApiReply failure;
        // Needs an administrator but no device; the reply holds every recorded list plus the live
        // wait counters.
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        return NRApiReply::ok(gateway.received());
    });
}

} // namespace Norvik::Server
