#pragma once

#include <QtGlobal>

#include <bitset>

namespace Norvik::Network {

// Refuses a sealed frame whose sequence number was already seen on the same
// path. The sequence is authenticated with the frame, so only the sender could
// have chosen it; what the guard stops is a recorded frame sent again. Numbers
// are compared as 32-bit serial numbers, so the count may wrap.
//
// Ordered paths (the relay socket, a reliable ordered channel) accept only a
// number above the highest accepted so far. An unordered path accepts a number
// up to kWindow below the highest once each.
class NRReplayGuard
{
public:
    enum class Mode { Ordered, Window };
    static constexpr int kWindow = 1024;

    explicit NRReplayGuard(Mode mode = Mode::Ordered)
        : m_mode(mode)
    {
    }

    // Call only for a frame that opened: true when the number is fresh (it is
    // then recorded), false for a replay or a number too old to judge.
    bool accept(quint32 sequence);
    void reset();

private:
    Mode m_mode;
    bool m_any = false;
    quint32 m_highest = 0;
    // Bit i: highest - i has been accepted (Window mode).
    std::bitset<kWindow> m_seen;
};

} // namespace Norvik::Network
