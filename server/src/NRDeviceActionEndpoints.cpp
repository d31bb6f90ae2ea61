/*
 * Registers the device-action routes. Each one checks its body, checks the caller's session and
 * that the device belongs to the caller's organisation, and then defers its reply. Inside the
 * deferred callback the broker pushes the request, and the reply is sent when the PC answers or
 * the wait ends. A Convert function turns the PC's answer into the HTTP reply. Wake-on-LAN is the
 * one route that talks to a different device from the one named in the path, and it uses the older
 * command form.
 */
#include "NRDeviceActionEndpoints.h"

#include "NRApiRouter.h"
#include "NRDeviceActionBroker.h"
#include "NRManagementHub.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <memory>

namespace Norvik::Server {

namespace {

// How long each action waits for the PC: a command runs up to 30 s on it by
// default, a service restart waits up to 15 s for the stop.
constexpr int kExecWaitMs = 40000;
// Covers the service actions: up to 15 s on the PC to stop a service, plus time for the round
// trip.
constexpr int kServiceActionWaitMs = 25000;
// Used for the power, process, service-list and wake requests.
constexpr int kWaitMs = 15000;

using Convert = std::function<NRApiReply(const QJsonObject &answer)>;

// Strips the envelope members that routing adds, so the caller gets only the PC's own result
// members.
QJsonObject withoutEnvelope(QJsonObject answer)
{
    answer.remove(QStringLiteral("type"));
    answer.remove(QStringLiteral("requestId"));
    return answer;
}

// The PC's own refusal or failure text.
NRApiReply pcFailure(const QString &error, const QString &policyCode)
{
    // Only this prefix turns into a 403 under the route's policy code. Example: the power route
    // sends "Blocked by device policy: power" as 403 DEVICE_POWER_DISABLED, while any other text
    // becomes 502 DEVICE_ACTION_FAILED.
    if (error.startsWith(QLatin1String("Blocked by device policy")))
        return NRApiReply::error(403, policyCode, error);
    return NRApiReply::error(502, QStringLiteral("DEVICE_ACTION_FAILED"), error);
}

Convert plain(const QString &policyCode = QStringLiteral("DEVICE_POLICY_REFUSED"))
{
    // Any non-empty "error" in the answer counts as a failure, whatever the other members say.
    return [policyCode](const QJsonObject &answer) {
        const QString error = answer.value(QLatin1String("error")).toString();
        if (!error.isEmpty())
            return pcFailure(error, policyCode);
        return NRApiReply::ok(withoutEnvelope(answer));
    };
}

// The body's "action" when it is one of `allowed`; otherwise the 400 in `failure`.
std::optional<QString> readAction(NRApiRequest &req, const QStringList &allowed, NRApiReply &failure)
{
    const auto json = req.jsonBody(failure);
    QString action;
    if (!json || !NRServerContext::readString(*json, QStringLiteral("action"), action, failure, true))
        return std::nullopt;
    if (!allowed.contains(action)) {
        // Example: with the power list the message reads "action" must be restart, shutdown,
        // sleep.
        failure = NRApiReply::badRequest(QStringLiteral("\"action\" must be %1").arg(allowed.join(QStringLiteral(", "))));
        return std::nullopt;
    }
    return action;
}

// Builds a Convert that returns only the array under `member`. A missing or non-array member gives
// an empty "items" array.
Convert listOf(const char *member)
{
    const QString key = QString::fromLatin1(member);
    return [key](const QJsonObject &answer) {
        const QString error = answer.value(QLatin1String("error")).toString();
        if (!error.isEmpty())
            return pcFailure(error, QStringLiteral("DEVICE_POLICY_REFUSED"));
        return NRApiReply::ok(QJsonObject{{QStringLiteral("items"), answer.value(key).toArray()}});
    };
}

} // namespace

void NRDeviceActionEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;
    // Lives as long as the hub it listens to.
    auto *broker = new NRDeviceActionBroker(ctx.hub, &ctx.hub);

    // Checks the caller and the device, pushes the request and answers later.
    const auto act = [&ctx, broker](NRApiRequest &req, QJsonObject request, int waitMs, Convert convert) {
        NRApiReply failure;
        const auto user = ctx.sessionHandler(req, failure);
        if (!user)
            return failure;
        const auto device = ctx.devices.device(req.param(QStringLiteral("id")));
        if (!device || device->tenantId != user->tenantId)
            return NRApiReply::notFound(QStringLiteral("No such device"));
        // The acting user's email is sent along with every request made through act.
        request.insert(QStringLiteral("actor"), user->email);
        const QString type = request.value(QLatin1String("type")).toString();
        // A positive deviceActionTimeoutMs in the options replaces each route's own wait. Example:
        // with 5000 configured, exec waits 5 s instead of 40 s.
        const int wait = ctx.options.deviceActionTimeoutMs > 0 ? ctx.options.deviceActionTimeoutMs : waitMs;
        const QString deviceId = device->id;
        const QString userId = user->id;
        // Everything the deferred callback uses is copied in first, because it runs after this
        // handler has returned.
        return NRApiReply::later([broker, deviceId, userId, request, wait, convert, type](NRApiReply::Sender send) {
            const bool sent = broker->ask(deviceId, request, wait, [send, convert](const std::optional<QJsonObject> &answer) {
                if (!answer) {
                    send(NRApiReply::error(504, QStringLiteral("DEVICE_TIMEOUT"),
                                           QStringLiteral("The device did not answer in time")));
                    return;
                }
                send(convert(*answer));
            });
            // ask returns false without calling the callback, so the offline reply is sent here.
            // Each path therefore sends exactly one reply.
            if (!sent) {
                send(NRApiReply::error(409, QStringLiteral("DEVICE_OFFLINE"), QStringLiteral("The device is not connected")));
                return;
            }
            NR_LOG_INFO(QStringLiteral("Device action sent"), {QStringLiteral("deviceId"), deviceId},
                        {QStringLiteral("type"), type}, {QStringLiteral("user"), userId});
        });
    };

    // {"command"} -> {"stdout", "stderr", "exitCode"}
    router.add(M::Post, QStringLiteral("/devices/{id}/exec"), [act](NRApiRequest &req) {
        NRApiReply failure;
        const auto json = req.jsonBody(failure);
        QString command;
        if (!json || !NRServerContext::readString(*json, QStringLiteral("command"), command, failure, true))
            return failure;
        // trimmed() makes a command of only whitespace count as empty.
        if (command.trimmed().isEmpty())
            return NRApiReply::badRequest(QStringLiteral("\"command\" must not be empty"));
        return act(req, {{QStringLiteral("type"), QStringLiteral("EXEC_COMMAND")}, {QStringLiteral("command"), command}},
                   kExecWaitMs, [](const QJsonObject &answer) {
                       // The exec answer is not checked for "error". Only these three members are
                       // passed on, and any of them may be null if the PC left it out.
                       return NRApiReply::ok(QJsonObject{{QStringLiteral("stdout"), answer.value(QLatin1String("stdout"))},
                                                         {QStringLiteral("stderr"), answer.value(QLatin1String("stderr"))},
                                                         {QStringLiteral("exitCode"), answer.value(QLatin1String("exitCode"))}});
                   });
    });

    // {"action": "restart" | "shutdown" | "sleep"}
    router.add(M::Post, QStringLiteral("/devices/{id}/power"), [act](NRApiRequest &req) {
        NRApiReply failure;
        // readAction has already read the body and checked the caller-given "action" against this
        // list, before act checks the session or the device.
        const auto action = readAction(req, {QStringLiteral("restart"), QStringLiteral("shutdown"), QStringLiteral("sleep")}, failure);
        if (!action)
            return failure;
        return act(req, {{QStringLiteral("type"), QStringLiteral("POWER_ACTION")}, {QStringLiteral("action"), *action}},
                   kWaitMs, plain(QStringLiteral("DEVICE_POWER_DISABLED")));
    });

    router.add(M::Get, QStringLiteral("/devices/{id}/processes"), [act](NRApiRequest &req) {
        return act(req, {{QStringLiteral("type"), QStringLiteral("PROCESS_LIST_REQUEST")}}, kWaitMs, listOf("processes"));
    });

    router.add(M::Delete, QStringLiteral("/devices/{id}/processes/{pid}"), [act](NRApiRequest &req) {
        bool ok = false;
        const qint64 pid = req.param(QStringLiteral("pid")).toLongLong(&ok);
        // toLongLong accepts negative and very large values, so the range is checked separately
        // and the pid must fall within 1..INT_MAX.
        if (!ok || pid <= 0 || pid > INT_MAX)
            return NRApiReply::badRequest(QStringLiteral("The process id must be a positive number"));
        return act(req, {{QStringLiteral("type"), QStringLiteral("PROCESS_KILL_REQUEST")}, {QStringLiteral("pid"), pid}},
                   kWaitMs, plain());
    });

    router.add(M::Get, QStringLiteral("/devices/{id}/services"), [act](NRApiRequest &req) {
        return act(req, {{QStringLiteral("type"), QStringLiteral("SERVICE_LIST_REQUEST")}}, kWaitMs, listOf("services"));
    });

    // Wakes a sleeping device: another connected device of the organisation
    // sends the magic packet for the MAC address the device last reported.
    router.add(M::Post, QStringLiteral("/devices/{id}/wake"), [&ctx, broker](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.sessionHandler(req, failure);
        if (!user)
            return failure;
        // The body is parsed only so that a malformed one is refused; none of its members are
        // read.
        if (!req.jsonBody(failure))
            return failure;
        const auto target = ctx.devices.device(req.param(QStringLiteral("id")));
        if (!target || target->tenantId != user->tenantId)
            return NRApiReply::notFound(QStringLiteral("No such device"));
        // Only the first reported address is used.
        const QStringList macs = ctx.devices.macAddresses(target->id);
        if (macs.isEmpty())
            return NRApiReply::error(409, QStringLiteral("DEVICE_NO_MAC"),
                                     QStringLiteral("The device has not reported a network address to wake"));
        QString sender;
        // The first connected device found in the list returned for the organisation sends the
        // packet. The target is skipped because a sleeping PC cannot wake itself.
        for (const QString &candidate : ctx.devices.deviceIdsOfTenant(user->tenantId)) {
            if (candidate != target->id && ctx.hub.isConnected(candidate)) {
                sender = candidate;
                break;
            }
        }
        if (sender.isEmpty())
            return NRApiReply::error(409, QStringLiteral("DEVICE_OFFLINE"),
                                     QStringLiteral("No connected device of the organisation can send the wake-up"));
        const QString mac = macs.first();
        const int wait = ctx.options.deviceActionTimeoutMs > 0 ? ctx.options.deviceActionTimeoutMs : kWaitMs;
        const QString targetId = target->id;
        const QString userId = user->id;
        return NRApiReply::later([broker, sender, mac, wait, targetId, userId](NRApiReply::Sender send) {
            // Goes through askOlderForm, so the answer is matched by "id". Success is judged by
            // "status", not by an "error" member.
            const bool sent = broker->askOlderForm(
                sender, QStringLiteral("wol"), QJsonObject{{QStringLiteral("mac"), mac}}, wait,
                [send, mac, sender](const std::optional<QJsonObject> &answer) {
                    if (!answer) {
                        send(NRApiReply::error(504, QStringLiteral("DEVICE_TIMEOUT"),
                                               QStringLiteral("The device did not answer in time")));
                    } else if (answer->value(QLatin1String("status")).toString() != QLatin1String("success")) {
                        // Any status other than "success" goes through pcFailure. An empty error
                        // text, or one without the policy prefix, becomes 502.
                        send(pcFailure(answer->value(QLatin1String("error")).toString(),
                                       QStringLiteral("DEVICE_POLICY_REFUSED")));
                    } else {
                        send(NRApiReply::ok(QJsonObject{{QStringLiteral("mac"), mac}, {QStringLiteral("sentBy"), sender}}));
                    }
                });
            if (!sent) {
                send(NRApiReply::error(409, QStringLiteral("DEVICE_OFFLINE"), QStringLiteral("The device is not connected")));
                return;
            }
            NR_LOG_INFO(QStringLiteral("Wake-up sent"), {QStringLiteral("deviceId"), targetId},
                        {QStringLiteral("via"), sender}, {QStringLiteral("user"), userId});
        });
    });

    // {"action": "start" | "stop" | "restart"}
    router.add(M::Post, QStringLiteral("/devices/{id}/services/{name}/action"), [act](NRApiRequest &req) {
        NRApiReply failure;
        // The service name comes straight from the path and is passed to the PC unchanged.
        const auto action = readAction(req, {QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("restart")}, failure);
        if (!action)
            return failure;
        return act(req,
                   {{QStringLiteral("type"), QStringLiteral("SERVICE_ACTION_REQUEST")},
                    {QStringLiteral("name"), req.param(QStringLiteral("name"))},
                    {QStringLiteral("action"), *action}},
                   kServiceActionWaitMs, plain());
    });
}

} // namespace Norvik::Server
