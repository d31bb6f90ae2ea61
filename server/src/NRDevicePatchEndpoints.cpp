/*
 * Serves PATCH /devices/{id} from a table of Field rows built by fields(). The handler requires an
 * administrator, answers 404 for a device of another organisation, checks every body member
 * against the table before writing any, then writes them in body order. It answers with the
 * reloaded device plus its current groupId read from NRDeviceGroupStore. The table holds one row,
 * "groupId", whose check and write both go through the group store.
 */
#include "NRDevicePatchEndpoints.h"

#include "NRApiRouter.h"
#include "NRDeviceGroupStore.h"
#include "NRServerContext.h"

namespace Norvik::Server {

// Both lambdas capture the store by reference, so the table must not outlive it; install() builds
// a fresh table for each request.
QList<NRDevicePatchEndpoints::Field> NRDevicePatchEndpoints::fields(NRDeviceGroupStore &groups)
{
    QList<Field> table;
    // "groupId": a group of the device's organisation, or null to take the
    // device out of its group.
    table.append({QStringLiteral("groupId"),
                  [&groups](NRServerContext &, const NRDevice &device, const QJsonValue &v) {
                      if (v.isNull())
                          return QString();
                      // A group of another organisation fails the tenant-scoped lookup and gets
                      // the same message as an unknown id.
                      if (!v.isString() || !groups.group(device.tenantId, v.toString()))
                          return QStringLiteral("\"groupId\" must be null or a device group of this organisation");
                      return QString();
                  },
                  [&groups](NRServerContext &, const NRDevice &device, const QJsonValue &v) {
                      // Null becomes an empty group id, which makes assign() remove the device
                      // from its group.
                      return groups.assign({device.id}, v.isNull() ? QString() : v.toString());
                  }});
    return table;
}

void NRDevicePatchEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NRDeviceGroupStore &groups)
{
    router.add(QHttpServerRequest::Method::Patch, QStringLiteral("/devices/{id}"), [&ctx, &groups](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.administrator(req, failure);
        if (!user)
            return failure;
        const auto device = ctx.devices.device(req.param(QStringLiteral("id")));
        // Missing and foreign devices get the same 404, so a caller cannot tell them apart.
        if (!device || device->tenantId != user->tenantId)
            return NRApiReply::error(404, QStringLiteral("DEVICE_NOT_FOUND"), QStringLiteral("No such device"));
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const QList<Field> table = fields(groups);
        QList<QPair<const Field *, QJsonValue>> changes;
        // Any unknown key or failed check returns before the write loop, so the body is refused as
        // a whole.
        for (auto it = body->begin(); it != body->end(); ++it) {
            const Field *field = nullptr;
            for (const Field &f : table) {
                if (f.key == it.key())
                    field = &f;
            }
            if (!field)
                return NRApiReply::badRequest(QStringLiteral("A device has no changeable member \"%1\"").arg(it.key()));
            const QString why = field->check(ctx, *device, it.value());
            if (!why.isEmpty())
                return NRApiReply::badRequest(why);
            changes.append({field, it.value()});
        }
        // Writes run only after every check passed; a failing write answers 500, but writes made
        // earlier in this loop stay.
        for (const auto &change : std::as_const(changes)) {
            if (!change.first->write(ctx, *device, change.second))
                return NRApiReply::internal();
        }
        // Reloads the device so the reply shows the state after the writes.
        QJsonObject data = ctx.devices.device(device->id)->toJson();
        const QString groupId = groups.groupOf(device->id);
        // NRDevice::toJson carries no group, so it is added here; an empty id from groupOf() is
        // sent as null.
        data.insert(QStringLiteral("groupId"), groupId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(groupId));
        return NRApiReply::ok(data);
    });
}

} // namespace Norvik::Server
