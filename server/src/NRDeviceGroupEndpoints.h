#pragma once

#include <QJsonObject>
#include <QString>

namespace Norvik::Server {

class NRApiRouter;
class NRDeviceGroupStore;
struct NRApiReply;
struct NRServerContext;

// Device groups of the caller's organisation: GET/POST /device-groups,
// PATCH/DELETE /device-groups/{id}, POST /device-groups/{id}/devices/bulk.
// Reading is open to every signed-in user, changes to administrators; a group
// or device of another organisation is answered as unknown (404).
class NRDeviceGroupEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, NRDeviceGroupStore &groups);

    // Checks a group change body; false with the 400 in `failure`. Keys other
    // than the name and the three policy keys are refused.
    static bool validGroupChange(const QJsonObject &body, NRApiReply &failure);
};

} // namespace Norvik::Server
