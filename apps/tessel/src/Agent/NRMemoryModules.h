#pragma once

#include <QByteArray>
#include <QJsonArray>

namespace Norvik::Agent {

// Memory modules from the SMBIOS memory device records ("dmidecode -t 17",
// readable by root only). An empty slot is not a module and is left out.
class NRMemoryModules
{
public:
    // Each module: {"sizeMB", "speedMhz", "manufacturer", "partNumber",
    // "serialNumber", "slot"}, keys present when the record has the field.
    static QJsonArray parse(const QByteArray &dmidecodeOutput);
    static QJsonArray readSystem();
};

} // namespace Norvik::Agent
