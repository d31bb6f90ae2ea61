#include "NRUserEndpoints.h"

#include "NRApiRouter.h"
#include "NRConsoleServices.h"
#include "NRServerContext.h"

namespace Norvik::Server {

void NRUserEndpoints::install(NRApiRouter &router, NRServerContext &ctx)
{
    using M = QHttpServerRequest::Method;

    // One page of the caller's tenant: data{items: [{id, email, role, isActive,
    // name, createdAt, lastLoginAt}], total, page, limit}. A Viewer reads
    // sessions and devices but not the people of the organisation.
    router.add(M::Get, QStringLiteral("/users"), [&ctx](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        if (!user->canHandleSessions())
            return NRApiReply::forbidden(QStringLiteral("This role may not list users"));
        int page = 1;
        int limit = 20;
        if (!NRConsoleServices::paging(req, 20, page, limit, failure))
            return failure;
        const qint64 offset = qint64(page - 1) * limit;
        const int total = ctx.accounts.tenantUserCount(user->tenantId);
        const QJsonArray items = offset >= total ? QJsonArray()
                                                 : ctx.accounts.tenantUsers(user->tenantId, int(offset), limit);
        return NRApiReply::ok(QJsonObject{{QStringLiteral("items"), items},
                                          {QStringLiteral("total"), total},
                                          {QStringLiteral("page"), page},
                                          {QStringLiteral("limit"), limit}});
    });
}

} // namespace Norvik::Server
