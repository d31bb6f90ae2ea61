#pragma once

#include <cstdint>

// What one pass of the launcher does, printed by name on its decision line.
enum class LaunchAction {
    None = 0,
    LaunchAsUser = 1,
    LaunchOnLoginScreen = 2,
    StopSystemInstance = 3,
};

const char *launchActionName(LaunchAction action);

// Rule order matters: a copy on the login screen is stopped as soon as a user
// is there, before the user's settling time is even looked at.
LaunchAction decideAction(bool console, bool user, bool receiver, bool prelogon, bool userStable,
                          bool sysAlive);

// The user's settling time. `firstSeenMs` is 0 while no user has been seen;
// only a pass without a user sets it back to 0, so a switch from one user to
// another without such a pass keeps it. Returns whether the user has been
// there for at least `kUserStableMs`.
inline constexpr std::uint64_t kUserStableMs = 90000;
bool updateUserTimer(std::uint64_t &firstSeenMs, bool user, std::uint64_t nowMs);
