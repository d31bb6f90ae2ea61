#pragma once

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

class NRTestHookEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
};

} // namespace Norvik::Server
