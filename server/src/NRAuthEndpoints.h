#pragma once

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

class NRAuthEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
};

} // namespace Norvik::Server
