#include "Capture/NRCaptureClock.h"

#include <chrono>
#include <thread>

namespace Norvik::Agent {

qint64 NRCaptureClock::nowNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NRCaptureClock::waitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, const bool &woken,
                             qint64 ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    cv.wait_until(lock, deadline, [&woken]() { return woken; });
}

void NRCaptureClock::sleepMs(qint64 ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace Norvik::Agent
