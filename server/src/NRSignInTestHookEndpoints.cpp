#include "NRSignInEndpoints.h"

#include "NRApiRouter.h"
#include "NRIdentityProviderStandIn.h"
#include "NRServerContext.h"
#include "NRServerCrypto.h"
#include "NRTwoFactorChallenges.h"

#include <QJsonArray>
#include <QRandomGenerator>

namespace Norvik::Server {

// Administrator-only test hooks: two-factor and single-sign-on-only accounts,
// expired challenges, and what the identity-provider stand-in does next.
void NRSignInEndpoints::installTestHooks(NRApiRouter &router, NRServerContext &ctx,
                                         std::shared_ptr<NRTwoFactorChallenges> challenges,
                                         std::shared_ptr<NRIdentityProviderStandIn> idp)
{
    using M = QHttpServerRequest::Method;

    // {"totp": bool, "ssoOnly": bool} → {"totpSecret": hex, empty when off}
    router.add(M::Post, QStringLiteral("/test/users/{id}/sign-in-options"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        if (!ctx.administrator(req, failure))
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const QString userId = req.param(QStringLiteral("id"));
        if (!ctx.accounts.user(userId))
            return NRApiReply::notFound();
        QByteArray secret;
        if (body->value(QStringLiteral("totp")).toBool()) {
            secret.resize(20);
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()), 5);
        }
        ctx.accounts.setTotpSecret(userId, secret);
        ctx.accounts.setSingleSignOnOnly(userId, body->value(QStringLiteral("ssoOnly")).toBool());
        return NRApiReply::ok(QJsonObject{{QStringLiteral("totpSecret"), QString::fromLatin1(secret.toHex())}});
    });

    router.add(M::Post, QStringLiteral("/test/2fa/expire"), [&ctx, challenges](NRApiRequest &req) {
        NRApiReply failure;
        if (!ctx.administrator(req, failure))
            return failure;
        const auto body = req.jsonBody(failure);
        QString userId;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("userId"), userId, failure, true))
            return failure;
        challenges->expire(userId);
        return NRApiReply::noContent();
    });

    // {"enabled", "signIn", "error", "discovery", "tokenError", "idTokenLifetime"}: members left out keep their value.
    router.add(M::Post, QStringLiteral("/test/idp"), [&ctx, idp](NRApiRequest &req) {
        NRApiReply failure;
        if (!ctx.administrator(req, failure))
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        NRIdentityProviderStandIn::Behaviour &b = idp->behaviour();
        b.enabled = body->value(QStringLiteral("enabled")).toBool(b.enabled);
        b.signInEmail = body->value(QStringLiteral("signIn")).toString(b.signInEmail);
        b.authorizeError = body->value(QStringLiteral("error")).toString(b.authorizeError);
        b.discovery = body->value(QStringLiteral("discovery")).toBool(b.discovery);
        b.tokenError = body->value(QStringLiteral("tokenError")).toBool(b.tokenError);
        b.idTokenLifetimeSeconds = body->value(QStringLiteral("idTokenLifetime")).toInt(b.idTokenLifetimeSeconds);
        return NRApiReply::ok(QJsonObject{{QStringLiteral("issuer"), idp->issuer()}});
    });

    router.add(M::Get, QStringLiteral("/test/idp/logouts"), [&ctx, idp](NRApiRequest &req) {
        NRApiReply failure;
        if (!ctx.administrator(req, failure))
            return failure;
        QJsonArray list;
        for (const QUrlQuery &query : idp->logouts()) {
            QJsonObject items;
            for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
                items.insert(key, value);
            list.append(items);
        }
        return NRApiReply::ok(list);
    });
}

} // namespace Norvik::Server
