#pragma once

#include <QObject>

namespace Norvik::Platform {

// What the desktop session this process runs in says about its display:
// whether it has one now, and each time that changes. Windows keep drawing
// while the session has none; the program parks them in the meantime.
class NRISessionPresence : public QObject
{
    Q_OBJECT

public:
    // The codes of sessionChanged, as the session manager's connect notices.
    enum ChangeCode {
        ConsoleConnect = 1,
        ConsoleDisconnect = 2,
        RemoteConnect = 3,
        RemoteDisconnect = 4,
    };
    Q_ENUM(ChangeCode)

    using QObject::QObject;
    ~NRISessionPresence() override = default;

    // One attempt to find this process's session and follow it. The answer
    // comes later through watchAnswered, also when it is known at once; an
    // attempt while one is under way adds nothing.
    virtual void startWatching() = 0;
    // False only when the session is known to have no display; a session not
    // (yet) known, or a query that failed, counts as having one.
    virtual bool hasDisplay() const = 0;

Q_SIGNALS:
    void watchAnswered(bool watching);
    void sessionChanged(int code);
};

} // namespace Norvik::Platform
