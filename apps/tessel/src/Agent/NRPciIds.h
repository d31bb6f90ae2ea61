#pragma once

#include <QString>

namespace Norvik::Agent {

// Names of PCI vendors and devices from the pci.ids database (package pci.ids).
class NRPciIds
{
public:
    static constexpr const char *kSystemPath = "/usr/share/misc/pci.ids";

    // "<vendor name> <device name>" for the ids (lower-case hex, no "0x"), or
    // an empty text when the file or either id is not found.
    static QString deviceName(const QString &path, const QString &vendorId, const QString &deviceId);
};

} // namespace Norvik::Agent
