#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Looks at running processes through a /proc tree (a folder of its own in tests).

enum class ReceiverScan { NotFound, Found, Unreadable };

// Whether a process runs the receiver executable as `owner` (real uid).
// Matches the path /proc/PID/exe points at, " (deleted)" dropped (a copy
// still running after an update), never the 15-character `comm` name.
// Unreadable when the /proc tree itself cannot be listed: the caller must
// then assume a copy may be running. `errorText` gets the reason.
ReceiverScan scanForReceiver(const std::string &procRoot, const std::string &receiverPath, uid_t owner,
                             std::string *errorText = nullptr);

// The executable a /proc/PID/exe link names, without the kernel's
// " (deleted)" mark.
std::string exePathOf(const std::string &procRoot, pid_t pid);
// Real uid from /proc/PID/status, or -1.
long realUidOf(const std::string &procRoot, pid_t pid);
// Start time (field 22 of /proc/PID/stat, clock ticks since boot), or 0.
// With the pid it names one process for good: a pid used again gets a later
// start time.
unsigned long long startTimeOf(const std::string &procRoot, pid_t pid);
std::vector<std::string> cmdlineOf(const std::string &procRoot, pid_t pid);

// The X server of a local display (":N" or ":N.S") and its "-auth" file. The
// server is the process listening on "<xDir>/.X11-unix/X<N>" (found through
// <procRoot>/net/unix and the processes' descriptors), else the pid in its
// lock file "<xDir>/.X<N>-lock"; it is taken only when one of `owners` runs
// it, so a lock file planted by someone else cannot point the launcher at
// another process's arguments.
struct XServerInfo {
    pid_t pid = 0;
    std::string authFile; // empty: the server runs without -auth
    std::string error;    // set when no server was found; names the step
};
XServerInfo findXServer(const std::string &procRoot, const std::string &xDir, const std::string &display,
                        const std::vector<uid_t> &owners);

// The display number of ":N" or ":N.S"; -1 for anything else (remote or malformed).
int localDisplayNumber(const std::string &display);
