#include "App/NRStallWatchdog.h"

#include "Norvik/Core/NRLogger.h"

#include <QDateTime>

namespace Norvik::Tessel {

// Detects a stalled GUI thread from another thread. The GUI calls recordTick() to store the
// wall-clock time in a process-wide atomic. run() sleeps in steady-clock steps and passes the wall
// clock to check(), which decides when to report. The clock, sleeper, reporter and tick source are
// replaceable, so check() can be driven directly.
NRStallWatchdog::NRStallWatchdog()
    : m_tick(&lastGuiTickMs())
    , m_wallClock(&NRStallWatchdog::wallClockMs)
    , m_sleeper([this](std::chrono::nanoseconds interval) { return sleepSteady(interval); })
    , m_reporter([](qint64 stalledMs) {
        NR_LOG_ERROR(QStringLiteral("Main thread stalled — GUI event loop is not running"),
                     {QStringLiteral("stalledMs"), stalledMs});
    })
{
}

std::atomic<qint64> &NRStallWatchdog::lastGuiTickMs()
{
    // The static is initialised to the current time on first use. A watchdog started before the
    // first tick therefore measures from that moment and does not see a stall at once.
    static std::atomic<qint64> tick{wallClockMs()};
    return tick;
}

void NRStallWatchdog::recordTick()
{
    lastGuiTickMs().exchange(wallClockMs());
}

qint64 NRStallWatchdog::wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void NRStallWatchdog::run()
{
    m_lastReport = 0;
    while (!m_stop.load()) {
        // A false result means stop was requested during the sleep.
        if (!m_sleeper(kCheckInterval))
            break;
        if (const auto stalled = check(m_wallClock()))
            m_reporter(*stalled);
    }
}

void NRStallWatchdog::requestStop()
{
    {
        // Storing under the mutex keeps the sleeper from checking the flag and then blocking just
        // after the notify.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop.store(true);
    }
    m_wake.notify_all();
}

std::optional<qint64> NRStallWatchdog::check(qint64 now)
{
    const qint64 stalled = now - m_tick->load();
    // Example with the tick at 0. At now=50000, 50000 exceeds 45000 and the report time 0 is long
    // past, so 50000 is reported. At 55000 it is within 30000 ms of the last report, so nothing is
    // reported. At 80000 it is reported again. A fresh tick resets the report time, so the next
    // stall is reported at once.
    if (stalled <= kStallMs) {
        m_lastReport = 0;
        return std::nullopt;
    }
    if (now - m_lastReport < kRepeatMs)
        return std::nullopt;
    m_lastReport = now;
    return stalled;
}

bool NRStallWatchdog::sleepSteady(std::chrono::nanoseconds interval)
{
    // Steady clock: a wall-clock jump neither shortens nor stretches the
    // check grid; the staleness itself is measured on the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + interval;
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_until returns the predicate's value. Negated, it is true only when the full interval
    // passed without a stop.
    return !m_wake.wait_until(lock, deadline, [this] { return m_stop.load(); });
}

} // namespace Norvik::Tessel
