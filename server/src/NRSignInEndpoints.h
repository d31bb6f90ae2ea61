#pragma once

#include <memory>

namespace Norvik::Server {

class NRApiRouter;
class NRIdentityProviderStandIn;
class NRTwoFactorChallenges;
struct NRServerContext;

// The sign-in endpoints beyond the password step, in groups of their own:
// two-factor codes, sign-out and password change, single sign-on, and the
// test hooks that set accounts and the identity-provider stand-in up. The
// password step (NRAuthEndpoints) shares the challenges and the stand-in.
struct NRSignInEndpoints
{
    static void installTwoFactor(NRApiRouter &router, NRServerContext &ctx,
                                 std::shared_ptr<NRTwoFactorChallenges> challenges);
    static void installAccount(NRApiRouter &router, NRServerContext &ctx);
    // `idp` is null without test hooks: single sign-on is then off.
    static void installOidc(NRApiRouter &router, NRServerContext &ctx, std::shared_ptr<NRIdentityProviderStandIn> idp);
    static void installTestHooks(NRApiRouter &router, NRServerContext &ctx,
                                 std::shared_ptr<NRTwoFactorChallenges> challenges,
                                 std::shared_ptr<NRIdentityProviderStandIn> idp);
};

} // namespace Norvik::Server
