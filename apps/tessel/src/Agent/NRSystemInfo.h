#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace Norvik::Agent {

// A record of facts about this PC: processor, memory, volumes, network
// adapters, operating system, host name and graphics adapters. `refresh`
// re-reads all of it on the calling thread (about 100 ms the first time, for
// the CPU baseline) and then emits `refreshed`.
class NRSystemInfo : public QObject
{
    Q_OBJECT

public:
    struct DiskInfo
    {
        QString rootPath;
        QString displayName;
        QString fileSystemType;
        qint64 totalMb = 0;
        qint64 usedMb = 0;
        qint64 freeMb = 0;
    };
    struct NetworkAdapterInfo
    {
        QString name;
        QString macAddress;
        QStringList addresses;
        bool isUp = false;
        bool isRunning = false;
    };
    struct GpuInfo
    {
        QString name;
        QString driverVersion;
        quint64 vramMb = 0;
    };
    struct Record
    {
        QString cpuName;
        quint32 physicalCores = 0;
        quint32 logicalProcessors = 0;
        double cpuUsage = 0.0;
        quint32 cpuMhz = 0;
        qint64 totalMemoryMb = 0;
        qint64 usedMemoryMb = 0;
        qint64 availableMemoryMb = 0;
        quint32 memoryLoad = 0;
        QList<DiskInfo> disks;
        QList<NetworkAdapterInfo> networkAdapters;
        QString osName;
        QString osVersion;
        QString osBuild;
        QString kernelType;
        QString kernelVersion;
        QString cpuArchitecture;
        QString hostName;
        QList<GpuInfo> gpus;
    };

    explicit NRSystemInfo(QObject *parent = nullptr);
    ~NRSystemInfo() override;

    void refresh();
    // A copy of the record as the last refresh left it.
    Record record() const;

Q_SIGNALS:
    void refreshed();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Norvik::Agent
