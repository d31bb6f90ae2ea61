#pragma once

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

class NRSessionEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
};

} // namespace Norvik::Server
