#pragma once

namespace Norvik::Server {

class NRApiRouter;
class NRSessionChatStore;
struct NRServerContext;

// The session chat history: technicians record what they sent; with test
// hooks on, an administrator reads a session's history back.
class NRSessionChatEndpoints
{
public:
    static constexpr int kMaxMessageChars = 10000;

    static void install(NRApiRouter &router, NRServerContext &ctx, NRSessionChatStore &chat);
};

} // namespace Norvik::Server
