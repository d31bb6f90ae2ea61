#include "App/NRHandoffTimings.h"

namespace Norvik::Tessel {

void NRHandoffTimings::followLatestPress()
{
    if (pressNs != 0 && pressNs != trackedPressNs) {
        trackedPressNs = pressNs;
        tracking = true;
        count = 0;
    }
}

void NRHandoffTimings::record(qint64 nowNs, int path, qint64 bytes, qint64 backlog, bool sent)
{
    followLatestPress();
    if (!tracking || count >= kMaxEntries || nowNs < trackedPressNs || nowNs - trackedPressNs > kTrackNs)
        return;
    entries[count] = {nowNs - trackedPressNs, bytes, backlog, path, sent};
    ++count;
}

std::optional<QString> NRHandoffTimings::takeSummary(qint64 nowNs)
{
    followLatestPress();
    if (!tracking || (nowNs - trackedPressNs < kTrackNs && count < kMaxEntries))
        return std::nullopt;
    QString text = QStringLiteral("handoffs=%1").arg(count);
    for (int i = 0; i < count; ++i) {
        const Entry &e = entries[i];
        text += QStringLiteral("; h%1[%2] t=%3 bytes=%4")
                    .arg(i + 1)
                    .arg(e.path != 0 ? QStringLiteral("relay") : QStringLiteral("p2p"))
                    .arg(double(e.delayNs) / 1000000.0, 0, 'f', 1)
                    .arg(e.bytes);
        if (e.path == 1)
            text += QStringLiteral(" backlog=%1%2").arg(e.backlog).arg(e.sent ? QString() : QStringLiteral(" skipped"));
    }
    tracking = false;
    return text;
}

} // namespace Norvik::Tessel
