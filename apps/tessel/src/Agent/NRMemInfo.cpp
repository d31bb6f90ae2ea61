/*
 * Reads total and available memory from /proc/meminfo text and derives used bytes and a whole load
 * percentage from them.
 */
#include "Agent/NRMemInfo.h"

#include <QFile>
#include <QList>

namespace Norvik::Agent {

quint32 NRMemInfo::loadPercent() const
{
    if (totalBytes <= 0)
        return 0;
    // Integer division truncates: a total of 8000 with 2000 available gives 100 × 6000 ÷ 8000 =
    // 75.
    return quint32(100 * usedBytes() / totalBytes);
}

std::optional<NRMemInfo> NRMemInfo::parse(const QByteArray &procMeminfo)
{
    std::optional<qint64> total, available;
    for (const QByteArray &line : procMeminfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon);
        if (key != "MemTotal" && key != "MemAvailable")
            continue;
        const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        qint64 value = parts.value(0).toLongLong(&ok);
        // One unreadable or negative number refuses the whole text, not just that line.
        if (!ok || value < 0)
            return std::nullopt;
        // A value in kB is scaled to bytes; a line without a unit is taken as bytes already.
        if (parts.value(1) == "kB")
            value *= 1024;
        (key == "MemTotal" ? total : available) = value;
    }
    // Available memory above the total is refused as inconsistent.
    if (!total || !available || *available > *total)
        return std::nullopt;
    return NRMemInfo{*total, *available};
}

std::optional<NRMemInfo> NRMemInfo::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

} // namespace Norvik::Agent
