#pragma once

#include "Agent/NRManagementCommand.h"

#include <QByteArray>

#include <functional>

namespace Norvik::Agent {

// Lists the X display's monitors and passes a request to capture another one
// on to whoever switches the capture.
class NRMonitorHandler
{
public:
    NRMonitorHandler() = delete;

    // `displayName` empty: the DISPLAY of the environment.
    static NRCommandResult handleMonitorList(const NRManagementCommand &command, const QByteArray &displayName = {});
    static NRCommandResult handleSetMonitor(const NRManagementCommand &command, const std::function<void(int)> &request);
};

} // namespace Norvik::Agent
