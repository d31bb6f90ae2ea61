#pragma once

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

// The agent's update check and release downloads (device secret), from the
// releases published in --updates-dir; with test hooks also
// POST /test/updates/offer, whose members replace those of later check replies.
class NRUpdateEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
};

} // namespace Norvik::Server
