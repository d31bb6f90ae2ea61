#pragma once

namespace Norvik::Server {

class NRApiRouter;
class NRDeviceStatusStore;
struct NRServerContext;

// The device agent's reports: POST /devices/{id}/heartbeat and the
// INVENTORY_PUSH message on the management channel.
class NRHeartbeatEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, NRDeviceStatusStore &status);
};

} // namespace Norvik::Server
