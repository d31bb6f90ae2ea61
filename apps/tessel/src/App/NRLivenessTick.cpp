#include "App/NRLivenessTick.h"

#include "App/NRStallWatchdog.h"
#include "App/NRTesselApp.h"
#include "Norvik/Core/NRLogger.h"

namespace Norvik::Tessel {

NRLivenessTick::NRLivenessTick(const NRTesselApp *app)
    : m_app(app)
{
    m_timer.setInterval(kIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
}

void NRLivenessTick::start()
{
    m_timer.start();
}

void NRLivenessTick::tick()
{
    NRStallWatchdog::recordTick();
    const bool active = m_app && m_app->hasActiveSessions();
    NR_LOG_INFO(QStringLiteral("liveness"),
                {QStringLiteral("hasActiveSessions"), active ? QStringLiteral("yes") : QStringLiteral("no")});
}

} // namespace Norvik::Tessel
