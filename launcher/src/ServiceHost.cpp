/*
 * Runs the launcher as a long-lived service. A single poll() loop waits on the signal watcher's
 * wake descriptor and the logind bus. It runs an evaluate() pass for each session change, for each
 * requested pass and on a fixed period. Passes run one after another on this thread and share one
 * LauncherState and LogindWatch, and the stop sequence runs once the loop ends.
 */
#include "ServiceHost.h"

#include "Evaluate.h"
#include "LauncherContext.h"
#include "LauncherLog.h"
#include "LogindSession.h"
#include "SignalWatch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {
// Uses the monotonic clock so that changes to the wall clock do not shift the period.
std::uint64_t monotonicMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// How long poll() may sleep: until the next periodic pass or the bus's own
// next deadline, whichever comes first.
int pollTimeout(const LogindWatch &logind, std::uint64_t nextPassMs)
{
    const std::uint64_t now = monotonicMs();
    std::uint64_t wait = nextPassMs > now ? nextPassMs - now : 0;
    if (logind.bus) {
        uint64_t busUsec = 0;
        // The bus deadline is an absolute monotonic time in microseconds, and UINT64_MAX means
        // there is none. The remaining time is rounded up to whole milliseconds, so 1500 µs left
        // waits 2 ms and poll() does not wake just before the deadline.
        if (sd_bus_get_timeout(logind.bus, &busUsec) > 0 && busUsec != UINT64_MAX) {
            timespec ts {};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const uint64_t nowUsec = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
            wait = std::min<std::uint64_t>(wait, busUsec > nowUsec ? (busUsec - nowUsec + 999) / 1000 : 0);
        }
    }
    // The one-minute cap keeps the value within the int that poll() takes.
    return static_cast<int>(std::min<std::uint64_t>(wait, 60000));
}
} // namespace

int runService(const LauncherContext &ctx)
{
    SignalWatch signals;
    if (!signals.start()) {
        std::perror("cannot watch for signals");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    LauncherState state;
    LogindWatch logind;
    // A failed connection is not fatal: the bus stays null, and queryConsoleSession reconnects
    // when it is next called.
    connectLogind(logind);

    signals.announceReady();
    writeLauncherLog("launcher service started");
    if (!signals.stopRequested())
        evaluate(ctx, state, logind);
    std::uint64_t nextPass = monotonicMs() + static_cast<std::uint64_t>(ctx.periodMs);
    const auto pass = [&] {
        evaluate(ctx, state, logind);
        nextPass = monotonicMs() + static_cast<std::uint64_t>(ctx.periodMs);
    };

    // A stop asked for during a pass is honoured before the next one begins.
    while (!signals.stopRequested()) {
        // Without a bus the second entry keeps fd -1, which poll() ignores.
        pollfd fds[2] = {{signals.wakeFd(), POLLIN, 0}, {-1, 0, 0}};
        if (logind.bus) {
            fds[1].fd = sd_bus_get_fd(logind.bus);
            const int events = sd_bus_get_events(logind.bus);
            fds[1].events = static_cast<short>(events > 0 ? events : POLLIN);
        }
        const int ready = ::poll(fds, 2, pollTimeout(logind, nextPass));
        // EINTR simply repeats the loop; any other poll() error ends the service through the
        // normal stop sequence.
        if (ready < 0 && errno != EINTR)
            break;
        signals.drainWake();
        if (signals.stopRequested())
            break;

        processLogind(logind);
        // One pass per session change, each after the previous one ended.
        while (!logind.events.empty() && !signals.stopRequested()) {
            const std::string event = logind.events.front();
            logind.events.erase(logind.events.begin());
            writeLauncherLog("session change event %s", event.c_str());
            pass();
            // Changes that arrived during a pass are collected here before the next event is
            // taken.
            processLogind(logind);
        }
        if (!signals.stopRequested() && signals.takePassRequest())
            pass();
        if (!signals.stopRequested() && monotonicMs() >= nextPass)
            pass();
    }

    // Sent already when a signal asked for the stop.
    signals.announceStopping();
    stopSequence(ctx, state);
    writeLauncherLog("launcher service stopping");
    disconnectLogind(logind);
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
