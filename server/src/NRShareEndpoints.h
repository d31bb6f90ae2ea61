#pragma once

#include <memory>

namespace Norvik::Server {

class NRApiRouter;
struct NRConsoleServices;
struct NRServerContext;

// Device shares between organisations: list by direction, invite, accept by
// code, revoke.
class NRShareEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, const std::shared_ptr<NRConsoleServices> &services);
};

} // namespace Norvik::Server
