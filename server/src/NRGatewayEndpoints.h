#pragma once

namespace Norvik::Server {

class NRApiRouter;
class NRGuacGateway;
struct NRServerContext;

// The gateway's REST side: the prepare request, and with test hooks the
// per-device settings, the person's answer, held replies and recordings.
struct NRGatewayEndpoints
{
    static void install(NRApiRouter &router, NRServerContext &ctx, NRGuacGateway &gateway);
};

} // namespace Norvik::Server
