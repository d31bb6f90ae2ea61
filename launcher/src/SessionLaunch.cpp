#include "SessionLaunch.h"

#include "LauncherContext.h"
#include "LauncherLog.h"
#include "LogindSession.h"
#include "ProcScan.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {
constexpr const char *kSystemdRun = "/usr/bin/systemd-run";
constexpr const char *kSystemctl = "/usr/bin/systemctl";
constexpr const char *kAppUnit = "norvik-tessel-app";
const std::vector<std::string> kHelperEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

// The user's service manager has no X authority of its own. Under GDM the
// session's X server reads an -auth file that belongs to the user: the copy
// needs it named. Under LightDM the server's file is root's and the user's
// ~/.Xauthority serves.
std::string userXAuthority(const LauncherContext &ctx, const ConsoleSession &session)
{
    const XServerInfo server = findXServer(ctx.procRoot, ctx.xLockDir, session.display, {0, session.uid});
    if (server.pid == 0 || server.authFile.empty())
        return {};
    struct stat st {};
    if (::stat(server.authFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != session.uid)
        return {};
    return server.authFile;
}
} // namespace

void launchAsUser(const LauncherContext &ctx, const ConsoleSession &session)
{
    const std::string machine = "--machine=" + session.userName + "@.host";
    std::vector<std::string> argv = {kSystemdRun, "--user", machine, std::string("--unit=") + kAppUnit,
                                     "--collect", "--setenv=DISPLAY=" + session.display};
    const std::string xauthority = userXAuthority(ctx, session);
    if (!xauthority.empty())
        argv.push_back("--setenv=XAUTHORITY=" + xauthority);
    argv.push_back("--");
    argv.push_back(ctx.receiverPath);

    const CommandResult started = ctx.run(argv, kHelperEnv);
    if (started.exitStatus != 0) {
        if (started.exitStatus < 0)
            writeLauncherLog("%s failed for session %s on %s: %s", kSystemdRun, session.id.c_str(),
                             session.display.c_str(), started.error.c_str());
        else
            writeLauncherLog("%s failed for session %s on %s: exit status %d", kSystemdRun, session.id.c_str(),
                             session.display.c_str(), started.exitStatus);
        return;
    }
    const CommandResult shown = ctx.run({kSystemctl, "--user", machine, "show", "--property=MainPID", "--value",
                                         std::string(kAppUnit) + ".service"},
                                        kHelperEnv);
    const int pid = shown.exitStatus == 0 ? std::atoi(shown.output.c_str()) : 0;
    writeLauncherLog("launched receiver pid %d into session %s on %s", pid, session.id.c_str(),
                     session.display.c_str());
}
