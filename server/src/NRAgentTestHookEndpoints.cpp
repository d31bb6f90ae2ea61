#include "NRAgentTestHookEndpoints.h"

#include "NRApiRouter.h"
#include "NRDeviceStatusStore.h"
#include "NRManagementHub.h"
#include "NRServerContext.h"

#include <QJsonArray>

namespace Norvik::Server {

namespace {

// The administrator's own device named by the path.
std::optional<NRDevice> adminDevice(NRServerContext &ctx, const NRApiRequest &req, NRApiReply &failure)
{
    const auto admin = ctx.administrator(req, failure);
    if (!admin)
        return std::nullopt;
    const auto device = ctx.devices.device(req.param(QStringLiteral("id")));
    if (!device || device->tenantId != admin->tenantId) {
        failure = NRApiReply::notFound(QStringLiteral("No such device"));
        return std::nullopt;
    }
    return device;
}

// The common start of the hooks that take a JSON body: the device and the body,
// or the failure to answer with.
template<typename Handler>
NRApiReply withDeviceBody(NRServerContext &ctx, const NRApiRequest &req, Handler handler)
{
    NRApiReply failure;
    const auto device = adminDevice(ctx, req, failure);
    if (!device)
        return failure;
    const auto body = req.jsonBody(failure);
    if (!body)
        return failure;
    return handler(*device, *body);
}

} // namespace

void NRAgentTestHookEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NRDeviceStatusStore &status)
{
    using M = QHttpServerRequest::Method;

    // {"policy": value}: later heartbeats are answered with this policy member
    // (any JSON value; null leaves the member out); without "policy" the
    // device's own policy returns.
    router.add(M::Post, QStringLiteral("/test/devices/{id}/policy"), [&ctx, &status](NRApiRequest &req) {
        return withDeviceBody(ctx, req, [&status](const NRDevice &device, const QJsonObject &body) {
            status.setPolicyOverride(device.id, body.value(QStringLiteral("policy")));
            return NRApiReply::ok(body);
        });
    });

    // {"status": 503, "code": "...", "times": n}: the next n heartbeats (all
    // until cleared when "times" is left out) get this error answer; status 0 clears.
    router.add(M::Post, QStringLiteral("/test/devices/{id}/heartbeat-answer"), [&ctx, &status](NRApiRequest &req) {
        return withDeviceBody(ctx, req, [&status](const NRDevice &device, const QJsonObject &body) {
            NRApiReply failure;
            QString code;
            if (!NRServerContext::readString(body, QStringLiteral("code"), code, failure))
                return failure;
            const int httpStatus = body.value(QStringLiteral("status")).toInt(-1);
            if (httpStatus != 0 && (httpStatus < 400 || httpStatus > 599))
                return NRApiReply::badRequest(QStringLiteral("\"status\" must be 0 or an error status from 400 to 599"));
            const int times = body.value(QStringLiteral("times")).toInt(-1);
            status.setAnswer(device.id, {httpStatus, code, times > 0 ? times : -1});
            return NRApiReply::ok(body);
        });
    });

    // {"secondsAgo": n}: moves the device's last heartbeat back in time.
    router.add(M::Post, QStringLiteral("/test/devices/{id}/last-seen"), [&ctx, &status](NRApiRequest &req) {
        return withDeviceBody(ctx, req, [&status](const NRDevice &device, const QJsonObject &body) {
            const auto beat = status.heartbeat(device.id);
            if (!beat)
                return NRApiReply::notFound(QStringLiteral("No heartbeat yet"));
            status.setLastSeenAt(device.id, beat->lastSeenAt - body.value(QStringLiteral("secondsAgo")).toInteger(0));
            return NRApiReply::ok(body);
        });
    });

    // What the device reported: its last heartbeat with status, its MAC
    // addresses and its last inventory.
    router.add(M::Get, QStringLiteral("/test/devices/{id}/reported"), [&ctx, &status](NRApiRequest &req) {
        NRApiReply failure;
        const auto device = adminDevice(ctx, req, failure);
        if (!device)
            return failure;
        QJsonObject data{{QStringLiteral("status"), QStringLiteral("OFFLINE")},
                         {QStringLiteral("macAddresses"), QJsonArray::fromStringList(ctx.devices.macAddresses(device->id))}};
        if (const auto beat = status.heartbeat(device->id)) {
            data.insert(QStringLiteral("heartbeat"), beat->record);
            data.insert(QStringLiteral("lastSeenAt"), beat->lastSeenAt);
            data.insert(QStringLiteral("status"), beat->status());
        }
        if (const auto inv = status.inventory(device->id)) {
            data.insert(QStringLiteral("osName"), inv->osName);
            data.insert(QStringLiteral("osVersion"), inv->osVersion);
            data.insert(QStringLiteral("cpuModel"), inv->cpuModel);
            data.insert(QStringLiteral("totalMemoryMb"), inv->totalMemoryMb);
            data.insert(QStringLiteral("inventory"), inv->message);
        }
        return NRApiReply::ok(data);
    });

    // Deletes the device, as an administrator removing it from the console would.
    router.add(M::Delete, QStringLiteral("/test/devices/{id}"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto device = adminDevice(ctx, req, failure);
        if (!device)
            return failure;
        ctx.hub.drop(device->id, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Device deleted"));
        if (!ctx.devices.removeDevice(device->id))
            return NRApiReply::internal();
        return NRApiReply::noContent();
    });
}

} // namespace Norvik::Server
