#pragma once

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

class NRDeviceEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
};

} // namespace Norvik::Server
