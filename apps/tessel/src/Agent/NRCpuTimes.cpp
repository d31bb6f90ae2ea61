#include "Agent/NRCpuTimes.h"

#include <QFile>
#include <QList>

#include <algorithm>

namespace Norvik::Agent {

std::optional<NRCpuTimes> NRCpuTimes::parse(const QByteArray &procStat)
{
    for (const QByteArray &line : procStat.split('\n')) {
        if (!line.startsWith("cpu "))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        // cpu user nice system idle iowait irq softirq steal [guest guest_nice]
        if (fields.size() < 5)
            return std::nullopt;
        quint64 values[8] = {};
        for (int i = 0; i < 8 && i + 1 < fields.size(); ++i) {
            bool ok = false;
            values[i] = fields.at(i + 1).toULongLong(&ok);
            if (!ok)
                return std::nullopt;
        }
        NRCpuTimes times;
        times.idle = values[3] + values[4];
        for (quint64 v : values)
            times.total += v;
        return times;
    }
    return std::nullopt;
}

std::optional<NRCpuTimes> NRCpuTimes::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc files report size 0; read until the end rather than by size.
    return parse(file.readAll());
}

double NRCpuTimes::busyPercent(const NRCpuTimes &previous, const NRCpuTimes &current)
{
    // Counters only grow; a smaller value (a fixture, a wrapped counter) reads as no time passed.
    if (current.total <= previous.total)
        return 0.0;
    const double total = double(current.total - previous.total);
    const double idle = current.idle >= previous.idle ? double(current.idle - previous.idle) : 0.0;
    return std::clamp((1.0 - idle / total) * 100.0, 0.0, 100.0);
}

} // namespace Norvik::Agent
