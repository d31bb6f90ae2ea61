#pragma once

#include "NRApiReply.h"

#include <functional>
#include <utility>

namespace Norvik::Server {

// An answer that comes later, after a device replied: a handler takes one from
// NRApiRequest::defer() and calls finish() once; the server sends it then.
struct NRPendingReply
{
    std::function<void(const NRApiReply &)> deliver; // set by the server

    void finish(const NRApiReply &reply)
    {
        if (auto d = std::exchange(deliver, nullptr))
            d(reply);
    }
};

} // namespace Norvik::Server
