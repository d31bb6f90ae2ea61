// Presets, server policy documents, and carrying the network and logging
// settings into the rest of the process.
#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace Norvik::Tessel {

using Norvik::Core::NRLogCategory;
using Norvik::Core::NRLogger;
using Norvik::Core::NRLogLevel;

namespace {

struct Preset
{
    const char *name;
    bool values[9];
};

// Columns in permission order: input, file transfer, clipboard, recording,
// reboot, audio, printer, USB, exec.
constexpr Preset kPresets[] = {
    {"viewOnly", {false, false, false, false, false, false, false, false, false}},
    {"basicSupport", {true, false, true, true, false, false, false, false, false}},
    {"fullAccess", {true, true, true, true, true, true, true, true, true}},
};

// One integral field of a policy document; empty when absent.
struct IntField
{
    const char *key;
    int acceptLow;
    int acceptHigh;
    int settingLow;
    int settingHigh;
};

constexpr IntField kSecurityInts[] = {
    {"approvalMode", 0, 3, 0, 3},
    {"maxConcurrentSessions", 1, 100, 1, 5},
    {"lockoutThreshold", 1, 1000, 1, 20},
    {"lockoutDurationMinutes", 1, 10080, 1, 1440},
};

constexpr IntField kSessionInts[] = {
    {"inactivityTimeoutMinutes", 0, 10080, 0, 1440},
    {"maxDurationMinutes", 0, 10080, 0, 1440},
};

const char *const kSessionBools[] = {"blackScreenOnConnect", "lockOnDisconnect"};

// Empty text when the field is absent or valid.
QString checkInt(const QJsonObject &obj, const QString &section, const IntField &field)
{
    const QString key = QLatin1String(field.key);
    if (!obj.contains(key))
        return {};
    const QString path = section + QLatin1Char('.') + key;
    const QJsonValue v = obj.value(key);
    if (!v.isDouble())
        return QStringLiteral("%1 must be a number").arg(path);
    const double d = v.toDouble();
    if (!(d >= field.acceptLow && d <= field.acceptHigh) || d != double(static_cast<int>(d)))
        return QStringLiteral("%1 must be an integer in [%2, %3]").arg(path).arg(field.acceptLow).arg(field.acceptHigh);
    return {};
}

QString checkBool(const QJsonObject &obj, const QString &section, const QString &key)
{
    if (obj.contains(key) && !obj.value(key).isBool())
        return QStringLiteral("%1 must be a boolean").arg(section + QLatin1Char('.') + key);
    return {};
}

} // namespace

void NRSecuritySettings::applyPermissionPreset(const QString &preset)
{
    for (const Preset &p : kPresets) {
        if (preset == QLatin1String(p.name)) {
            const auto refs = permissionRefs();
            for (int i = 0; i < refs.size(); ++i)
                *refs[i].second = p.values[i];
            break;
        }
    }
    Q_EMIT permissionsChanged();
}

void NRSecuritySettings::applyServerPolicy(const QString &policyJson)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(policyJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        NR_LOG_WARN(QStringLiteral("applyServerPolicy rejected: not a JSON object"),
                    {QStringLiteral("error"), parseError.errorString()});
        return;
    }
    const QJsonObject root = doc.object();
    const QString securityKey = QStringLiteral("security");
    const QString permissionsKey = QStringLiteral("permissions");
    const QString sessionKey = QStringLiteral("session");

    // Validate the whole document before touching anything.
    QString reason;
    QJsonObject security;
    QJsonObject permissions;
    QJsonObject session;
    std::optional<QStringList> ipRanges;
    const auto section = [&](const QString &key, QJsonObject &out) {
        if (!root.contains(key))
            return true;
        if (!root.value(key).isObject()) {
            reason = QStringLiteral("%1 must be an object").arg(key);
            return false;
        }
        out = root.value(key).toObject();
        return true;
    };

    const QStringList permissionKeys = [this] {
        QStringList keys;
        for (const auto &perm : permissionRefs())
            keys.append(perm.first);
        return keys;
    }();

    [&] {
        if (!section(securityKey, security))
            return;
        for (const IntField &f : kSecurityInts) {
            reason = checkInt(security, securityKey, f);
            if (!reason.isEmpty())
                return;
        }
        const QString rangesKey = QStringLiteral("allowedIpRanges");
        if (security.contains(rangesKey)) {
            const QString path = securityKey + QLatin1Char('.') + rangesKey;
            const QJsonValue v = security.value(rangesKey);
            if (!v.isArray()) {
                reason = QStringLiteral("%1 must be an array").arg(path);
                return;
            }
            QStringList cleaned;
            for (const QJsonValue &e : v.toArray()) {
                if (!e.isString()) {
                    reason = QStringLiteral("%1 elements must all be strings").arg(path);
                    return;
                }
                const QString trimmed = e.toString().trimmed();
                if (!trimmed.isEmpty())
                    cleaned.append(trimmed);
            }
            ipRanges = cleaned;
        }

        if (!section(permissionsKey, permissions))
            return;
        for (const QString &key : permissionKeys) {
            reason = checkBool(permissions, permissionsKey, key);
            if (!reason.isEmpty())
                return;
        }

        if (!section(sessionKey, session))
            return;
        for (const char *key : kSessionBools) {
            reason = checkBool(session, sessionKey, QLatin1String(key));
            if (!reason.isEmpty())
                return;
        }
        for (const IntField &f : kSessionInts) {
            reason = checkInt(session, sessionKey, f);
            if (!reason.isEmpty())
                return;
        }
    }();

    if (!reason.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("applyServerPolicy rejected — policy left unchanged"),
                    {QStringLiteral("reason"), reason});
        return;
    }

    for (const QString &key : root.keys()) {
        if (key != securityKey && key != permissionsKey && key != sessionKey)
            NR_LOG_WARN(QStringLiteral("applyServerPolicy: unknown top-level key (ignored)"), {QStringLiteral("key"), key});
    }

    const auto takeInt = [](const QJsonObject &obj, const IntField &f, int &member) {
        const QString key = QLatin1String(f.key);
        if (!obj.contains(key))
            return false;
        const int v = std::clamp(static_cast<int>(obj.value(key).toDouble()), f.settingLow, f.settingHigh);
        if (v == member)
            return false;
        member = v;
        return true;
    };
    const auto takeBool = [](const QJsonObject &obj, const QString &key, bool &member) {
        if (!obj.contains(key))
            return false;
        const bool v = obj.value(key).toBool();
        if (v == member)
            return false;
        member = v;
        return true;
    };

    int *securityMembers[] = {&m_approvalMode, &m_maxConcurrentSessions, &m_lockoutThreshold,
                              &m_lockoutDurationMinutes};
    for (int i = 0; i < 4; ++i) {
        if (takeInt(security, kSecurityInts[i], *securityMembers[i]))
            Q_EMIT accessControlChanged();
    }
    if (ipRanges && *ipRanges != m_allowedIpRanges) {
        m_allowedIpRanges = *ipRanges;
        Q_EMIT accessControlChanged();
    }
    for (const auto &perm : permissionRefs()) {
        if (takeBool(permissions, perm.first, *perm.second))
            Q_EMIT permissionsChanged();
    }
    if (takeBool(session, QLatin1String(kSessionBools[0]), m_blackScreenOnConnect))
        Q_EMIT sessionBehaviorChanged();
    if (takeBool(session, QLatin1String(kSessionBools[1]), m_lockOnDisconnect))
        Q_EMIT sessionBehaviorChanged();
    if (takeInt(session, kSessionInts[0], m_inactivityTimeoutMinutes))
        Q_EMIT sessionBehaviorChanged();
    if (takeInt(session, kSessionInts[1], m_maxDurationMinutes))
        Q_EMIT sessionBehaviorChanged();

    save();
}

void NRSecuritySettings::applyProxy()
{
    const auto direct = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    };
    switch (m_proxyType) {
    case static_cast<int>(ProxyType::None):
        direct();
        NR_LOG_INFO(QStringLiteral("Proxy: direct connection"));
        return;
    case static_cast<int>(ProxyType::System):
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        NR_LOG_INFO(QStringLiteral("Proxy: using system configuration"));
        return;
    default:
        break;
    }

    QNetworkProxy proxy;
    if (m_proxyType == static_cast<int>(ProxyType::Http))
        proxy.setType(QNetworkProxy::HttpProxy);
    else if (m_proxyType == static_cast<int>(ProxyType::Socks5))
        proxy.setType(QNetworkProxy::Socks5Proxy);

    const QString host = m_proxyHost.trimmed();
    if (host.isEmpty() || m_proxyPort < 1) {
        direct();
        NR_LOG_WARN(QStringLiteral("Proxy configured but incomplete - connecting directly"),
                    {QStringLiteral("type"), m_proxyType}, {QStringLiteral("hasHost"), !host.isEmpty()},
                    {QStringLiteral("port"), m_proxyPort});
        return;
    }
    proxy.setHostName(host);
    proxy.setPort(static_cast<quint16>(m_proxyPort));
    const bool authenticated = !m_proxyUsername.isEmpty();
    if (authenticated) {
        proxy.setUser(m_proxyUsername);
        proxy.setPassword(m_proxyPassword);
    }
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
    NR_LOG_INFO(QStringLiteral("Proxy applied"), {QStringLiteral("type"), m_proxyType}, {QStringLiteral("host"), host},
                {QStringLiteral("port"), m_proxyPort}, {QStringLiteral("authenticated"), authenticated});
}

void NRSecuritySettings::applyRelayTls()
{
    auto machine = openMachineStore();
    auto user = openUserStore();
    const bool allow = policyBool(
        readPolicyValue(*machine, *user, QStringLiteral("network"), QStringLiteral("allowSelfSignedRelay"), false),
        false);
    // The relay client takes this as the default of every socket created
    // afterwards.
    Network::NRWebSocket::setAllowSelfSignedRelay(allow);
    if (allow)
        NR_LOG_WARN(QStringLiteral("Relay TLS: self-signed certificates accepted by operator setting"));
}

void NRSecuritySettings::applyLoggingSettings()
{
    NRLogger *logger = NRLogger::instance();
    logger->setMinLevel(m_debugEnabled ? NRLogLevel::Debug : static_cast<NRLogLevel>(m_baseLogLevel));
    logger->setCategoryEnabled(NRLogCategory::Connection, m_logConnections);
    logger->setCategoryEnabled(NRLogCategory::FileTransfer, m_logFileTransfers);
}

void NRSecuritySettings::pruneRotatedLogs()
{
    NRLogger *logger = NRLogger::instance();
    const int removed = logger->pruneRotatedLogs(m_logRetentionDays);
    if (removed > 0) {
        NR_LOG_INFO(QStringLiteral("Pruned rotated logs past the retention period"), {QStringLiteral("removed"), removed},
                    {QStringLiteral("retentionDays"), m_logRetentionDays});
    }
}

} // namespace Norvik::Tessel
