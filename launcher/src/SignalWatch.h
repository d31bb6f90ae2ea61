#pragma once

#include <atomic>
#include <mutex>
#include <thread>

// The signals a system sends the service, taken on a thread of their own so
// that a stop is announced to systemd at once, also while a pass runs:
// SIGTERM and SIGINT ask for the stop, SIGHUP for one more pass. The service
// loop waits on `wakeFd` and then reads the two requests.
class SignalWatch {
public:
    SignalWatch() = default;
    ~SignalWatch();
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

    // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, and so in
    // every thread started after it, then starts the watching thread. Call
    // before any other thread exists. False when it cannot be set up.
    bool start();

    int wakeFd() const { return m_wakeFd; }
    // Empties the wake-up descriptor; the requests stay set.
    void drainWake();

    bool stopRequested() const { return m_stop.load(); }

    // READY=1 to systemd, unless a stop has been asked for already: systemd
    // must never hear of readiness after it heard of the stop.
    void announceReady();
    // STOPPING=1, once, for a stop that did not come by signal.
    void announceStopping();
    // True once per SIGHUP (or several that came together).
    bool takePassRequest() { return m_passWanted.exchange(false); }

private:
    void run();
    void wake();

    int m_signalFd = -1;
    int m_wakeFd = -1;
    int m_quitFd = -1;
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_passWanted {false};
    std::mutex m_notifyLock;
    bool m_stoppingSent = false;
    std::thread m_thread;
};
