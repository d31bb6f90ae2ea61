#include "Agent/NRMetricsHandler.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QStorageInfo>
#include <QSysInfo>

namespace Norvik::Agent {

namespace {

constexpr qint64 kMiB = 1048576;

qint64 meminfoKb(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(key + ':')) {
            bool ok = false;
            const qint64 kb = line.mid(key.size() + 1).simplified().split(' ').value(0).toLongLong(&ok);
            return ok ? kb : -1;
        }
    }
    return -1;
}

} // namespace

QJsonObject NRMetricsHandler::memory(const QString &meminfoPath)
{
    QFile file(meminfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.read(64 * 1024);
    const qint64 totalKb = meminfoKb(text, "MemTotal");
    const qint64 availableKb = meminfoKb(text, "MemAvailable");
    if (totalKb <= 0 || availableKb < 0 || availableKb > totalKb)
        return {};
    const qint64 total = totalKb * 1024, available = availableKb * 1024;
    return {{QStringLiteral("totalMB"), total / kMiB},
            {QStringLiteral("availableMB"), available / kMiB},
            {QStringLiteral("usedMB"), (total - available) / kMiB},
            {QStringLiteral("usagePercent"), static_cast<int>((total - available) * 100 / total)}};
}

NRCommandResult NRMetricsHandler::handleMetrics(const NRManagementCommand &command, const QString &meminfoPath)
{
    QJsonArray disks;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const qint64 total = volume.bytesTotal(), free = volume.bytesFree();
        disks.append(QJsonObject{{QStringLiteral("path"), volume.rootPath()},
                                 {QStringLiteral("name"), volume.displayName()},
                                 {QStringLiteral("totalMB"), total / kMiB},
                                 {QStringLiteral("freeMB"), free / kMiB},
                                 {QStringLiteral("usedMB"), (total - free) / kMiB}});
    }
    QJsonArray network;
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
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
    if (!mem.isEmpty())
        data.insert(QStringLiteral("memory"), mem);
    return NRCommandResult::success(command.id, QStringLiteral("metrics_result"), data);
}

} // namespace Norvik::Agent
