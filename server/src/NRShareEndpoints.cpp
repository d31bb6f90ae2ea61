#include "NRShareEndpoints.h"

#include "NRApiRouter.h"
#include "NRConsoleServices.h"
#include "NRServerContext.h"

#include <QJsonArray>

namespace Norvik::Server {

namespace {

constexpr int kDefaultExpiryDays = 7;
constexpr int kMaxExpiryDays = 90;
constexpr int kMaxNote = 500;

NRApiReply outcomeFailure(NRShareStore::Outcome outcome)
{
    switch (outcome) {
    case NRShareStore::Outcome::NotFound:
        return NRApiReply::error(404, QStringLiteral("SHARE_NOT_FOUND"), QStringLiteral("No such share or invite"));
    case NRShareStore::Outcome::Expired:
        return NRApiReply::error(410, QStringLiteral("SHARE_EXPIRED"), QStringLiteral("The invite has expired"));
    case NRShareStore::Outcome::NotPending:
        return NRApiReply::error(409, QStringLiteral("SHARE_NOT_PENDING"), QStringLiteral("The invite was already used or revoked"));
    case NRShareStore::Outcome::OwnOrganisation:
        return NRApiReply::error(409, QStringLiteral("SHARE_OWN_ORGANIZATION"),
                                 QStringLiteral("An organization cannot accept its own invite"));
    case NRShareStore::Outcome::WrongRecipient:
        return NRApiReply::error(403, QStringLiteral("SHARE_WRONG_RECIPIENT"),
                                 QStringLiteral("The invite was sent to another address"));
    case NRShareStore::Outcome::Done:
    case NRShareStore::Outcome::Failed:
        break;
    }
    return NRApiReply::internal();
}

} // namespace

void NRShareEndpoints::install(NRApiRouter &router, NRServerContext &ctx, const std::shared_ptr<NRConsoleServices> &services)
{
    using M = QHttpServerRequest::Method;
    // Every handler holds the services; they live as long as the routes.
    const std::shared_ptr<NRConsoleServices> s = services;

    // ?type=outbound (default) | inbound
    router.add(M::Get, QStringLiteral("/device-shares"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = NRConsoleServices::reader(ctx, req, failure);
        if (!user)
            return failure;
        const QString type = req.queryItem(QStringLiteral("type"));
        if (!type.isEmpty() && type != QLatin1String("outbound") && type != QLatin1String("inbound"))
            return NRApiReply::badRequest(QStringLiteral("\"type\" must be outbound or inbound"));
        return NRApiReply::ok(QJsonObject{{QStringLiteral("items"), s->shares.list(user->tenantId, type != QLatin1String("inbound"))}});
    });

    // {"deviceId", "targetEmail", "expiresInDays" (1 to 90, default 7), "note"}
    router.add(M::Post, QStringLiteral("/device-shares/cross-org/invite"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = NRConsoleServices::writer(ctx, req, failure);
        if (!user)
            return failure;
        const auto body = req.jsonBody(failure);
        QString deviceId, targetEmail, note;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("deviceId"), deviceId, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("targetEmail"), targetEmail, failure, true)
            || !NRServerContext::readString(*body, QStringLiteral("note"), note, failure))
            return failure;
        targetEmail = targetEmail.trimmed();
        if (!targetEmail.contains(QLatin1Char('@')))
            return NRApiReply::badRequest(QStringLiteral("\"targetEmail\" must be an e-mail address"));
        if (note.size() > kMaxNote)
            return NRApiReply::badRequest(QStringLiteral("\"note\" must be at most %1 characters").arg(kMaxNote));
        const QJsonValue days = body->value(QLatin1String("expiresInDays"));
        const int expiresInDays = days.isUndefined() ? kDefaultExpiryDays : days.toInt(-1);
        if (expiresInDays < 1 || expiresInDays > kMaxExpiryDays)
            return NRApiReply::badRequest(QStringLiteral("\"expiresInDays\" must be a whole number from 1 to %1").arg(kMaxExpiryDays));
        if (!s->devices.owns(user->tenantId, deviceId))
            return NRApiReply::notFound(QStringLiteral("No such device"));
        const auto share = s->shares.invite(*user, deviceId, targetEmail, expiresInDays, note);
        if (!share)
            return NRApiReply::internal();
        s->recordAction(*user, {QStringLiteral("DEVICE_SHARE_INVITED"), deviceId, {}, {},
                                {{QStringLiteral("target"), targetEmail}}});
        QJsonObject data = *share;
        data.insert(QStringLiteral("shareId"), share->value(QLatin1String("id")));
        return NRApiReply::ok(data, 201);
    });

    router.add(M::Post, QStringLiteral("/device-shares/cross-org/accept/{code}"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = NRConsoleServices::writer(ctx, req, failure);
        if (!user)
            return failure;
        if (!req.jsonBody(failure))
            return failure;
        QJsonObject share;
        const auto outcome = s->shares.accept(*user, req.param(QStringLiteral("code")), &share);
        if (outcome != NRShareStore::Outcome::Done)
            return outcomeFailure(outcome);
        share.remove(QStringLiteral("inviteCode"));
        s->recordAction(*user, {QStringLiteral("DEVICE_SHARE_ACCEPTED"), share.value(QLatin1String("deviceId")).toString(),
                                {}, {}, {{QStringLiteral("target"), share.value(QLatin1String("ownerTenantName"))}}});
        return NRApiReply::ok(share);
    });

    router.add(M::Delete, QStringLiteral("/device-shares/{id}"), [&ctx, s](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = NRConsoleServices::writer(ctx, req, failure);
        if (!user)
            return failure;
        QJsonObject share;
        const auto outcome = s->shares.revoke(user->tenantId, req.param(QStringLiteral("id")), &share);
        if (outcome != NRShareStore::Outcome::Done)
            return outcomeFailure(outcome);
        s->recordAction(*user, {QStringLiteral("DEVICE_SHARE_REVOKED"), share.value(QLatin1String("deviceId")).toString(),
                                {}, {}, {}});
        return NRApiReply::noContent();
    });
}

} // namespace Norvik::Server
