#pragma once

#include <QTimer>

namespace Norvik::Tessel {

class NRTesselApp;

// The GUI thread's liveness tick: stores the time that the stall watchdog
// compares with the clock and logs whether the console has session tabs.
class NRLivenessTick
{
public:
    static constexpr int kIntervalMs = 30000;

    // `app` outlives the tick.
    explicit NRLivenessTick(const NRTesselApp *app);

    void start();
    void tick();

private:
    const NRTesselApp *m_app;
    QTimer m_timer;
};

} // namespace Norvik::Tessel
