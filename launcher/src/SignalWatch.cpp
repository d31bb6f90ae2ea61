#include "SignalWatch.h"

#include "LauncherLog.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {
void addOne(int fd)
{
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}
} // namespace

SignalWatch::~SignalWatch()
{
    if (m_thread.joinable()) {
        addOne(m_quitFd);
        m_thread.join();
    }
    for (const int fd : {m_signalFd, m_wakeFd, m_quitFd})
        if (fd >= 0)
            ::close(fd);
}

bool SignalWatch::start()
{
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGINT);
    // A hang-up must not end the service: systemd counts death by SIGHUP as
    // a clean exit and would not start it again, and nothing would be put
    // back in order on the way out.
    sigaddset(&watched, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &watched, nullptr) != 0)
        return false;
    m_signalFd = ::signalfd(-1, &watched, SFD_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_quitFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_signalFd < 0 || m_wakeFd < 0 || m_quitFd < 0)
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void SignalWatch::drainWake()
{
    std::uint64_t count = 0;
    while (::read(m_wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void SignalWatch::announceReady()
{
    const std::lock_guard<std::mutex> lock(m_notifyLock);
    if (!m_stop.load())
        sd_notify(0, "READY=1");
}

void SignalWatch::announceStopping()
{
    const std::lock_guard<std::mutex> lock(m_notifyLock);
    if (!m_stoppingSent)
        sd_notify(0, "STOPPING=1");
    m_stoppingSent = true;
}

void SignalWatch::wake()
{
    addOne(m_wakeFd);
}

void SignalWatch::run()
{
    for (;;) {
        pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_quitFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        signalfd_siginfo info {};
        if (::read(m_signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        if (info.ssi_signo == SIGHUP) {
            writeLauncherLog("SIGHUP: reading the machine policy again and looking at the session");
            m_passWanted.store(true);
            wake();
            continue;
        }
        // SIGTERM or SIGINT. systemd hears of the stop now; the pass that may
        // be running ends first, then the stop sequence runs.
        {
            const std::lock_guard<std::mutex> lock(m_notifyLock);
            m_stop.store(true);
        }
        announceStopping();
        wake();
    }
}
