#pragma once

namespace Norvik::Server {

class NRApiRouter;
class NRDeviceStatusStore;
struct NRServerContext;

// Administrator-only helpers for the device agent's tests (--enable-test-hooks):
// a device's heartbeat policy and answers, its removal, and what it reported.
class NRAgentTestHookEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, NRDeviceStatusStore &status);
};

} // namespace Norvik::Server
