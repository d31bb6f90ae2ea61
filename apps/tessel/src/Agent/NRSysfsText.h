#pragma once

#include <QString>

namespace Norvik::Agent {

// Reads one small kernel attribute file (sysfs, /proc) trimmed; empty when it
// cannot be read. Such files report no size, so a bounded read is used.
class NRSysfsText
{
public:
    static QString read(const QString &path, qint64 maxBytes = 4096);
    // The last path element of a symbolic link's target (a driver's name); empty when no link.
    static QString linkName(const QString &path);
};

} // namespace Norvik::Agent
