#pragma once

struct LauncherContext;
struct ConsoleSession;

// Starts the receiver as the session's user inside the user's own service
// manager (it outlives the launcher), then reads back its pid for the log.
// The launcher keeps nothing of it: the next pass finds it in /proc.
void launchAsUser(const LauncherContext &ctx, const ConsoleSession &session);
