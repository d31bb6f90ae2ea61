#pragma once

#include "Agent/NRManagementCommand.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace Norvik::Agent {

// Power actions through logind's manager (org.freedesktop.login1) on the
// given bus: the system bus in the program, a test's stand-in on its private
// session bus. Each call gives an error text, or nothing on success.
class NRLogindBackend
{
public:
    static constexpr int kCallTimeoutMs = 4000;

    explicit NRLogindBackend(const QDBusConnection &bus);

    // Runs a power command of NRPowerHandler::buildPowerCommand after asking
    // logind whether this account may (CanReboot / CanPowerOff).
    std::optional<QString> runPowerCommand(const NRPowerCommand &command, int limitMs) const;
    // CanSuspend answered "yes".
    std::optional<QString> suspendPrivilege() const;
    std::optional<QString> suspend() const;

private:
    std::optional<QString> privilege(const QString &canMethod) const;

    QDBusConnection m_bus;
};

} // namespace Norvik::Agent
