#include "NRTestHookEndpoints.h"

#include "NRApiRouter.h"
#include "NRDeviceStore.h"
#include "NRManagementHub.h"
#include "NRServerContext.h"

#include <QHostAddress>
#include <QJsonArray>

#include <memory>

namespace Norvik::Server {

// Administrator-only helpers for tests, present only with --enable-test-hooks.
void NRTestHookEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;

    const auto requireAdmin = [&ctx](NRApiRequest &req, NRApiReply &failure) { return ctx.administrator(req, failure); };

    // Every route the server answers, so that a test can hold each to its role rule.
    router.add(M::Get, QStringLiteral("/test/routes"), [&ctx, &router](NRApiRequest &req) {
        NRApiReply failure;
        if (!ctx.administrator(req, failure))
            return failure;
        return NRApiReply::ok(QJsonObject{{QStringLiteral("items"), QJsonArray::fromStringList(router.routes())}});
    });

    // {"email", "password", "role": "Technician"|"OrgAdmin"|"SuperAdmin"|"Viewer", "newTenant": bool,
    //  "isActive": bool (default true)}
    router.add(M::Post, QStringLiteral("/test/users"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        const auto body = req.jsonBody(failure);
        QString email, password, role;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("email"), email, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("password"), password, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("role"), role, failure))
            return failure;
        if (role.isEmpty())
            role = QStringLiteral("Technician");
        // "viewer": an account that may sign in but not open remote connections.
        if (!NRAccountStore::knownRoles().contains(role))
            return NRApiReply::badRequest(QStringLiteral("\"role\" must be Technician, OrgAdmin, SuperAdmin or Viewer"));
        const bool newTenant = body->value(QStringLiteral("newTenant")).toBool(false);
        const auto user = ctx.accounts.createUser(newTenant ? QString() : admin->tenantId, email, password, role);
        if (!user)
            return NRApiReply::error(409, QStringLiteral("USER_EXISTS"), QStringLiteral("The user could not be created"));
        const bool active = body->value(QStringLiteral("isActive")).toBool(true);
        if (!active && !ctx.accounts.setActive(user->id, false))
            return NRApiReply::internal();
        QJsonObject data = user->toJson();
        data.insert(QStringLiteral("isActive"), active);
        return NRApiReply::ok(data, 201);
    });

    // Makes the device's invite for a session report other members, as a server
    // that moved the session on would: every string member of the body replaces
    // the invite's own ("status", "approvalMode", ...); "issueRelayToken": true
    // adds a fresh agent relay token. The reply holds what was set.
    router.add(M::Post, QStringLiteral("/test/sessions/{id}/invite-fields"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const auto session = ctx.sessions.session(req.param(QStringLiteral("id")));
        if (!session || session->tenantId != admin->tenantId)
            return NRApiReply::notFound(QStringLiteral("No such session"));
        QJsonObject overrides;
        for (auto it = body->begin(); it != body->end(); ++it) {
            if (it.value().isString())
                overrides.insert(it.key(), it.value());
        }
        if (body->value(QStringLiteral("issueRelayToken")).toBool(false))
            overrides.insert(QStringLiteral("relayToken"), ctx.sessions.issueRelayToken(session->id, QStringLiteral("agent")));
        ctx.inviteOverrides.insert(session->id, overrides);
        return NRApiReply::ok(overrides);
    });

    // Pushes GATEWAY_TUNNEL_REQUEST to the device and hands the caller the
    // gateway end's relay token. {"deviceId", "gatewayProtocol", "allowedTunnelPorts"}
    router.add(M::Post, QStringLiteral("/test/gateway-tunnel"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        if (!admin)
            return failure;
        const auto body = req.jsonBody(failure);
        QString deviceId, protocol;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("deviceId"), deviceId, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("gatewayProtocol"), protocol, failure))
            return failure;
        const QJsonValue ports = body->value(QStringLiteral("allowedTunnelPorts"));
        if (!ports.isUndefined() && !ports.isArray())
            return NRApiReply::badRequest(QStringLiteral("\"allowedTunnelPorts\" must be an array"));
        const auto device = ctx.devices.device(deviceId);
        if (!device || device->tenantId != admin->tenantId)
            return NRApiReply::notFound(QStringLiteral("No such device"));
        if (protocol.isEmpty())
            protocol = QStringLiteral("rdp");
        const auto session = ctx.sessions.create(admin->tenantId, device->id, admin->id, req.raw().remoteAddress().toString(),
                                                 QStringLiteral("gateway"), protocol, ports.toArray());
        if (!session)
            return NRApiReply::internal();
        ctx.sessions.setStatus(session->id, QStringLiteral("ACTIVE"));
        const QString agentToken = ctx.sessions.issueRelayToken(session->id, QStringLiteral("agent"));
        const QString gatewayToken = ctx.sessions.issueRelayToken(session->id, QStringLiteral("gateway"));
        const QString relayUrl = ctx.relayUrl(req);
        QJsonObject push{{QStringLiteral("type"), QStringLiteral("GATEWAY_TUNNEL_REQUEST")},
                         {QStringLiteral("relayToken"), agentToken},
                         {QStringLiteral("relayEndpoint"), relayUrl},
                         {QStringLiteral("sessionId"), session->id},
                         {QStringLiteral("technicianName"), admin->email},
                         {QStringLiteral("technicianIp"), session->technicianIp},
                         {QStringLiteral("deviceId"), device->id},
                         {QStringLiteral("approvalMode"), device->approvalMode},
                         {QStringLiteral("gatewayProtocol"), protocol}};
        if (!ports.isUndefined())
            push.insert(QStringLiteral("allowedTunnelPorts"), ports);
        const int reached = ctx.hub.push(device->id, push);
        return NRApiReply::ok(QJsonObject{{QStringLiteral("sessionId"), session->id},
                                          {QStringLiteral("relayToken"), gatewayToken},
                                          {QStringLiteral("relayUrl"), relayUrl},
                                          {QStringLiteral("role"), QStringLiteral("gateway")},
                                          {QStringLiteral("pushed"), reached}},
                              201);
    });

    // Management channel: raw pushes, dropped channels and what devices sent.
    const auto adminDevice = [&ctx, requireAdmin](NRApiRequest &req, NRApiReply &failure) -> std::optional<NRDevice> {
        const auto admin = requireAdmin(req, failure);
        if (!admin)
            return std::nullopt;
        QString deviceId = req.queryItem(QStringLiteral("deviceId"));
        if (deviceId.isEmpty()) {
            const auto body = req.jsonBody(failure);
            if (!body || !NRServerContext::readString(*body, QStringLiteral("deviceId"), deviceId, failure, true))
                return std::nullopt;
        }
        const auto device = ctx.devices.device(deviceId);
        if (!device || device->tenantId != admin->tenantId) {
            failure = NRApiReply::notFound(QStringLiteral("No such device"));
            return std::nullopt;
        }
        return device;
    };

    // {"deviceId", "text"}: the text goes out unchanged, valid JSON or not.
    router.add(M::Post, QStringLiteral("/test/management/push"), [&ctx, adminDevice](NRApiRequest &req) {
        NRApiReply failure;
        const auto device = adminDevice(req, failure);
        if (!device)
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const QString text = body->value(QStringLiteral("text")).toString();
        return NRApiReply::ok(QJsonObject{{QStringLiteral("pushed"), ctx.hub.pushText(device->id, text)}});
    });

    // {"deviceId"}: the server closes the device's channels (1001, going away).
    router.add(M::Post, QStringLiteral("/test/management/drop"), [&ctx, adminDevice](NRApiRequest &req) {
        NRApiReply failure;
        const auto device = adminDevice(req, failure);
        if (!device)
            return failure;
        const int dropped = ctx.hub.drop(device->id, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Dropped by test"));
        return NRApiReply::ok(QJsonObject{{QStringLiteral("dropped"), dropped}});
    });

    // ?deviceId=: the last messages the device sent on its channel, oldest first.
    auto received = std::make_shared<QHash<QString, QJsonArray>>();
    QObject::connect(&ctx.hub, &NRManagementHub::messageReceived, &ctx.hub,
                     [received](const QString &deviceId, const QJsonObject &message) {
                         QJsonArray &list = (*received)[deviceId];
                         list.append(message);
                         while (list.size() > 100)
                             list.removeFirst();
                     });
    router.add(M::Get, QStringLiteral("/test/management/received"), [adminDevice, received](NRApiRequest &req) {
        NRApiReply failure;
        const auto device = adminDevice(req, failure);
        if (!device)
            return failure;
        return NRApiReply::ok(QJsonObject{{QStringLiteral("messages"), received->value(device->id)}});
    });
}

} // namespace Norvik::Server
