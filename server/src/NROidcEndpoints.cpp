#include "NRSignInEndpoints.h"

#include "NRApiRouter.h"
#include "NRIdentityProviderStandIn.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

namespace Norvik::Server {

// GET /auth/oidc/config, POST /auth/oidc/exchange-id-token {"idToken", "nonce"}
void NRSignInEndpoints::installOidc(NRApiRouter &router, NRServerContext &ctx,
                                    std::shared_ptr<NRIdentityProviderStandIn> idp)
{
    using M = QHttpServerRequest::Method;
    router.add(M::Get, QStringLiteral("/auth/oidc/config"), [idp](NRApiRequest &) {
        const bool enabled = idp && idp->behaviour().enabled;
        QJsonObject data{{QStringLiteral("enabled"), enabled}};
        if (enabled)
            data.insert(QStringLiteral("issuer"), idp->issuer());
        return NRApiReply::ok(data);
    });

    router.add(M::Post, QStringLiteral("/auth/oidc/exchange-id-token"), [&ctx, idp](NRApiRequest &req) {
        NRApiReply failure;
        const auto body = req.jsonBody(failure);
        QString idToken, nonce;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("idToken"), idToken, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("nonce"), nonce, failure))
            return failure;
        if (!idp || !idp->behaviour().enabled)
            return NRApiReply::error(403, QStringLiteral("AUTH_OIDC_DISABLED"), QStringLiteral("Single sign-on is off"));
        QString why;
        const QString email =
            idp->verifyIdToken(idToken, QString::fromLatin1(NRIdentityProviderStandIn::kClientId), nonce, why);
        const auto user = email.isEmpty() ? std::nullopt : ctx.accounts.userByEmail(email);
        if (!user) {
            NR_LOG_WARN(QStringLiteral("ID token refused"),
                        {QStringLiteral("reason"), why.isEmpty() ? QStringLiteral("unknown account") : why});
            return NRApiReply::error(401, QStringLiteral("AUTH_OIDC_INVALID_TOKEN"), QStringLiteral("ID token refused"));
        }
        ctx.accounts.recordSignIn(user->id);
        const NRTokenPair tokens = ctx.accounts.issueTokens(user->id);
        NR_LOG_INFO(QStringLiteral("Signed in through single sign-on"), {QStringLiteral("userId"), user->id});
        return NRApiReply::ok(QJsonObject{{QStringLiteral("accessToken"), tokens.accessToken},
                                          {QStringLiteral("refreshToken"), tokens.refreshToken},
                                          {QStringLiteral("expiresIn"), tokens.expiresIn},
                                          {QStringLiteral("user"), user->toJson()}});
    });
}

} // namespace Norvik::Server
