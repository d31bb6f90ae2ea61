#pragma once

#include "CommandRunner.h"

#include <cstdint>
#include <functional>
#include <string>

// Everything a pass reaches outside its own state. The service fills it with
// the real system; the test build points it at a test's own folders, a
// recording runner and a clock it can move.
struct LauncherContext {
    std::string policyPath;
    std::string procRoot = "/proc";
    std::string xLockDir = "/tmp";
    std::string runtimeDir = "/run/norvik-tessel";
    std::string greeterAccount = "norvik-tessel-greeter";
    std::string receiverPath;
    std::function<std::uint64_t()> nowMs;
    CommandRunner run;
    int killGraceMs = 5000;
    int periodMs = 30000;
    bool dryRun = false;
};

// Milliseconds of CLOCK_BOOTTIME: keeps counting while the machine sleeps.
std::uint64_t bootTimeMs();

// The main program's path: the launcher's own folder + "/Norvik_Tessel".
std::string receiverPath();

LauncherContext makeLauncherContext();
