#include "NRSignInEndpoints.h"

#include "NRApiRouter.h"
#include "NRServerContext.h"
#include "NRTotp.h"
#include "NRTwoFactorChallenges.h"

#include "Norvik/Core/NRLogger.h"

#include <QDateTime>

namespace Norvik::Server {

// POST /auth/2fa/login-verify {"userId", "totpToken", "challengeId"}: the
// second step of a sign-in whose password step answered "requiresTotp" with
// that challenge. A step without the user's open challenge is refused before
// its code is looked at, so it costs that challenge nothing.
void NRSignInEndpoints::installTwoFactor(NRApiRouter &router, NRServerContext &ctx,
                                         std::shared_ptr<NRTwoFactorChallenges> challenges)
{
    router.add(QHttpServerRequest::Method::Post, QStringLiteral("/auth/2fa/login-verify"),
               [&ctx, challenges](NRApiRequest &req) {
        NRApiReply failure;
        const auto body = req.jsonBody(failure);
        QString userId, code, challengeId;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("userId"), userId, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("totpToken"), code, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("challengeId"), challengeId, failure))
            return failure;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        switch (challenges->check(userId, challengeId, now)) {
        case NRTwoFactorChallenges::Check::Locked:
            return NRApiReply::error(423, QStringLiteral("AUTH_2FA_LOCKED"),
                                     QStringLiteral("Too many wrong codes; try again later"));
        case NRTwoFactorChallenges::Check::Expired:
            return NRApiReply::error(401, QStringLiteral("AUTH_2FA_CHALLENGE_EXPIRED"),
                                     QStringLiteral("Sign in with the password again"));
        case NRTwoFactorChallenges::Check::Open:
            break;
        }
        const auto user = ctx.accounts.user(userId);
        const qint64 step = user ? NRTotp::matchingStep(ctx.accounts.totpSecret(userId), code.trimmed(), now) : -1;
        // A code seen once already (read over a shoulder, replayed) counts as wrong.
        if (step < 0 || challenges->isUsed(userId, step)) {
            if (challenges->wrongCode(userId, now)) {
                NR_LOG_WARN(QStringLiteral("Two-factor sign-in locked"), {QStringLiteral("userId"), userId});
                return NRApiReply::error(423, QStringLiteral("AUTH_2FA_LOCKED"),
                                         QStringLiteral("Too many wrong codes; try again later"));
            }
            return NRApiReply::error(401, QStringLiteral("AUTH_INVALID_CREDENTIALS"), QStringLiteral("Wrong code"));
        }
        challenges->accepted(userId, step);
        ctx.accounts.recordSignIn(userId);
        const NRTokenPair tokens = ctx.accounts.issueTokens(userId);
        NR_LOG_INFO(QStringLiteral("Signed in with a second factor"), {QStringLiteral("userId"), userId});
        return NRApiReply::ok(QJsonObject{{QStringLiteral("accessToken"), tokens.accessToken},
                                          {QStringLiteral("refreshToken"), tokens.refreshToken},
                                          {QStringLiteral("expiresIn"), tokens.expiresIn},
                                          {QStringLiteral("user"), user->toJson()}});
    });
}

} // namespace Norvik::Server
