#include "Agent/NRCpuDescription.h"

#include "Agent/NRSysfsText.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSysInfo>

namespace Norvik::Agent {

namespace {

std::optional<int> readInt(const QString &path)
{
    bool ok = false;
    const int value = NRSysfsText::read(path).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// "512K", "32M" or a plain number of KiB.
std::optional<int> cacheKiB(const QByteArray &text)
{
    if (text.isEmpty())
        return std::nullopt;
    int factor = 1;
    QByteArray digits = text;
    if (text.endsWith('K')) {
        digits.chop(1);
    } else if (text.endsWith('M')) {
        digits.chop(1);
        factor = 1024;
    }
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok ? std::optional<int>(value * factor) : std::nullopt;
}

QStringList cpuFolders(const QString &cpuRoot)
{
    QStringList out;
    const QStringList names = QDir(cpuRoot).entryList({QStringLiteral("cpu*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        name.mid(3).toInt(&ok);
        if (ok)
            out.append(cpuRoot + QLatin1Char('/') + name);
    }
    return out;
}

} // namespace

NRCpuDescription NRCpuDescription::read(const QByteArray &cpuinfo, const QString &cpuRoot, const QString &architecture)
{
    NRCpuDescription d;
    QString family, model, stepping;
    bool firstProcessor = true;
    for (const QByteArray &rawLine : cpuinfo.split('\n')) {
        const qsizetype colon = rawLine.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = rawLine.left(colon).trimmed();
        const QString value = QString::fromUtf8(rawLine.mid(colon + 1)).trimmed();
        if (key == "processor") {
            if (d.logicalCores > 0)
                firstProcessor = false;
            ++d.logicalCores;
            continue;
        }
        // Every processor repeats the same description; the first one is read.
        if (!firstProcessor)
            continue;
        if (key == "model name")
            d.model = value;
        else if (key == "vendor_id")
            d.vendor = value;
        else if (key == "cpu family")
            family = value;
        else if (key == "model")
            model = value;
        else if (key == "stepping")
            stepping = value;
    }
    if (!family.isEmpty() && !model.isEmpty() && !stepping.isEmpty())
        d.identifier = QStringLiteral("%1 Family %2 Model %3 Stepping %4").arg(architecture, family, model, stepping);

    QSet<QPair<int, int>> cores;
    for (const QString &cpu : cpuFolders(cpuRoot)) {
        const auto package = readInt(cpu + QStringLiteral("/topology/physical_package_id"));
        const auto core = readInt(cpu + QStringLiteral("/topology/core_id"));
        if (package && core)
            cores.insert({*package, *core});
    }
    if (!cores.isEmpty())
        d.physicalCores = int(cores.size());
    if (d.logicalCores == 0 && !cpuFolders(cpuRoot).isEmpty())
        d.logicalCores = int(cpuFolders(cpuRoot).size());

    const QString cpu0 = cpuRoot + QStringLiteral("/cpu0");
    if (const auto kHz = readInt(cpu0 + QStringLiteral("/cpufreq/cpuinfo_max_freq")))
        d.frequencyMhz = *kHz / 1000;

    const QStringList caches = QDir(cpu0 + QStringLiteral("/cache")).entryList({QStringLiteral("index*")}, QDir::Dirs);
    for (const QString &index : caches) {
        const QString dir = cpu0 + QStringLiteral("/cache/") + index;
        if (NRSysfsText::read(dir + QStringLiteral("/type")) == QLatin1String("Instruction"))
            continue;
        const auto level = readInt(dir + QStringLiteral("/level"));
        const auto size = cacheKiB(NRSysfsText::read(dir + QStringLiteral("/size")).toLatin1());
        if (level == 2 && size)
            d.l2CacheKB = size;
        else if (level == 3 && size)
            d.l3CacheKB = size;
    }
    return d;
}

NRCpuDescription NRCpuDescription::readSystem()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return read(text, QStringLiteral("/sys/devices/system/cpu"), QSysInfo::currentCpuArchitecture());
}

QJsonObject NRCpuDescription::toJson() const
{
    QJsonObject o;
    if (!model.isEmpty())
        o.insert(QStringLiteral("model"), model);
    if (!identifier.isEmpty())
        o.insert(QStringLiteral("identifier"), identifier);
    if (!vendor.isEmpty())
        o.insert(QStringLiteral("vendor"), vendor);
    if (frequencyMhz)
        o.insert(QStringLiteral("frequencyMhz"), *frequencyMhz);
    o.insert(QStringLiteral("logicalCores"), logicalCores);
    if (physicalCores)
        o.insert(QStringLiteral("physicalCores"), *physicalCores);
    if (l2CacheKB)
        o.insert(QStringLiteral("l2CacheKB"), *l2CacheKB);
    if (l3CacheKB)
        o.insert(QStringLiteral("l3CacheKB"), *l3CacheKB);
    return o;
}

} // namespace Norvik::Agent
