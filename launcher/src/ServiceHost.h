#pragma once

struct LauncherContext;

// The service: a pass at start, one per session change, one 30 s after the
// last, one on SIGHUP; SIGTERM or SIGINT ends it. Returns the exit code.
int runService(const LauncherContext &ctx);

// "--console": one dry-run pass in the foreground.
int runConsolePass(const LauncherContext &ctx);
