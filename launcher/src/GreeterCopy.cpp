/*
 * Starts one copy of the receiver on the login screen as an unprivileged account, and later ends
 * it. launchOnLoginScreen looks the account up, finds the display's X server and its auth file,
 * and grants the account access with xhost. It then prepares a private runtime directory and forks
 * the copy, recording pid, pidfd, start time and the grant in a GreeterCopy. Each later pass asks
 * greeterCopyAlive, which reaps an ended copy. stopGreeterCopy signals a live copy while
 * releaseGreeterCopy only lets go; both revoke the X grant before resetting the record.
 */
#include "GreeterCopy.h"

#include "CommandRunner.h"
#include "LauncherContext.h"
#include "LauncherLog.h"
#include "LogindSession.h"
#include "ProcScan.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char *kXhost = "/usr/bin/xhost";
constexpr const char *kSafePath = "PATH=/usr/local/bin:/usr/bin:/bin";

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::vector<gid_t> groups;
};

bool lookUpAccount(const std::string &name, Account &account, std::string &error)
{
    // errno is cleared first so that a null return can tell a lookup error from an account that
    // does not exist.
    errno = 0;
    const passwd *pw = ::getpwnam(name.c_str());
    if (!pw) {
        error = errno ? std::strerror(errno) : "no such account";
        return false;
    }
    account.name = pw->pw_name;
    account.uid = pw->pw_uid;
    account.gid = pw->pw_gid;
    account.home = pw->pw_dir ? pw->pw_dir : "/";
    // A root account is refused outright, so spawnAs never runs the copy as uid 0.
    if (account.uid == 0) {
        error = "the account is root";
        return false;
    }
    // getgrouplist returns -1 when 32 slots are too few and sets `count` to the number needed. The
    // vector is then grown and the call repeated, and the final resize trims it to the groups
    // actually returned.
    int count = 32;
    account.groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count) < 0) {
        account.groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count);
    }
    account.groups.resize(static_cast<std::size_t>(count));
    return true;
}

int xhost(const LauncherContext &ctx, const std::string &display, const std::string &authFile, char sign,
          const std::string &account)
{
    // For sign '+' and account "greeter" the argument is "+si:localuser:greeter"; the result is
    // the runner's exit status, which runCommand leaves at -1 when the command never ran or was
    // killed.
    const CommandResult result = ctx.run({kXhost, std::string(1, sign) + "si:localuser:" + account},
                                         {"DISPLAY=" + display, "XAUTHORITY=" + authFile, kSafePath});
    return result.exitStatus;
}

// /run/norvik-tessel/greeter, the account's own and closed to everyone else.
bool prepareRuntimeDir(const std::string &dir, const Account &account, std::string &error)
{
    // An existing directory is accepted; its owner and mode are set below either way.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    // O_NOFOLLOW and O_DIRECTORY make the open fail on a symlink or a non-directory. fchown and
    // fchmod then act on the very directory opened rather than on a path looked up again.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = ::fchown(fd, account.uid, account.gid) == 0 && ::fchmod(fd, 0700) == 0;
    if (!ok)
        error = std::strerror(errno);
    ::close(fd);
    return ok;
}

// Forks the copy in a session of its own as the account, with a clean
// environment and nothing inherited but /dev/null. Returns the pid, or -1
// with `error` set (an exec failure is reported back through a pipe).
pid_t spawnAs(const Account &account, const std::string &program, const std::vector<std::string> &env,
              std::string &error)
{
    int execError[2];
    if (::pipe2(execError, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};

    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::strerror(errno);
        ::close(execError[0]);
        ::close(execError[1]);
        return -1;
    }
    if (pid == 0) {
        resetChildSignals();
        // Each step runs only while `code` is still 0, so the errno of the first failing step is
        // what the parent receives.
        int code = 0;
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(devNull, 1) < 0 || ::dup2(devNull, 2) < 0)
            code = errno;
        if (!code && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            code = errno;
        if (!code && ::setsid() < 0)
            code = errno;
        // The order is groups, then gid, then uid: once the uid is dropped, the process may no
        // longer change its groups or gid.
        if (!code && ::setgroups(account.groups.size(), account.groups.data()) != 0)
            code = errno;
        if (!code && ::setgid(account.gid) != 0)
            code = errno;
        if (!code && ::setuid(account.uid) != 0)
            code = errno;
        // Never run the copy with root left in reach.
        if (!code && (::setuid(0) == 0 || ::getuid() != account.uid || ::geteuid() != account.uid))
            code = EPERM;
        // The home directory is tried first, then /; the start fails only when both fail.
        if (!code && ::chdir(account.home.c_str()) != 0 && ::chdir("/") != 0)
            code = errno;
        if (!code) {
            ::execve(argv[0], argv, envp.data());
            code = errno;
        }
        (void)!::write(execError[1], &code, sizeof code);
        ::_exit(127);
    }
    ::close(execError[1]);
    if (const int code = awaitExecError(execError[0]); code != 0) {
        ::waitpid(pid, nullptr, 0);
        error = std::strerror(code);
        return -1;
    }
    return pid;
}

// The copy's own start time, read where the kernel keeps it whatever
// process tree a test points the scans at.
constexpr const char *kOwnProc = "/proc";

// A pidfd becomes readable when its process ends, and a timeout of 0 makes this a check that does
// not wait. A poll error or a timeout gives false.
bool waitEnded(int pidfd, int timeoutMs)
{
    pollfd fd = {pidfd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&fd, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Without a pidfd: the copy is our child, so its end shows to waitpid, which
// reaps it (the copy is then no longer signalled).
bool waitChildEnded(GreeterCopy &copy, int timeoutMs)
{
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const pid_t r = ::waitpid(copy.pid, nullptr, WNOHANG);
        // An error other than EINTR, such as the child having been reaped already, is also taken
        // as ended.
        if (r == copy.pid || (r < 0 && errno != EINTR)) {
            copy.ended = true;
            return true;
        }
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Polled every 20 ms. Example: a start at 1 s 990000000 ns and a now of 2 s 10000000 ns
        // give 1000 + (-980) = 20 ms.
        const long long elapsedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= timeoutMs)
            return false;
        const timespec tick = {0, 20 * 1000000L};
        ::nanosleep(&tick, nullptr);
    }
}

bool waitCopyEnded(GreeterCopy &copy, int timeoutMs)
{
    return copy.pidfd >= 0 ? waitEnded(copy.pidfd, timeoutMs) : waitChildEnded(copy, timeoutMs);
}

void signalCopy(const GreeterCopy &copy, int signal)
{
    if (copy.pidfd >= 0) {
        sendPidfdSignal(copy.pidfd, signal);
        return;
    }
    // A pid alone may name another process by now: only the one that began
    // when the copy did is signalled.
    if (copy.ended || copy.startTime == 0 || startTimeOf(kOwnProc, copy.pid) != copy.startTime) {
        writeLauncherLog("receiver pid %d is no longer the copy started at tick %llu; not signalled", copy.pid,
                         copy.startTime);
        return;
    }
    ::kill(copy.pid, signal);
}

void forget(GreeterCopy &copy)
{
    if (copy.pidfd >= 0)
        ::close(copy.pidfd);
    // Resetting leaves pid 0 and pidfd -1, which greeterCopyAlive, stopGreeterCopy and
    // releaseGreeterCopy treat as nothing held.
    copy = GreeterCopy {};
}

void revokeGrant(const LauncherContext &ctx, const GreeterCopy &copy)
{
    // An empty display means no grant was recorded, so there is nothing to revoke.
    if (copy.display.empty())
        return;
    const int status = xhost(ctx, copy.display, copy.authFile, '-', ctx.greeterAccount);
    if (status != 0)
        writeLauncherLog("%s -si:localuser:%s failed on %s: exit status %d", kXhost, ctx.greeterAccount.c_str(),
                         copy.display.c_str(), status);
}
} // namespace

bool launchOnLoginScreen(const LauncherContext &ctx, const ConsoleSession &session, GreeterCopy &copy)
{
    if (!session.isGreeter()) {
        writeLauncherLog("the active session %s is not a login screen (class %s); nothing started",
                         session.id.c_str(), session.sessionClass.c_str());
        return false;
    }
    Account account;
    std::string error;
    if (!lookUpAccount(ctx.greeterAccount, account, error)) {
        writeLauncherLog("cannot look up the account %s: %s", ctx.greeterAccount.c_str(), error.c_str());
        return false;
    }
    // A pid of 0 means no X server was found, with `error` saying why.
    const XServerInfo server = findXServer(ctx.procRoot, ctx.xLockDir, session.display, {0, session.uid});
    if (server.pid == 0) {
        writeLauncherLog("%s", server.error.c_str());
        return false;
    }
    if (server.authFile.empty()) {
        writeLauncherLog("the X server pid %d of display %s has no -auth file", server.pid, session.display.c_str());
        return false;
    }
    const int granted = xhost(ctx, session.display, server.authFile, '+', account.name);
    if (granted != 0) {
        writeLauncherLog("%s +si:localuser:%s failed on %s: exit status %d", kXhost, account.name.c_str(),
                         session.display.c_str(), granted);
        return false;
    }
    const std::string runtimeDir = ctx.runtimeDir + "/greeter";
    // From here on each failure revokes the grant just made, so a false return leaves no access
    // behind.
    if (!prepareRuntimeDir(runtimeDir, account, error)) {
        writeLauncherLog("cannot prepare %s for %s: %s", runtimeDir.c_str(), account.name.c_str(), error.c_str());
        xhost(ctx, session.display, server.authFile, '-', account.name);
        return false;
    }
    // The login screen has no session bus, and none may be started for the
    // copy: D-Bus clients that find no address but a DISPLAY launch a bus
    // daemon of their own, which keeps its connection to the X server after
    // the copy has ended and its access was revoked, into the user's session.
    const std::vector<std::string> env = {
        "HOME=" + account.home,
        "USER=" + account.name,
        "LOGNAME=" + account.name,
        "DISPLAY=" + session.display,
        kSafePath,
        "XDG_RUNTIME_DIR=" + runtimeDir,
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
    };
    const pid_t pid = spawnAs(account, ctx.receiverPath, env, error);
    if (pid < 0) {
        writeLauncherLog("starting the receiver as %s failed for session %s on %s: %s", account.name.c_str(),
                         session.id.c_str(), session.display.c_str(), error.c_str());
        xhost(ctx, session.display, server.authFile, '-', account.name);
        return false;
    }
    copy.pid = pid;
    copy.pidfd = openPidfd(pid);
    // errno is saved at once, before startTimeOf and the log calls can change it.
    const int pidfdError = errno;
    // Read from the real /proc even when `procRoot` points elsewhere, so it matches what
    // signalCopy later compares.
    copy.startTime = startTimeOf(kOwnProc, pid);
    copy.ended = false;
    copy.display = session.display;
    copy.authFile = server.authFile;
    writeLauncherLog("launched receiver pid %d into session %s on %s", pid, session.id.c_str(),
                     session.display.c_str());
    if (copy.pidfd < 0)
        writeLauncherLog("pidfd_open refused for receiver pid %d (%s); it is followed by pid and start time",
                         pid, std::strerror(pidfdError));
    return true;
}

bool greeterCopyAlive(GreeterCopy &copy)
{
    if (copy.pid <= 0 || copy.ended)
        return false;
    // Without a pidfd, waitpid returns the pid once the child is reaped, or -1 on an error, and
    // either counts as ended. With a pidfd, the pidfd is checked and the ended child is then
    // reaped.
    const bool ended = copy.pidfd >= 0 ? waitEnded(copy.pidfd, 0) : ::waitpid(copy.pid, nullptr, WNOHANG) != 0;
    if (ended) {
        if (copy.pidfd >= 0)
            ::waitpid(copy.pid, nullptr, WNOHANG);
        copy.ended = true;
    }
    return !copy.ended;
}

void stopGreeterCopy(const LauncherContext &ctx, GreeterCopy &copy)
{
    if (copy.pid <= 0)
        return;
    // A copy that has already ended is not signalled; its grant is still revoked and the record
    // cleared.
    if (greeterCopyAlive(copy)) {
        signalCopy(copy, SIGTERM);
        const bool ended = waitCopyEnded(copy, ctx.killGraceMs);
        if (!ended) {
            signalCopy(copy, SIGKILL);
            // After SIGKILL a further 5000 ms is allowed, whatever killGraceMs is.
            waitCopyEnded(copy, 5000);
        }
        // Reaped before the line is written: once logged, the pid is gone.
        ::waitpid(copy.pid, nullptr, WNOHANG);
        if (ended)
            writeLauncherLog("receiver pid %d ended after SIGTERM", copy.pid);
        else
            writeLauncherLog("receiver pid %d did not end within %d ms of SIGTERM; ended with SIGKILL", copy.pid,
                             ctx.killGraceMs);
    }
    revokeGrant(ctx, copy);
    forget(copy);
}

void releaseGreeterCopy(const LauncherContext &ctx, GreeterCopy &copy)
{
    // The copy is not signalled; only its grant is revoked and the record reset.
    if (copy.pid <= 0)
        return;
    revokeGrant(ctx, copy);
    forget(copy);
}
