#pragma once

namespace Norvik::Agent {

// Locks the desktop session: loginctl first, the screensaver tool when
// loginctl is missing or refuses.
class NRWorkstationLock
{
public:
    static void lock();
};

} // namespace Norvik::Agent
