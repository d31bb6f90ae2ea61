#pragma once

class QObject;

namespace Norvik::Server {

class NRApiRouter;
class NREndpointStore;
struct NRServerContext;

// Agentless endpoints: POST /devices/probe-port (which protocols answer on a
// host) and POST /devices/bulk-register (record hosts as endpoints with the
// protocols that answer). Probes are real TCP connections made from the
// server; `owner` keeps them alive while they run.
class NREndpointEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, NREndpointStore &store, QObject *owner);
};

} // namespace Norvik::Server
