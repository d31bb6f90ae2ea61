/*
 * Builds the JSON body of each heartbeat from live readings: CPU busy share since the previous
 * sample, used memory and free space on the root volume. It adds the last service probe result,
 * the primary address, and the receiver's permission and redirect settings from
 * NRSecuritySettings. It also adds the redirect flags last seen in a server policy and the program
 * version. Optional fields are left out rather than sent empty.
 */
#include "Agent/NRHeartbeatPrivate.h"

#include "Agent/NRCpuTimes.h"
#include "Agent/NRMemInfo.h"
#include "Security/NRSecuritySettings.h"
#include "Shared/NRVersion.h"

#include <QStorageInfo>

namespace Norvik::Agent {

using Norvik::Tessel::NRSecuritySettings;

namespace {

// The previous CPU sample is process-wide: every heartbeat object measures
// against the same one (the GUI thread alone reads and writes it).
NRCpuTimes g_previousCpu;

double cpuUsage()
{
    // A failed read returns 0 and leaves the baseline alone, so the next good read measures from
    // the last good one.
    const auto now = NRCpuTimes::read();
    if (!now)
        return 0.0; // the previous sample stays as it was
    const double busy = NRCpuTimes::busyPercent(g_previousCpu, *now);
    // The current sample becomes the baseline, so each value covers the time since the previous
    // successful read, about one heartbeat interval.
    g_previousCpu = *now;
    return busy;
}

} // namespace

QJsonObject NRHeartbeatPrivate::buildPayload()
{
    QJsonObject p;
    p.insert(QStringLiteral("cpuUsage"), cpuUsage());
    const auto mem = NRMemInfo::read();
    // Dividing by 1048576 gives MiB, so 2147483648 used bytes sends 2048.0. A failed read sends 0.
    p.insert(QStringLiteral("memoryUsageMb"), mem ? double(mem->usedBytes()) / 1048576.0 : 0.0);
    const QStorageInfo root = QStorageInfo::root();
    // Dividing by 1073741824 gives GiB; an invalid root volume sends 0.
    p.insert(QStringLiteral("diskFreeGb"), root.isValid() ? double(root.bytesAvailable()) / 1073741824.0 : 0.0);
    // Empty until the first probe reports back, so the first heartbeat after startup carries no
    // services.
    if (!detectedServices.isEmpty())
        p.insert(QStringLiteral("detectedServices"), detectedServices);

    const NRHeartbeat::PrimaryAddress address = NRHeartbeat::primaryAdapter();
    if (!address.ip.isEmpty()) {
        p.insert(QStringLiteral("ipAddress"), address.ip);
        // A MAC is only sent together with an IP, and an all-zero one is left out.
        if (!address.mac.isEmpty() && address.mac != QLatin1String("00:00:00:00:00:00"))
            p.insert(QStringLiteral("macAddress"), address.mac);
    }

    p.insert(QStringLiteral("allowRecording"), NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowRecording")));
    p.insert(QStringLiteral("allowExec"), NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowExec")));
    p.insert(QStringLiteral("allowReboot"), NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowReboot")));
    p.insert(QStringLiteral("printerMachinePolicyOff"), NRSecuritySettings::isMachinePolicyOff(QStringLiteral("allowPrinter")));
    p.insert(QStringLiteral("usbMachinePolicyOff"), NRSecuritySettings::isMachinePolicyOff(QStringLiteral("allowUsb")));
    p.insert(QStringLiteral("printerRedirectAllowed"), NRSecuritySettings::isRedirectPermissionAllowed(QStringLiteral("allowPrinter")));
    p.insert(QStringLiteral("usbRedirectAllowed"), NRSecuritySettings::isRedirectPermissionAllowed(QStringLiteral("allowUsb")));
    // Absent until some server reply has carried a policy block.
    if (printRedirectSeen)
        p.insert(QStringLiteral("printerRedirectSeen"), *printRedirectSeen);
    if (usbRedirectSeen)
        p.insert(QStringLiteral("usbRedirectSeen"), *usbRedirectSeen);
    p.insert(QStringLiteral("agentVersion"), QString::fromLatin1(Norvik::Tessel::kTesselVersion));
    // Sent only once setConnectionId has given a non-empty value.
    if (!connectionId.isEmpty())
        p.insert(QStringLiteral("connectionId"), connectionId);
    return p;
}

} // namespace Norvik::Agent
