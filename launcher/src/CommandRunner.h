#pragma once

#include <functional>
#include <string>
#include <vector>

// Outside programs (systemd-run, systemctl, xhost) run by absolute path with
// an argument list and an environment of their own, never through a shell.
struct CommandResult {
    int exitStatus = -1;  // exit code; 128 + signal when killed; -1 when it never ran
    std::string output;   // standard output, at most 64 KiB
    std::string error;    // why it never ran or was stopped
};

using CommandRunner =
    std::function<CommandResult(const std::vector<std::string> &argv, const std::vector<std::string> &env)>;

// Runs and waits at most `timeoutMs`; a command still running then is killed,
// so a hung helper cannot stall the launcher.
CommandResult runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         int timeoutMs = 15000);

// Child-side preparation shared by every process the launcher starts: the
// signals the launcher blocks for its signalfd are unblocked and reset.
void resetChildSignals();

// Parent side of a child's exec report: the child writes its errno to a
// close-on-exec pipe when exec fails, so a read of nothing means it ran.
// Closes `fd`; returns that errno, or 0 when the exec went through.
int awaitExecError(int fd);

int openPidfd(int pid);
int sendPidfdSignal(int pidfd, int signal);
