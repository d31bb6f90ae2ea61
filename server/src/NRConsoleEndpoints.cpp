/*
 * Registers the console's device, session, recording and audit-log routes on the API router. Each
 * handler authenticates the caller, through NRConsoleServices::reader, writer or listRequest, or
 * through ctx.administrator. It then reads only what the caller's organisation can see: the
 * tenant-scoped directories in the shared services, or a ctx.devices record checked against the
 * caller's tenant. A record the caller may not see is answered as not found. Handlers capture ctx
 * by reference and the services by a shared pointer, so ctx must outlive the router.
 */
#include "NRConsoleEndpoints.h"

#include "NRApiRouter.h"
#include "NRClaimStore.h"
#include "NRConsoleServices.h"
#include "NRManagementHub.h"
#include "NRRelayServer.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

namespace Norvik::Server {

namespace {

// Accepted values of preferredMethod; the check below is case-sensitive, so "rdp" passes and "RDP"
// gets a 400.
const QStringList kConnectMethods{QStringLiteral("norvik"), QStringLiteral("rdp"), QStringLiteral("vnc"),
                                  QStringLiteral("ssh"), QStringLiteral("telnet")};

} // namespace

NRApiReply NRConsoleEndpoints::approvalConfigForUser(NRServerContext &ctx, NRApiRequest &req)
{
    NRApiReply failure;
    // Reading the approval configuration needs a role that handles sessions, not just a signed-in
    // reader.
    const auto user = NRConsoleServices::writer(ctx, req, failure);
    if (!user)
        return failure;
    const auto device = ctx.devices.device(req.param(QStringLiteral("id")));
    // A device of another organisation is answered exactly like a missing one.
    if (!device || device->tenantId != user->tenantId)
        return NRApiReply::notFound(QStringLiteral("No such device"));
    // ownApprovalMode is the device's own setting, approvalMode the one in effect and
    // approvalModeSource where the effective one comes from.
    return NRApiReply::ok(QJsonObject{{QStringLiteral("approvalMode"), device->ownApprovalMode},
                                      {QStringLiteral("effectiveApprovalMode"), device->approvalMode},
                                      {QStringLiteral("approvalModeSource"), device->approvalModeSource}});
}

void NRConsoleEndpoints::install(NRApiRouter &router, NRServerContext &ctx, const std::shared_ptr<NRConsoleServices> &services)
{
    using M = QHttpServerRequest::Method;
    // Every handler holds the services; they live as long as the routes.
    const std::shared_ptr<NRConsoleServices> s = services;

    router.add(M::Get, QStringLiteral("/devices"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        // Default page size 20; a page or limit outside range is refused through failure before
        // the directory is asked.
        const auto list = NRConsoleServices::listRequest(ctx, req, 20, failure);
        if (!list)
            return failure;
        const NRDeviceDirectory::Filter filter{req.queryItem(QStringLiteral("search")),
                                               req.queryItem(QStringLiteral("status")),
                                               req.queryItem(QStringLiteral("groupId")),
                                               req.queryItem(QStringLiteral("registrationType"))};
        return NRApiReply::ok(s->devices.page(list->user.tenantId, filter, list->page, list->limit));
    });

    router.add(M::Get, QStringLiteral("/devices/{id}"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = NRConsoleServices::reader(ctx, req, failure);
        if (!user)
            return failure;
        // Looked up through the tenant-scoped directory, so a device the organisation cannot see
        // reads as missing.
        const auto device = s->devices.device(user->tenantId, req.param(QStringLiteral("id")));
        if (!device)
            return NRApiReply::notFound(QStringLiteral("No such device"));
        return NRApiReply::ok(*device);
    });

    // {} -> {} when a direct path to the device may be used: the device's own
    // access policy is asked (a policy of "deny" refuses).
    if (ctx.options.directPathCheck) {
        // Registered only when the option is set at install time; changing it later adds or
        // removes no route.
        router.add(M::Post, QStringLiteral("/devices/{id}/direct-path/check"), [&ctx, s](NRApiRequest &req) {
            NRApiReply failure;
            const auto user = NRConsoleServices::reader(ctx, req, failure);
            if (!user)
                return failure;
            const QString id = req.param(QStringLiteral("id"));
            // Visibility comes from the tenant-scoped directory; the approval mode in effect is
            // then read from the device store.
            if (!s->devices.device(user->tenantId, id))
                return NRApiReply::notFound(QStringLiteral("No such device"));
            const auto device = ctx.devices.device(id);
            // Only the exact mode "deny" refuses; a device the store does not return passes the
            // check.
            if (device && device->approvalMode == QLatin1String("deny"))
                return NRApiReply::error(403, QStringLiteral("SESSION_DEVICE_POLICY_REFUSED"),
                                         QStringLiteral("The device's access policy refuses direct connections"));
            return NRApiReply::ok(QJsonObject{});
        });
    }

    router.add(M::Delete, QStringLiteral("/devices/{id}"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        // Deleting needs an administrator, stricter than the writer role of the other row actions.
        const auto user = ctx.administrator(req, failure);
        if (!user)
            return failure;
        const QString id = req.param(QStringLiteral("id"));
        // A device the caller cannot see falls into this branch too and gets 404 unless the caller
        // has a claim waiting on it.
        if (!s->devices.owns(user->tenantId, id)) {
            // A PC the organisation only waits on: removing it takes the claim back.
            if (ctx.claims->withdraw(user->tenantId, id))
                return NRApiReply::noContent();
            return NRApiReply::notFound(QStringLiteral("No such device"));
        }
        // Order: audit entry, then the device's hub connection is dropped and its open sessions
        // revoked, and only then the device row is removed.
        s->recordAction(*user, {QStringLiteral("DEVICE_DELETED"), id, {}, {}, {}});
        ctx.hub.drop(id, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Device deleted"));
        ctx.revokeSessions(ctx.sessions.openSessionsOfDevice(id), QStringLiteral("Session ended: the device was deleted"));
        if (!ctx.devices.removeDevice(id))
            return NRApiReply::internal();
        NR_LOG_INFO(QStringLiteral("Device deleted"), {QStringLiteral("deviceId"), id}, {QStringLiteral("user"), user->id});
        return NRApiReply::noContent();
    });

    // {"preferredMethod": "norvik" | "rdp" | "vnc" | "ssh" | "telnet" | null}
    router.add(M::Patch, QStringLiteral("/devices/{id}/preferred-method"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = NRConsoleServices::writer(ctx, req, failure);
        if (!user)
            return failure;
        const QString id = req.param(QStringLiteral("id"));
        // Not found for a device the caller cannot see at all; forbidden below for one it sees but
        // does not own.
        if (!s->devices.device(user->tenantId, id))
            return NRApiReply::notFound(QStringLiteral("No such device"));
        // A device shared with the caller's organisation is seen, not set up.
        if (!s->devices.owns(user->tenantId, id))
            return NRApiReply::forbidden(QStringLiteral("Only the device's own organisation sets its connect method"));
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const QJsonValue method = body->value(QLatin1String("preferredMethod"));
        // Null clears the method. A value that is not a string converts to an empty string, which
        // is not in the list and gets the 400.
        if (!method.isNull() && !kConnectMethods.contains(method.toString()))
            return NRApiReply::badRequest(
                QStringLiteral("\"preferredMethod\" must be null or one of: %1").arg(kConnectMethods.join(QStringLiteral(", "))));
        if (!s->devices.setPreferredMethod(id, method))
            return NRApiReply::internal();
        return NRApiReply::ok(QJsonObject{{QStringLiteral("deviceId"), id}, {QStringLiteral("preferredMethod"), method}});
    });

    router.add(M::Get, QStringLiteral("/sessions"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto list = NRConsoleServices::listRequest(ctx, req, 20, failure);
        if (!list)
            return failure;
        // The status query item is passed through as a filter; when absent it arrives empty.
        return NRApiReply::ok(s->sessions.page(list->user.tenantId, req.queryItem(QStringLiteral("status")), list->page, list->limit));
    });

    router.add(M::Get, QStringLiteral("/sessions/recordings"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto list = NRConsoleServices::listRequest(ctx, req, 20, failure);
        if (!list)
            return failure;
        return NRApiReply::ok(s->sessions.recordings(list->user.tenantId, list->page, list->limit));
    });

    // The recording as a file. Only a technician's bearer token opens it, and
    // only for the caller's organisation: another's session reads as missing.
    router.add(M::Get, QStringLiteral("/sessions/{id}/recording/download"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = NRConsoleServices::reader(ctx, req, failure);
        if (!user)
            return failure;
        // recordingFile is scoped by tenant, so another organisation's session gives the same 404
        // as a session without a recording.
        const auto file = s->sessions.recordingFile(user->tenantId, req.param(QStringLiteral("id")));
        if (!file)
            return NRApiReply::notFound(QStringLiteral("No recording for this session"));
        NRApiReply reply = NRApiReply::raw(file->bytes);
        // The stored file name is converted to Latin-1 and placed unquoted in the header.
        reply.headers.append({QByteArrayLiteral("Content-Disposition"),
                              QByteArrayLiteral("attachment; filename=") + file->fileName.toLatin1()});
        reply.rawCutAfter = file->cutAfter;
        return reply;
    });

    router.add(M::Delete, QStringLiteral("/sessions/{id}"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = NRConsoleServices::writer(ctx, req, failure);
        if (!user)
            return failure;
        // The session is looked up through ctx.sessionOf for this user, so one outside the
        // caller's reach reads as missing.
        const auto session = ctx.sessionOf(*user, req.param(QStringLiteral("id")));
        if (!session)
            return NRApiReply::notFound(QStringLiteral("No such session"));
        // A session already over gets the same TERMINATED reply with nothing changed, so repeating
        // the DELETE is harmless and writes no second audit entry.
        if (!session->isOver()) {
            // The stored status, the session directory and the relay are each told in turn, and
            // the action is audited last.
            ctx.sessions.setStatus(session->id, QStringLiteral("ENDED"), QStringLiteral("Ended by technician"));
            s->sessions.markEnded(session->id);
            ctx.relay.endSession(session->id, QStringLiteral("Session terminated by technician"));
            s->recordAction(*user, {QStringLiteral("SESSION_TERMINATED"), session->deviceId, session->id, {}, {}});
        }
        return NRApiReply::ok(QJsonObject{{QStringLiteral("sessionId"), session->id},
                                          {QStringLiteral("status"), QStringLiteral("TERMINATED")}});
    });

    router.add(M::Get, QStringLiteral("/audit-logs"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        // Audit pages default to 30 entries; the action query item filters by action.
        const auto list = NRConsoleServices::listRequest(ctx, req, 30, failure);
        if (!list)
            return failure;
        return NRApiReply::ok(s->audit.page(list->user.tenantId, req.queryItem(QStringLiteral("action")), list->page, list->limit));
    });
}

} // namespace Norvik::Server
