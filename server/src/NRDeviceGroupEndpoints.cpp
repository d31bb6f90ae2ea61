/*
 * Serves the routes that list, create, change and delete device groups and move devices into them,
 * and checks the group members a request may set. Listing is open to any technician of the tenant.
 * Every other route requires an administrator, and callersGroup looks a group up only within the
 * caller's tenant, so another organisation's group gives 404. Create and PATCH both pass
 * validGroupChange and then store the normalised body, so trimming is applied after validation.
 */
#include "NRDeviceGroupEndpoints.h"

#include "NRApiRouter.h"
#include "NRDeviceEndpoints.h"
#include "NRDeviceGroupStore.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

#include <QHostAddress>
#include <QJsonArray>

namespace Norvik::Server {

namespace {

// Limits on a group name's length, on whitelist entries, and on how many device ids one bulk move
// may list.
constexpr int kMaxNameLength = 100;
constexpr int kMaxWhitelistEntries = 1000;
constexpr int kMaxBulkDevices = 1000;

bool validAddressOrRange(const QString &text)
{
    // Any literal IPv4 or IPv6 address is accepted as is.
    if (QHostAddress(text).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return true;
    if (text.contains(QLatin1Char('/'))) {
        const auto subnet = QHostAddress::parseSubnet(text);
        return !subnet.first.isNull();
    }
    return false;
}

// Each member is checked in turn, and the first bad one stops the check with its message in `why`;
// an empty object passes.
bool validCaptureSettings(const QJsonObject &capture, QString &why)
{
    static const QStringList codecs{QStringLiteral("auto"), QStringLiteral("jpeg"), QStringLiteral("h264"),
                                    QStringLiteral("vp9"), QStringLiteral("av1")};
    for (auto it = capture.begin(); it != capture.end(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        const double n = v.toDouble();
        // A number is whole when it equals its own truncation: 30.0 passes, 30.5 does not.
        // Non-numbers fail because isDouble is false.
        const bool integral = v.isDouble() && n == static_cast<double>(static_cast<qint64>(n));
        if (key == QLatin1String("fps")) {
            if (!integral || n < 1 || n > 120)
                return why = QStringLiteral("\"fps\" must be a whole number from 1 to 120"), false;
        } else if (key == QLatin1String("quality")) {
            if (!integral || n < 10 || n > 100)
                return why = QStringLiteral("\"quality\" must be a whole number from 10 to 100"), false;
        } else if (key == QLatin1String("codec")) {
            if (!v.isString() || !codecs.contains(v.toString()))
                return why = QStringLiteral("\"codec\" must be one of: %1").arg(codecs.join(QStringLiteral(", "))), false;
        } else if (key == QLatin1String("resolutionScale")) {
            // resolutionScale, unlike fps and quality, may be fractional.
            if (!v.isDouble() || n < 0.1 || n > 2.0)
                return why = QStringLiteral("\"resolutionScale\" must be a number from 0.1 to 2.0"), false;
        } else {
            // Any other member, including a misspelt one, is rejected.
            return why = QStringLiteral("\"defaultCaptureSettings\" has no member \"%1\"").arg(key), false;
        }
    }
    return true;
}

// The change as stored: the name and the address entries trimmed.
QJsonObject normalised(QJsonObject body)
{
    // Example: a name of "  Lab  " is stored as "Lab".
    if (body.contains(QStringLiteral("name")))
        body.insert(QStringLiteral("name"), body.value(QStringLiteral("name")).toString().trimmed());
    // Entries are already known to be strings, because this runs only after validGroupChange.
    if (body.value(QStringLiteral("ipWhitelist")).isArray()) {
        QJsonArray trimmed;
        for (const QJsonValue &entry : body.value(QStringLiteral("ipWhitelist")).toArray())
            trimmed.append(entry.toString().trimmed());
        body.insert(QStringLiteral("ipWhitelist"), trimmed);
    }
    return body;
}

NRApiReply groupNotFound()
{
    return NRApiReply::error(404, QStringLiteral("GROUP_NOT_FOUND"), QStringLiteral("No such device group"));
}

// The group named in the path when the caller is an administrator of its
// organisation; otherwise the 401, 403 or 404 in `failure`.
std::optional<NRDeviceGroup> callersGroup(NRServerContext &ctx, NRDeviceGroupStore &groups, const NRApiRequest &req,
                                          NRApiReply &failure)
{
    // The administrator check runs first, so a non-administrator gets 401 or 403 before the group
    // is looked up.
    const auto user = ctx.administrator(req, failure);
    if (!user)
        return std::nullopt;
    // The lookup is scoped to the caller's tenant.
    auto group = groups.group(user->tenantId, req.param(QStringLiteral("id")));
    if (!group)
        failure = groupNotFound();
    return group;
}

} // namespace

// Members are checked in iteration order, and the first invalid one produces the 400 in `failure`.
bool NRDeviceGroupEndpoints::validGroupChange(const QJsonObject &body, NRApiReply &failure)
{
    for (auto it = body.begin(); it != body.end(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        QString why;
        if (key == QLatin1String("name")) {
            const QString name = v.toString().trimmed();
            // Length is measured after trimming, so a name of only spaces is rejected.
            if (!v.isString() || name.isEmpty() || name.size() > kMaxNameLength)
                why = QStringLiteral("\"name\" must be a text of 1 to %1 characters").arg(kMaxNameLength);
        } else if (key == QLatin1String("defaultApprovalMode")) {
            // Group defaults accept "password" in addition to the modes the device approval
            // endpoint accepts.
            QStringList modes = NRDeviceEndpoints::approvalModes();
            modes.append(QStringLiteral("password"));
            if (!v.isNull() && (!v.isString() || !modes.contains(v.toString())))
                why = QStringLiteral("\"defaultApprovalMode\" must be null or one of: %1").arg(modes.join(QStringLiteral(", ")));
        } else if (key == QLatin1String("ipWhitelist")) {
            if (!v.isNull()) {
                const QJsonArray list = v.toArray();
                // toArray returns an empty array for a non-array, so isArray must be checked as
                // well.
                if (!v.isArray() || list.size() > kMaxWhitelistEntries)
                    why = QStringLiteral("\"ipWhitelist\" must be null or a list of at most %1 addresses").arg(kMaxWhitelistEntries);
                for (const QJsonValue &entry : list) {
                    // Only the first bad entry sets the message; later entries leave it as it is.
                    if (why.isEmpty() && (!entry.isString() || !validAddressOrRange(entry.toString().trimmed())))
                        why = QStringLiteral("\"ipWhitelist\" holds an entry that is not an IP address or CIDR range");
                }
            }
        } else if (key == QLatin1String("defaultCaptureSettings")) {
            // The generic message is used only when validCaptureSettings left `why` empty, so its
            // more specific reason is kept.
            if (!v.isNull() && (!v.isObject() || !validCaptureSettings(v.toObject(), why)) && why.isEmpty())
                why = QStringLiteral("\"defaultCaptureSettings\" must be null or an object");
        } else {
            why = QStringLiteral("A device group has no member \"%1\"").arg(key);
        }
        if (!why.isEmpty()) {
            failure = NRApiReply::badRequest(why);
            return false;
        }
    }
    return true;
}

void NRDeviceGroupEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NRDeviceGroupStore &groups)
{
    using M = QHttpServerRequest::Method;

    // Any technician of the tenant may list its groups; the total is the number of items returned.
    router.add(M::Get, QStringLiteral("/device-groups"), [&ctx, &groups](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        QJsonArray items;
        for (const NRDeviceGroup &g : groups.groups(user->tenantId))
            items.append(g.toJson());
        return NRApiReply::ok(QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("total"), items.size()}});
    });

    router.add(M::Post, QStringLiteral("/device-groups"), [&ctx, &groups](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.administrator(req, failure);
        if (!user)
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        // "name" is required when creating a group but optional in a PATCH.
        if (!body->contains(QStringLiteral("name")))
            return NRApiReply::badRequest(QStringLiteral("\"name\" is required"));
        if (!validGroupChange(*body, failure))
            return failure;
        // The group is created with its trimmed name, then the whole normalised body is applied
        // with update.
        const auto group = groups.create(user->tenantId, body->value(QStringLiteral("name")).toString().trimmed());
        if (!group || !groups.update(group->id, normalised(*body)))
            return NRApiReply::internal();
        NR_LOG_INFO(QStringLiteral("Device group created"), {QStringLiteral("groupId"), group->id});
        // The group is re-read so the reply shows what was stored.
        return NRApiReply::ok(groups.group(user->tenantId, group->id)->toJson(), 201);
    });

    router.add(M::Patch, QStringLiteral("/device-groups/{id}"), [&ctx, &groups](NRApiRequest &req) {
        NRApiReply failure;
        const auto group = callersGroup(ctx, groups, req, failure);
        if (!group)
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body || !validGroupChange(*body, failure))
            return failure;
        if (!groups.update(group->id, normalised(*body)))
            return NRApiReply::internal();
        return NRApiReply::ok(groups.group(group->tenantId, group->id)->toJson());
    });

    router.add(M::Delete, QStringLiteral("/device-groups/{id}"), [&ctx, &groups](NRApiRequest &req) {
        NRApiReply failure;
        const auto group = callersGroup(ctx, groups, req, failure);
        if (!group)
            return failure;
        if (!groups.remove(group->id))
            return NRApiReply::internal();
        NR_LOG_INFO(QStringLiteral("Device group deleted"), {QStringLiteral("groupId"), group->id});
        return NRApiReply::noContent();
    });

    router.add(M::Post, QStringLiteral("/device-groups/{id}/devices/bulk"), [&ctx, &groups](NRApiRequest &req) {
        NRApiReply failure;
        const auto group = callersGroup(ctx, groups, req, failure);
        if (!group)
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const QJsonValue listValue = body->value(QStringLiteral("deviceIds"));
        const QJsonArray list = listValue.toArray();
        // Between 1 and 1000 entries are allowed; a non-array becomes an empty list and is
        // refused.
        if (!listValue.isArray() || list.isEmpty() || list.size() > kMaxBulkDevices)
            return NRApiReply::badRequest(QStringLiteral("\"deviceIds\" must be a list of 1 to %1 device ids").arg(kMaxBulkDevices));
        QStringList ids;
        for (const QJsonValue &v : list) {
            if (!v.isString())
                return NRApiReply::badRequest(QStringLiteral("\"deviceIds\" must hold texts only"));
            // Every id is checked before anything is assigned, so one unknown or foreign device
            // stops the whole request.
            const auto device = ctx.devices.device(v.toString());
            // Nothing moves unless every device is one of the caller's.
            if (!device || device->tenantId != group->tenantId)
                return NRApiReply::error(404, QStringLiteral("DEVICE_NOT_FOUND"),
                                         QStringLiteral("No such device: %1").arg(v.toString()));
            // Duplicates are collapsed, so "moved" counts distinct devices: ["a","a","b"] gives 2.
            if (!ids.contains(device->id))
                ids.append(device->id);
        }
        if (!groups.assign(ids, group->id))
            return NRApiReply::internal();
        return NRApiReply::ok(QJsonObject{{QStringLiteral("groupId"), group->id}, {QStringLiteral("moved"), ids.size()}});
    });
}

} // namespace Norvik::Server
