#pragma once

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

// Technicians' actions on a connected device: each is pushed over the
// device's management channel as a request and answered with the PC's reply
// (409 without a channel, 504 without an answer in time).
class NRDeviceActionEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
};

} // namespace Norvik::Server
