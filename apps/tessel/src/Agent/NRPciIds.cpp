/*
 * Looks up a "vendor device" name by scanning a pci.ids-format file line by line. A vendor line
 * starts at column 0 and its devices follow on lines with one leading tab; the scan stops at the
 * device-class section.
 */
#include "Agent/NRPciIds.h"

#include <QFile>

namespace Norvik::Agent {

QString NRPciIds::deviceName(const QString &path, const QString &vendorId, const QString &deviceId)
{
    QFile file(path);
    if (vendorId.isEmpty() || deviceId.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray vendor = vendorId.toLower().toLatin1();
    const QByteArray device = deviceId.toLower().toLatin1();
    QString vendorName;
    bool inVendor = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(4096);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith("C ")) // the device classes follow the vendor list
            break;
        if (line.at(0) != '\t') {
            if (inVendor)
                break; // the vendor's devices are over
            // A vendor line is four hex digits, whitespace, then the name: "abcd  Some Vendor" for
            // vendor "abcd" sets vendorName to "Some Vendor".
            if (line.startsWith(vendor) && line.size() > 6 && line.at(4) == ' ') {
                inVendor = true;
                vendorName = QString::fromUtf8(line.mid(4)).trimmed();
            }
            continue;
        }
        // Lines with two tabs are subsystem entries and are skipped; "\t1234  Some Device" then
        // yields "Some Vendor Some Device".
        if (inVendor && !line.startsWith("\t\t") && line.mid(1, 4) == device && line.size() > 6)
            return vendorName + QLatin1Char(' ') + QString::fromUtf8(line.mid(5)).trimmed();
    }
    return {};
}

} // namespace Norvik::Agent
