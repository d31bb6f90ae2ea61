#include "NRAuthEndpoints.h"

#include "NRApiRouter.h"
#include "NRApiServer.h"
#include "NRLoginGuard.h"
#include "NRPasswordWorker.h"
#include "NRServerContext.h"
#include "NRIdentityProviderStandIn.h"
#include "NRSignInEndpoints.h"
#include "NRTwoFactorChallenges.h"

#include "Norvik/Core/NRLogger.h"

#include <QDateTime>

namespace Norvik::Server {

namespace {

// The stand-in's issuer: this server's own address under "/api/v1/idp".
QString standInIssuer(const NRServerOptions &options)
{
    QString host = options.listenAddress;
    if (host == QLatin1String("0.0.0.0") || host == QLatin1String("::") || host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    return QStringLiteral("%1://%2:%3%4%5")
        .arg(options.tlsEnabled() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(options.port)
        .arg(QLatin1String(NRApiServer::kApiPrefix), QLatin1String(NRIdentityProviderStandIn::kPathPrefix));
}

} // namespace

// POST /auth/login, POST /auth/refresh, GET /auth/me, and the groups of
// NRSignInEndpoints
void NRAuthEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;

    auto challenges = std::make_shared<NRTwoFactorChallenges>();
    std::shared_ptr<NRIdentityProviderStandIn> idp;
    if (ctx.options.testHooks) {
        idp = std::make_shared<NRIdentityProviderStandIn>(standInIssuer(ctx.options));
        idp->install(router);
        NRSignInEndpoints::installTestHooks(router, ctx, challenges, idp);
    }
    NRSignInEndpoints::installTwoFactor(router, ctx, challenges);
    NRSignInEndpoints::installAccount(router, ctx);
    NRSignInEndpoints::installOidc(router, ctx, idp);

    // The password check runs on a worker thread and the answer follows when
    // it is done; an address or account with too many recent failures is
    // refused before any hashing.
    router.add(M::Post, QStringLiteral("/auth/login"), [&ctx, challenges](NRApiRequest &req) {
        NRApiReply failure;
        const auto body = req.jsonBody(failure);
        QString email, password;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("email"), email, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("password"), password, failure, true))
            return failure;
        const QHostAddress remote = req.raw().remoteAddress();
        if (const int wait = ctx.loginGuard->retryAfter(remote, email)) {
            NR_LOG_WARN(QStringLiteral("Sign-in refused: too many failures"), {QStringLiteral("remote"), remote.toString()});
            NRApiReply tooMany = NRApiReply::error(429, QStringLiteral("AUTH_TOO_MANY_ATTEMPTS"),
                                                   QStringLiteral("Too many failed sign-ins; try again later"));
            tooMany.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(wait)});
            return tooMany;
        }
        const NRPasswordRecord record = ctx.accounts.passwordRecord(email);
        // Counted now: attempts still being checked count against the limit.
        ctx.loginGuard->failed(remote, email);
        return NRApiReply::later([&ctx, challenges, email, password, record, remote](NRApiReply::Sender sendReply) {
            ctx.passwords->verify(password, record.hash, [&ctx, challenges, email, record, remote, sendReply](bool ok) {
                const auto user = ok && !record.userId.isEmpty() ? ctx.accounts.user(record.userId) : std::nullopt;
                if (!user) {
                    NR_LOG_WARN(QStringLiteral("Sign-in refused"), {QStringLiteral("remote"), remote.toString()});
                    sendReply(NRApiReply::error(401, QStringLiteral("AUTH_INVALID_CREDENTIALS"),
                                                QStringLiteral("Invalid e-mail or password")));
                    return;
                }
                ctx.loginGuard->succeeded(remote, email);
                if (!ctx.accounts.isActive(user->id)) {
                    sendReply(NRApiReply::error(403, QStringLiteral("AUTH_FORBIDDEN"), QStringLiteral("This account is deactivated")));
                    return;
                }
                // Accounts of the account service, locked second steps and
                // two-factor accounts get no tokens from the password.
                const qint64 now = QDateTime::currentSecsSinceEpoch();
                if (ctx.accounts.isSingleSignOnOnly(user->id)) {
                    sendReply(NRApiReply::error(403, QStringLiteral("AUTH_LOCAL_LOGIN_DISABLED"),
                                                QStringLiteral("This account signs in through single sign-on")));
                    return;
                }
                if (challenges->isLocked(user->id, now)) {
                    sendReply(NRApiReply::error(423, QStringLiteral("AUTH_ACCOUNT_LOCKED"),
                                                QStringLiteral("Too many wrong codes; try again later")));
                    return;
                }
                if (!ctx.accounts.totpSecret(user->id).isEmpty()) {
                    const QString challengeId = challenges->open(user->id, now);
                    sendReply(NRApiReply::ok(QJsonObject{{QStringLiteral("requiresTotp"), true},
                                                         {QStringLiteral("userId"), user->id},
                                                         {QStringLiteral("challengeId"), challengeId}}));
                    return;
                }
                ctx.accounts.recordSignIn(user->id);
                const NRTokenPair tokens = ctx.accounts.issueTokens(user->id);
                NR_LOG_INFO(QStringLiteral("Signed in"), {QStringLiteral("userId"), user->id});
                sendReply(NRApiReply::ok(QJsonObject{{QStringLiteral("requiresTotp"), false},
                                                     {QStringLiteral("userId"), user->id},
                                                     {QStringLiteral("accessToken"), tokens.accessToken},
                                                     {QStringLiteral("refreshToken"), tokens.refreshToken},
                                                     {QStringLiteral("expiresIn"), tokens.expiresIn},
                                                     {QStringLiteral("user"), user->toJson()}}));
            });
        });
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
