/*
 * Turns one pass's facts into one action and tracks how long a user has been present.
 */
#include "LaunchDecision.h"

const char *launchActionName(LaunchAction action)
{
    switch (action) {
    case LaunchAction::None:
        return "none";
    case LaunchAction::LaunchAsUser:
        return "launch-as-user";
    case LaunchAction::LaunchOnLoginScreen:
        return "launch-as-greeter-on-login-screen";
    case LaunchAction::StopSystemInstance:
        return "stop-system-instance";
    }
    // Reached only for a value outside the enumerators.
    return "none";
}

LaunchAction decideAction(bool console, bool user, bool receiver, bool prelogon, bool userStable,
                          bool sysAlive)
{
    if (user && sysAlive)
        return LaunchAction::StopSystemInstance;
    if (!console)
        return LaunchAction::None;
    if (receiver)
        return LaunchAction::None;
    // Example: with no receiver running, a user present for 60 s gives None, and LaunchAsUser once
    // 90 s have passed.
    if (user)
        return userStable ? LaunchAction::LaunchAsUser : LaunchAction::None;
    return prelogon ? LaunchAction::LaunchOnLoginScreen : LaunchAction::None;
}

bool updateUserTimer(std::uint64_t &firstSeenMs, bool user, std::uint64_t nowMs)
{
    if (!user) {
        firstSeenMs = 0;
        return false;
    }
    if (firstSeenMs == 0)
        firstSeenMs = nowMs;
    // The first comparison keeps a clock that went back from underflowing the subtraction.
    // Example: first seen at 10000 and now 100000 gives 90000, which counts as stable.
    return nowMs >= firstSeenMs && nowMs - firstSeenMs >= kUserStableMs;
}
