#pragma once

#include "Agent/NRManagementCommand.h"

#include <QJsonObject>
#include <QString>

namespace Norvik::Agent {

// A snapshot of volumes, network interfaces, operating system and memory.
class NRMetricsHandler
{
public:
    NRMetricsHandler() = delete;

    static NRCommandResult handleMetrics(const NRManagementCommand &command,
                                         const QString &meminfoPath = QStringLiteral("/proc/meminfo"));
    // Empty when the file gives no usable MemTotal and MemAvailable.
    static QJsonObject memory(const QString &meminfoPath);
};

} // namespace Norvik::Agent
