#pragma once

#include "Agent/NRManagementCommand.h"
#include "Agent/NRSystemdBackend.h"

#include <QString>

#include <atomic>
#include <optional>

namespace Norvik::Agent {

// Lists, starts, stops and restarts systemd services; never stops or restarts
// the unit that runs this program, whatever it is called.
class NRServiceHandler
{
public:
    static constexpr int kRestartPollMs = 200;
    static constexpr int kRestartLimitMs = 15000;

    explicit NRServiceHandler(const NRSystemdBackend &backend);

    NRCommandResult handleServiceList(const NRManagementCommand &command) const;
    NRCommandResult handleServiceStart(const NRManagementCommand &command) const;
    NRCommandResult handleServiceStop(const NRManagementCommand &command) const;
    NRCommandResult handleServiceRestart(const NRManagementCommand &command, const std::atomic_bool *cancelled) const;

    // The program's own service names (trimmed, any letter case) or the unit of its own process.
    bool isOwnService(const QString &name) const;
    // A name without a unit suffix is a ".service"; empty when the result is no valid unit name.
    static QString unitName(const QString &name);
    // systemd's ActiveState in the words of the service list.
    static QString statusText(const QString &activeState);

    // Tests shorten the restart's wait for the stop.
    int restartPollMs = kRestartPollMs;
    int restartLimitMs = kRestartLimitMs;

private:
    // Checks the name and the own-unit guard, then stops the unit: a result
    // when that already ends the command (a refusal or a failed stop).
    std::optional<NRCommandResult> stopUnlessOwn(const NRManagementCommand &command, const QString &resultType,
                                                 bool restart, QString &unit) const;

    const NRSystemdBackend &m_backend;
};

} // namespace Norvik::Agent
