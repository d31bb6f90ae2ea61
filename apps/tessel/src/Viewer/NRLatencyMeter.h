#pragma once

#include <QtGlobal>

#include <optional>

namespace Norvik::Hub {

// One-way picture delay from the timestamps of received session frames,
// whatever clock the sender stamps with: each frame's offset (the low 32 bits
// of local epoch ms minus the timestamp, as a signed 32-bit number) is taken
// relative to the smallest offset seen since the stream (re)started. A
// timestamp that goes back (the sender restarted its clock) starts a new
// baseline. The result is the delay beyond the best seen, in ms.
class NRLatencyMeter
{
public:
    static constexpr int kMaxSampleMs = 10000;

    // Nothing for timestamp 0 (unstamped); 0 for a sample outside 0..10000.
    std::optional<int> sample(quint32 timestamp, qint64 localEpochMs);
    void reset();

private:
    bool m_haveBaseline = false;
    qint32 m_baseline = 0;
    quint32 m_lastTimestamp = 0;
};

} // namespace Norvik::Hub
