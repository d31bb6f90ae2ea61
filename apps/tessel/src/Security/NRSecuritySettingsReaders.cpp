// Static readers and writers of the stored policy. Each call opens its own
// store objects, so they may be called from any thread without a lock.
#include "Security/NRSecuritySettings.h"

#include <QSettings>

#include <algorithm>

namespace Norvik::Tessel {

namespace {

const QString kSecurity = QStringLiteral("security");
const QString kPermissions = QStringLiteral("permissions");
const QString kSession = QStringLiteral("session");
const QString kNetwork = QStringLiteral("network");

// Reads from the user's own store only, with the machine fallback switched
// off for the duration of the call.
template<typename F>
auto withoutFallbacks(QSettings &store, F &&read)
{
    const bool previous = store.fallbacksEnabled();
    store.setFallbacksEnabled(false);
    auto result = read();
    store.setFallbacksEnabled(previous);
    return result;
}

QString upperFirst(const QString &key)
{
    if (key.isEmpty())
        return key;
    return key.left(1).toUpper() + key.mid(1);
}

} // namespace

NRAccessPolicy NRSecuritySettings::readAccessPolicy()
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    return readAccessPolicyFrom(*machine, *user);
}

NRAccessPolicy NRSecuritySettings::readAccessPolicyFrom(QSettings &machine, QSettings &user)
{
    NRAccessPolicy p;
    const auto value = [&](const char *key) {
        return readPolicyValue(machine, user, kSecurity, QLatin1String(key), QVariant());
    };
    p.allowedIpRanges = policyStringList(value("allowedIpRanges"));
    p.allowedTimeStart = policyString(value("allowedTimeStart"));
    p.allowedTimeEnd = policyString(value("allowedTimeEnd"));
    p.allowedDaysOfWeek = policyIntList(value("allowedDaysOfWeek"));
    p.trustedTechnicians = policyStringList(value("trustedTechnicians"));
    const QString modeKey = QStringLiteral("security/approvalMode");
    p.userApprovalMode = withoutFallbacks(user, [&] { return policyInt(user.value(modeKey), -1); });
    p.machineApprovalMode = policyInt(machine.value(modeKey), -1);
    return p;
}

NRSessionPolicy NRSecuritySettings::readSessionPolicy()
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    return readSessionPolicyFrom(*machine, *user);
}

NRSessionPolicy NRSecuritySettings::readSessionPolicyFrom(QSettings &machine, QSettings &user)
{
    const auto flag = [&](const char *key) {
        return policyBool(readPolicyValue(machine, user, kSession, QLatin1String(key), false), false);
    };
    const auto minutes = [&](const char *key) {
        return std::clamp(policyInt(readPolicyValue(machine, user, kSession, QLatin1String(key), 0), 0), 0, 1440);
    };
    NRSessionPolicy p;
    p.blackScreenOnConnect = flag("blackScreenOnConnect");
    p.showWatermark = flag("showWatermark");
    p.lockOnDisconnect = flag("lockOnDisconnect");
    p.inactivityTimeoutMinutes = minutes("inactivityTimeoutMinutes");
    p.maxDurationMinutes = minutes("maxDurationMinutes");
    return p;
}

NRServerApprovalRecord NRSecuritySettings::readServerApprovalRecord()
{
    auto user = openUserStore();
    return withoutFallbacks(*user, [&] {
        NRServerApprovalRecord r;
        r.lastServerApprovalMode = policyString(user->value(QStringLiteral("security/lastServerApprovalMode")));
        r.lastServerApprovalModeDevice =
            policyString(user->value(QStringLiteral("security/lastServerApprovalModeDevice")));
        return r;
    });
}

bool NRSecuritySettings::isPermissionAllowed(const QString &key)
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    return isPermissionAllowedIn(*machine, *user, key);
}

bool NRSecuritySettings::isRedirectPermissionAllowed(const QString &key)
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    return isRedirectPermissionAllowedIn(*machine, *user, key);
}

bool NRSecuritySettings::allowPrinter()
{
    return isRedirectPermissionAllowed(QStringLiteral("allowPrinter"));
}

bool NRSecuritySettings::allowUsb()
{
    return isRedirectPermissionAllowed(QStringLiteral("allowUsb"));
}

bool NRSecuritySettings::isMachinePolicyOff(const QString &key)
{
    auto machine = openMachineStore();
    return isMachinePolicyOffIn(*machine, key);
}

bool NRSecuritySettings::isMachinePolicyOffIn(QSettings &store, const QString &key)
{
    const QString k = kPermissions + QLatin1Char('/') + key;
    return store.contains(k) && !policyBool(store.value(k), defaultPermission(key));
}

int NRSecuritySettings::uploadLimitMbps()
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    // No upper bound here: the capture loop takes any positive limit.
    return std::max(0, policyInt(readPolicyValue(*machine, *user, kNetwork, QStringLiteral("uploadLimitMbps"), 0), 0));
}

bool NRSecuritySettings::isRelayOnly()
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    return policyInt(readPolicyValue(*machine, *user, kNetwork, QStringLiteral("connectionMode"), 0), 0)
        == static_cast<int>(ConnectionMode::RelayOnly);
}

void NRSecuritySettings::recordServerApprovalMode(int mode, const QString &modeText, const QString &deviceId)
{
    auto user = openUserStore();
    user->beginGroup(kSecurity);
    user->setValue(QStringLiteral("approvalMode"), mode);
    user->setValue(QStringLiteral("lastServerApprovalMode"), modeText);
    user->setValue(QStringLiteral("lastServerApprovalModeDevice"), deviceId);
    user->endGroup();
    user->sync();
}

std::pair<bool, bool> NRSecuritySettings::adoptServerRedirectPolicy(bool printer, bool usb, const QString &deviceId)
{
    auto user = openUserStore();
    QSettings &s = *user;
    return withoutFallbacks(s, [&] {
        const QString deviceKey = QStringLiteral("permissions/lastServerRedirectDevice");
        const bool sameDevice = s.contains(deviceKey) && policyString(s.value(deviceKey)) == deviceId;

        const auto adopt = [&](const QString &key, bool value) {
            const QString lastKey = kPermissions + QStringLiteral("/lastServer") + upperFirst(key);
            const QString permKey = kPermissions + QLatin1Char('/') + key;
            // A value the server already pushed does not overwrite a local
            // change made since.
            if (sameDevice && s.contains(lastKey) && s.contains(permKey)) {
                const QVariant last = s.value(lastKey);
                const bool readable = policyBool(last, false) == policyBool(last, true);
                if (readable && policyBool(last, false) == value)
                    return false;
            }
            s.setValue(permKey, value);
            s.setValue(lastKey, value);
            return true;
        };
        const bool printerAdopted = adopt(QStringLiteral("allowPrinter"), printer);
        const bool usbAdopted = adopt(QStringLiteral("allowUsb"), usb);
        if (printerAdopted || usbAdopted)
            s.setValue(deviceKey, deviceId);
        s.sync();
        return std::make_pair(printerAdopted, usbAdopted);
    });
}

void NRSecuritySettings::reloadApprovalMode()
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    int mode = policyInt(readPolicyValue(*machine, *user, kSecurity, QStringLiteral("approvalMode"), 0), 0);
    // An unknown mode reads as the default, as it does at load.
    if (mode < 0 || mode > 3)
        mode = 0;
    if (mode != m_approvalMode) {
        m_approvalMode = mode;
        Q_EMIT accessControlChanged();
    }
}

void NRSecuritySettings::reloadRedirectPermissions()
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    const bool printer = isRedirectPermissionAllowedIn(*machine, *user, QStringLiteral("allowPrinter"));
    const bool usb = isRedirectPermissionAllowedIn(*machine, *user, QStringLiteral("allowUsb"));
    if (printer != m_allowPrinter || usb != m_allowUsb) {
        m_allowPrinter = printer;
        m_allowUsb = usb;
        Q_EMIT permissionsChanged();
    }
}

} // namespace Norvik::Tessel
