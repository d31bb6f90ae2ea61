#pragma once

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

// Claims: an organisation claims an announced PC by its Connection ID, the PC
// reads its claims with its agent secret and answers each that waits.
class NRClaimEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
};

} // namespace Norvik::Server
