/*
 * Turns dmidecode memory-device output into a JSON array with one object per populated slot. parse
 * walks the lines as a small state machine. Lines without a leading tab mark record boundaries,
 * and single-tab lines inside a Memory Device record are fields. finish closes the current entry
 * at each boundary and at the end, keeping it only when a size was found.
 */
#include "Agent/NRMemoryModules.h"

#include "Agent/NRToolRunner.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace Norvik::Agent {

namespace {

// "16 GB", "8192 MB", "512 kB"; nullopt for "No Module Installed", "Unknown".
std::optional<qint64> sizeInMiB(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    bool ok = false;
    const qint64 n = parts.at(0).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QString unit = parts.at(1).toUpper();
    if (unit == QLatin1String("TB"))
        return n * 1024 * 1024;
    if (unit == QLatin1String("GB"))
        return n * 1024;
    if (unit == QLatin1String("MB"))
        return n;
    if (unit == QLatin1String("KB"))
        return n / 1024;
    return std::nullopt;
}

void finish(QJsonArray &modules, QJsonObject &entry)
{
    // An entry with no parsed size, such as a slot reporting "No Module Installed", is dropped.
    // The entry is reset either way, so no field carries into the next record.
    if (entry.contains(QStringLiteral("sizeMB")))
        modules.append(entry);
    entry = {};
}

} // namespace

QJsonArray NRMemoryModules::parse(const QByteArray &dmidecodeOutput)
{
    QJsonArray modules;
    QJsonObject entry;
    bool inDevice = false;
    for (const QByteArray &raw : dmidecodeOutput.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(QLatin1Char('\t'))) {
            // A new record (or its title) begins; a memory device's title is "Memory Device".
            if (line.trimmed() == QLatin1String("Memory Device")) {
                finish(modules, entry);
                inDevice = true;
            } else if (line.startsWith(QLatin1String("Handle "))) {
                finish(modules, entry);
                inDevice = false;
            }
            continue;
        }
        // Lines with two tabs are items of a list under a field, not fields themselves.
        if (!inDevice || line.startsWith(QLatin1String("\t\t")))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == QLatin1String("Size")) {
            if (const auto mib = sizeInMiB(value))
                entry.insert(QStringLiteral("sizeMB"), *mib);
        } else if (key == QLatin1String("Speed")) {
            // The first word is the number: "3200 MT/s" gives 3200 and "Unknown" gives 0.
            entry.insert(QStringLiteral("speedMhz"), value.section(QLatin1Char(' '), 0, 0).toInt());
        } else if (key == QLatin1String("Manufacturer")) {
            entry.insert(QStringLiteral("manufacturer"), value);
        } else if (key == QLatin1String("Part Number")) {
            entry.insert(QStringLiteral("partNumber"), value);
        } else if (key == QLatin1String("Serial Number")) {
            entry.insert(QStringLiteral("serialNumber"), value);
        } else if (key == QLatin1String("Locator")) {
            entry.insert(QStringLiteral("slot"), value);
        }
    }
    // This flushes the last record, which no following boundary would close. Empty output yields
    // an empty array.
    finish(modules, entry);
    return modules;
}

QJsonArray NRMemoryModules::readSystem()
{
    return parse(NRToolRunner::run(QStringLiteral("/usr/sbin/dmidecode"), {QStringLiteral("-t"), QStringLiteral("17")}));
}

} // namespace Norvik::Agent
