/*
 * Implements the credential checks and record builders that endpoint groups share through
 * NRServerContext. technician resolves the bearer token to a user, and sessionHandler and
 * administrator build on it, each narrowing the result and writing its own 403 when the user's
 * role falls short. deviceCaller checks device secrets instead. On every failure the user or
 * device comes back empty and `failure` holds the reply to send. relayUrl, iceServers and
 * inviteRecord assemble what a client needs to reach the relay for a session.
 */
#include "NRServerContext.h"

#include "NRRelayServer.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace Norvik::Server {

std::optional<NRUser> NRServerContext::technician(const NRApiRequest &request, NRApiReply &failure) const
{
    auto user = accounts.userForAccessToken(request.bearerToken());
    if (!user)
        failure = NRApiReply::error(401, QStringLiteral("AUTH_TOKEN_INVALID"), QStringLiteral("Missing, invalid or expired access token"));
    return user;
}

std::optional<NRUser> NRServerContext::sessionHandler(const NRApiRequest &request, NRApiReply &failure) const
{
    auto user = technician(request, failure);
    // technician has already written its 401 when it returns no user, so only a signed-in user who
    // lacks the right is turned into a 403 here.
    if (user && !user->canHandleSessions()) {
        failure = NRApiReply::forbidden(QStringLiteral("A Viewer may only read"));
        user.reset();
    }
    return user;
}

std::optional<NRUser> NRServerContext::administrator(const NRApiRequest &request, NRApiReply &failure) const
{
    auto user = technician(request, failure);
    if (user && !user->isAdministrator()) {
        failure = NRApiReply::forbidden();
        user.reset();
    }
    return user;
}

std::optional<NRDevice> NRServerContext::deviceCaller(const NRApiRequest &request, const QString &deviceId,
                                                      NRApiReply &failure) const
{
    const QString secret = request.header("x-device-secret");
    std::optional<NRDevice> device;
    // The device secret, when sent, decides alone: a wrong one fails even if a valid agent secret
    // is sent with it.
    if (!secret.isEmpty()) {
        device = devices.checkDeviceSecret(deviceId, secret);
    } else {
        const QString agentSecret = request.header("x-agent-secret");
        const auto known = devices.device(deviceId);
        // The agent secret is checked against the fingerprint stored for `deviceId`, so a device
        // that is unknown or has no fingerprint cannot sign in this way.
        if (known && !agentSecret.isEmpty() && !known->fingerprint.isEmpty())
            device = devices.checkAgentSecret(known->fingerprint, agentSecret);
        // The agent secret finds a device by fingerprint, so the device it finds must still be the
        // one the request named.
        if (device && device->id != deviceId)
            device.reset();
    }
    if (!device)
        failure = NRApiReply::error(401, QStringLiteral("DEVICE_AUTH_FAILED"), QStringLiteral("Missing or invalid device credentials"));
    return device;
}

std::optional<NRSession> NRServerContext::sessionOf(const NRUser &user, const QString &sessionId) const
{
    auto s = sessions.session(sessionId);
    // A session of another tenant is reported as missing, exactly like one that does not exist.
    if (!s || s->tenantId != user.tenantId)
        return std::nullopt;
    if (s->technicianId != user.id && !user.isAdministrator())
        return std::nullopt;
    return s;
}

void NRServerContext::revokeSessions(const QList<NRSession> &list, const QString &reason) const
{
    for (const NRSession &session : list) {
        sessions.revoke(session.id, reason);
        relay.endSession(session.id, reason);
    }
}

QString NRServerContext::relayUrl(const NRApiRequest &request) const
{
    QString host = options.publicHost;
    if (host.isEmpty()) {
        // The Host header names where the caller reached us; only a plain host
        // name or address is taken from it.
        QString header = request.header("host");
        // Example: "host.lan:8443" gives "host.lan", and "[::1]:8443" gives "[::1]" with its
        // brackets kept; a header with anything else, such as a path or a user part, falls back to
        // the listen address.
        static const QRegularExpression withPort(QStringLiteral("^(\\[[0-9a-fA-F:.]+\\]|[A-Za-z0-9.-]+)(:\\d+)?$"));
        const auto m = withPort.match(header);
        host = m.hasMatch() ? m.captured(1) : options.listenAddress;
    }
    const QString scheme = options.tlsEnabled() ? QStringLiteral("wss") : QStringLiteral("ws");
    return QStringLiteral("%1://%2:%3/relay").arg(scheme, host).arg(options.port + 1);
}

QJsonArray NRServerContext::iceServers() const
{
    QJsonArray list;
    for (const QString &url : options.iceServerUrls)
        list.append(QJsonObject{{QStringLiteral("urls"), QJsonArray{url}}});
    return list;
}

QJsonObject NRServerContext::inviteRecord(const NRSession &session, const QString &relayUrlText) const
{
    const auto tech = accounts.user(session.technicianId);
    const auto device = devices.device(session.deviceId);
    QJsonObject record{{QStringLiteral("sessionId"), session.id},
            {QStringLiteral("status"), session.status},
            {QStringLiteral("relayToken"), QString()},
            {QStringLiteral("relayEndpoint"), relayUrlText},
            {QStringLiteral("e2eKey"), session.e2eKey},
            {QStringLiteral("technicianName"), tech ? tech->email : QString()},
            {QStringLiteral("technicianIp"), session.technicianIp},
            {QStringLiteral("deviceId"), session.deviceId},
            {QStringLiteral("iceServers"), iceServers()},
            {QStringLiteral("gatewayProtocol"), session.gatewayProtocol},
            {QStringLiteral("approvalMode"), device ? device->approvalMode : QString()}};
    // The PC reads an empty list as "no port at all" and a missing one as
    // "the device's own policy": a session given no ports of its own leaves
    // the member out, so tunnels follow the policy the heartbeat hands out.
    if (!session.allowedTunnelPorts.isEmpty())
        record.insert(QStringLiteral("allowedTunnelPorts"), session.allowedTunnelPorts);
    // Overrides are applied last, so any member they name, sessionId and relayToken included,
    // replaces the value built above.
    const QJsonObject overrides = inviteOverrides.value(session.id);
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

bool NRServerContext::readString(const QJsonObject &body, const QString &key, QString &out, NRApiReply &failure,
                                 bool required)
{
    const QJsonValue v = body.value(key);
    // A null member counts as absent: when optional, `out` is cleared and the call succeeds; when
    // required, the caller gets a 400.
    if (v.isUndefined() || v.isNull()) {
        if (required) {
            failure = NRApiReply::badRequest(QStringLiteral("\"%1\" is required").arg(key));
            return false;
        }
        out.clear();
        return true;
    }
    if (!v.isString()) {
        failure = NRApiReply::badRequest(QStringLiteral("\"%1\" must be a string").arg(key));
        return false;
    }
    out = v.toString();
    // The empty check applies only when the member is required; an optional member may be an empty
    // string.
    if (required && out.isEmpty()) {
        failure = NRApiReply::badRequest(QStringLiteral("\"%1\" must not be empty").arg(key));
        return false;
    }
    return true;
}

} // namespace Norvik::Server
