#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Norvik::Agent {

// Physical memory as /proc/meminfo reports it.
struct NRMemInfo
{
    qint64 totalBytes = 0;
    qint64 availableBytes = 0;

    qint64 usedBytes() const { return totalBytes - availableBytes; }
    // 100 × used ÷ total, whole percent.
    quint32 loadPercent() const;

    // Needs both MemTotal and MemAvailable.
    static std::optional<NRMemInfo> parse(const QByteArray &procMeminfo);
    static std::optional<NRMemInfo> read(const QString &path = QStringLiteral("/proc/meminfo"));
};

} // namespace Norvik::Agent
