/*
 * Lists graphics adapters by walking the cardN entries of the DRM folder in numeric order. It
 * reads each card's device folder through NRSysfsText and names the card through NRPciIds. A card
 * is dropped when its driver is a firmware framebuffer or when its vendor or device id is not a
 * 16-bit hex number. It is also dropped when its device folder resolves to one already listed, so
 * two cards on the same device give one entry. The driver version falls back to the kernel release
 * when the module folder has none.
 */
#include "Agent/NRGpuList.h"

#include "Agent/NRPciIds.h"
#include "Agent/NRSysfsText.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

namespace Norvik::Agent {

namespace {

// "0x1002" in sysfs; empty when it is not a 16-bit hex number.
QString hexId(const QString &text)
{
    // ok stays false for text that is not hex, and the caller then drops the card.
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xFFFF)
        return {};
    // Pads to four lower-case digits, so 0x1002 gives "1002" and 0x10 gives "0010"; the caller
    // adds the "0x" back.
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

QJsonArray NRGpuList::read(const Sources &sources)
{
    // The anchors reject names with a suffix, such as connector entries like "card0-DP-1". Being
    // static, the pattern is built once.
    static const QRegularExpression cardName(QStringLiteral("^card\\d+$"));
    QJsonArray gpus;
    QSet<QString> seenDevices;
    QStringList cards = QDir(sources.drmRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(cards.begin(), cards.end(), [](const QString &a, const QString &b) {
        // Plain text order would put card10 before card2. Comparing length first fixes that:
        // "card2" has 5 characters and "card10" has 6.
        return a.size() != b.size() ? a.size() < b.size() : a < b; // card2 before card10
    });
    for (const QString &card : std::as_const(cards)) {
        if (!cardName.match(card).hasMatch())
            continue;
        const QString device = sources.drmRoot + QLatin1Char('/') + card + QStringLiteral("/device");
        const QString driver = NRSysfsText::linkName(device + QStringLiteral("/driver"));
        // These firmware framebuffer drivers front no adapter of their own, so they are not
        // listed.
        if (driver == QLatin1String("simpledrm") || driver == QLatin1String("efifb"))
            continue;
        const QString vendorId = hexId(NRSysfsText::read(device + QStringLiteral("/vendor")));
        const QString deviceId = hexId(NRSysfsText::read(device + QStringLiteral("/device")));
        if (vendorId.isEmpty() || deviceId.isEmpty())
            continue;
        // Resolving links lets two cardN entries that lead to one device be matched. A path that
        // cannot be resolved gives an empty string, which is never treated as a duplicate.
        const QString canonical = QFileInfo(device).canonicalFilePath();
        if (!canonical.isEmpty() && seenDevices.contains(canonical))
            continue;
        seenDevices.insert(canonical);

        QString model = NRPciIds::deviceName(sources.pciIdsPath, vendorId, deviceId);
        // Without a pci.ids entry the ids stand as the name, e.g. "0x1002:0x73bf".
        if (model.isEmpty())
            model = QStringLiteral("0x%1:0x%2").arg(vendorId, deviceId);
        // A driver without this file gives empty text, which reads as 0 bytes.
        const qint64 vramBytes = NRSysfsText::read(device + QStringLiteral("/mem_info_vram_total")).toLongLong();
        // The module's version file is only looked up when the card has a driver link.
        QString version = driver.isEmpty() ? QString() : NRSysfsText::read(sources.moduleRoot + QLatin1Char('/') + driver + QStringLiteral("/version"));
        if (version.isEmpty())
            version = sources.kernelRelease.isEmpty() ? QSysInfo::kernelVersion() : sources.kernelRelease;
        // Shifting by 20 turns bytes into whole MiB, so 8589934592 becomes 8192.
        gpus.append(QJsonObject{{QStringLiteral("model"), model},
                                {QStringLiteral("vramMB"), vramBytes >> 20},
                                {QStringLiteral("sharedSystemMB"), 0},
                                {QStringLiteral("vendorId"), QStringLiteral("0x") + vendorId},
                                {QStringLiteral("deviceId"), QStringLiteral("0x") + deviceId},
                                {QStringLiteral("driverVersion"), version}});
    }
    return gpus;
}

} // namespace Norvik::Agent
