/*
 * Tracks whether the session-presence backend accepted a watch request. Every startWatching() call
 * is one attempt, and only one attempt is outstanding at a time. A failed first attempt starts the
 * retry timer. Later answers either report success with the attempt count or give up after
 * kMaxAttempts; at 5000 ms this is roughly five minutes.
 */
#include "App/NRSessionDisplayWatch.h"

#include "Norvik/Platform/NRISessionPresence.h"
#include "Norvik/Platform/NRPlatformFactory.h"

namespace Norvik::Hub {

NRSessionDisplayWatch::NRSessionDisplayWatch(QObject *parent)
    : NRSessionDisplayWatch(Platform::NRPlatformFactory::createSessionPresence(), kRetryMs, parent)
{
}

NRSessionDisplayWatch::NRSessionDisplayWatch(std::unique_ptr<Platform::NRISessionPresence> presence, int retryMs,
                                             QObject *parent)
    : QObject(parent)
    , m_presence(std::move(presence))
{
    m_retryTimer.setInterval(retryMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &NRSessionDisplayWatch::retryRegistration);
    if (!m_presence)
        return;
    connect(m_presence.get(), &Platform::NRISessionPresence::sessionChanged, this, &NRSessionDisplayWatch::sessionChanged);
    connect(m_presence.get(), &Platform::NRISessionPresence::watchAnswered, this, &NRSessionDisplayWatch::onAnswer);
    // The constructor's own request counts as attempt 1, and its answer arrives later through
    // onAnswer.
    m_attempts = 1;
    m_awaiting = true;
    m_presence->startWatching();
}

NRSessionDisplayWatch::~NRSessionDisplayWatch() = default;

bool NRSessionDisplayWatch::hasDisplay() const
{
    // Without a presence backend, a display is assumed.
    return !m_presence || m_presence->hasDisplay();
}

void NRSessionDisplayWatch::retryRegistration()
{
    // An attempt still under way is not a new one.
    if (m_awaiting)
        return;
    ++m_attempts;
    m_awaiting = true;
    m_presence->startWatching();
}

void NRSessionDisplayWatch::onAnswer(bool watching)
{
    m_awaiting = false;
    // After success or abandonment the outcome is final, so late answers are ignored.
    if (m_registered || m_abandoned)
        return;
    m_registered = watching;
    // When the first attempt succeeds, only m_registered changes and no signal is sent. The timer
    // starts only from here, so retryRegistration always has a presence object.
    if (m_attempts == 1 && !m_retryTimer.isActive()) {
        if (!watching) {
            m_retryTimer.start();
            Q_EMIT firstAttemptFailed();
        }
        return;
    }
    if (watching) {
        m_retryTimer.stop();
        Q_EMIT watchingStarted(m_attempts);
    } else if (m_attempts >= kMaxAttempts) {
        m_retryTimer.stop();
        m_abandoned = true;
        Q_EMIT watchingAbandoned(m_attempts);
    }
}

} // namespace Norvik::Hub
