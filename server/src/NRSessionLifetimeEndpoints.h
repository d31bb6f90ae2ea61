#pragma once

#include <QString>

#include <memory>

namespace Norvik::Server {

class NRApiRouter;
class NRDirectConnectStore;
struct NRConsoleServices;
struct NRDevice;
struct NRServerContext;
struct NRSession;

// What a technician's open session asks of the server over its life: its
// state while it waits for approval, a fresh relay token after a relay drop
// (by sign-in, or by the resume secret of a session opened by Connection ID),
// and its end by that secret. With test hooks on, the relay's ends can be
// dropped and its traffic read.
class NRSessionLifetimeEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx, NRDirectConnectStore &directConnects,
                        const std::shared_ptr<NRConsoleServices> &console);

    // The status a technician reads: a pending session is held for a person
    // ("PENDING_APPROVAL") only when the device's mode is "manual"; an ended
    // one reads "TERMINATED".
    static QString technicianStatus(const NRSession &session, const QString &deviceApprovalMode);
};

} // namespace Norvik::Server
