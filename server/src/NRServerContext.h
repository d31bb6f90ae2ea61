#pragma once

#include "NRAccountStore.h"
#include "NRApiReply.h"
#include "NRApiRequest.h"
#include "NRDeviceStore.h"
#include "NRServerOptions.h"
#include "NRSessionStore.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace Norvik::Server {

class NRClaimStore;
class NRLoginGuard;
class NRManagementHub;
class NRPasswordWorker;
class NRRelayServer;
class NRSessionResumeWindow;

// What every endpoint group works with, and the credential checks they share.
struct NRServerContext
{
    const NRServerOptions &options;
    NRAccountStore &accounts;
    NRDeviceStore &devices;
    NRSessionStore &sessions;
    NRRelayServer &relay;
    NRManagementHub &hub;
    // Test hooks only: invite-record members that replace the stored ones, by session id.
    QHash<QString, QJsonObject> inviteOverrides = {};
    // Password checks off the event loop, and the count of failed sign-ins.
    NRPasswordWorker *passwords = nullptr;
    NRLoginGuard *loginGuard = nullptr;
    // Claims of announced PCs by organisations.
    NRClaimStore *claims = nullptr;
    // Running sessions whose technician may still come back to the relay.
    NRSessionResumeWindow *resumeWindow = nullptr;

    // The signed-in user of the bearer token; on failure `failure` holds the 401.
    std::optional<NRUser> technician(const NRApiRequest &request, NRApiReply &failure) const;
    // The same for everything that starts, joins or acts on a session or a
    // device: a Viewer only reads, so it gets the 403 in `failure`.
    std::optional<NRUser> sessionHandler(const NRApiRequest &request, NRApiReply &failure) const;
    // The same, for the test hooks, which only an administrator may call; a
    // signed-in user of another role gets the 403 in `failure`.
    std::optional<NRUser> administrator(const NRApiRequest &request, NRApiReply &failure) const;
    // The device `deviceId` when the caller holds its "x-device-secret", or the
    // "x-agent-secret" of its fingerprint; otherwise the 401 in `failure`.
    std::optional<NRDevice> deviceCaller(const NRApiRequest &request, const QString &deviceId, NRApiReply &failure) const;
    // A session the user may act on: same tenant, and the user's own unless an administrator.
    std::optional<NRSession> sessionOf(const NRUser &user, const QString &sessionId) const;

    // Ends running sessions whose device or technician is gone: the relay
    // closes both ends, and no token or resume secret lets anyone back in.
    void revokeSessions(const QList<NRSession> &list, const QString &reason) const;

    QString relayUrl(const NRApiRequest &request) const;
    QJsonArray iceServers() const;
    QJsonObject inviteRecord(const NRSession &session, const QString &relayUrl) const;

    // Reads an optional string member: false with a 400 in `failure` when present
    // with another type (or missing while required).
    static bool readString(const QJsonObject &body, const QString &key, QString &out, NRApiReply &failure,
                           bool required = false);
};

} // namespace Norvik::Server
