// Access checks of the receiver and the policies the server pushes.

#include "Receiver/NRSessionHandler.h"

#include "Security/NRAccessPolicy.h"
#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRLogger.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QSettings>
#include <QTime>
#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace Norvik::Agent {

using Norvik::Tessel::NRAccessPolicy;
using Norvik::Tessel::NRSecuritySettings;

namespace {

const QString kTunnelPortsKey = QStringLiteral("tunnel/allowedPorts");

bool isPort(qint64 value)
{
    return value >= 1 && value <= 65535;
}

QList<int> sortedPorts(const QSet<int> &ports)
{
    QList<int> list(ports.begin(), ports.end());
    std::sort(list.begin(), list.end());
    return list;
}

bool allowlistAdmits(const QStringList &entries, const QString &addressText)
{
    const QHostAddress address(addressText);
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        if (entry.contains(QLatin1Char('/'))) {
            const QStringList parts = entry.split(QLatin1Char('/'));
            const QHostAddress network(parts.at(0));
            bool numeric = false;
            const int prefix = parts.value(1).toInt(&numeric, 10);
            if (numeric && prefix >= 0 && !address.isNull() && address.isInSubnet(network, prefix))
                return true;
            continue;
        }
        if (entry == addressText)
            return true;
        if (!address.isNull() && QHostAddress(entry) == address)
            return true;
    }
    return false;
}

} // namespace

bool NRSessionHandler::isAutoApproveMode(const QString &mode)
{
    const QString lower = mode.toLower();
    return lower == QLatin1String("auto") || lower == QLatin1String("auto_approve")
           || lower == QLatin1String("auto-approve");
}

bool NRSessionHandler::checkAccessPolicy(const QString &technicianName, const QString &technicianIp,
                                         QString *reason) const
{
    if (!checkAccessWindow(technicianIp, reason))
        return false;
    if (NRSecuritySettings::readAccessPolicy().isWhitelistOnly() && !isTechnicianTrusted(technicianName, technicianIp)) {
        if (reason)
            *reason = QStringLiteral("technician not on whitelist");
        return false;
    }
    return true;
}

bool NRSessionHandler::checkAccessWindow(const QString &technicianIp, QString *reason)
{
    return checkAccessWindowAt(technicianIp, QDateTime::currentDateTime(), reason);
}

bool NRSessionHandler::checkAccessWindowAt(const QString &technicianIp, const QDateTime &now, QString *reason)
{
    const NRAccessPolicy policy = NRSecuritySettings::readAccessPolicy();
    const auto refuse = [reason](const QString &text) {
        if (reason)
            *reason = text;
        return false;
    };

    if (!policy.allowedIpRanges.isEmpty() && !allowlistAdmits(policy.allowedIpRanges, technicianIp))
        return refuse(QStringLiteral("IP %1 not in allowlist").arg(technicianIp));

    const QDateTime local = now.toLocalTime();
    if (!policy.allowedDaysOfWeek.isEmpty() && !policy.allowedDaysOfWeek.contains(local.date().dayOfWeek()))
        return refuse(QStringLiteral("Outside permitted days"));

    if (!policy.allowedTimeStart.isEmpty() && !policy.allowedTimeEnd.isEmpty()) {
        const QTime start = QTime::fromString(policy.allowedTimeStart, QStringLiteral("HH:mm"));
        const QTime end = QTime::fromString(policy.allowedTimeEnd, QStringLiteral("HH:mm"));
        if (start.isValid() && end.isValid()) {
            const QTime time = local.time();
            const bool allowed = start <= end ? (time >= start && time <= end) : (time >= start || time <= end);
            if (!allowed)
                return refuse(QStringLiteral("Outside permitted hours %1-%2")
                                  .arg(policy.allowedTimeStart, policy.allowedTimeEnd));
        }
    }
    return true;
}

bool NRSessionHandler::isTechnicianTrusted(const QString &technicianName, const QString &technicianIp) const
{
    const QStringList trusted = NRSecuritySettings::readAccessPolicy().trustedTechnicians;
    for (const QString &raw : trusted) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        if (entry.compare(technicianName, Qt::CaseInsensitive) == 0 || entry == technicianIp)
            return true;
    }
    return false;
}

bool NRSessionHandler::adoptServerApprovalMode(const QString &mode, const QString &via)
{
    const QString lower = mode.toLower();
    const int userMode = NRSecuritySettings::readAccessPolicy().userApprovalMode;
    if (lower == m_adoptedServerMode && userMode >= 0 && userMode <= 3)
        return false;
    m_adoptedServerMode = lower;
    m_adoptedForDevice = m_deviceId;
    m_autoApprove = isAutoApproveMode(mode);
    NRSecuritySettings::recordServerApprovalMode(
        int(m_autoApprove ? NRSecuritySettings::ApprovalMode::AutoApprove : NRSecuritySettings::ApprovalMode::Prompt),
        lower, m_deviceId);
    NR_LOG_INFO(QStringLiteral("Approval mode adopted from the server"), {QStringLiteral("approvalMode"), mode},
                {QStringLiteral("autoApprove"), m_autoApprove}, {QStringLiteral("via"), via});
    Q_EMIT serverApprovalModeAdopted();
    return true;
}

std::optional<QSet<int>> NRSessionHandler::parseAllowedTunnelPorts(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QSet<int> ports;
    const QJsonArray list = value.toArray();
    for (const QJsonValue &element : list) {
        if (!element.isDouble())
            continue;
        const double number = element.toDouble();
        if (number != std::floor(number) || number < 1 || number > 65535)
            continue;
        ports.insert(int(number));
    }
    return ports;
}

QSet<int> NRSessionHandler::storedTunnelPorts() const
{
    QSet<int> ports;
    const auto store = NRSecuritySettings::openUserStore();
    const QVariantList list = store->value(kTunnelPortsKey).toList();
    for (const QVariant &entry : list) {
        bool ok = false;
        const qint64 port = entry.toLongLong(&ok);
        if (ok && isPort(port))
            ports.insert(int(port));
    }
    if (ports.isEmpty())
        ports = defaultTunnelPorts();
    return ports;
}

bool NRSessionHandler::adoptTunnelPortPolicy(const QList<int> &ports, const QString &via)
{
    QSet<int> set;
    for (int port : ports) {
        if (isPort(port))
            set.insert(port);
    }
    if (set.isEmpty() || set == storedTunnelPorts())
        return false;
    QVariantList stored;
    for (int port : sortedPorts(set))
        stored.append(port);
    {
        const auto store = NRSecuritySettings::openUserStore();
        store->setValue(kTunnelPortsKey, stored);
        store->sync();
    }
    applyTunnelPorts();
    NR_LOG_INFO(QStringLiteral("Tunnel port policy adopted from the server"), {QStringLiteral("ports"), formatPortSet(set)},
                {QStringLiteral("via"), via});
    return true;
}

QString NRSessionHandler::formatPortSet(const QSet<int> &ports)
{
    QStringList texts;
    for (int port : sortedPorts(ports))
        texts.append(QString::number(port));
    return texts.join(QLatin1Char(','));
}

} // namespace Norvik::Agent
