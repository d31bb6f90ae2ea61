#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace Norvik::Tessel {

// Watches the GUI thread from a thread of its own: the GUI thread's 30-second
// liveness tick stores the wall-clock time in lastGuiTickMs(); every 5 seconds
// (steady clock) the watchdog compares it with the wall clock and reports a
// tick older than 45 seconds, then at most every 30 seconds while it stays old.
class NRStallWatchdog
{
public:
    static constexpr qint64 kStallMs = 45000;
    static constexpr qint64 kRepeatMs = 30000;
    static constexpr std::chrono::nanoseconds kCheckInterval = std::chrono::seconds(5);

    // Wall-clock milliseconds since the epoch.
    using WallClock = std::function<qint64()>;
    // Sleeps for the interval; returns early (false) when stop was requested.
    using Sleeper = std::function<bool(std::chrono::nanoseconds)>;
    using Reporter = std::function<void(qint64 stalledMs)>;

    NRStallWatchdog();

    // The process-wide time of the last liveness tick; initialised to the
    // current time on first use.
    static std::atomic<qint64> &lastGuiTickMs();
    // The liveness tick's store: the current wall-clock time.
    static void recordTick();
    static qint64 wallClockMs();

    void setWallClock(WallClock clock) { m_wallClock = std::move(clock); }
    void setSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }
    void setReporter(Reporter reporter) { m_reporter = std::move(reporter); }
    // Tests watch a tick variable of their own.
    void setTickSource(std::atomic<qint64> *tick) { m_tick = tick; }

    // Thread body: check, sleep, until requestStop().
    void run();
    // Sets the stop flag and wakes the sleeping thread, so the join does not
    // wait out the rest of a 5-second sleep.
    void requestStop();
    bool stopRequested() const { return m_stop.load(); }

    // One check at wall-clock time now: the staleness reported, if any.
    std::optional<qint64> check(qint64 now);

private:
    bool sleepSteady(std::chrono::nanoseconds interval);

    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<qint64> *m_tick;
    qint64 m_lastReport = 0;
    WallClock m_wallClock;
    Sleeper m_sleeper;
    Reporter m_reporter;
};

} // namespace Norvik::Tessel
