/*
 * Validates the device agent's reports and stores them in the status store. The heartbeat route
 * checks, in order, that the device exists, its secret, and any answer set by a test; it then
 * turns the body into a checked record with heartbeatRecord, stores it, notes the MAC address, and
 * replies with the policy override or a default policy. INVENTORY_PUSH messages from the
 * management hub go through takeInventory, which matches the device id, checks the shape with
 * inventoryFrom, stores the result and records each NIC's MAC address. The lambdas capture ctx and
 * status by reference, so both must outlive the router and the hub.
 */
#include "NRHeartbeatEndpoints.h"

#include "NRApiRouter.h"
#include "NRDeviceStatusStore.h"
#include "NRManagementHub.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace Norvik::Server {

namespace {

bool isMac(const QString &text)
{
    // The static expression is compiled once; it accepts six colon-separated hex pairs in either
    // case, with no other separators.
    static const QRegularExpression mac(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    return mac.match(text).hasMatch();
}

bool isWholeNumber(const QJsonValue &v)
{
    // 22.0 passes and 22.5 fails, because toInteger gives 0 for a value with a fraction; anything
    // that is not a number fails.
    return v.isDouble() && v.toDouble() == double(v.toInteger());
}

// Checks the heartbeat's member types and gives the record the server keeps.
std::optional<QJsonObject> heartbeatRecord(const QJsonObject &body, NRApiReply &failure)
{
    // The lambda fills failure and returns nullopt, so each check can return bad(...) directly as
    // an empty optional.
    const auto bad = [&failure](const QString &key, const char *what) {
        failure = NRApiReply::badRequest(QStringLiteral("\"%1\" must be %2").arg(key, QLatin1String(what)));
        return std::nullopt;
    };
    QJsonObject record;
    // Absent keys are skipped, so the record holds only what the agent sent; a negative value such
    // as cpuUsage -1 gives a 400 reading "cpuUsage" must be a number of 0 or more.
    for (const char *key : {"cpuUsage", "memoryUsageMb", "diskFreeGb"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (v.isUndefined())
            continue;
        if (!v.isDouble() || v.toDouble() < 0)
            return bad(QLatin1String(key), "a number of 0 or more");
        record.insert(QLatin1String(key), v);
    }
    for (const char *key : {"allowRecording", "allowExec", "allowReboot", "printerMachinePolicyOff", "usbMachinePolicyOff",
                            "printerRedirectAllowed", "usbRedirectAllowed", "printerRedirectSeen", "usbRedirectSeen"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (v.isUndefined())
            continue;
        if (!v.isBool())
            return bad(QLatin1String(key), "a boolean");
        record.insert(QLatin1String(key), v);
    }
    for (const char *key : {"ipAddress", "macAddress", "agentVersion", "connectionId"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (v.isUndefined())
            continue;
        if (!v.isString())
            return bad(QLatin1String(key), "a string");
        record.insert(QLatin1String(key), v);
    }
    const QString ip = record.value(QStringLiteral("ipAddress")).toString();
    // An empty string counts as no address; any other string that QHostAddress cannot parse is
    // refused.
    if (!ip.isEmpty() && QHostAddress(ip).isNull())
        return bad(QStringLiteral("ipAddress"), "an IP address");
    const QString mac = record.value(QStringLiteral("macAddress")).toString();
    if (!mac.isEmpty() && !isMac(mac))
        return bad(QStringLiteral("macAddress"), "a MAC address like AA:BB:CC:DD:EE:FF");

    // All four service names must be present: a missing one is undefined, which is neither a valid
    // port nor false, so it fails the check. Keys other than the four are not copied.
    const QJsonValue services = body.value(QStringLiteral("detectedServices"));
    if (!services.isUndefined()) {
        if (!services.isObject())
            return bad(QStringLiteral("detectedServices"), "an object");
        QJsonObject checked;
        for (const char *name : {"rdp", "vnc", "ssh", "telnet"}) {
            const QJsonValue v = services.toObject().value(QLatin1String(name));
            const bool port = isWholeNumber(v) && v.toInteger() >= 1 && v.toInteger() <= 65535;
            if (!port && v != QJsonValue(false))
                return bad(QStringLiteral("detectedServices.%1").arg(QLatin1String(name)), "a port number or false");
            checked.insert(QLatin1String(name), v);
            // For example {"rdp":3389,"vnc":false,...} stores rdpEnabled true and vncEnabled false
            // next to the checked object.
            record.insert(QStringLiteral("%1Enabled").arg(QLatin1String(name)), port);
        }
        record.insert(QStringLiteral("detectedServices"), checked);
    }
    return record;
}

// The reply carries this when no override is set; only approvalMode comes from the device.
QJsonObject defaultPolicy(const NRDevice &device)
{
    return {{QStringLiteral("printRedirectEnabled"), false},
            {QStringLiteral("usbRedirectEnabled"), false},
            {QStringLiteral("approvalMode"), device.approvalMode},
            {QStringLiteral("allowedTunnelPorts"), QJsonArray{22, 23, 3389, 5900}}};
}

// An empty array passes; any element that is not an object fails.
bool isArrayOfObjects(const QJsonValue &v)
{
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    return std::all_of(a.begin(), a.end(), [](const QJsonValue &e) { return e.isObject(); });
}

// The inventory message's shape; nullopt with the reason when it is off.
std::optional<NRDeviceStatusStore::Inventory> inventoryFrom(const QJsonObject &message, QString &reason)
{
    const QJsonValue hw = message.value(QStringLiteral("hardware"));
    const QJsonValue sw = message.value(QStringLiteral("software"));
    if (!hw.isObject() || !sw.isArray()) {
        reason = QStringLiteral("hardware must be an object and software an array");
        return std::nullopt;
    }
    const QJsonObject h = hw.toObject();
    // Each of these must be a string; a missing key is undefined and is refused too.
    for (const char *key : {"cpuModel", "osName", "osVersion", "osArch"}) {
        if (!h.value(QLatin1String(key)).isString()) {
            reason = QStringLiteral("hardware.%1 must be a string").arg(QLatin1String(key));
            return std::nullopt;
        }
    }
    // A cpuCores of 4.5 or -1 is refused, and so is a missing value.
    for (const char *key : {"cpuCores", "totalMemoryMb"}) {
        if (!isWholeNumber(h.value(QLatin1String(key))) || h.value(QLatin1String(key)).toInteger() < 0) {
            reason = QStringLiteral("hardware.%1 must be a whole number").arg(QLatin1String(key));
            return std::nullopt;
        }
    }
    for (const char *key : {"disks", "gpus", "nics"}) {
        if (!isArrayOfObjects(h.value(QLatin1String(key)))) {
            reason = QStringLiteral("hardware.%1 must be an array of objects").arg(QLatin1String(key));
            return std::nullopt;
        }
    }
    const QJsonArray programs = sw.toArray();
    // Each entry needs a string name, and installedAt must be present as a string or null; a
    // missing installedAt is undefined and refuses the whole message.
    for (const QJsonValue &p : programs) {
        const QJsonObject o = p.toObject();
        const QJsonValue at = o.value(QStringLiteral("installedAt"));
        if (!p.isObject() || !o.value(QStringLiteral("name")).isString() || !(at.isString() || at.isNull())) {
            reason = QStringLiteral("software entries need a name and installedAt as a string or null");
            return std::nullopt;
        }
    }
    // The stored inventory keeps a few hardware fields apart and holds the whole message besides.
    return NRDeviceStatusStore::Inventory{h.value(QStringLiteral("osName")).toString(),
                                          h.value(QStringLiteral("osVersion")).toString(),
                                          h.value(QStringLiteral("cpuModel")).toString(),
                                          h.value(QStringLiteral("totalMemoryMb")).toInteger(), message, 0};
}

void takeInventory(NRServerContext &ctx, NRDeviceStatusStore &status, const QString &deviceId, const QJsonObject &message)
{
    // The channel's own device is the one described; a message naming another
    // device is refused rather than written over that one.
    if (message.value(QStringLiteral("deviceId")).toString() != deviceId) {
        NR_LOG_WARN(QStringLiteral("INVENTORY_PUSH refused: deviceId does not match the channel"),
                    {QStringLiteral("deviceId"), deviceId});
        return;
    }
    QString reason;
    const auto inventory = inventoryFrom(message, reason);
    if (!inventory) {
        NR_LOG_WARN(QStringLiteral("INVENTORY_PUSH refused"), {QStringLiteral("deviceId"), deviceId},
                    {QStringLiteral("reason"), reason});
        return;
    }
    status.recordInventory(deviceId, *inventory);
    // nics has already been checked as an array of objects; only well-formed MACs other than all
    // zeros are recorded.
    const QJsonArray nics = message.value(QStringLiteral("hardware")).toObject().value(QStringLiteral("nics")).toArray();
    for (const QJsonValue &n : nics) {
        const QString mac = n.toObject().value(QStringLiteral("mac")).toString();
        if (isMac(mac) && mac != QLatin1String("00:00:00:00:00:00"))
            ctx.devices.recordMacAddress(deviceId, mac);
    }
    NR_LOG_INFO(QStringLiteral("Inventory stored"), {QStringLiteral("deviceId"), deviceId});
}

} // namespace

// Registers the heartbeat route on the router and connects the inventory listener to the hub; each
// call adds both once more.
void NRHeartbeatEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NRDeviceStatusStore &status)
{
    using M = QHttpServerRequest::Method;

    router.add(M::Post, QStringLiteral("/devices/{id}/heartbeat"), [&ctx, &status](NRApiRequest &req) {
        // The existence check runs before the secret check, so an unknown id gets 404 whatever
        // secret it sends, and a known one with a wrong secret gets 401.
        const QString deviceId = req.param(QStringLiteral("id"));
        // An unknown device must register again; the agent acts on this code.
        if (!ctx.devices.device(deviceId))
            return NRApiReply::error(404, QStringLiteral("DEVICE_NOT_FOUND"), QStringLiteral("Unknown device"));
        const auto device = ctx.devices.checkDeviceSecret(deviceId, req.header("x-device-secret"));
        if (!device)
            return NRApiReply::error(401, QStringLiteral("AUTH_INVALID_CREDENTIALS"), QStringLiteral("Invalid device secret"));
        // An answer set by a test replaces the normal reply and is used before the body is read,
        // so it is returned even when the body is invalid; an empty code becomes TEST_ANSWER.
        if (const auto answer = status.takeAnswer(device->id))
            return NRApiReply::error(answer->status, answer->code.isEmpty() ? QStringLiteral("TEST_ANSWER") : answer->code,
                                     QStringLiteral("Answer set by a test"));
        NRApiReply failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const auto record = heartbeatRecord(*body, failure);
        if (!record)
            return failure;
        // A failed store gives a 500, and no MAC address is recorded.
        if (!status.recordHeartbeat(device->id, *record))
            return NRApiReply::internal();
        const QString mac = record->value(QStringLiteral("macAddress")).toString();
        if (!mac.isEmpty() && mac != QLatin1String("00:00:00:00:00:00"))
            ctx.devices.recordMacAddress(device->id, mac);
        // Three cases: with no override the default policy is sent; an override that is JSON null
        // gives an empty object with no policy key; any other override is sent as it stands.
        const auto policy = status.policyOverride(device->id);
        if (policy && policy->isNull())
            return NRApiReply::ok(QJsonObject{});
        return NRApiReply::ok(QJsonObject{{QStringLiteral("policy"), policy ? *policy : QJsonValue(defaultPolicy(*device))}});
    });

    // The hub is the connection's context, so the listener lasts as long as the hub; it ignores
    // every message type except INVENTORY_PUSH.
    QObject::connect(&ctx.hub, &NRManagementHub::messageReceived, &ctx.hub,
                     [&ctx, &status](const QString &deviceId, const QJsonObject &message) {
                         if (message.value(QStringLiteral("type")).toString() == QLatin1String("INVENTORY_PUSH"))
                             takeInventory(ctx, status, deviceId, message);
                     });
}

} // namespace Norvik::Server
