#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace Norvik::Tessel {

// The picture hand-offs that follow one injected press (diagnostics): when
// each left for the technician, how large, on which path and at what relay
// backlog. A press is complete after 1.5 s or 8 hand-offs.
struct NRHandoffTimings
{
    static constexpr qint64 kTrackNs = 1500000000;
    static constexpr int kMaxEntries = 8;

    struct Entry
    {
        qint64 delayNs = 0;
        qint64 bytes = 0;
        qint64 backlog = 0;
        int path = 0; // 0 peer-to-peer, 1 relay
        bool sent = false;
    };

    qint64 pressNs = 0;
    qint64 trackedPressNs = 0;
    bool tracking = false;
    int count = 0;
    std::array<Entry, kMaxEntries> entries{};

    // Starts tracking the latest press when it is not the tracked one.
    void followLatestPress();
    void record(qint64 nowNs, int path, qint64 bytes, qint64 backlog, bool sent);
    // The summary of a complete press (and the end of its tracking), else nothing.
    std::optional<QString> takeSummary(qint64 nowNs);
};

} // namespace Norvik::Tessel
