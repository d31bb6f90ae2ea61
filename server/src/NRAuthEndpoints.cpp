#include "NRAuthEndpoints.h"

#include "NRApiRouter.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

namespace Norvik::Server {

// POST /auth/login, POST /auth/refresh, GET /auth/me
void NRAuthEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;

    router.add(M::Post, QStringLiteral("/auth/login"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto body = req.jsonBody(failure);
        QString email, password;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("email"), email, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("password"), password, failure, true))
            return failure;
        const auto user = ctx.accounts.checkPassword(email, password);
        if (!user) {
            NR_LOG_WARN(QStringLiteral("Sign-in refused"), {QStringLiteral("remote"), req.raw().remoteAddress().toString()});
            return NRApiReply::error(401, QStringLiteral("AUTH_INVALID_CREDENTIALS"), QStringLiteral("Invalid e-mail or password"));
        }
        const NRTokenPair tokens = ctx.accounts.issueTokens(user->id);
        NR_LOG_INFO(QStringLiteral("Signed in"), {QStringLiteral("userId"), user->id});
        return NRApiReply::ok(QJsonObject{{QStringLiteral("requiresTotp"), false},
                                          {QStringLiteral("userId"), user->id},
                                          {QStringLiteral("accessToken"), tokens.accessToken},
                                          {QStringLiteral("refreshToken"), tokens.refreshToken},
                                          {QStringLiteral("expiresIn"), tokens.expiresIn},
                                          {QStringLiteral("user"), user->toJson()}});
    });

    router.add(M::Post, QStringLiteral("/auth/refresh"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto body = req.jsonBody(failure);
        QString refreshToken;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("refreshToken"), refreshToken, failure, true))
            return failure;
        NRUser user;
        const auto tokens = ctx.accounts.refresh(refreshToken, &user);
        if (!tokens)
            return NRApiReply::error(401, QStringLiteral("AUTH_REFRESH_INVALID"), QStringLiteral("Invalid or expired refresh token"));
        return NRApiReply::ok(QJsonObject{{QStringLiteral("accessToken"), tokens->accessToken},
                                          {QStringLiteral("refreshToken"), tokens->refreshToken},
                                          {QStringLiteral("expiresIn"), tokens->expiresIn},
                                          {QStringLiteral("user"), user.toJson()}});
    });

    router.add(M::Get, QStringLiteral("/auth/me"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        return NRApiReply::ok(user->toJson());
    });
}

} // namespace Norvik::Server
