#pragma once

#include "Agent/NRManagementCommand.h"

#include <QString>

#include <functional>
#include <optional>

namespace Norvik::Agent {

// Restart, shutdown and sleep. The logic takes its outside effects as
// function objects (no value = success) so that it can be checked with
// stand-ins; the executor passes logind's.
class NRPowerHandler
{
public:
    using Runner = std::function<std::optional<QString>(const NRPowerCommand &)>;
    using Step = std::function<std::optional<QString>()>;

    NRPowerHandler() = delete;

    // Delay 0: logind's immediate Reboot / PowerOff; otherwise ScheduleShutdown
    // with "reboot" or "poweroff" and the delay in seconds (negative reads 0).
    static NRPowerCommand buildPowerCommand(NRCommandType type, int delaySecs);
    static NRCommandResult handleRestartOrShutdown(const NRManagementCommand &command, NRCommandType type,
                                                   const Runner &runner);
    static NRCommandResult handleSleep(const NRManagementCommand &command, const Step &privilege, const Step &suspend);
};

} // namespace Norvik::Agent
