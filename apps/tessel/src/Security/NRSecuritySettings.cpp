#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <limits>
#include <pwd.h>
#include <unistd.h>

namespace Norvik::Tessel {

using Norvik::Core::NRLogger;

namespace {

const QString kSecurity = QStringLiteral("security");
const QString kPermissions = QStringLiteral("permissions");
const QString kSession = QStringLiteral("session");
const QString kNetwork = QStringLiteral("network");
const QString kLogging = QStringLiteral("logging");

QMutex g_pathMutex;
QString g_appliedMachineDir;

// QSettings takes the system-scope folder from a process-wide table; it is
// set before every open so that both stores, and the user store's fallback,
// agree on where the machine store lives.
void applyMachineStorePath()
{
    const QString dir = NRSecuritySettings::machineStoreDirectory();
    QMutexLocker locker(&g_pathMutex);
    if (dir != g_appliedMachineDir) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir);
        g_appliedMachineDir = dir;
    }
}

template<typename T>
bool assign(T &member, const T &value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

// An enumerated setting outside its values is unknown: it reads as the default.
int modeOrDefault(int value, int defaultValue, int highest)
{
    return (value < 0 || value > highest) ? defaultValue : value;
}

QString slashKey(const QString &group, const QString &key)
{
    return group + QLatin1Char('/') + key;
}

} // namespace

// ---- Stores ---------------------------------------------------------------

QString NRSecuritySettings::machineStoreDirectory()
{
    const QString dir = qEnvironmentVariable("NR_MACHINE_CONFIG_DIR");
    return dir.isEmpty() ? QStringLiteral("/etc/xdg") : dir;
}

std::unique_ptr<QSettings> NRSecuritySettings::openMachineStore()
{
    applyMachineStorePath();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope,
                                       QLatin1String(kOrganization), QLatin1String(kApplication));
}

std::unique_ptr<QSettings> NRSecuritySettings::openUserStore()
{
    applyMachineStorePath();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QLatin1String(kOrganization), QLatin1String(kApplication));
}

QVariant NRSecuritySettings::readPolicyValue(QSettings &machine, QSettings &user, const QString &group,
                                             const QString &key, const QVariant &defaultValue)
{
    const QString k = slashKey(group, key);
    if (machine.contains(k))
        return machine.value(k);
    if (user.contains(k))
        return user.value(k);
    return defaultValue;
}

bool NRSecuritySettings::defaultPermission(const QString &key)
{
    return !(key == QLatin1String("allowExec") || key == QLatin1String("allowReboot")
             || key == QLatin1String("allowPrinter") || key == QLatin1String("allowUsb"));
}

bool NRSecuritySettings::isPermissionAllowedIn(QSettings &machine, QSettings &user, const QString &key)
{
    const bool def = defaultPermission(key);
    return policyBool(readPolicyValue(machine, user, kPermissions, key, def), def);
}

bool NRSecuritySettings::isRedirectPermissionAllowedIn(QSettings &machine, QSettings &user, const QString &key)
{
    const QString k = slashKey(kPermissions, key);
    const bool def = defaultPermission(key);
    // A machine-wide "off" always wins.
    if (machine.contains(k) && !policyBool(machine.value(k), def))
        return false;
    const bool fallbacks = user.fallbacksEnabled();
    user.setFallbacksEnabled(false);
    std::optional<bool> userValue;
    if (user.contains(k))
        userValue = policyBool(user.value(k), def);
    user.setFallbacksEnabled(fallbacks);
    if (userValue)
        return *userValue;
    if (machine.contains(k))
        return policyBool(machine.value(k), def);
    return def;
}

// ---- Value conversion -----------------------------------------------------

int NRSecuritySettings::policyInt(const QVariant &value, int defaultValue)
{
    if (!value.isValid())
        return defaultValue;
    qlonglong n = 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        n = value.toLongLong();
        break;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong: {
        const qulonglong u = value.toULongLong();
        n = u > qulonglong(std::numeric_limits<qlonglong>::max()) ? std::numeric_limits<qlonglong>::max()
                                                                   : qlonglong(u);
        break;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != double(qlonglong(d)))
            return defaultValue;
        n = qlonglong(d);
        break;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        n = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return defaultValue;
        break;
    }
    default:
        return defaultValue;
    }
    // Saturate: a huge number is out of every range and the caller clamps it.
    return int(std::clamp<qlonglong>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool NRSecuritySettings::policyBool(const QVariant &value, bool defaultValue)
{
    if (!value.isValid())
        return defaultValue;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qlonglong n = value.toLongLong();
        if (n == 0 || n == 1)
            return n == 1;
        return defaultValue;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
        return defaultValue;
    }
    default:
        return defaultValue;
    }
}

QString NRSecuritySettings::policyString(const QVariant &value)
{
    if (!value.isValid())
        return {};
    // A hand-written value with a bare comma comes back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts.append(v.toString());
        return parts.join(QStringLiteral(", "));
    }
    return value.toString();
}

QStringList NRSecuritySettings::policyStringList(const QVariant &value)
{
    if (!value.isValid())
        return {};
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &v : value.toList())
            out.append(v.toString());
        return out;
    }
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    return {text};
}

QList<int> NRSecuritySettings::policyIntList(const QVariant &value)
{
    // An entry that is not a number becomes 0, which matches no day: a damaged
    // list keeps restricting instead of reading as "every day".
    QList<int> out;
    if (!value.isValid())
        return out;
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &v : value.toList())
            out.append(policyInt(v, 0));
        return out;
    }
    if (value.toString().isEmpty() && value.typeId() == QMetaType::QString)
        return out;
    out.append(policyInt(value, 0));
    return out;
}

// ---- Object ---------------------------------------------------------------

NRSecuritySettings::NRSecuritySettings(QObject *parent)
    : QObject(parent)
{
    setDefaults();
    m_baseLogLevel = static_cast<int>(NRLogger::instance()->minLevel());
    checkEnforcingHive();
    load();
    applyLoggingSettings();
    pruneRotatedLogs();
    applyProxy();
    applyRelayTls();
}

NRSecuritySettings::~NRSecuritySettings() = default;

QList<QPair<QString, bool *>> NRSecuritySettings::permissionRefs()
{
    return {
        {QStringLiteral("allowInput"), &m_allowInput},
        {QStringLiteral("allowFileTransfer"), &m_allowFileTransfer},
        {QStringLiteral("allowClipboard"), &m_allowClipboard},
        {QStringLiteral("allowRecording"), &m_allowRecording},
        {QStringLiteral("allowReboot"), &m_allowReboot},
        {QStringLiteral("allowAudio"), &m_allowAudio},
        {QStringLiteral("allowPrinter"), &m_allowPrinter},
        {QStringLiteral("allowUsb"), &m_allowUsb},
        {QStringLiteral("allowExec"), &m_allowExec},
    };
}

void NRSecuritySettings::setDefaults()
{
    m_unattendedPassword.clear();
    m_approvalMode = 0;
    m_trustedTechnicians.clear();
    m_allowedIpRanges.clear();
    m_allowedTimeStart.clear();
    m_allowedTimeEnd.clear();
    m_allowedDaysOfWeek = {1, 2, 3, 4, 5};
    m_maxConcurrentSessions = 1;
    m_lockoutThreshold = 5;
    m_lockoutDurationMinutes = 15;
    for (auto &perm : permissionRefs())
        *perm.second = defaultPermission(perm.first);
    m_blackScreenOnConnect = false;
    m_showNotification = true;
    m_showWatermark = false;
    m_lockOnDisconnect = false;
    m_inactivityTimeoutMinutes = 0;
    m_maxDurationMinutes = 0;
    m_allowCtrlAltDel = true;
    m_localInputPriority = false;
    m_proxyType = 0;
    m_proxyHost.clear();
    m_proxyPort = 0;
    m_proxyUsername.clear();
    m_proxyPassword.clear();
    m_uploadLimitMbps = 0;
    m_downloadLimitMbps = 0;
    m_connectionMode = 0;
    m_logRetentionDays = 90;
    m_logConnections = true;
    m_logFileTransfers = true;
    m_debugEnabled = false;
}

// ---- Setters --------------------------------------------------------------

#define NR_SET_VALUE(member, value, signal)                                                        \
    do {                                                                                           \
        if (assign(member, value))                                                                 \
            Q_EMIT signal();                                                                       \
    } while (0)

void NRSecuritySettings::setUnattendedPassword(const QString &v) { NR_SET_VALUE(m_unattendedPassword, v, accessControlChanged); }
void NRSecuritySettings::setApprovalMode(int v) { NR_SET_VALUE(m_approvalMode, std::clamp(v, 0, 3), accessControlChanged); }
void NRSecuritySettings::setTrustedTechnicians(const QStringList &v) { NR_SET_VALUE(m_trustedTechnicians, v, accessControlChanged); }
void NRSecuritySettings::setAllowedIpRanges(const QStringList &v) { NR_SET_VALUE(m_allowedIpRanges, v, accessControlChanged); }
void NRSecuritySettings::setAllowedTimeStart(const QString &v) { NR_SET_VALUE(m_allowedTimeStart, v, accessControlChanged); }
void NRSecuritySettings::setAllowedTimeEnd(const QString &v) { NR_SET_VALUE(m_allowedTimeEnd, v, accessControlChanged); }
void NRSecuritySettings::setAllowedDaysOfWeek(const QList<int> &v) { NR_SET_VALUE(m_allowedDaysOfWeek, v, accessControlChanged); }
void NRSecuritySettings::setMaxConcurrentSessions(int v) { NR_SET_VALUE(m_maxConcurrentSessions, std::clamp(v, 1, 5), accessControlChanged); }
void NRSecuritySettings::setLockoutThreshold(int v) { NR_SET_VALUE(m_lockoutThreshold, std::clamp(v, 1, 20), accessControlChanged); }
void NRSecuritySettings::setLockoutDurationMinutes(int v) { NR_SET_VALUE(m_lockoutDurationMinutes, std::clamp(v, 1, 1440), accessControlChanged); }
void NRSecuritySettings::setAllowInput(bool v) { NR_SET_VALUE(m_allowInput, v, permissionsChanged); }
void NRSecuritySettings::setAllowFileTransfer(bool v) { NR_SET_VALUE(m_allowFileTransfer, v, permissionsChanged); }
void NRSecuritySettings::setAllowClipboard(bool v) { NR_SET_VALUE(m_allowClipboard, v, permissionsChanged); }
void NRSecuritySettings::setAllowRecording(bool v) { NR_SET_VALUE(m_allowRecording, v, permissionsChanged); }
void NRSecuritySettings::setAllowReboot(bool v) { NR_SET_VALUE(m_allowReboot, v, permissionsChanged); }
void NRSecuritySettings::setAllowAudio(bool v) { NR_SET_VALUE(m_allowAudio, v, permissionsChanged); }
void NRSecuritySettings::setAllowPrinter(bool v) { NR_SET_VALUE(m_allowPrinter, v, permissionsChanged); }
void NRSecuritySettings::setAllowUsb(bool v) { NR_SET_VALUE(m_allowUsb, v, permissionsChanged); }
void NRSecuritySettings::setAllowExec(bool v) { NR_SET_VALUE(m_allowExec, v, permissionsChanged); }
void NRSecuritySettings::setBlackScreenOnConnect(bool v) { NR_SET_VALUE(m_blackScreenOnConnect, v, sessionBehaviorChanged); }
void NRSecuritySettings::setShowNotification(bool v) { NR_SET_VALUE(m_showNotification, v, sessionBehaviorChanged); }
void NRSecuritySettings::setShowWatermark(bool v) { NR_SET_VALUE(m_showWatermark, v, sessionBehaviorChanged); }
void NRSecuritySettings::setLockOnDisconnect(bool v) { NR_SET_VALUE(m_lockOnDisconnect, v, sessionBehaviorChanged); }
void NRSecuritySettings::setInactivityTimeoutMinutes(int v) { NR_SET_VALUE(m_inactivityTimeoutMinutes, std::clamp(v, 0, 1440), sessionBehaviorChanged); }
void NRSecuritySettings::setMaxDurationMinutes(int v) { NR_SET_VALUE(m_maxDurationMinutes, std::clamp(v, 0, 1440), sessionBehaviorChanged); }
void NRSecuritySettings::setAllowCtrlAltDel(bool v) { NR_SET_VALUE(m_allowCtrlAltDel, v, sessionBehaviorChanged); }
void NRSecuritySettings::setLocalInputPriority(bool v) { NR_SET_VALUE(m_localInputPriority, v, sessionBehaviorChanged); }
void NRSecuritySettings::setProxyType(int v) { NR_SET_VALUE(m_proxyType, std::clamp(v, 0, 3), networkChanged); }
void NRSecuritySettings::setProxyHost(const QString &v) { NR_SET_VALUE(m_proxyHost, v, networkChanged); }
void NRSecuritySettings::setProxyPort(int v) { NR_SET_VALUE(m_proxyPort, std::clamp(v, 0, 65535), networkChanged); }
void NRSecuritySettings::setProxyUsername(const QString &v) { NR_SET_VALUE(m_proxyUsername, v, networkChanged); }
void NRSecuritySettings::setProxyPassword(const QString &v) { NR_SET_VALUE(m_proxyPassword, v, networkChanged); }
void NRSecuritySettings::setUploadLimitMbps(int v) { NR_SET_VALUE(m_uploadLimitMbps, std::clamp(v, 0, 1000), networkChanged); }
void NRSecuritySettings::setDownloadLimitMbps(int v) { NR_SET_VALUE(m_downloadLimitMbps, std::clamp(v, 0, 1000), networkChanged); }
void NRSecuritySettings::setConnectionMode(int v) { NR_SET_VALUE(m_connectionMode, std::clamp(v, 0, 2), networkChanged); }

#undef NR_SET_VALUE

// The logging setters carry the new value to the logger before telling the page.
#define NR_SET_LOGGING(member, value)                                                              \
    do {                                                                                           \
        if (assign(member, value)) {                                                               \
            applyLoggingSettings();                                                                \
            Q_EMIT loggingChanged();                                                               \
        }                                                                                          \
    } while (0)

void NRSecuritySettings::setLogRetentionDays(int v) { NR_SET_LOGGING(m_logRetentionDays, std::clamp(v, 1, 365)); }
void NRSecuritySettings::setLogConnections(bool v) { NR_SET_LOGGING(m_logConnections, v); }
void NRSecuritySettings::setLogFileTransfers(bool v) { NR_SET_LOGGING(m_logFileTransfers, v); }
void NRSecuritySettings::setDebugEnabled(bool v) { NR_SET_LOGGING(m_debugEnabled, v); }

#undef NR_SET_LOGGING

// ---- Invokables -----------------------------------------------------------

void NRSecuritySettings::saveAll()
{
    const SaveResult result = save();
    applyProxy();
    applyRelayTls();
    // Rotated logs go only when the retention is saved: stepping the period
    // down on the page must not delete anything on the way.
    pruneRotatedLogs();
    // A password that could not be stored protected was not committed, so it
    // is not handed on as if it had been.
    if (result.passwordStored)
        Q_EMIT unattendedPasswordCommitted(m_unattendedPassword);
    Q_EMIT saveFinished(static_cast<int>(result.outcome), result.passwordStored);
}

void NRSecuritySettings::resetToDefaults()
{
    const int base = m_baseLogLevel;
    setDefaults();
    m_baseLogLevel = base;
    const SaveResult result = save();
    Q_EMIT accessControlChanged();
    Q_EMIT permissionsChanged();
    Q_EMIT sessionBehaviorChanged();
    Q_EMIT networkChanged();
    Q_EMIT loggingChanged();
    Q_EMIT saveFinished(static_cast<int>(result.outcome), result.passwordStored);
}

// ---- Load and save --------------------------------------------------------

void NRSecuritySettings::load()
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    if (machine->childGroups().isEmpty() && !user->childGroups().isEmpty()) {
        NR_LOG_WARN(QStringLiteral("Security settings are coming from the per-user hive - machine policy has never "
                                   "been written, so the receiver service runs on defaults instead of these values"),
                    {QStringLiteral("readingFrom"), user->fileName()},
                    {QStringLiteral("policyStore"), machine->fileName()});
    }
    loadFrom(*machine, *user);
}

void NRSecuritySettings::loadFrom(QSettings &machine, QSettings &user)
{
    const auto value = [&](const QString &group, const QString &key, const QVariant &def) {
        return readPolicyValue(machine, user, group, key, def);
    };
    const auto number = [&](const QString &group, const QString &key, int def, int low, int high) {
        return std::clamp(policyInt(value(group, key, def), def), low, high);
    };
    const auto mode = [&](const QString &group, const QString &key, int highest) {
        return modeOrDefault(policyInt(value(group, key, 0), 0), 0, highest);
    };
    const auto flag = [&](const QString &group, const QString &key, bool def) {
        return policyBool(value(group, key, def), def);
    };

    {
        QSettings &store = pickSecretStore(machine, user, kSecurity, QStringLiteral("unattendedPasswordEnc"),
                                           QStringLiteral("unattendedPassword"));
        store.beginGroup(kSecurity);
        m_unattendedPassword = readUnattendedPassword(store);
        store.endGroup();
    }
    m_approvalMode = mode(kSecurity, QStringLiteral("approvalMode"), 3);
    m_trustedTechnicians = policyStringList(value(kSecurity, QStringLiteral("trustedTechnicians"), {}));
    m_allowedIpRanges = policyStringList(value(kSecurity, QStringLiteral("allowedIpRanges"), {}));
    m_allowedTimeStart = policyString(value(kSecurity, QStringLiteral("allowedTimeStart"), QString()));
    m_allowedTimeEnd = policyString(value(kSecurity, QStringLiteral("allowedTimeEnd"), QString()));
    const QString daysKey = slashKey(kSecurity, QStringLiteral("allowedDaysOfWeek"));
    if (machine.contains(daysKey) || user.contains(daysKey))
        m_allowedDaysOfWeek = policyIntList(value(kSecurity, QStringLiteral("allowedDaysOfWeek"), {}));
    m_maxConcurrentSessions = number(kSecurity, QStringLiteral("maxConcurrentSessions"), 1, 1, 5);
    m_lockoutThreshold = number(kSecurity, QStringLiteral("lockoutThreshold"), 5, 1, 20);
    m_lockoutDurationMinutes = number(kSecurity, QStringLiteral("lockoutDurationMinutes"), 15, 1, 1440);

    for (auto &perm : permissionRefs()) {
        if (perm.first == QLatin1String("allowPrinter") || perm.first == QLatin1String("allowUsb"))
            *perm.second = isRedirectPermissionAllowedIn(machine, user, perm.first);
        else
            *perm.second = isPermissionAllowedIn(machine, user, perm.first);
    }

    m_blackScreenOnConnect = flag(kSession, QStringLiteral("blackScreenOnConnect"), false);
    m_showNotification = flag(kSession, QStringLiteral("showNotification"), true);
    m_showWatermark = flag(kSession, QStringLiteral("showWatermark"), false);
    m_lockOnDisconnect = flag(kSession, QStringLiteral("lockOnDisconnect"), false);
    m_inactivityTimeoutMinutes = number(kSession, QStringLiteral("inactivityTimeoutMinutes"), 0, 0, 1440);
    m_maxDurationMinutes = number(kSession, QStringLiteral("maxDurationMinutes"), 0, 0, 1440);
    m_allowCtrlAltDel = flag(kSession, QStringLiteral("allowCtrlAltDel"), true);
    m_localInputPriority = flag(kSession, QStringLiteral("localInputPriority"), false);

    m_proxyType = mode(kNetwork, QStringLiteral("proxyType"), 3);
    m_proxyHost = policyString(value(kNetwork, QStringLiteral("proxyHost"), QString()));
    m_proxyPort = number(kNetwork, QStringLiteral("proxyPort"), 0, 0, 65535);
    m_proxyUsername = policyString(value(kNetwork, QStringLiteral("proxyUsername"), QString()));
    {
        QSettings &store = pickSecretStore(machine, user, kNetwork, QStringLiteral("proxyPasswordEnc"),
                                           QStringLiteral("proxyPassword"));
        const QString stored = policyString(store.value(slashKey(kNetwork, QStringLiteral("proxyPasswordEnc"))));
        if (!stored.isEmpty())
            m_proxyPassword = unprotectSecret(stored, QLatin1String(kProxyLabel));
        else
            m_proxyPassword = policyString(store.value(slashKey(kNetwork, QStringLiteral("proxyPassword"))));
    }
    m_uploadLimitMbps = number(kNetwork, QStringLiteral("uploadLimitMbps"), 0, 0, 1000);
    m_downloadLimitMbps = number(kNetwork, QStringLiteral("downloadLimitMbps"), 0, 0, 1000);
    m_connectionMode = mode(kNetwork, QStringLiteral("connectionMode"), 2);
    // Peer-to-peer only is not offered any more; it reads as automatic.
    if (m_connectionMode == static_cast<int>(ConnectionMode::P2POnly))
        m_connectionMode = static_cast<int>(ConnectionMode::Auto);

    m_logRetentionDays = number(kLogging, QStringLiteral("retentionDays"), 90, 1, 365);
    m_logConnections = flag(kLogging, QStringLiteral("logConnections"), true);
    m_logFileTransfers = flag(kLogging, QStringLiteral("logFileTransfers"), true);
    m_debugEnabled = flag(kLogging, QStringLiteral("debugEnabled"), false);
}

NRSecuritySettings::SaveResult NRSecuritySettings::save()
{
    auto machine = openMachineStore();
    std::unique_ptr<QSettings> user;
    const bool toMachine = machine->isWritable();
    QSettings *target = machine.get();
    if (!toMachine) {
        NR_LOG_ERROR(QStringLiteral("Cannot write machine-wide security policy - these settings will not reach the "
                                    "receiver service. Run the console as an administrator to apply them machine-wide"),
                     {QStringLiteral("policyStore"), machine->fileName()});
        user = openUserStore();
        target = user.get();
    }
    QSettings &s = *target;

    // A secret that cannot be protected is not written at all: the store keeps
    // whatever it held, and the failure has been logged.
    bool unattendedSaved = true;
    s.beginGroup(kSecurity);
    if (const auto stored = protectSecret(m_unattendedPassword, QLatin1String(kUnattendedLabel))) {
        s.setValue(QStringLiteral("unattendedPasswordEnc"), *stored);
        s.remove(QStringLiteral("unattendedPassword"));
    } else {
        unattendedSaved = false;
    }
    s.setValue(QStringLiteral("approvalMode"), m_approvalMode);
    s.setValue(QStringLiteral("trustedTechnicians"), m_trustedTechnicians);
    s.setValue(QStringLiteral("allowedIpRanges"), m_allowedIpRanges);
    s.setValue(QStringLiteral("allowedTimeStart"), m_allowedTimeStart);
    s.setValue(QStringLiteral("allowedTimeEnd"), m_allowedTimeEnd);
    QVariantList days;
    for (int d : m_allowedDaysOfWeek)
        days.append(d);
    s.setValue(QStringLiteral("allowedDaysOfWeek"), days);
    s.setValue(QStringLiteral("maxConcurrentSessions"), m_maxConcurrentSessions);
    s.setValue(QStringLiteral("lockoutThreshold"), m_lockoutThreshold);
    s.setValue(QStringLiteral("lockoutDurationMinutes"), m_lockoutDurationMinutes);
    s.endGroup();

    s.beginGroup(kPermissions);
    for (const auto &perm : permissionRefs())
        s.setValue(perm.first, *perm.second);
    s.endGroup();

    s.beginGroup(kSession);
    s.setValue(QStringLiteral("blackScreenOnConnect"), m_blackScreenOnConnect);
    s.setValue(QStringLiteral("showNotification"), m_showNotification);
    s.setValue(QStringLiteral("showWatermark"), m_showWatermark);
    s.setValue(QStringLiteral("lockOnDisconnect"), m_lockOnDisconnect);
    s.setValue(QStringLiteral("inactivityTimeoutMinutes"), m_inactivityTimeoutMinutes);
    s.setValue(QStringLiteral("maxDurationMinutes"), m_maxDurationMinutes);
    s.setValue(QStringLiteral("allowCtrlAltDel"), m_allowCtrlAltDel);
    s.setValue(QStringLiteral("localInputPriority"), m_localInputPriority);
    s.endGroup();

    s.beginGroup(kNetwork);
    s.setValue(QStringLiteral("proxyType"), m_proxyType);
    s.setValue(QStringLiteral("proxyHost"), m_proxyHost);
    s.setValue(QStringLiteral("proxyPort"), m_proxyPort);
    s.setValue(QStringLiteral("proxyUsername"), m_proxyUsername);
    if (const auto stored = protectSecret(m_proxyPassword, QLatin1String(kProxyLabel))) {
        s.setValue(QStringLiteral("proxyPasswordEnc"), *stored);
        s.remove(QStringLiteral("proxyPassword"));
    }
    s.setValue(QStringLiteral("uploadLimitMbps"), m_uploadLimitMbps);
    s.setValue(QStringLiteral("downloadLimitMbps"), m_downloadLimitMbps);
    s.setValue(QStringLiteral("connectionMode"), m_connectionMode);
    s.endGroup();

    s.beginGroup(kLogging);
    s.setValue(QStringLiteral("retentionDays"), m_logRetentionDays);
    s.setValue(QStringLiteral("logConnections"), m_logConnections);
    s.setValue(QStringLiteral("logFileTransfers"), m_logFileTransfers);
    s.setValue(QStringLiteral("debugEnabled"), m_debugEnabled);
    s.endGroup();
    s.sync();
    if (s.status() != QSettings::NoError) {
        NR_LOG_ERROR(QStringLiteral("Could not write the security policy"),
                     {QStringLiteral("policyStore"), s.fileName()}, {QStringLiteral("status"), int(s.status())});
        return {SaveOutcome::Failed, false};
    }

    if (toMachine)
        writeRedirectPermissions();
    return {toMachine ? SaveOutcome::MachineWide : SaveOutcome::UserOnly, unattendedSaved};
}

void NRSecuritySettings::writeRedirectPermissions()
{
    // The redirect rule prefers the user's value over a machine "on", so the
    // user's copy must agree with what was just saved machine-wide.
    auto user = openUserStore();
    user->setValue(slashKey(kPermissions, QStringLiteral("allowPrinter")), m_allowPrinter);
    user->setValue(slashKey(kPermissions, QStringLiteral("allowUsb")), m_allowUsb);
    user->sync();
}

// ---- Start-up diagnostic --------------------------------------------------

QList<NRSecuritySettings::AccountStore> NRSecuritySettings::otherAccountStores()
{
    QList<AccountStore> out;
    const uid_t self = ::geteuid();
    ::setpwent();
    while (struct passwd *pw = ::getpwent()) {
        // root plays the part of the system account, whose store is not a
        // user's; our own store was looked at already.
        if (pw->pw_uid == 0 || pw->pw_uid == self || !pw->pw_dir || !pw->pw_name)
            continue;
        const QString path = QFile::decodeName(pw->pw_dir) + QStringLiteral("/.config/Norvik/Norvik Tessel.conf");
        const QFileInfo info(path);
        if (info.isFile() && info.isReadable())
            out.append({QString::fromLocal8Bit(pw->pw_name), path});
    }
    ::endpwent();
    return out;
}

QStringList NRSecuritySettings::reportEnforcingHive(QSettings &user, const QList<AccountStore> &others)
{
    if (!user.allKeys().isEmpty())
        return {};
    QStringList noted;
    for (const AccountStore &other : others) {
        QSettings store(other.path, QSettings::IniFormat);
        if (!store.allKeys().isEmpty())
            noted.append(other.account);
    }
    if (!noted.isEmpty()) {
        NR_LOG_ERROR(QStringLiteral("Security settings are being enforced from an EMPTY hive while another account "
                                    "has configured them - switches turned off in the console are not reaching this "
                                    "process"),
                     {QStringLiteral("enforcingHive"), user.fileName()},
                     {QStringLiteral("configuredHives"), noted.join(QLatin1Char(','))});
    }
    return noted;
}

void NRSecuritySettings::checkEnforcingHive()
{
    static std::atomic<bool> ran{false};
    if (ran.exchange(true))
        return;
    auto user = openUserStore();
    if (!user->allKeys().isEmpty())
        return;
    reportEnforcingHive(*user, otherAccountStores());
}

} // namespace Norvik::Tessel
