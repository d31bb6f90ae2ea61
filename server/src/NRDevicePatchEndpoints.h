#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

namespace Norvik::Server {

class NRApiRouter;
class NRDeviceGroupStore;
struct NRApiReply;
struct NRDevice;
struct NRServerContext;

// PATCH /devices/{id}: changes members of a device of the caller's
// organisation. Each accepted member is one row of `fields()`: its key, a
// check of the value (the 400 reason, empty when good) and the write. A body
// with any other key is refused as a whole; nothing is written unless every
// member passed its check.
class NRDevicePatchEndpoints
{
public:
    struct Field
    {
        QString key;
        std::function<QString(NRServerContext &, const NRDevice &, const QJsonValue &)> check;
        std::function<bool(NRServerContext &, const NRDevice &, const QJsonValue &)> write;
    };

    static void install(NRApiRouter &router, NRServerContext &ctx, NRDeviceGroupStore &groups);
    static QList<Field> fields(NRDeviceGroupStore &groups);
};

} // namespace Norvik::Server
