#pragma once

#include <memory>

namespace Norvik::Server {

class NRApiRouter;
struct NRConsoleServices;
struct NRServerContext;

// Test hooks of the console's data (present only with --enable-test-hooks,
// administrators only): seeded devices, sessions and audit entries, and
// scripted answers: the next request on a path gets a given status and error
// code, or its real answer is held until the test releases it.
class NRConsoleTestHookEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, const std::shared_ptr<NRConsoleServices> &services);
};

} // namespace Norvik::Server
