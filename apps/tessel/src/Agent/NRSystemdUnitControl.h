#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace Norvik::Agent {

// Asks systemd (org.freedesktop.systemd1 on the system bus) to restart a unit.
// systemd does the restart itself, so it completes even though the caller is
// one of the processes it stops. The answer comes back on the caller's thread.
class NRSystemdUnitControl : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(bool ok, const QString &error)>;

    explicit NRSystemdUnitControl(QObject *parent = nullptr);
    // Tests hand in their private bus, on which a stand-in answers.
    NRSystemdUnitControl(const QDBusConnection &bus, QObject *parent = nullptr);

    // RestartUnit(unit, "replace"); `done` runs once with systemd's answer
    // (dropped when this object is destroyed first).
    void restartUnit(const QString &unit, Done done);

private:
    QDBusConnection m_bus;
};

} // namespace Norvik::Agent
