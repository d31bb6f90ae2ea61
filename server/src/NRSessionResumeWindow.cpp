#include "NRSessionResumeWindow.h"

#include "NRRelayServer.h"
#include "NRSessionStore.h"

#include "Norvik/Core/NRLogger.h"

#include <QTimer>

namespace Norvik::Server {

NRSessionResumeWindow::NRSessionResumeWindow(NRSessionStore &sessions, NRRelayServer &relay, int windowMs,
                                             QObject *parent)
    : QObject(parent)
    , m_sessions(sessions)
    , m_relay(relay)
    , m_windowMs(windowMs)
{
    connect(&m_relay, &NRRelayServer::technicianLeft, this, &NRSessionResumeWindow::onTechnicianLeft);
    connect(&m_relay, &NRRelayServer::technicianJoined, this, &NRSessionResumeWindow::onTechnicianJoined);
}

bool NRSessionResumeWindow::agentMayRejoin(const QString &sessionId) const
{
    if (m_relay.isPresent(sessionId, QStringLiteral("agent")))
        return false;
    return m_waiting.contains(sessionId) || m_relay.isPresent(sessionId, QStringLiteral("technician"));
}

void NRSessionResumeWindow::onTechnicianLeft(const QString &sessionId)
{
    const auto session = m_sessions.session(sessionId);
    if (!session || session->status != QLatin1String("ACTIVE") || m_waiting.contains(sessionId))
        return;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, sessionId] { expire(sessionId); });
    m_waiting.insert(sessionId, timer);
    timer->start(m_windowMs);
}

void NRSessionResumeWindow::onTechnicianJoined(const QString &sessionId)
{
    if (QTimer *timer = m_waiting.take(sessionId))
        timer->deleteLater();
}

void NRSessionResumeWindow::expire(const QString &sessionId)
{
    if (QTimer *timer = m_waiting.take(sessionId))
        timer->deleteLater();
    if (m_relay.isPresent(sessionId, QStringLiteral("technician")))
        return;
    const auto session = m_sessions.session(sessionId);
    if (!session || session->status != QLatin1String("ACTIVE"))
        return;
    NR_LOG_INFO(QStringLiteral("Session ended: its technician did not come back to the relay"),
                {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("windowMs"), m_windowMs});
    m_sessions.setStatus(sessionId, QStringLiteral("ENDED"), QStringLiteral("technician did not return"));
    m_relay.endSession(sessionId, QStringLiteral("Session terminated: the technician did not return"));
}

} // namespace Norvik::Server
