#pragma once

namespace Norvik::Tessel {

// The session rules the receiver applies to a running session, as stored at
// the moment of the read.
struct NRSessionPolicy
{
    bool blackScreenOnConnect = false;
    bool showWatermark = false;
    bool lockOnDisconnect = false;
    int inactivityTimeoutMinutes = 0;
    int maxDurationMinutes = 0;
};

} // namespace Norvik::Tessel
