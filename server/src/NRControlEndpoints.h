#pragma once

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

// Moving control of a session between technicians of one organisation:
// grants, their revocation and the handover of the whole session.
class NRControlEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
};

} // namespace Norvik::Server
