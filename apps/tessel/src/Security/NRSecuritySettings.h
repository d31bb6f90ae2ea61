/*
 * Declares the object the settings page binds to: each Q_PROPERTY's getter returns a plain m_
 * member, and each settings group has one change signal that all of its properties share. Beside
 * the instance API sit static functions that need no instance: readers that build NRAccessPolicy,
 * NRSessionPolicy and NRServerApprovalRecord values, per-key permission checks, converters that
 * coerce raw QVariant values, and helpers that protect secrets and pick the store that holds them.
 * Several readers come in two forms: one opens the stores itself, and an ...In or ...From form
 * takes machine and user stores that are already open. AccountStore and reportEnforcingHive
 * support a start-up check that compares the user store with other accounts' stores.
 */
#pragma once

#include "Security/NRAccessPolicy.h"
#include "Security/NRServerApprovalRecord.h"
#include "Security/NRSessionPolicy.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

// Only a forward declaration: the header names QSettings just in references and in std::unique_ptr
// return types, so any file that destroys one of the returned pointers must include <QSettings>
// itself, or std::default_delete will not compile.
class QSettings;

namespace Norvik::Tessel {

// The receiver's security policy. Two stores hold it: the machine-wide one
// (root-writable only) and the signed-in user's. This object is the settings
// page's editable copy; everything else reads the stores through the static
// readers below, so a saved value reaches them at their next read.
class NRSecuritySettings : public QObject
{
    Q_OBJECT

    // group "security"
    Q_PROPERTY(QString unattendedPassword READ unattendedPassword WRITE setUnattendedPassword NOTIFY accessControlChanged)
    Q_PROPERTY(int approvalMode READ approvalMode WRITE setApprovalMode NOTIFY accessControlChanged)
    Q_PROPERTY(QStringList trustedTechnicians READ trustedTechnicians WRITE setTrustedTechnicians NOTIFY accessControlChanged)
    Q_PROPERTY(QStringList allowedIpRanges READ allowedIpRanges WRITE setAllowedIpRanges NOTIFY accessControlChanged)
    Q_PROPERTY(QString allowedTimeStart READ allowedTimeStart WRITE setAllowedTimeStart NOTIFY accessControlChanged)
    Q_PROPERTY(QString allowedTimeEnd READ allowedTimeEnd WRITE setAllowedTimeEnd NOTIFY accessControlChanged)
    Q_PROPERTY(QList<int> allowedDaysOfWeek READ allowedDaysOfWeek WRITE setAllowedDaysOfWeek NOTIFY accessControlChanged)
    Q_PROPERTY(int maxConcurrentSessions READ maxConcurrentSessions WRITE setMaxConcurrentSessions NOTIFY accessControlChanged)
    Q_PROPERTY(int lockoutThreshold READ lockoutThreshold WRITE setLockoutThreshold NOTIFY accessControlChanged)
    Q_PROPERTY(int lockoutDurationMinutes READ lockoutDurationMinutes WRITE setLockoutDurationMinutes NOTIFY accessControlChanged)
    // group "permissions"
    Q_PROPERTY(bool allowInput READ allowInput WRITE setAllowInput NOTIFY permissionsChanged)
    Q_PROPERTY(bool allowFileTransfer READ allowFileTransfer WRITE setAllowFileTransfer NOTIFY permissionsChanged)
    Q_PROPERTY(bool allowClipboard READ allowClipboard WRITE setAllowClipboard NOTIFY permissionsChanged)
    Q_PROPERTY(bool allowRecording READ allowRecording WRITE setAllowRecording NOTIFY permissionsChanged)
    Q_PROPERTY(bool allowReboot READ allowReboot WRITE setAllowReboot NOTIFY permissionsChanged)
    Q_PROPERTY(bool allowAudio READ allowAudio WRITE setAllowAudio NOTIFY permissionsChanged)
    // allowPrinter, allowUsb and uploadLimitMbps share their names with static
    // readers of the stores, so the properties read the member directly.
    Q_PROPERTY(bool allowPrinter MEMBER m_allowPrinter WRITE setAllowPrinter NOTIFY permissionsChanged)
    Q_PROPERTY(bool allowUsb MEMBER m_allowUsb WRITE setAllowUsb NOTIFY permissionsChanged)
    Q_PROPERTY(bool allowExec READ allowExec WRITE setAllowExec NOTIFY permissionsChanged)
    // group "session"
    Q_PROPERTY(bool blackScreenOnConnect READ blackScreenOnConnect WRITE setBlackScreenOnConnect NOTIFY sessionBehaviorChanged)
    Q_PROPERTY(bool showNotification READ showNotification WRITE setShowNotification NOTIFY sessionBehaviorChanged)
    Q_PROPERTY(bool showWatermark READ showWatermark WRITE setShowWatermark NOTIFY sessionBehaviorChanged)
    Q_PROPERTY(bool lockOnDisconnect READ lockOnDisconnect WRITE setLockOnDisconnect NOTIFY sessionBehaviorChanged)
    Q_PROPERTY(int inactivityTimeoutMinutes READ inactivityTimeoutMinutes WRITE setInactivityTimeoutMinutes NOTIFY sessionBehaviorChanged)
    Q_PROPERTY(int maxDurationMinutes READ maxDurationMinutes WRITE setMaxDurationMinutes NOTIFY sessionBehaviorChanged)
    Q_PROPERTY(bool allowCtrlAltDel READ allowCtrlAltDel WRITE setAllowCtrlAltDel NOTIFY sessionBehaviorChanged)
    Q_PROPERTY(bool localInputPriority READ localInputPriority WRITE setLocalInputPriority NOTIFY sessionBehaviorChanged)
    // group "network"
    Q_PROPERTY(int proxyType READ proxyType WRITE setProxyType NOTIFY networkChanged)
    Q_PROPERTY(QString proxyHost READ proxyHost WRITE setProxyHost NOTIFY networkChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY networkChanged)
    Q_PROPERTY(QString proxyUsername READ proxyUsername WRITE setProxyUsername NOTIFY networkChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY networkChanged)
    Q_PROPERTY(int uploadLimitMbps MEMBER m_uploadLimitMbps WRITE setUploadLimitMbps NOTIFY networkChanged)
    Q_PROPERTY(int downloadLimitMbps READ downloadLimitMbps WRITE setDownloadLimitMbps NOTIFY networkChanged)
    Q_PROPERTY(int connectionMode READ connectionMode WRITE setConnectionMode NOTIFY networkChanged)
    // group "logging"
    Q_PROPERTY(int logRetentionDays READ logRetentionDays WRITE setLogRetentionDays NOTIFY loggingChanged)
    Q_PROPERTY(bool logConnections READ logConnections WRITE setLogConnections NOTIFY loggingChanged)
    Q_PROPERTY(bool logFileTransfers READ logFileTransfers WRITE setLogFileTransfers NOTIFY loggingChanged)
    Q_PROPERTY(bool debugEnabled READ debugEnabled WRITE setDebugEnabled NOTIFY loggingChanged)

public:
    // The approvalMode, proxyType and connectionMode properties are typed int, not these enums, so
    // the enums only name the values. For example, the in-class default m_approvalMode = 0 is
    // Prompt.
    enum class ApprovalMode : int { Prompt = 0, PasswordOnly = 1, AutoApprove = 2, WhitelistOnly = 3 };
    // Q_ENUM records the enumerator names in the meta-object, so they can be looked up through
    // QMetaEnum and used by name wherever the meta-object is read.
    Q_ENUM(ApprovalMode)
    enum class ProxyType : int { None = 0, System = 1, Http = 2, Socks5 = 3 };
    Q_ENUM(ProxyType)
    enum class ConnectionMode : int { Auto = 0, RelayOnly = 1, P2POnly = 2 };
    Q_ENUM(ConnectionMode)
    // Where saveAll or resetToDefaults put the policy.
    enum class SaveOutcome : int { MachineWide = 0, UserOnly = 1, Failed = 2 };
    // saveFinished sends its outcome as an int, so a receiver compares it against these values,
    // e.g. 1 for UserOnly.
    Q_ENUM(SaveOutcome)

    static constexpr const char *kOrganization = "Norvik";
    static constexpr const char *kApplication = "Norvik Tessel";
    static constexpr const char *kUnattendedLabel = "Norvik unattended password";
    static constexpr const char *kProxyLabel = "Norvik proxy password";

    // When a parent is given, Qt's object tree deletes this object together with that parent.
    explicit NRSecuritySettings(QObject *parent = nullptr);
    ~NRSecuritySettings() override;

    // The getters are inline and read only the members, never the stores, so they show the page's
    // current values, including any edits that have not been saved.
    QString unattendedPassword() const { return m_unattendedPassword; }
    int approvalMode() const { return m_approvalMode; }
    QStringList trustedTechnicians() const { return m_trustedTechnicians; }
    QStringList allowedIpRanges() const { return m_allowedIpRanges; }
    QString allowedTimeStart() const { return m_allowedTimeStart; }
    QString allowedTimeEnd() const { return m_allowedTimeEnd; }
    QList<int> allowedDaysOfWeek() const { return m_allowedDaysOfWeek; }
    int maxConcurrentSessions() const { return m_maxConcurrentSessions; }
    int lockoutThreshold() const { return m_lockoutThreshold; }
    int lockoutDurationMinutes() const { return m_lockoutDurationMinutes; }
    bool allowInput() const { return m_allowInput; }
    bool allowFileTransfer() const { return m_allowFileTransfer; }
    bool allowClipboard() const { return m_allowClipboard; }
    bool allowRecording() const { return m_allowRecording; }
    bool allowReboot() const { return m_allowReboot; }
    bool allowAudio() const { return m_allowAudio; }
    bool allowExec() const { return m_allowExec; }
    bool blackScreenOnConnect() const { return m_blackScreenOnConnect; }
    bool showNotification() const { return m_showNotification; }
    bool showWatermark() const { return m_showWatermark; }
    bool lockOnDisconnect() const { return m_lockOnDisconnect; }
    int inactivityTimeoutMinutes() const { return m_inactivityTimeoutMinutes; }
    int maxDurationMinutes() const { return m_maxDurationMinutes; }
    bool allowCtrlAltDel() const { return m_allowCtrlAltDel; }
    bool localInputPriority() const { return m_localInputPriority; }
    int proxyType() const { return m_proxyType; }
    QString proxyHost() const { return m_proxyHost; }
    int proxyPort() const { return m_proxyPort; }
    QString proxyUsername() const { return m_proxyUsername; }
    QString proxyPassword() const { return m_proxyPassword; }
    int downloadLimitMbps() const { return m_downloadLimitMbps; }
    int connectionMode() const { return m_connectionMode; }
    int logRetentionDays() const { return m_logRetentionDays; }
    bool logConnections() const { return m_logConnections; }
    bool logFileTransfers() const { return m_logFileTransfers; }
    bool debugEnabled() const { return m_debugEnabled; }

    // These are the properties' WRITE functions. allowPrinter, allowUsb and uploadLimitMbps are
    // declared with MEMBER plus WRITE, so property writes to them still go through
    // setAllowPrinter, setAllowUsb and setUploadLimitMbps, while property reads take the field
    // directly.
    void setUnattendedPassword(const QString &value);
    void setApprovalMode(int value);
    void setTrustedTechnicians(const QStringList &value);
    void setAllowedIpRanges(const QStringList &value);
    void setAllowedTimeStart(const QString &value);
    void setAllowedTimeEnd(const QString &value);
    void setAllowedDaysOfWeek(const QList<int> &value);
    void setMaxConcurrentSessions(int value);
    void setLockoutThreshold(int value);
    void setLockoutDurationMinutes(int value);
    void setAllowInput(bool value);
    void setAllowFileTransfer(bool value);
    void setAllowClipboard(bool value);
    void setAllowRecording(bool value);
    void setAllowReboot(bool value);
    void setAllowAudio(bool value);
    void setAllowPrinter(bool value);
    void setAllowUsb(bool value);
    void setAllowExec(bool value);
    void setBlackScreenOnConnect(bool value);
    void setShowNotification(bool value);
    void setShowWatermark(bool value);
    void setLockOnDisconnect(bool value);
    void setInactivityTimeoutMinutes(int value);
    void setMaxDurationMinutes(int value);
    void setAllowCtrlAltDel(bool value);
    void setLocalInputPriority(bool value);
    void setProxyType(int value);
    void setProxyHost(const QString &value);
    void setProxyPort(int value);
    void setProxyUsername(const QString &value);
    void setProxyPassword(const QString &value);
    void setUploadLimitMbps(int value);
    void setDownloadLimitMbps(int value);
    void setConnectionMode(int value);
    void setLogRetentionDays(int value);
    void setLogConnections(bool value);
    void setLogFileTransfers(bool value);
    void setDebugEnabled(bool value);

    // Q_INVOKABLE lets QML and the meta-object system call these four by name; they are ordinary
    // methods, not properties, and so emit no NOTIFY of their own.
    Q_INVOKABLE void applyPermissionPreset(const QString &preset);
    Q_INVOKABLE void saveAll();
    Q_INVOKABLE void resetToDefaults();
    Q_INVOKABLE void applyServerPolicy(const QString &policyJson);

    // ---- Stores -----------------------------------------------------------
    // The folder of the machine-wide store: $NR_MACHINE_CONFIG_DIR when set,
    // else the system XDG config folder.
    static QString machineStoreDirectory();
    // Each call returns a new QSettings that the caller owns. QSettings writes its pending changes
    // when it is destroyed, so letting the pointer go out of scope also commits anything written
    // through it.
    static std::unique_ptr<QSettings> openMachineStore();
    // The user's store; a read that misses in it goes on to the machine store.
    static std::unique_ptr<QSettings> openUserStore();

    // The group and key are separate arguments, matching the group names ("security",
    // "permissions", "session", "network", "logging") that head the property blocks above.
    static QVariant readPolicyValue(QSettings &machine, QSettings &user, const QString &group,
                                    const QString &key, const QVariant &defaultValue);
    static bool defaultPermission(const QString &key);
    static bool isPermissionAllowedIn(QSettings &machine, QSettings &user, const QString &key);
    static bool isRedirectPermissionAllowedIn(QSettings &machine, QSettings &user, const QString &key);

    // Reads a stored value as the type it should have; a value that is not
    // one (a hand-edited store) reads as the default.
    static int policyInt(const QVariant &value, int defaultValue);
    // Example of the rule above: a hand-edited store that holds the text "abc" where an int is
    // expected gives policyInt(value, 5) == 5, never a half-parsed number.
    static bool policyBool(const QVariant &value, bool defaultValue);
    static QString policyString(const QVariant &value);
    static QStringList policyStringList(const QVariant &value);
    static QList<int> policyIntList(const QVariant &value);

    // ---- Static readers ---------------------------------------------------
    static NRAccessPolicy readAccessPolicy();
    // The ...From form reads from stores the caller already holds, so one open pair can serve
    // several reads. readAccessPolicy has no stores in its signature and so must obtain its own.
    static NRAccessPolicy readAccessPolicyFrom(QSettings &machine, QSettings &user);
    static NRSessionPolicy readSessionPolicy();
    static NRSessionPolicy readSessionPolicyFrom(QSettings &machine, QSettings &user);
    static NRServerApprovalRecord readServerApprovalRecord();
    static bool isPermissionAllowed(const QString &key);
    static bool isRedirectPermissionAllowed(const QString &key);
    // allowPrinter, allowUsb and uploadLimitMbps are static and take no arguments, so calling
    // allowPrinter() on an instance still reaches this reader and not m_allowPrinter. Code that
    // wants the page's unsaved value must use the field or property("allowPrinter").
    static bool allowPrinter();
    static bool allowUsb();
    static bool isMachinePolicyOff(const QString &key);
    // Unlike the two-store readers, this form takes a single store.
    static bool isMachinePolicyOffIn(QSettings &store, const QString &key);
    static int uploadLimitMbps();
    static bool isRelayOnly();
    static void recordServerApprovalMode(int mode, const QString &modeText, const QString &deviceId);
    // (printer adopted, USB adopted)
    static std::pair<bool, bool> adoptServerRedirectPolicy(bool printer, bool usb, const QString &deviceId);

    // ---- Protected secrets ------------------------------------------------
    // The stored form of a secret: empty for an empty text, else "dpapi:" and
    // the hexadecimal protected blob. No value when protection failed: the
    // caller then keeps what is stored.
    static std::optional<QString> protectSecret(const QString &text, const QString &label);
    static QString unprotectSecret(const QString &stored, const QString &label);
    // Returns a reference to one of the two stores it was handed, so the result is valid only
    // while the caller keeps those stores alive.
    static QSettings &pickSecretStore(QSettings &machine, QSettings &user, const QString &group,
                                      const QString &protectedKey, const QString &legacyKey);
    // The store's "security" group is open.
    static QString readUnattendedPassword(QSettings &store);
    static void dropCleartextPassword(QSettings &store);

    // ---- Start-up diagnostic ----------------------------------------------
    struct AccountStore
    {
        QString account;
        QString path;
    };
    // Other accounts' user stores that this process can read.
    static QList<AccountStore> otherAccountStores();
    // Logs the empty-hive error when the user store (with the machine store
    // behind it) is empty while one of the given stores holds keys; returns
    // the accounts noted.
    static QStringList reportEnforcingHive(QSettings &user, const QList<AccountStore> &others);

public Q_SLOTS:
    // Declared as public slots, so they can be connected to any signal as well as called directly.
    void reloadApprovalMode();
    void reloadRedirectPermissions();

Q_SIGNALS:
    // All properties of a group name the same NOTIFY signal, so a change to any one of them makes
    // every binding on that group's properties re-read.
    void accessControlChanged();
    void permissionsChanged();
    void sessionBehaviorChanged();
    void networkChanged();
    void loggingChanged();
    void unattendedPasswordCommitted(QString password);
    // After every saveAll and resetToDefaults: a SaveOutcome, and whether the
    // unattended password went to the store (false: the old one was kept).
    void saveFinished(int outcome, bool passwordStored);

private:
    // The nine permissions in their fixed order, with the member each is held in.
    QList<QPair<QString, bool *>> permissionRefs();
    // loadFrom has the same machine-and-user shape as the static ...From readers, so the page can
    // be filled from stores opened elsewhere, while load takes no stores.
    void setDefaults();
    void checkEnforcingHive();
    void load();
    void loadFrom(QSettings &machine, QSettings &user);
    struct SaveResult
    {
        // A default-constructed SaveResult reports Failed with no password stored, so any path
        // through save() that leaves it unchanged is reported as a failure.
        SaveOutcome outcome = SaveOutcome::Failed;
        // False when the unattended password could not be protected and so
        // was not written.
        bool passwordStored = false;
    };
    // SaveResult carries the same two values that saveFinished emits: outcome (sent as an int) and
    // passwordStored.
    SaveResult save();
    void writeRedirectPermissions();
    void applyProxy();
    void applyRelayTls();
    void applyLoggingSettings();
    void pruneRotatedLogs();

    // The in-class initializers fix every field's value from construction onward; fields without
    // one (the strings and lists) start empty.
    QString m_unattendedPassword;
    int m_approvalMode = 0;
    QStringList m_trustedTechnicians;
    QStringList m_allowedIpRanges;
    QString m_allowedTimeStart;
    QString m_allowedTimeEnd;
    QList<int> m_allowedDaysOfWeek;
    // The security-group defaults start at one concurrent session and a lockout threshold of 5
    // with a 15-minute duration.
    int m_maxConcurrentSessions = 1;
    int m_lockoutThreshold = 5;
    int m_lockoutDurationMinutes = 15;
    // Permission defaults: input, file transfer, clipboard, recording and audio start on; reboot,
    // printer, USB and exec start off.
    bool m_allowInput = true;
    bool m_allowFileTransfer = true;
    bool m_allowClipboard = true;
    bool m_allowRecording = true;
    bool m_allowReboot = false;
    bool m_allowAudio = true;
    bool m_allowPrinter = false;
    bool m_allowUsb = false;
    bool m_allowExec = false;
    bool m_blackScreenOnConnect = false;
    bool m_showNotification = true;
    bool m_showWatermark = false;
    bool m_lockOnDisconnect = false;
    // Both session timers start at 0.
    int m_inactivityTimeoutMinutes = 0;
    int m_maxDurationMinutes = 0;
    bool m_allowCtrlAltDel = true;
    bool m_localInputPriority = false;
    // Network fields default to 0, which is ProxyType::None for proxyType and ConnectionMode::Auto
    // for connectionMode. The port and both rate limits also start at 0.
    int m_proxyType = 0;
    QString m_proxyHost;
    int m_proxyPort = 0;
    QString m_proxyUsername;
    QString m_proxyPassword;
    int m_uploadLimitMbps = 0;
    int m_downloadLimitMbps = 0;
    int m_connectionMode = 0;
    // Logging starts with 90-day retention, connection and file-transfer logging on, and debug
    // off.
    int m_logRetentionDays = 90;
    bool m_logConnections = true;
    bool m_logFileTransfers = true;
    bool m_debugEnabled = false;
    // No property, getter or setter exposes this field, so only the class's own methods can read
    // or change it.
    int m_baseLogLevel = 2;
};

} // namespace Norvik::Tessel
