#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace Norvik::Agent {

// The processor as /proc/cpuinfo and the sysfs CPU tree describe it. Fields
// that could not be read stay empty (texts) or unset (numbers).
struct NRCpuDescription
{
    QString model;      // "model name"
    QString vendor;     // "vendor_id"
    QString identifier; // "<arch> Family F Model M Stepping S"
    int logicalCores = 0; // "processor" entries
    std::optional<int> physicalCores; // distinct (package, core) pairs of the topology
    std::optional<int> frequencyMhz;  // cpufreq maximum of the first CPU
    std::optional<int> l2CacheKB;
    std::optional<int> l3CacheKB;

    // cpuinfo: the text of /proc/cpuinfo; cpuRoot: the folder holding cpu0, cpu1, ...
    // (/sys/devices/system/cpu); architecture: the name put in front of the identifier.
    static NRCpuDescription read(const QByteArray &cpuinfo, const QString &cpuRoot, const QString &architecture);
    static NRCpuDescription readSystem();

    // The inventory's processor object; logicalCores is always present.
    QJsonObject toJson() const;
};

} // namespace Norvik::Agent
