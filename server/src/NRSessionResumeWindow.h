#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QTimer;

namespace Norvik::Server {

class NRRelayServer;
class NRSessionStore;

// A running remote-control session outlives a drop of its technician's relay
// socket for a while: the console resumes with a renewed token, and the PC,
// which let go of the session when its peer left, is offered the session
// again on its invite poll. A technician who does not come back within the
// window ends the session, so that no PC waits in a session nobody controls.
class NRSessionResumeWindow : public QObject
{
    Q_OBJECT

public:
    NRSessionResumeWindow(NRSessionStore &sessions, NRRelayServer &relay, int windowMs, QObject *parent = nullptr);

    // The PC may join this running session again: its technician is in the
    // relay room or left it less than the window ago, and the PC is not there.
    bool agentMayRejoin(const QString &sessionId) const;

private:
    void onTechnicianLeft(const QString &sessionId);
    void onTechnicianJoined(const QString &sessionId);
    void expire(const QString &sessionId);

    NRSessionStore &m_sessions;
    NRRelayServer &m_relay;
    int m_windowMs;
    QHash<QString, QTimer *> m_waiting;
};

} // namespace Norvik::Server
