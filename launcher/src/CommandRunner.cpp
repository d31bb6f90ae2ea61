/*
 * Runs an outside program by absolute path with its own argument list and environment, collects
 * its standard output and waits for it within a time limit. A close-on-exec pipe carries errno
 * back when execve fails, and it is read before any output is awaited. The parent then polls the
 * output pipe and a pidfd until the output has closed and the process has exited. A child still
 * running at the deadline is killed and reaped.
 */
#include "CommandRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Appending stops once the output has reached this size, but the pipe is still drained.
constexpr std::size_t kMaxOutput = 65536;

// The pointers borrow the strings' buffers, so the result is valid only while `strings` lives
// unchanged; the trailing null ends the list for execve.
std::vector<char *> cStrings(const std::vector<std::string> &strings)
{
    std::vector<char *> out;
    out.reserve(strings.size() + 1);
    for (const std::string &s : strings)
        out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Example: exit(3) gives 3 and death by signal 9 gives 137; any other status gives -1.
int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}
} // namespace

void resetChildSignals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGHUP})
        std::signal(sig, SIG_DFL);
}

int awaitExecError(int fd)
{
    int code = 0;
    ssize_t got;
    do
        got = ::read(fd, &code, sizeof code);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    // EOF, which a successful exec causes by closing the write end, gives 0, as do a short read
    // and a zero code.
    return got == static_cast<ssize_t>(sizeof code) && code != 0 ? code : 0;
}

int openPidfd(int pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sendPidfdSignal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

CommandResult runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         int timeoutMs)
{
    CommandResult result;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        result.error = "not an absolute program path";
        return result;
    }
    int out[2];
    int execError[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    if (::pipe2(execError, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    std::vector<char *> args = cStrings(argv);
    std::vector<char *> envp = cStrings(env);
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.error = std::strerror(errno);
        for (const int fd : {out[0], out[1], execError[0], execError[1]})
            ::close(fd);
        return result;
    }
    if (pid == 0) {
        resetChildSignals();
        // If /dev/null cannot be opened, the parent's standard input is kept. The dup2 copies
        // carry no close-on-exec, so they survive execve, while every descriptor from 3 up is
        // marked to close.
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull >= 0)
            ::dup2(devNull, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(args[0], args.data(), envp.data());
        const int code = errno;
        (void)!::write(execError[1], &code, sizeof code);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(execError[1]);
    // Output is awaited only once exec is known to have happened; on failure the child is reaped
    // so none is left behind.
    if (const int code = awaitExecError(execError[0]); code != 0) {
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
        result.error = std::strerror(code);
        return result;
    }

    const int pidfd = openPidfd(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outputOpen = true;
    bool exited = false;
    while (outputOpen || !exited) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        // Once it has exited, only what is already in the pipe is read: a
        // helper left behind holding the pipe must not keep us here.
        if (exited)
            left = 0;
        pollfd fds[2] = {{outputOpen ? out[0] : -1, POLLIN, 0}, {exited ? -1 : pidfd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // After exit the poll has a zero timeout, so an empty result means the pipe holds nothing
        // more.
        if (ready < 0 || (ready == 0 && exited))
            break;
        if (fds[0].revents) {
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) {
                if (result.output.size() < kMaxOutput)
                    result.output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                outputOpen = false;
            }
        }
        if (fds[1].revents)
            exited = true;
        if (pidfd < 0 && !outputOpen)
            exited = true; // no pidfd: the closed output is the best sign we have
    }
    ::close(out[0]);
    int waitStatus = 0;
    // Zero from WNOHANG means the child still runs when the loop ends; it is then killed, reaped
    // and reported as -1 with a timeout message.
    if (::waitpid(pid, &waitStatus, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &waitStatus, 0);
        result.error = "timed out after " + std::to_string(timeoutMs) + " ms";
        result.exitStatus = -1;
    } else {
        result.exitStatus = statusOf(waitStatus);
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return result;
}
