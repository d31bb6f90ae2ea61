/*
 * Keeps the smallest clock offset seen as a baseline and reports each frame's offset above it:
 * offsets of 4000 and then 4030 give 0 and then 30 ms.
 */
#include "Viewer/NRLatencyMeter.h"

namespace Norvik::Hub {

std::optional<int> NRLatencyMeter::sample(quint32 timestamp, qint64 localEpochMs)
{
    if (timestamp == 0)
        return std::nullopt;
    const qint32 offset = qint32(quint32(quint64(localEpochMs)) - timestamp);
    // The signed difference keeps a 32-bit wraparound from being taken for a restart.
    if (m_haveBaseline && qint32(timestamp - m_lastTimestamp) < 0)
        m_haveBaseline = false;
    m_lastTimestamp = timestamp;
    if (!m_haveBaseline || offset < m_baseline) {
        m_baseline = offset;
        m_haveBaseline = true;
    }
    const qint64 delay = qint64(offset) - m_baseline;
    if (delay < 0 || delay > kMaxSampleMs)
        return 0;
    return int(delay);
}

void NRLatencyMeter::reset()
{
    m_haveBaseline = false;
    m_lastTimestamp = 0;
}

} // namespace Norvik::Hub
