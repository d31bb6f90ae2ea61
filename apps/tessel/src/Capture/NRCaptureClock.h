#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

namespace Norvik::Agent {

// Time source and waits of the capture loop. The loop measures every interval
// (pacing, idle resend, byte budgets, picture timestamps) and does every wait
// through one of these, so a test bench can run the loop on virtual time.
class NRCaptureClock
{
public:
    virtual ~NRCaptureClock() = default;

    // Steady clock in nanoseconds; the same clock the session handler stamps
    // injected presses with.
    virtual qint64 nowNs() const;
    // Waits on cv (lock held) until woken is true or ms have passed.
    virtual void waitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, const bool &woken,
                         qint64 ms);
    // A plain sleep that no wake-up cuts short.
    virtual void sleepMs(qint64 ms);
};

} // namespace Norvik::Agent
