#pragma once

namespace Norvik::Server {

class NRApiRouter;
class NRDirectConnectStore;
struct NRServerContext;

// Connections by Connection ID: POST /sessions/direct-connect and the ticket
// poll POST /sessions/{id}/direct-status. With test hooks also
// POST /test/sessions/{id}/expire-direct-ticket.
class NRDirectConnectEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, NRDirectConnectStore &store);
};

} // namespace Norvik::Server
