#include "Security/NRAccessPolicy.h"

namespace Norvik::Tessel {

namespace {
constexpr int kPrompt = 0;
constexpr int kPasswordOnly = 1;
constexpr int kAutoApprove = 2;
constexpr int kWhitelistOnly = 3;
} // namespace

int NRAccessPolicy::approvalDecision(bool localAutoApprove, bool technicianTrusted) const
{
    int decision;
    switch (userApprovalMode) {
    case kPrompt:
        decision = Ask;
        break;
    case kPasswordOnly:
    case kAutoApprove:
        decision = Approve;
        break;
    case kWhitelistOnly:
        decision = technicianTrusted ? Approve : Refuse;
        break;
    default:
        // Nothing usable in the user's store: only the session handler's own
        // flag (set when it adopted an automatic server mode) approves.
        decision = localAutoApprove ? Approve : Ask;
        break;
    }

    switch (machineApprovalMode) {
    case kPrompt:
        return decision == Approve ? Ask : decision;
    case kWhitelistOnly:
        return technicianTrusted ? decision : Refuse;
    default:
        return decision;
    }
}

bool NRAccessPolicy::isWhitelistOnly() const
{
    return userApprovalMode == kWhitelistOnly || machineApprovalMode == kWhitelistOnly;
}

} // namespace Norvik::Tessel
