#include "NRSignInEndpoints.h"

#include "NRApiRouter.h"
#include "NRLoginGuard.h"
#include "NRPasswordWorker.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

#include <QHostAddress>

namespace Norvik::Server {

namespace {
constexpr int kMinPasswordLength = 8;
} // namespace

// POST /auth/logout {"refreshToken"?}, POST /auth/change-password
void NRSignInEndpoints::installAccount(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;

    // Ends the caller's pair and, when given, the pair of the refresh token
    // (only one of the caller's own).
    router.add(M::Post, QStringLiteral("/auth/logout"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        const auto body = req.jsonBody(failure);
        QString refreshToken;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("refreshToken"), refreshToken, failure))
            return failure;
        if (!refreshToken.isEmpty())
            ctx.accounts.revokeRefreshPair(refreshToken, user->id);
        ctx.accounts.revokeAccessPair(req.bearerToken());
        NR_LOG_INFO(QStringLiteral("Signed out"), {QStringLiteral("userId"), user->id});
        return NRApiReply::ok(QJsonObject{});
    });

    // Success ends every other sign-in of the user and answers a new pair.
    router.add(M::Post, QStringLiteral("/auth/change-password"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        const auto body = req.jsonBody(failure);
        QString current, next;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("currentPassword"), current, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("newPassword"), next, failure, true))
            return failure;
        if (ctx.accounts.isSingleSignOnOnly(user->id))
            return NRApiReply::error(403, QStringLiteral("AUTH_PASSWORD_CHANGE_DELEGATED"),
                                     QStringLiteral("The password is managed by the account service"));
        if (next.size() < kMinPasswordLength)
            return NRApiReply::error(400, QStringLiteral("PASSWORD_TOO_WEAK"),
                                     QStringLiteral("Use at least %1 characters").arg(kMinPasswordLength));
        // Wrong current passwords count with failed sign-ins: a stolen access
        // token must not become a way to guess the password.
        const QHostAddress remote = req.raw().remoteAddress();
        if (const int wait = ctx.loginGuard->retryAfter(remote, user->email)) {
            NRApiReply tooMany = NRApiReply::error(429, QStringLiteral("AUTH_TOO_MANY_ATTEMPTS"),
                                                   QStringLiteral("Too many wrong passwords; try again later"));
            tooMany.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(wait)});
            return tooMany;
        }
        ctx.loginGuard->failed(remote, user->email);
        const QString hash = ctx.accounts.passwordHash(user->id);
        const QString userId = user->id;
        const QString email = user->email;
        return NRApiReply::later([&ctx, userId, email, remote, current, next, hash](NRApiReply::Sender send) {
            ctx.passwords->verify(current, hash, [&ctx, userId, email, remote, next, send](bool ok) {
                if (!ok) {
                    send(NRApiReply::error(401, QStringLiteral("AUTH_INVALID_CREDENTIALS"),
                                           QStringLiteral("The current password is wrong")));
                    return;
                }
                ctx.loginGuard->succeeded(remote, email);
                ctx.accounts.setPassword(userId, next);
                ctx.accounts.revokeAllPairs(userId);
                const NRTokenPair tokens = ctx.accounts.issueTokens(userId);
                NR_LOG_INFO(QStringLiteral("Password changed"), {QStringLiteral("userId"), userId});
                send(NRApiReply::ok(QJsonObject{{QStringLiteral("accessToken"), tokens.accessToken},
                                                {QStringLiteral("refreshToken"), tokens.refreshToken},
                                                {QStringLiteral("expiresIn"), tokens.expiresIn}}));
            });
        });
    });
}

} // namespace Norvik::Server
