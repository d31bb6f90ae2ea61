#include "Norvik/Network/NRReplayGuard.h"

namespace Norvik::Network {

bool NRReplayGuard::accept(quint32 sequence)
{
    if (!m_any) {
        m_any = true;
        m_highest = sequence;
        m_seen.reset();
        m_seen.set(0);
        return true;
    }
    const quint32 ahead = sequence - m_highest;
    if (ahead != 0 && ahead < 0x80000000u) {
        if (m_mode == Mode::Window) {
            if (ahead >= quint32(kWindow))
                m_seen.reset();
            else
                m_seen <<= ahead;
            m_seen.set(0);
        }
        m_highest = sequence;
        return true;
    }
    if (m_mode == Mode::Ordered)
        return false;
    const quint32 back = m_highest - sequence;
    if (back >= quint32(kWindow) || m_seen.test(back))
        return false;
    m_seen.set(back);
    return true;
}

void NRReplayGuard::reset()
{
    m_any = false;
    m_highest = 0;
    m_seen.reset();
}

} // namespace Norvik::Network
