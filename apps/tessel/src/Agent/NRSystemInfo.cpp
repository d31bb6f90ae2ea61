/*
 * Gathers PC facts into one Record held behind a private pointer. refresh runs the six readers in
 * order on the caller's thread, then emits refreshed. Disks, adapters and GPUs are rebuilt on
 * every refresh. CPU, memory and build fields keep their previous values when a reading fails, and
 * previousCpu carries the CPU counters from one refresh to the next.
 */
#include "Agent/NRSystemInfo.h"

#include "Agent/NRCpuDescription.h"
#include "Agent/NRCpuTimes.h"
#include "Agent/NRGpuList.h"
#include "Agent/NRMemInfo.h"
#include "Agent/NROsRelease.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>

#include <optional>

namespace Norvik::Agent {

struct NRSystemInfo::Private
{
    Record record;
    // Counters from the previous reading; usage is the busy share between that reading and the
    // current one.
    std::optional<NRCpuTimes> previousCpu;

    void readCpu();
    void readMemory();
    void readDisks();
    void readNetworkAdapters();
    void readOs();
    void readGpu();
};

NRSystemInfo::NRSystemInfo(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

NRSystemInfo::~NRSystemInfo() = default;

NRSystemInfo::Record NRSystemInfo::record() const
{
    return d->record;
}

void NRSystemInfo::refresh()
{
    d->readCpu();
    d->readMemory();
    d->readDisks();
    d->readNetworkAdapters();
    d->readOs();
    d->readGpu();
    Q_EMIT refreshed();
}

void NRSystemInfo::Private::readCpu()
{
    const NRCpuDescription cpu = NRCpuDescription::readSystem();
    if (!cpu.model.isEmpty())
        record.cpuName = cpu.model;
    if (cpu.frequencyMhz)
        record.cpuMhz = quint32(*cpu.frequencyMhz);
    // Without a core count from the CPU description, Qt's ideal thread count is used instead.
    if (cpu.logicalCores > 0)
        record.logicalProcessors = quint32(cpu.logicalCores);
    else
        record.logicalProcessors = quint32(QThread::idealThreadCount());
    if (cpu.physicalCores)
        record.physicalCores = quint32(*cpu.physicalCores);

    auto now = NRCpuTimes::read();
    if (!now)
        return;
    // Only the first call sleeps 100 ms. Later calls measure from the previous refresh, so
    // cpuUsage is the average over the time between refreshes.
    if (!previousCpu) {
        // The first reading needs a baseline a moment earlier.
        previousCpu = now;
        QThread::msleep(100);
        now = NRCpuTimes::read();
        if (!now)
            return;
    }
    // Equal totals mean the counters did not advance, so the last usage value is kept rather than
    // computed from a zero interval.
    if (now->total != previousCpu->total)
        record.cpuUsage = NRCpuTimes::busyPercent(*previousCpu, *now);
    previousCpu = now;
}

void NRSystemInfo::Private::readMemory()
{
    const auto mem = NRMemInfo::read();
    if (!mem)
        return;
    // Shifting by 20 turns bytes into whole mebibytes: 8589934592 >> 20 = 8192. Used memory is
    // then total minus available.
    record.totalMemoryMb = mem->totalBytes >> 20;
    record.availableMemoryMb = mem->availableBytes >> 20;
    record.usedMemoryMb = record.totalMemoryMb - record.availableMemoryMb;
    record.memoryLoad = mem->loadPercent();
}

void NRSystemInfo::Private::readDisks()
{
    record.disks.clear();
    const auto volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &v : volumes) {
        // Invalid or not-ready volumes are left out, and sizes are divided down to whole
        // mebibytes.
        if (!v.isValid() || !v.isReady())
            continue;
        DiskInfo disk;
        disk.rootPath = v.rootPath();
        disk.displayName = v.displayName();
        disk.fileSystemType = QString::fromLocal8Bit(v.fileSystemType());
        disk.totalMb = v.bytesTotal() / 1048576;
        disk.freeMb = v.bytesFree() / 1048576;
        disk.usedMb = disk.totalMb - disk.freeMb;
        record.disks.append(disk);
    }
}

void NRSystemInfo::Private::readNetworkAdapters()
{
    record.networkAdapters.clear();
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        // Loopback is skipped; every other interface is listed whether it is up or not, with each
        // address as text.
        if (i.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        NetworkAdapterInfo a;
        a.name = i.humanReadableName();
        a.macAddress = i.hardwareAddress();
        const auto entries = i.addressEntries();
        for (const QNetworkAddressEntry &e : entries)
            a.addresses.append(e.ip().toString());
        a.isUp = i.flags().testFlag(QNetworkInterface::IsUp);
        a.isRunning = i.flags().testFlag(QNetworkInterface::IsRunning);
        record.networkAdapters.append(a);
    }
}

void NRSystemInfo::Private::readOs()
{
    record.osName = QSysInfo::prettyProductName();
    record.osVersion = QSysInfo::productVersion();
    record.kernelType = QSysInfo::kernelType();
    record.kernelVersion = QSysInfo::kernelVersion();
    record.cpuArchitecture = QSysInfo::currentCpuArchitecture();
    record.hostName = QSysInfo::machineHostName();
    // osBuild changes only when os-release yields a value, so a failed read keeps the previous
    // one.
    const QString build = NROsRelease::systemBuild();
    if (!build.isEmpty())
        record.osBuild = build;
}

void NRSystemInfo::Private::readGpu()
{
    record.gpus.clear();
    const QJsonArray gpus = NRGpuList::readSystem();
    for (const QJsonValue &v : gpus) {
        const QJsonObject o = v.toObject();
        // A missing key reads as empty text or 0 VRAM.
        record.gpus.append({o.value(QStringLiteral("model")).toString(), o.value(QStringLiteral("driverVersion")).toString(),
                            quint64(o.value(QStringLiteral("vramMB")).toInteger())});
    }
}

} // namespace Norvik::Agent
