/*
 * Drives the device-group screens through the REST client: each call checks its input, sends one
 * request or a batch, and handles the reply in a continuation bound to this object. Single changes
 * end in finishGroupRequest, which shows the failure or a notification and then fetches the list
 * again, so the screens learn of changes only through deviceGroupsFetched. Each fetch carries a
 * number from m_groupFetchSequence, and only the latest fetch's reply is used. Moving many devices
 * goes through bulkAssignDevicesToGroup, which createGroupAndBulkAssign calls once the new group's
 * id is known.
 */
#include "App/NRTesselApp.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Console/NRListFetchFailure.h"
#include "Shared/NRFailureTexts.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

// Device groups: list, create, rename, policy, delete and the moves of one or
// many devices. Identifiers from the screens go into request paths encoded,
// so one holding "/", "?" or "#" cannot send the bearer token elsewhere.

namespace Norvik::Tessel {

namespace {

// Translates at run time in the NRActionFailure context. The call sites mark their texts with
// QT_TRANSLATE_NOOP so the same strings are extracted for translation.
QString failureText(const char *text)
{
    return QCoreApplication::translate("NRActionFailure", text);
}

// Counts missing from the item become 0. The three policy keys are copied only when present and
// not null, so the editor can tell a value the server sent from one it never sent.
QVariantMap groupEntry(const QJsonObject &item)
{
    QVariantMap entry{{QStringLiteral("id"), item.value(QStringLiteral("id")).toString()},
                      {QStringLiteral("name"), item.value(QStringLiteral("name")).toString()},
                      {QStringLiteral("deviceCount"), item.value(QStringLiteral("deviceCount")).toInt(0)},
                      {QStringLiteral("onlineCount"), item.value(QStringLiteral("onlineCount")).toInt(0)}};
    // The policy editor seeds itself from these when the server sends them.
    for (const char *key : {"defaultApprovalMode", "ipWhitelist", "defaultCaptureSettings"}) {
        const QJsonValue v = item.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull())
            entry.insert(QLatin1String(key), v.toVariant());
    }
    return entry;
}

} // namespace

void NRTesselApp::fetchDeviceGroups()
{
    if (!m_restClient)
        return;
    // An older answer arriving last would bring back a group deleted since, or
    // the groups of the user who signed out.
    const quint64 sequence = ++m_groupFetchSequence;
    // Asked while nobody is signed in, the refusal is no news to anyone.
    const bool signedIn = isAuthenticated();
    m_restClient->get(QStringLiteral("/device-groups")).then(this, [this, sequence, signedIn](const NRRestResponse &reply) {
        if (sequence != m_groupFetchSequence)
            return;
        // A failed fetch is not an empty organisation: the screens keep their
        // list and the chosen group, and the technician learns why.
        if (!reply.succeeded()) {
            if (signedIn)
                showFailure(Norvik::Hub::listFetchFailureText(reply));
            return;
        }
        // A successful reply without data.items gives an empty list, and that empty list is
        // emitted.
        QVariantList groups;
        const QJsonArray items =
            reply.data.value(QStringLiteral("data")).toObject().value(QStringLiteral("items")).toArray();
        for (const QJsonValue &item : items)
            groups.append(groupEntry(item.toObject()));
        Q_EMIT deviceGroupsFetched(groups);
    });
}

// Used when the list must go away. Raising the sequence makes any fetch still in flight drop its
// reply, and the empty list clears the screens.
void NRTesselApp::endDeviceGroups()
{
    ++m_groupFetchSequence;
    Q_EMIT deviceGroupsFetched({});
}

// success is passed in rather than read from the response so that delete can also accept status
// 204. Every success triggers a fresh fetchDeviceGroups.
void NRTesselApp::finishGroupRequest(const NRRestResponse &response, bool success, const QString &title,
                                     const QString &message, const char *failureLead)
{
    if (!success) {
        showFailure(actionFailureMessage(failureText(failureLead), response));
        return;
    }
    showNotification(title, message, QStringLiteral("success"));
    fetchDeviceGroups();
}

// A missing REST client, or a name that is blank after trimming, does nothing and shows no
// message.
void NRTesselApp::createDeviceGroup(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (!m_restClient || trimmed.isEmpty())
        return;
    m_restClient->post(QStringLiteral("/device-groups"), QJsonObject{{QStringLiteral("name"), trimmed}})
        .then(this, [this, trimmed](const NRRestResponse &reply) {
            finishGroupRequest(reply, reply.succeeded(), tr("Group Created"),
                               tr("Group '%1' has been created.").arg(trimmed),
                               QT_TRANSLATE_NOOP("NRActionFailure", "Could not create the group."));
        });
}

void NRTesselApp::updateDeviceGroup(const QString &groupId, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (!m_restClient || groupId.isEmpty() || trimmed.isEmpty())
        return;
    m_restClient
        ->patch(NRRestClient::formatPath(QStringLiteral("/device-groups/%1"), {groupId}),
                QJsonObject{{QStringLiteral("name"), trimmed}})
        .then(this, [this](const NRRestResponse &reply) {
            finishGroupRequest(reply, reply.succeeded(), tr("Group Updated"), tr("Group information has been updated."),
                               QT_TRANSLATE_NOOP("NRActionFailure", "Could not update the group."));
        });
}

void NRTesselApp::updateDeviceGroupPolicy(const QString &groupId, const QString &policyJson)
{
    if (!m_restClient || groupId.isEmpty() || policyJson.isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(policyJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        showFailure(failureText(QT_TRANSLATE_NOOP("NRActionFailure", "The group policy is not valid.")));
        return;
    }
    const QJsonObject policy = doc.object();
    QJsonObject body;
    // Only these three keys are sent, the same ones groupEntry reads. Anything else in the
    // editor's JSON is dropped, and a key missing from it is left out of the body.
    for (const char *key : {"defaultApprovalMode", "ipWhitelist", "defaultCaptureSettings"}) {
        if (policy.contains(QLatin1String(key)))
            body.insert(QLatin1String(key), policy.value(QLatin1String(key)));
    }
    m_restClient->patch(NRRestClient::formatPath(QStringLiteral("/device-groups/%1"), {groupId}), body)
        .then(this, [this](const NRRestResponse &reply) {
            finishGroupRequest(reply, reply.succeeded(), tr("Policy Updated"), tr("Group policy has been updated."),
                               QT_TRANSLATE_NOOP("NRActionFailure", "Could not update the group policy."));
        });
}

void NRTesselApp::deleteDeviceGroup(const QString &groupId)
{
    if (!m_restClient || groupId.isEmpty())
        return;
    m_restClient->deleteResource(NRRestClient::formatPath(QStringLiteral("/device-groups/%1"), {groupId}))
        .then(this, [this](const NRRestResponse &reply) {
            // A 204 No Content reply counts as success whether or not succeeded() accepts it.
            finishGroupRequest(reply, reply.succeeded() || reply.status == 204, tr("Group Deleted"),
                               tr("Group has been deleted."),
                               QT_TRANSLATE_NOOP("NRActionFailure", "Could not delete the group."));
        });
}

void NRTesselApp::assignDeviceToGroup(const QString &deviceId, const QString &groupId)
{
    if (!m_restClient || deviceId.isEmpty())
        return;
    // An empty group id is sent as JSON null, the same value the take-out path of
    // bulkAssignDevicesToGroup sends for each device.
    const QJsonValue group = groupId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(groupId);
    m_restClient
        ->patch(NRRestClient::formatPath(QStringLiteral("/devices/%1"), {deviceId}),
                QJsonObject{{QStringLiteral("groupId"), group}})
        .then(this, [this](const NRRestResponse &reply) {
            finishGroupRequest(reply, reply.succeeded(), tr("Group Changed"), tr("Device group has been updated."),
                               QT_TRANSLATE_NOOP("NRActionFailure", "Could not change the device's group."));
        });
}

// deviceIdsJson must be a non-empty JSON array of ids. With a group id, one bulk request moves
// them all; with an empty one, each device is patched separately. Once requests are sent, both
// paths end in exactly one bulkAssignFinished, and the early returns before that emit none.
void NRTesselApp::bulkAssignDevicesToGroup(const QString &groupId, const QString &deviceIdsJson)
{
    if (!m_restClient) {
        showFailure(failureText(QT_TRANSLATE_NOOP("NRActionFailure", "Could not move the devices.")));
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(deviceIdsJson.toUtf8());
    if (!doc.isArray()) {
        showFailure(failureText(QT_TRANSLATE_NOOP("NRActionFailure", "Could not move the devices.")));
        return;
    }
    const QJsonArray ids = doc.array();
    if (ids.isEmpty()) {
        showFailure(failureText(QT_TRANSLATE_NOOP("NRActionFailure", "Select at least one device.")));
        return;
    }
    // The count is kept for the success message shown when the bulk reply arrives.
    const qsizetype count = ids.size();

    if (!groupId.isEmpty()) {
        m_restClient
            ->post(NRRestClient::formatPath(QStringLiteral("/device-groups/%1/devices/bulk"), {groupId}),
                   QJsonObject{{QStringLiteral("deviceIds"), ids}})
            .then(this, [this, count](const NRRestResponse &reply) {
                if (reply.succeeded()) {
                    Q_EMIT bulkAssignSucceeded();
                    showNotification(tr("Devices Moved"),
                                     tr("%1 device(s) moved to the selected group.").arg(count),
                                     QStringLiteral("success"));
                } else {
                    showFailure(actionFailureMessage(
                        failureText(QT_TRANSLATE_NOOP("NRActionFailure", "Could not move the devices.")), reply));
                }
                Q_EMIT bulkAssignFinished();
            });
        return;
    }

    // Taking devices out of their groups: one request per device, all at once;
    // the first failure is the one reported once every reply is in.
    struct TakeOut
    {
        qsizetype outstanding = 0;
        QString firstFailure;
    };
    // The state is shared by every reply lambda and lasts until the last of them is gone. Example
    // with three ids, replies in order, where the second fails: outstanding goes 3, 2, 1, 0,
    // firstFailure is set on the second reply, and it is shown only after the third.
    auto state = std::make_shared<TakeOut>();
    state->outstanding = count;
    for (const QJsonValue &id : ids) {
        m_restClient
            ->patch(NRRestClient::formatPath(QStringLiteral("/devices/%1"), {id.toString()}),
                    QJsonObject{{QStringLiteral("groupId"), QJsonValue(QJsonValue::Null)}})
            .then(this, [this, state](const NRRestResponse &reply) {
                if (!reply.succeeded() && state->firstFailure.isEmpty())
                    state->firstFailure =
                        actionFailureMessage(failureText(QT_TRANSLATE_NOOP(
                                                 "NRActionFailure", "Could not take the devices out of the group.")),
                                             reply);
                if (--state->outstanding > 0)
                    return;
                if (state->firstFailure.isEmpty())
                    Q_EMIT bulkAssignSucceeded();
                else
                    showFailure(state->firstFailure);
                Q_EMIT bulkAssignFinished();
            });
    }
}

// Creates the group first. On success it reads the group's id from data.id and hands it, with the
// same device JSON, to bulkAssignDevicesToGroup; a reply without an id is reported as a group
// created whose devices were not moved.
void NRTesselApp::createGroupAndBulkAssign(const QString &name, const QString &deviceIdsJson)
{
    if (!m_restClient) {
        showFailure(failureText(QT_TRANSLATE_NOOP("NRActionFailure", "Could not create the group.")));
        return;
    }
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        showFailure(failureText(QT_TRANSLATE_NOOP("NRActionFailure", "Enter a group name.")));
        return;
    }
    m_restClient->post(QStringLiteral("/device-groups"), QJsonObject{{QStringLiteral("name"), trimmed}})
        .then(this, [this, deviceIdsJson](const NRRestResponse &reply) {
            if (!reply.succeeded()) {
                showFailure(actionFailureMessage(
                    failureText(QT_TRANSLATE_NOOP("NRActionFailure", "Could not create the group.")), reply));
                return;
            }
            const QString id = reply.data.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
            if (id.isEmpty()) {
                showFailure(failureText(QT_TRANSLATE_NOOP(
                    "NRActionFailure", "The group was created, but the devices could not be moved.")));
                return;
            }
            bulkAssignDevicesToGroup(id, deviceIdsJson);
        });
}

} // namespace Norvik::Tessel
