#pragma once

#include "NRAccountStore.h"
#include "NRApiReply.h"
#include "NRAuditLog.h"
#include "NRDeviceDirectory.h"
#include "NRSessionDirectory.h"
#include "NRShareStore.h"

#include <optional>

namespace Norvik::Server {

class NRApiRequest;
struct NRServerContext;

// What the console's endpoints share: the directories of devices and
// sessions, the shares, the audit log, and the role checks. Viewers read;
// every write needs a role that handles sessions, and some an administrator.
struct NRConsoleServices
{
    explicit NRConsoleServices(NRServerDatabase &db)
        : devices(db)
        , sessions(db)
        , shares(db)
        , audit(db)
    {
    }

    NRDeviceDirectory devices;
    NRSessionDirectory sessions;
    NRShareStore shares;
    NRAuditLog audit;

    static std::optional<NRUser> reader(NRServerContext &ctx, const NRApiRequest &req, NRApiReply &failure);
    static std::optional<NRUser> writer(NRServerContext &ctx, const NRApiRequest &req, NRApiReply &failure);
    // A list request: the caller (a reader, or with `viewerMayRead` false a
    // writer) and the page asked for; otherwise the refusal in `failure`.
    struct ListRequest
    {
        NRUser user;
        int page = 1;
        int limit = 20;
    };
    static std::optional<ListRequest> listRequest(NRServerContext &ctx, const NRApiRequest &req, int defaultLimit,
                                                  NRApiReply &failure, bool viewerMayRead = true);
    // "page" (from 1) and "limit" (1 to 100, `defaultLimit` when absent); a
    // value that is not a number in range gives the 400 in `failure`.
    static bool paging(const NRApiRequest &req, int defaultLimit, int &page, int &limit, NRApiReply &failure);
    // Records an action of `user` in the audit log.
    void recordAction(const NRUser &user, const NRAuditLog::Entry &entry) { audit.record(user.tenantId, user.id, user.email, entry); }
};

} // namespace Norvik::Server
