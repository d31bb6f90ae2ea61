#include "NRUserEndpoints.h"

#include "NRApiRouter.h"
#include "NRServerContext.h"

namespace Norvik::Server {

void NRUserEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;

    // data{items: [{id, email, role, isActive}]}, the caller's tenant only. A
    // Viewer reads sessions and devices but not the people of the organisation.
    router.add(M::Get, QStringLiteral("/users"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        if (!user->canHandleSessions())
            return NRApiReply::forbidden(QStringLiteral("This role may not list users"));
        const QJsonArray items = ctx.accounts.tenantUsers(user->tenantId);
        return NRApiReply::ok(QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("total"), items.size()}});
    });
}

} // namespace Norvik::Server
