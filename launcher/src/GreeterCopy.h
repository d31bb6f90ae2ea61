#pragma once

#include <string>
#include <sys/types.h>

struct LauncherContext;
struct ConsoleSession;

// The copy of the receiver the launcher runs on the login screen under its
// own unprivileged account: the only process it keeps hold of.
struct GreeterCopy {
    pid_t pid = 0;
    // -1 where pidfd_open is refused (an older kernel, a seccomp filter):
    // the copy is then signalled by pid once its start time still matches.
    int pidfd = -1;
    unsigned long long startTime = 0;
    bool ended = false;
    // The X access granted for it, revoked when it is stopped.
    std::string display;
    std::string authFile;
};

// Grants the account access to the login screen's X server and starts the
// copy as that account. False (with one log line naming the failed step)
// when anything on the way fails; nothing is then held.
bool launchOnLoginScreen(const LauncherContext &ctx, const ConsoleSession &session, GreeterCopy &copy);

// Whether the copy still runs; an ended copy is reaped but stays held.
bool greeterCopyAlive(GreeterCopy &copy);

// SIGTERM, up to ctx.killGraceMs for it to end, then SIGKILL; logs which one
// ended it, revokes the X grant and forgets the copy.
void stopGreeterCopy(const LauncherContext &ctx, GreeterCopy &copy);

// Lets go of a copy that has ended, revoking its X grant.
void releaseGreeterCopy(const LauncherContext &ctx, GreeterCopy &copy);
