#include "ServiceHost.h"

#include "Evaluate.h"
#include "LauncherContext.h"
#include "LauncherLog.h"
#include "LogindSession.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {
std::uint64_t monotonicMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

bool stopRequested(int signalFd, int timeoutMs)
{
    pollfd fd = {signalFd, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return false;
    signalfd_siginfo info {};
    return ::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

// How long poll() may sleep: until the next periodic pass or the bus's own
// next deadline, whichever comes first.
int pollTimeout(const LogindWatch &logind, std::uint64_t nextPassMs)
{
    const std::uint64_t now = monotonicMs();
    std::uint64_t wait = nextPassMs > now ? nextPassMs - now : 0;
    if (logind.bus) {
        uint64_t busUsec = 0;
        if (sd_bus_get_timeout(logind.bus, &busUsec) > 0 && busUsec != UINT64_MAX) {
            timespec ts {};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const uint64_t nowUsec = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
            wait = std::min<std::uint64_t>(wait, busUsec > nowUsec ? (busUsec - nowUsec + 999) / 1000 : 0);
        }
    }
    return static_cast<int>(std::min<std::uint64_t>(wait, 60000));
}
} // namespace

int runService(const LauncherContext &ctx)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("signalfd");
        return 1;
    }

    LauncherState state;
    LogindWatch logind;
    connectLogind(logind);

    sd_notify(0, "READY=1");
    writeLauncherLog("launcher service started");
    evaluate(ctx, state, logind);
    std::uint64_t nextPass = monotonicMs() + static_cast<std::uint64_t>(ctx.periodMs);

    bool stopping = false;
    while (!stopping) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {-1, 0, 0}};
        if (logind.bus) {
            fds[1].fd = sd_bus_get_fd(logind.bus);
            const int events = sd_bus_get_events(logind.bus);
            fds[1].events = static_cast<short>(events > 0 ? events : POLLIN);
        }
        const int ready = ::poll(fds, 2, pollTimeout(logind, nextPass));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN) && stopRequested(signalFd, 0))
            break;

        processLogind(logind);
        // One pass per session change, each after the previous one ended;
        // a stop asked for in between is honoured before the next.
        while (!logind.events.empty() && !stopping) {
            const std::string event = logind.events.front();
            logind.events.erase(logind.events.begin());
            writeLauncherLog("session change event %s", event.c_str());
            evaluate(ctx, state, logind);
            nextPass = monotonicMs() + static_cast<std::uint64_t>(ctx.periodMs);
            stopping = stopRequested(signalFd, 0);
            processLogind(logind);
        }
        if (!stopping && monotonicMs() >= nextPass) {
            evaluate(ctx, state, logind);
            nextPass = monotonicMs() + static_cast<std::uint64_t>(ctx.periodMs);
            stopping = stopRequested(signalFd, 0);
        }
    }

    sd_notify(0, "STOPPING=1");
    stopSequence(ctx, state);
    writeLauncherLog("launcher service stopping");
    disconnectLogind(logind);
    ::close(signalFd);
    return 0;
}

int runConsolePass(const LauncherContext &ctx)
{
    std::printf("running evaluate() once in console mode\n");
    std::fflush(stdout);
    LauncherState state;
    LogindWatch logind;
    evaluate(ctx, state, logind);
    disconnectLogind(logind);
    return 0;
}
