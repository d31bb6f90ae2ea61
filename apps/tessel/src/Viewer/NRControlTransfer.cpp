/*
 * Backs the control-transfer panel. isTransferAllowed and filterTechnicians decide what the
 * console offers, refreshTechnicians fetches the user list into technicians, and grantControl,
 * revokeControl and handoverSession all post through postTransfer. Each request sets loading
 * before it is sent and clears it first in its reply handler, then reports through lastError and a
 * signal. configure must run first: postTransfer refuses to send without a session id, and the
 * filter and permission check read the user ids it stores.
 */
#include "Viewer/NRControlTransfer.h"

#include "Shared/NRFailureTexts.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRRestResponse.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace Norvik::Tessel {

using Network::NRRestResponse;

namespace {

bool succeeded(const NRRestResponse &r)
{
    // A 2xx status is not enough on its own; a response carrying an error text counts as failed
    // even with status 200.
    return r.status >= 200 && r.status <= 299 && r.error.isEmpty();
}

bool roleIn(const QString &role, std::initializer_list<const char *> roles)
{
    for (const char *r : roles) {
        // The match ignores case, so a role sent as "orgadmin" still matches "OrgAdmin".
        if (role.compare(QLatin1String(r), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

NRControlTransfer::NRControlTransfer(QObject *parent)
    : QObject(parent)
{
}

void NRControlTransfer::setRestClient(Network::NRRestClient *client)
{
    m_rest = client;
}

bool NRControlTransfer::isTransferAllowed(const QString &role, const QString &currentUserId, const QString &controllerId)
{
    if (roleIn(role, {"OrgAdmin", "SuperAdmin"}))
        return true;
    // An empty current user id never passes, even when controllerId is empty too, so an
    // unconfigured object denies transfer to anyone but an administrator.
    return !currentUserId.isEmpty() && currentUserId == controllerId;
}

QVariantList NRControlTransfer::filterTechnicians(const QJsonArray &items, const QString &currentUserId)
{
    QVariantList kept;
    for (const QJsonValue &v : items) {
        const QJsonObject user = v.toObject();
        // Only a JSON boolean true keeps the user; a missing field, the string "true" or the
        // number 1 all drop it.
        if (user.value(QStringLiteral("isActive")) != QJsonValue(true))
            continue;
        if (!roleIn(user.value(QStringLiteral("role")).toString(), {"Technician", "OrgAdmin", "SuperAdmin"}))
            continue;
        // With an empty current user id, nobody is excluded by this check.
        if (!currentUserId.isEmpty() && user.value(QStringLiteral("id")).toString() == currentUserId)
            continue;
        kept.append(user.toVariantMap());
    }
    return kept;
}

QString NRControlTransfer::transferFailureText(const NRRestResponse &response)
{
    // The server's own message under error.message wins; otherwise actionFailureReason supplies
    // the reason from the response.
    const QString message =
        response.data.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    return QCoreApplication::translate("NRSessionFailure", "Could not transfer control.") + QLatin1Char(' ')
           + (message.isEmpty() ? actionFailureReason(response) : message);
}

void NRControlTransfer::configure(const QString &sessionId, const QString &currentUserId, const QString &controllerId,
                                  const QString &role)
{
    m_sessionId = sessionId;
    m_currentUserId = currentUserId;
    m_controllerId = controllerId;
    m_role = role;
    // This is emitted on every call, unchanged values included, since canTransfer is computed from
    // the stored role and ids.
    Q_EMIT canTransferChanged();
}

void NRControlTransfer::setLoading(bool loading)
{
    // It emits only on a real change, so bindings see no repeated notifications for the same
    // state.
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void NRControlTransfer::setLastError(const QString &text)
{
    if (m_lastError == text)
        return;
    m_lastError = text;
    Q_EMIT lastErrorChanged();
}

void NRControlTransfer::refreshTechnicians()
{
    if (!m_rest) {
        setLastError(QStringLiteral("REST client not attached"));
        return;
    }
    setLoading(true);
    m_rest->get(QStringLiteral("/users")).then(this, [this](const NRRestResponse &response) {
        // Cleared before the result is checked, so loading returns to false on success and failure
        // alike.
        setLoading(false);
        if (!succeeded(response)) {
            const QString text = QCoreApplication::translate("NRSessionFailure", "Could not load the technicians.")
                                 + QLatin1Char(' ') + actionFailureReason(response);
            setLastError(text);
            Q_EMIT techniciansLoadFailed(text);
            NR_LOG_WARN(QStringLiteral("Control transfer - technician fetch failed"),
                        {QStringLiteral("status"), QString::number(response.status)});
            return;
        }
        // The list is read from data.items; a missing path gives an empty array and so an empty
        // technicians list, still reported as loaded.
        const QJsonArray items = response.data.value(QStringLiteral("data")).toObject().value(QStringLiteral("items")).toArray();
        // This filters with the user id stored when the reply arrives, not the one stored when the
        // request was sent.
        m_technicians = filterTechnicians(items, m_currentUserId);
        setLastError(QString());
        Q_EMIT techniciansChanged();
        NR_LOG_INFO(QStringLiteral("Control transfer - technicians loaded"),
                    {QStringLiteral("count"), qint64(m_technicians.size())});
    });
}

void NRControlTransfer::grantControl(const QString &userId)
{
    postTransfer(QStringLiteral("grant"), QStringLiteral("/sessions/%1/control/grant"),
                 {{QStringLiteral("targetUserId"), userId}}, userId);
}

void NRControlTransfer::revokeControl(const QString &userId)
{
    postTransfer(QStringLiteral("revoke"), QStringLiteral("/sessions/%1/control/revoke"),
                 {{QStringLiteral("targetUserId"), userId}}, userId);
}

void NRControlTransfer::handoverSession(const QString &userId)
{
    // The handover endpoint names its target field targetTechnicianId, unlike grant and revoke.
    postTransfer(QStringLiteral("handover"), QStringLiteral("/sessions/%1/handover"),
                 {{QStringLiteral("targetTechnicianId"), userId}}, userId);
}

void NRControlTransfer::postTransfer(const QString &action, const QString &pathPattern, const QJsonObject &body,
                                     const QString &userId)
{
    // These early refusals leave loading and lastError untouched; only the transferFailed signal
    // reports them.
    if (!m_rest) {
        Q_EMIT transferFailed(action, QStringLiteral("REST client not attached"));
        return;
    }
    if (m_sessionId.isEmpty()) {
        Q_EMIT transferFailed(action, QStringLiteral("No session bound"));
        return;
    }
    setLoading(true);
    // The session id is one path segment, whatever it holds.
    const QString path = Network::NRRestClient::formatPath(pathPattern, {m_sessionId});
    // action and userId are captured by value, so each reply is reported for the request that
    // caused it, even if another transfer starts meanwhile.
    m_rest->post(path, body).then(this, [this, action, userId](const NRRestResponse &response) {
        setLoading(false);
        if (succeeded(response)) {
            setLastError(QString());
            Q_EMIT transferSucceeded(action, userId);
            NR_LOG_INFO(QStringLiteral("Control transfer succeeded"), {QStringLiteral("action"), action},
                        {QStringLiteral("userId"), userId});
            return;
        }
        const QString reason = transferFailureText(response);
        setLastError(reason);
        Q_EMIT transferFailed(action, reason);
        NR_LOG_WARN(QStringLiteral("Control transfer failed"), {QStringLiteral("action"), action},
                    {QStringLiteral("reason"), reason});
    });
}

} // namespace Norvik::Tessel
