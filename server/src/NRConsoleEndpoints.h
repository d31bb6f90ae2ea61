#pragma once

#include <memory>

namespace Norvik::Server {

class NRApiRequest;
class NRApiRouter;
struct NRApiReply;
struct NRConsoleServices;
struct NRServerContext;

// The console's lists and row actions: devices (list, record, delete,
// preferred connect method), sessions (list, end), recordings and the audit
// log. A device's alias and description are members of PATCH /devices/{id}.
class NRConsoleEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, const std::shared_ptr<NRConsoleServices> &services);
    // GET approval-config as a signed-in user of the device's organisation
    // sees it: the effective mode and where it comes from.
    static NRApiReply approvalConfigForUser(NRServerContext &ctx, NRApiRequest &req);
};

} // namespace Norvik::Server
