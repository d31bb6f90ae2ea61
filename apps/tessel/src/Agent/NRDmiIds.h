#pragma once

#include <QJsonObject>
#include <QString>

namespace Norvik::Agent {

// Board and firmware facts from the DMI folder (/sys/class/dmi/id). Serial
// numbers are readable by root only; an unreadable or empty file leaves its key out.
class NRDmiIds
{
public:
    static constexpr const char *kSystemRoot = "/sys/class/dmi/id";

    // {"manufacturer", "model", "serialNumber", "version"}
    static QJsonObject motherboard(const QString &root = QString::fromLatin1(kSystemRoot));
    // {"vendor", "version", "releaseDate", "serialNumber"}
    static QJsonObject bios(const QString &root = QString::fromLatin1(kSystemRoot));
};

} // namespace Norvik::Agent
