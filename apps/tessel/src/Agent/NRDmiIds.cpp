#include "Agent/NRDmiIds.h"

#include "Agent/NRSysfsText.h"


#include <initializer_list>
#include <utility>

namespace Norvik::Agent {

namespace {

QJsonObject readFields(const QString &root, std::initializer_list<std::pair<const char *, const char *>> fields)
{
    QJsonObject out;
    for (const auto &[file, key] : fields) {
        const QString value = NRSysfsText::read(root + QLatin1Char('/') + QLatin1String(file));
        if (!value.isEmpty())
            out.insert(QLatin1String(key), value);
    }
    return out;
}

} // namespace

QJsonObject NRDmiIds::motherboard(const QString &root)
{
    return readFields(root, {{"board_vendor", "manufacturer"}, {"board_name", "model"},
                             {"board_serial", "serialNumber"}, {"board_version", "version"}});
}

QJsonObject NRDmiIds::bios(const QString &root)
{
    // The firmware's serial is the system's (product) serial number.
    return readFields(root, {{"bios_vendor", "vendor"}, {"bios_version", "version"},
                             {"bios_date", "releaseDate"}, {"product_serial", "serialNumber"}});
}

} // namespace Norvik::Agent
