#pragma once

#include <QJsonArray>
#include <QString>

namespace Norvik::Agent {

// Graphics adapters from the DRM class folder: each card's PCI ids, its name
// from pci.ids, dedicated memory where the driver reports it, and the driver's
// version. Firmware framebuffers (simpledrm, efifb) are not adapters and are skipped.
class NRGpuList
{
public:
    struct Sources
    {
        QString drmRoot = QStringLiteral("/sys/class/drm");
        QString moduleRoot = QStringLiteral("/sys/module");
        QString pciIdsPath = QStringLiteral("/usr/share/misc/pci.ids");
        QString kernelRelease; // empty: the running kernel's
    };

    // Each adapter: {"model", "vramMB", "sharedSystemMB" (0), "vendorId" and
    // "deviceId" ("0x" and four lower-case hex digits), "driverVersion"}.
    static QJsonArray read(const Sources &sources);
    static QJsonArray readSystem() { return read(Sources{}); }
};

} // namespace Norvik::Agent
