#pragma once

#include <memory>

namespace Norvik::Server {

class NRApiRouter;
class NRServerDatabase;
struct NRConsoleServices;
struct NRServerContext;

// User administration within an organisation: create (or invite, when no
// password is given), delete and change the role. Administrators only; a
// SuperAdmin role is given only by a SuperAdmin, and nobody removes or
// re-roles their own account.
class NRUserAdminEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, NRServerDatabase &db,
                        const std::shared_ptr<NRConsoleServices> &services);
};

} // namespace Norvik::Server
