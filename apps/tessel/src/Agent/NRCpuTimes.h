#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Norvik::Agent {

// The machine-wide CPU time counters of /proc/stat ("cpu" line, in clock ticks).
// Waiting for I/O counts as idle; guest time is already inside user and nice.
struct NRCpuTimes
{
    quint64 idle = 0;  // idle + iowait
    quint64 total = 0; // user + nice + system + idle + iowait + irq + softirq + steal

    static std::optional<NRCpuTimes> parse(const QByteArray &procStat);
    static std::optional<NRCpuTimes> read(const QString &path = QStringLiteral("/proc/stat"));

    // Percentage of the time between the samples that the CPUs were busy,
    // clamped to 0..100; 0 when no time passed between them.
    static double busyPercent(const NRCpuTimes &previous, const NRCpuTimes &current);
};

} // namespace Norvik::Agent
