#pragma once

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

// The users of the caller's organisation.
class NRUserEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
};

} // namespace Norvik::Server
