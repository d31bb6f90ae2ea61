/*
 * Registers three administrator routes. POST /users creates or invites a user in the caller's
 * tenant, DELETE /users/{id} removes a user's rows and ends their open sessions, and PATCH
 * /users/{id} changes a role. Each first resolves the calling administrator through ctx, and the
 * two routes on an existing user pass the target through otherUser. otherUser confines them to the
 * caller's tenant, excludes the caller and keeps non-SuperAdmins off administrators. Role grants
 * go through mayGrant. Writes go through the captured database pointer, and each success is
 * recorded through the shared console services.
 */
#include "NRUserAdminEndpoints.h"

#include "NRApiRouter.h"
#include "NRConsoleServices.h"
#include "NRServerContext.h"
#include "NRServerCrypto.h"

#include <QDateTime>

namespace Norvik::Server {

namespace {

// Seven days in seconds: 7 × 24 × 3600 = 604800, added to the current epoch seconds for an
// invite's expires_at.
constexpr qint64 kInviteTtlSecs = 7 * 24 * 3600;

bool isSuperAdmin(const NRUser &user)
{
    return user.role == QLatin1String("SuperAdmin");
}

// Whether `caller` may hand out `role`: an OrgAdmin gives only the roles
// below its own.
bool mayGrant(const NRUser &caller, const QString &role)
{
    // An unknown role is refused for every caller, SuperAdmin included; a known one is given by a
    // SuperAdmin, or by anyone else only when it is Technician or Viewer.
    if (!NRAccountStore::knownRoles().contains(role))
        return false;
    return isSuperAdmin(caller) || role == QLatin1String("Technician") || role == QLatin1String("Viewer");
}

// The target user in the caller's organisation, other than the caller.
std::optional<NRUser> otherUser(NRServerContext &ctx, const NRUser &caller, const QString &id, NRApiReply &failure)
{
    const auto target = ctx.accounts.user(id);
    // A user of another tenant gets the same 404 as an unknown id, so the reply does not tell them
    // apart.
    if (!target || target->tenantId != caller.tenantId) {
        failure = NRApiReply::notFound(QStringLiteral("No such user"));
        return std::nullopt;
    }
    if (target->id == caller.id) {
        failure = NRApiReply::error(409, QStringLiteral("USER_IS_SELF"), QStringLiteral("You cannot change your own account here"));
        return std::nullopt;
    }
    // An OrgAdmin does not act on another administrator.
    if (target->isAdministrator() && !isSuperAdmin(caller)) {
        failure = NRApiReply::forbidden(QStringLiteral("Only a SuperAdmin changes an administrator's account"));
        return std::nullopt;
    }
    return target;
}

} // namespace

void NRUserAdminEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NRServerDatabase &db,
                              const std::shared_ptr<NRConsoleServices> &services)
{
    using M = QHttpServerRequest::Method;
    // The lambdas outlive install: they hold a copy of the shared pointer and the database's
    // address, and capture ctx by reference, so db and ctx must outlive the router's routes.
    const std::shared_ptr<NRConsoleServices> s = services;
    NRServerDatabase *database = &db;

    // {"email", "name", "role", "password"?}: without a password the user is
    // invited, and the invite token is shown in this answer only.
    router.add(M::Post, QStringLiteral("/users"), [&ctx, s, database](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        // The body is read only for an administrator; failure then holds whichever step failed
        // first, and a null body covers both.
        const auto body = admin ? req.jsonBody(failure) : std::nullopt;
        if (!body)
            return failure;
        QString email, name, role, password;
        if (!NRServerContext::readString(*body, QStringLiteral("email"), email, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("name"), name, failure)
            || !NRServerContext::readString(*body, QStringLiteral("role"), role, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("password"), password, failure))
            return failure;
        // Trimmed before the check and before createUser, so " a@b " is stored as "a@b"; the one
        // format check is an @ sign.
        email = email.trimmed();
        if (!email.contains(QLatin1Char('@')))
            return NRApiReply::badRequest(QStringLiteral("\"email\" must be an e-mail address"));
        // mayGrant refuses unknown roles too, but checking here first answers 400 instead of 403.
        if (!NRAccountStore::knownRoles().contains(role))
            return NRApiReply::badRequest(QStringLiteral("\"role\" must be Technician, OrgAdmin, SuperAdmin or Viewer"));
        if (!mayGrant(*admin, role))
            return NRApiReply::forbidden(QStringLiteral("Only a SuperAdmin gives that role"));
        // An empty password, however it came, makes this an invite.
        const bool invite = password.isEmpty();
        // An invited user has no password anyone knows until the invite is used.
        const auto user = ctx.accounts.createUser(admin->tenantId, email,
                                                  invite ? NRServerCrypto::randomToken() : password, role);
        // createUser returning nothing is answered as a duplicate e-mail.
        if (!user)
            return NRApiReply::error(409, QStringLiteral("USER_EXISTS"), QStringLiteral("A user with this e-mail exists"));
        QJsonObject data{{QStringLiteral("userId"), user->id}, {QStringLiteral("email"), email},
                         {QStringLiteral("role"), role}};
        if (invite) {
            // A second random token, apart from the unusable password; only its SHA-256 hex goes
            // to user_invites, so the stored row cannot give the token back.
            const QString token = NRServerCrypto::randomToken();
            database->exec(QStringLiteral("INSERT INTO user_invites (token_hash, user_id, expires_at) VALUES (?, ?, ?)"),
                           {NRServerCrypto::sha256Hex(token), user->id, QDateTime::currentSecsSinceEpoch() + kInviteTtlSecs});
            data.insert(QStringLiteral("inviteToken"), token);
        }
        // created_at here is in milliseconds while the invite's expiry is in seconds; INSERT OR
        // REPLACE overwrites any profile row already under this user id.
        database->exec(QStringLiteral("INSERT OR REPLACE INTO user_profiles (user_id, name, created_at) VALUES (?, ?, ?)"),
                       {user->id, name, QDateTime::currentMSecsSinceEpoch()});
        s->recordAction(*admin, {invite ? QStringLiteral("USER_INVITED") : QStringLiteral("USER_CREATED"), {}, {}, {},
                                 {{QStringLiteral("target"), email}}});
        return NRApiReply::ok(data, 201);
    });

    router.add(M::Delete, QStringLiteral("/users/{id}"), [&ctx, s, database](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        // otherUser runs only when the caller is an administrator; its refusal lands in failure
        // the same way.
        const auto target = admin ? otherUser(ctx, *admin, req.param(QStringLiteral("id")), failure) : std::nullopt;
        if (!target)
            return failure;
        // Dependent rows go first and the users row last; && stops at the first failed statement,
        // leaving the later rows in place and answering 500.
        const bool ok = database->exec(QStringLiteral("DELETE FROM auth_tokens WHERE user_id = ?"), {target->id})
                        && database->exec(QStringLiteral("DELETE FROM user_invites WHERE user_id = ?"), {target->id})
                        && database->exec(QStringLiteral("DELETE FROM user_profiles WHERE user_id = ?"), {target->id})
                        && database->exec(QStringLiteral("DELETE FROM users WHERE id = ?"), {target->id});
        if (!ok)
            return NRApiReply::internal();
        // Sessions are looked up after the rows are gone; each is revoked through ctx and also
        // marked ended in the console's session store.
        const QList<NRSession> open = ctx.sessions.openSessionsOfTechnician(target->id);
        ctx.revokeSessions(open, QStringLiteral("Session ended: the technician's account was deleted"));
        for (const NRSession &session : open)
            s->sessions.markEnded(session.id);
        // The e-mail comes from the target read before deletion, since the row no longer exists.
        s->recordAction(*admin, {QStringLiteral("USER_DELETED"), {}, {}, {}, {{QStringLiteral("target"), target->email}}});
        return NRApiReply::noContent();
    });

    // {"role"}
    router.add(M::Patch, QStringLiteral("/users/{id}"), [&ctx, s, database](NRApiRequest &req) {
        NRApiReply failure;
        const auto admin = ctx.administrator(req, failure);
        const auto target = admin ? otherUser(ctx, *admin, req.param(QStringLiteral("id")), failure) : std::nullopt;
        // The body is read only after the target resolves, so an unknown user answers 404 even
        // when the body is malformed.
        const auto body = target ? req.jsonBody(failure) : std::nullopt;
        if (!body)
            return failure;
        QString role;
        if (!NRServerContext::readString(*body, QStringLiteral("role"), role, failure, true))
            return failure;
        if (!NRAccountStore::knownRoles().contains(role))
            return NRApiReply::badRequest(QStringLiteral("\"role\" must be Technician, OrgAdmin, SuperAdmin or Viewer"));
        // Together with otherUser, a non-SuperAdmin changes only users that are not
        // administrators, and only to Technician or Viewer; e.g. making a Viewer an OrgAdmin
        // answers 403.
        if (!mayGrant(*admin, role))
            return NRApiReply::forbidden(QStringLiteral("Only a SuperAdmin gives that role"));
        if (!database->exec(QStringLiteral("UPDATE users SET role = ? WHERE id = ?"), {role, target->id}))
            return NRApiReply::internal();
        // The new role is carried in the audit entry's reason member.
        s->recordAction(*admin, {QStringLiteral("USER_ROLE_CHANGED"), {}, {}, {},
                                 {{QStringLiteral("target"), target->email}, {QStringLiteral("reason"), role}}});
        return NRApiReply::ok(QJsonObject{{QStringLiteral("id"), target->id}, {QStringLiteral("role"), role}});
    });
}

} // namespace Norvik::Server
