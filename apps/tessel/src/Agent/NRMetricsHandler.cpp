/*
 * Builds the metrics_result reply from live system state. It includes mounted volumes,
 * non-loopback network interfaces, kernel and host details from QSysInfo, and memory from the
 * meminfo file read through NRMemInfo. Each call takes a fresh snapshot; nothing is cached between
 * calls.
 */
#include "Agent/NRMetricsHandler.h"

#include "Agent/NRMemInfo.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QStorageInfo>
#include <QSysInfo>

namespace Norvik::Agent {

namespace {

// Sizes are reported in whole MiB by integer division: 8589934592 bytes gives 8192.
constexpr qint64 kMiB = 1048576;

} // namespace

QJsonObject NRMetricsHandler::memory(const QString &meminfoPath)
{
    const auto info = NRMemInfo::read(meminfoPath);
    // A failed read or a zero total returns an empty object rather than zero figures.
    if (!info || info->totalBytes <= 0)
        return {};
    return {{QStringLiteral("totalMB"), info->totalBytes / kMiB},
            {QStringLiteral("availableMB"), info->availableBytes / kMiB},
            {QStringLiteral("usedMB"), info->usedBytes() / kMiB},
            {QStringLiteral("usagePercent"), static_cast<int>(info->loadPercent())}};
}

NRCommandResult NRMetricsHandler::handleMetrics(const NRManagementCommand &command, const QString &meminfoPath)
{
    QJsonArray disks;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        // Volumes that are not valid or not ready are skipped and never appear in disks.
        if (!volume.isValid() || !volume.isReady())
            continue;
        const qint64 total = volume.bytesTotal(), free = volume.bytesFree();
        // usedMB is divided separately from the other two, so the three figures can disagree by
        // rounding: a total of 2.4 MiB with 1.6 MiB free gives 2, 1 and 0.
        disks.append(QJsonObject{{QStringLiteral("path"), volume.rootPath()},
                                 {QStringLiteral("name"), volume.displayName()},
                                 {QStringLiteral("totalMB"), total / kMiB},
                                 {QStringLiteral("freeMB"), free / kMiB},
                                 {QStringLiteral("usedMB"), (total - free) / kMiB}});
    }
    QJsonArray network;
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        // Loopback interfaces are left out. Every other interface is listed whether it is up or
        // not, with its state given by isUp and isRunning.
        if (nic.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        QJsonArray addresses;
        for (const QNetworkAddressEntry &entry : nic.addressEntries())
            addresses.append(entry.ip().toString());
        network.append(QJsonObject{{QStringLiteral("name"), nic.humanReadableName()},
                                   {QStringLiteral("mac"), nic.hardwareAddress()},
                                   {QStringLiteral("isUp"), nic.flags().testFlag(QNetworkInterface::IsUp)},
                                   {QStringLiteral("isRunning"), nic.flags().testFlag(QNetworkInterface::IsRunning)},
                                   {QStringLiteral("addresses"), addresses}});
    }
    const QJsonObject os{{QStringLiteral("kernel"), QSysInfo::kernelType()},
                         {QStringLiteral("kernelVersion"), QSysInfo::kernelVersion()},
                         {QStringLiteral("product"), QSysInfo::prettyProductName()},
                         {QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()},
                         {QStringLiteral("hostname"), QSysInfo::machineHostName()}};
    QJsonObject data{{QStringLiteral("disks"), disks}, {QStringLiteral("network"), network}, {QStringLiteral("os"), os}};
    const QJsonObject mem = memory(meminfoPath);
    // The memory key is omitted, not zeroed, when memory could not be read.
    if (!mem.isEmpty())
        data.insert(QStringLiteral("memory"), mem);
    return NRCommandResult::success(command.id, QStringLiteral("metrics_result"), data);
}

} // namespace Norvik::Agent
