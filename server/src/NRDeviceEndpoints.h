#pragma once

#include <QStringList>

namespace Norvik::Server {

class NRApiRouter;
struct NRServerContext;

class NRDeviceEndpoints
{
public:
    static void install(NRApiRouter &router, NRServerContext &ctx);
    // The approval modes the receivers and the console know.
    static const QStringList &approvalModes();
};

} // namespace Norvik::Server
