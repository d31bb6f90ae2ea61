// The inventory's fingerprint and the INVENTORY_PUSH message built from a snapshot.
#include "Agent/NRInventoryCollector.h"

#include <QCryptographicHash>
#include <QDate>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSysInfo>

namespace Norvik::Agent {

namespace {

// Turns one volume entry into the message's form. Used space is total minus free, both already
// whole gigabytes: totalGB 931 and freeGB 400 give usedGb 531. A missing freeGB reads as 0, so
// used equals total; a result below 1 is sent as 0.
QJsonObject volumeEntry(const QJsonObject &disk)
{
    const qint64 total = disk.value(QStringLiteral("totalGB")).toInteger();
    const qint64 used = total - disk.value(QStringLiteral("freeGB")).toInteger();
    return {{QStringLiteral("device"), disk.value(QStringLiteral("displayName")).toString()},
            {QStringLiteral("mountPoint"), disk.value(QStringLiteral("mountPoint")).toString()},
            {QStringLiteral("filesystem"), disk.value(QStringLiteral("fileSystem")).toString()},
            {QStringLiteral("totalGb"), total},
            {QStringLiteral("usedGb"), used < 1 ? 0 : used}};
}

// Keeps the first IPv4 and the first IPv6 address in the adapter's order and drops later ones; a
// string QHostAddress cannot parse matches neither family, so that field can stay empty. speed is
// always sent as 0.
QJsonObject nicEntry(const QJsonObject &adapter)
{
    QString ip4, ip6;
    const QJsonArray addresses = adapter.value(QStringLiteral("addresses")).toArray();
    for (const QJsonValue &a : addresses) {
        const QString ip = a.toObject().value(QStringLiteral("ip")).toString();
        const QHostAddress parsed(ip);
        if (ip4.isEmpty() && parsed.protocol() == QAbstractSocket::IPv4Protocol)
            ip4 = ip;
        else if (ip6.isEmpty() && parsed.protocol() == QAbstractSocket::IPv6Protocol)
            ip6 = ip;
    }
    return {{QStringLiteral("iface"), adapter.value(QStringLiteral("name")).toString()},
            {QStringLiteral("mac"), adapter.value(QStringLiteral("macAddress")).toString()},
            {QStringLiteral("ip4"), ip4},
            {QStringLiteral("ip6"), ip6},
            {QStringLiteral("speed"), 0}};
}

// An empty install date becomes JSON null. An eight-digit yyyyMMdd string is rewritten as an ISO
// year-month-day date; any text that does not parse that way is passed on unchanged.
QJsonValue installedAt(const QString &installDate)
{
    if (installDate.isEmpty())
        return QJsonValue::Null;
    const QDate date = QDate::fromString(installDate, QStringLiteral("yyyyMMdd"));
    return date.isValid() ? date.toString(Qt::ISODate) : installDate;
}

} // namespace

// Groups the raw snapshot parts under hardware and software and returns the lowercase hex SHA-256
// of their compact JSON, 64 characters. collectedAt and hash are not part of the input, so a
// snapshot's own fields never change its hash.
QString NRInventoryCollector::snapshotHash(const NRInventorySnapshot &s)
{
    const QJsonObject hardware{{QStringLiteral("cpu"), s.cpu},
                               {QStringLiteral("ramModules"), s.ramModules},
                               {QStringLiteral("disks"), s.disks},
                               {QStringLiteral("gpus"), s.gpus},
                               {QStringLiteral("monitors"), s.monitors},
                               {QStringLiteral("networkAdapters"), s.networkAdapters},
                               {QStringLiteral("motherboard"), s.motherboard},
                               {QStringLiteral("bios"), s.bios}};
    const QJsonObject whole{{QStringLiteral("hardware"), hardware},
                            {QStringLiteral("software"), QJsonObject{{QStringLiteral("programs"), s.programs}}}};
    // Qt writes object keys in sorted order, so equal inventories give equal bytes.
    const QByteArray bytes = QJsonDocument(whole).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Reshapes a snapshot into the INVENTORY_PUSH message, reading only the snapshot except for the
// three OS fields.
QJsonObject NRInventoryCollector::buildInventoryPush(const QString &deviceId, const NRInventorySnapshot &s)
{
    const QJsonValue logical = s.cpu.value(QStringLiteral("logicalCores"));
    // logicalCores wins whenever that key exists; physicalCores is read only when logicalCores is
    // absent. A value that is not a number gives 0, and a cpu object with neither key gives
    // cpuCores 0.
    const int cores = (logical.isUndefined() ? s.cpu.value(QStringLiteral("physicalCores")) : logical).toInt(0);
    qint64 totalMemoryMb = 0;
    // Total memory is the sum of every module's sizeMB; a module without it adds 0, and an empty
    // module list gives 0.
    for (const QJsonValue &m : s.ramModules)
        totalMemoryMb += m.toObject().value(QStringLiteral("sizeMB")).toInteger();

    QJsonArray disks;
    for (const QJsonValue &d : s.disks) {
        // Only volume entries carry mountPoint, so physical drives in s.disks are left out of the
        // message.
        if (d.toObject().contains(QStringLiteral("mountPoint")))
            disks.append(volumeEntry(d.toObject()));
    }
    QJsonArray gpus;
    for (const QJsonValue &g : s.gpus) {
        // GPU entries keep only model and VRAM, with vramMB renamed to vramMb.
        gpus.append(QJsonObject{{QStringLiteral("model"), g.toObject().value(QStringLiteral("model")).toString()},
                                {QStringLiteral("vramMb"), g.toObject().value(QStringLiteral("vramMB")).toInteger()}});
    }
    QJsonArray nics;
    for (const QJsonValue &n : s.networkAdapters)
        nics.append(nicEntry(n.toObject()));
    QJsonArray software;
    for (const QJsonValue &p : s.programs) {
        const QJsonObject program = p.toObject();
        software.append(QJsonObject{{QStringLiteral("name"), program.value(QStringLiteral("name")).toString()},
                                    {QStringLiteral("version"), program.value(QStringLiteral("version")).toString()},
                                    {QStringLiteral("publisher"), program.value(QStringLiteral("publisher")).toString()},
                                    {QStringLiteral("installedAt"), installedAt(program.value(QStringLiteral("installDate")).toString())}});
    }
    // The OS fields come from QSysInfo when the message is built, not from the snapshot, so
    // snapshotHash does not cover them.
    const QJsonObject hardware{{QStringLiteral("cpuModel"), s.cpu.value(QStringLiteral("model")).toString()},
                               {QStringLiteral("cpuCores"), cores},
                               {QStringLiteral("totalMemoryMb"), totalMemoryMb},
                               {QStringLiteral("disks"), disks},
                               {QStringLiteral("gpus"), gpus},
                               {QStringLiteral("nics"), nics},
                               {QStringLiteral("osName"), QSysInfo::prettyProductName()},
                               {QStringLiteral("osVersion"), QSysInfo::productVersion()},
                               {QStringLiteral("osArch"), QSysInfo::currentCpuArchitecture()}};
    return {{QStringLiteral("type"), QStringLiteral("INVENTORY_PUSH")},
            {QStringLiteral("deviceId"), deviceId},
            {QStringLiteral("hardware"), hardware},
            {QStringLiteral("software"), software}};
}

} // namespace Norvik::Agent
