#pragma once

#include "Agent/NRManagementCommand.h"

#include <QString>

namespace Norvik::Agent {

// Lists the PC's processes from procfs and ends one with SIGKILL; never the
// program's own process.
class NRProcessHandler
{
public:
    NRProcessHandler() = delete;

    // `procRoot` is "/proc" outside tests.
    static NRCommandResult handleProcessList(const NRManagementCommand &command,
                                             const QString &procRoot = QStringLiteral("/proc"));
    static NRCommandResult handleProcessKill(const NRManagementCommand &command);
};

} // namespace Norvik::Agent
