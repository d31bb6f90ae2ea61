#pragma once

#include "GreeterCopy.h"
#include "LogindSession.h"

#include <cstdint>

struct LauncherContext;

// What lives from one pass to the next.
struct LauncherState {
    std::uint64_t userFirstSeenMs = 0;
    GreeterCopy held;
};

// One evaluation pass: gathers the facts, logs one decision line and carries
// the action out (a dry run only prints and logs the decision).
void evaluate(const LauncherContext &ctx, LauncherState &state, LogindWatch &logind);

// Ends the held login-screen copy when the service stops.
void stopSequence(const LauncherContext &ctx, LauncherState &state);
