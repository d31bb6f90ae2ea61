/*
 * Role checks and page parsing shared by the console endpoints. A reader is any authenticated
 * technician. A writer must also be able to handle sessions; otherwise the caller is refused with
 * a 403. A list request is either of these plus a valid page and limit.
 */
#include "NRConsoleServices.h"

#include "NRApiRequest.h"
#include "NRServerContext.h"

namespace Norvik::Server {

std::optional<NRUser> NRConsoleServices::reader(NRServerContext &ctx, const NRApiRequest &req, NRApiReply &failure)
{
    return ctx.technician(req, failure);
}

std::optional<NRUser> NRConsoleServices::writer(NRServerContext &ctx, const NRApiRequest &req, NRApiReply &failure)
{
    // A failed technician check has already filled failure, so only the role refusal is written
    // here.
    auto user = ctx.technician(req, failure);
    if (user && !user->canHandleSessions()) {
        failure = NRApiReply::forbidden(QStringLiteral("A Viewer may only read"));
        // The user is cleared so callers that test the optional see the refusal.
        user.reset();
    }
    return user;
}

std::optional<NRConsoleServices::ListRequest> NRConsoleServices::listRequest(NRServerContext &ctx,
                                                                             const NRApiRequest &req, int defaultLimit,
                                                                             NRApiReply &failure, bool viewerMayRead)
{
    const auto user = viewerMayRead ? reader(ctx, req, failure) : writer(ctx, req, failure);
    ListRequest list;
    // Paging is parsed only after the caller passes its check, so an unauthenticated request never
    // gets a paging error.
    if (!user || !paging(req, defaultLimit, list.page, list.limit, failure))
        return std::nullopt;
    list.user = *user;
    return list;
}

bool NRConsoleServices::paging(const NRApiRequest &req, int defaultLimit, int &page, int &limit, NRApiReply &failure)
{
    // An empty or absent item takes the fallback without a range check; otherwise it must parse as
    // an integer within [low, high]. Example: "page=0" or "limit=abc" fails, "limit=100" passes.
    const auto read = [&req](const char *key, int fallback, int low, int high, int &out) {
        const QString text = req.queryItem(QString::fromLatin1(key));
        if (text.isEmpty()) {
            out = fallback;
            return true;
        }
        bool ok = false;
        out = text.toInt(&ok);
        return ok && out >= low && out <= high;
    };
    if (!read("page", 1, 1, 1000000, page)) {
        failure = NRApiReply::badRequest(QStringLiteral("\"page\" must be a whole number from 1"));
        return false;
    }
    if (!read("limit", defaultLimit, 1, 100, limit)) {
        failure = NRApiReply::badRequest(QStringLiteral("\"limit\" must be a whole number from 1 to 100"));
        return false;
    }
    return true;
}

} // namespace Norvik::Server
