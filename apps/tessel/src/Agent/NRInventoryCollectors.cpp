// The nine inventory collectors. Each reads one Linux source on the worker
// thread and returns plain JSON; a source that cannot be read gives nothing.
#include "Agent/NRInventoryCollector.h"

#include "Agent/NRCpuDescription.h"
#include "Agent/NRDmiIds.h"
#include "Agent/NRDriveList.h"
#include "Agent/NRGpuList.h"
#include "Agent/NRInstalledPackages.h"
#include "Agent/NRMemoryModules.h"

#include "Norvik/Platform/NRXMonitorList.h"

#include <QDateTime>
#include <QNetworkInterface>
#include <QStorageInfo>

namespace Norvik::Agent {

// Passes the CPU reader's JSON on unchanged; buildInventoryPush later looks in it for model,
// logicalCores and physicalCores.
QJsonObject NRInventoryCollector::collectCpu()
{
    return NRCpuDescription::readSystem().toJson();
}

QJsonArray NRInventoryCollector::collectRamModules()
{
    return NRMemoryModules::readSystem();
}

QJsonArray NRInventoryCollector::collectDisks()
{
    // Drives come first from the drive reader, then each ready mounted volume is appended; only
    // the volume entries carry "mountPoint", which is how buildInventoryPush tells the two apart.
    QJsonArray disks = NRDriveList::readSystem();
    const auto volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &v : volumes) {
        // Volumes that are invalid or not ready are left out rather than reported with empty
        // sizes.
        if (!v.isValid() || !v.isReady())
            continue;
        // Sizes use integer division, so they are truncated: a volume of 1.5 times the divisor
        // reports 1, and one smaller than the divisor reports 0.
        disks.append(QJsonObject{{QStringLiteral("mountPoint"), v.rootPath()},
                                 {QStringLiteral("displayName"), v.displayName()},
                                 {QStringLiteral("fileSystem"), QString::fromLocal8Bit(v.fileSystemType())},
                                 {QStringLiteral("totalGB"), v.bytesTotal() / 1073741824},
                                 {QStringLiteral("freeGB"), v.bytesFree() / 1073741824}});
    }
    return disks;
}

QJsonArray NRInventoryCollector::collectGpus()
{
    return NRGpuList::readSystem();
}

QJsonArray NRInventoryCollector::collectMonitors()
{
    // Its own display connection: QScreen belongs to the GUI thread.
    const QList<Norvik::Platform::NRXMonitorInfo> monitors = Norvik::Platform::NRXMonitorList::read();
    QJsonArray out;
    for (const auto &m : monitors) {
        // The adapter falls back to the monitor's name when no output name is known; "name" is
        // added only when an EDID name was read, so that key may be absent.
        QJsonObject o{{QStringLiteral("adapter"), m.outputName.isEmpty() ? m.name : m.outputName},
                      {QStringLiteral("adapterString"), m.name},
                      {QStringLiteral("width"), m.geometry.width()},
                      {QStringLiteral("height"), m.geometry.height()},
                      {QStringLiteral("refreshRate"), m.refreshHz},
                      {QStringLiteral("bitsPerPixel"), m.depth},
                      {QStringLiteral("primary"), m.primary}};
        if (!m.edidName.isEmpty())
            o.insert(QStringLiteral("name"), m.edidName);
        out.append(o);
    }
    return out;
}

QJsonArray NRInventoryCollector::collectNetworkAdapters()
{
    QJsonArray out;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        // Loopback interfaces are skipped; every other interface is listed whether it is up or
        // down, with isUp and isRunning recording its state.
        if (i.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        QJsonArray addresses;
        const auto entries = i.addressEntries();
        for (const QNetworkAddressEntry &e : entries) {
            addresses.append(QJsonObject{{QStringLiteral("ip"), e.ip().toString()},
                                         {QStringLiteral("prefix"), e.prefixLength()}});
        }
        // The interface type is stored as the integer value of Qt's enum, and every address of the
        // interface is kept with its prefix length.
        out.append(QJsonObject{{QStringLiteral("name"), i.humanReadableName()},
                               {QStringLiteral("macAddress"), i.hardwareAddress()},
                               {QStringLiteral("isUp"), i.flags().testFlag(QNetworkInterface::IsUp)},
                               {QStringLiteral("isRunning"), i.flags().testFlag(QNetworkInterface::IsRunning)},
                               {QStringLiteral("type"), int(i.type())},
                               {QStringLiteral("addresses"), addresses}});
    }
    return out;
}

QJsonObject NRInventoryCollector::collectMotherboard()
{
    return NRDmiIds::motherboard();
}

QJsonObject NRInventoryCollector::collectBios()
{
    return NRDmiIds::bios();
}

QJsonArray NRInventoryCollector::collectPrograms()
{
    return NRInstalledPackages::readSystem();
}

NRInventorySnapshot NRInventoryCollector::collectSnapshot()
{
    NRInventorySnapshot s;
    // collectedAt is stamped before any collector runs, so it marks the start of collection.
    s.collectedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    s.cpu = collectCpu();
    s.ramModules = collectRamModules();
    s.disks = collectDisks();
    s.gpus = collectGpus();
    s.monitors = collectMonitors();
    s.networkAdapters = collectNetworkAdapters();
    s.motherboard = collectMotherboard();
    s.bios = collectBios();
    s.programs = collectPrograms();
    // The hash is taken last, over the nine collected parts only; collectedAt is not part of it,
    // so two snapshots of an unchanged PC taken at different times hash alike.
    s.hash = snapshotHash(s);
    return s;
}

} // namespace Norvik::Agent
