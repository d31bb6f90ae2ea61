#include "Capture/NRPressToFrameTimings.h"

namespace Norvik::Agent {

namespace {
const char *const kStageNames[] = {"start", "cap", "scale", "p2p", "relay", "emit"};
}

void NRPressToFrameTimings::checkNewPress()
{
    const qint64 press = pressNs.load();
    if (press != 0 && press != m_trackedPressNs) {
        m_trackedPressNs = press;
        m_active = true;
        m_count = 0;
        m_current = -1;
    }
}

std::optional<QString> NRPressToFrameTimings::takeReport(qint64 nowNs)
{
    checkNewPress();
    if (!m_active)
        return std::nullopt;
    const bool windowOver = nowNs - m_trackedPressNs > kWindowNs - 1;
    const bool allEmitted = m_count == kMaxPictures && m_pictures[kMaxPictures - 1].stages[Emit] >= 0;
    if (!windowOver && !allEmitted)
        return std::nullopt;

    QString report = QStringLiteral("frames=%1").arg(m_count);
    for (int i = 0; i < m_count; ++i) {
        const Picture &p = m_pictures[size_t(i)];
        report += QStringLiteral("; f%1[%2]").arg(i + 1).arg(p.dataChannel ? QStringLiteral("p2p")
                                                                          : QStringLiteral("relay"));
        for (int s = 0; s < StageCount; ++s) {
            const qint64 ns = p.stages[size_t(s)];
            report += QStringLiteral(" %1=%2")
                          .arg(QLatin1String(kStageNames[s]),
                               ns < 0 ? QStringLiteral("-") : QString::number(double(ns) / 1e6, 'f', 1));
        }
    }
    m_active = false;
    m_current = -1;
    return report;
}

void NRPressToFrameTimings::beginPicture(qint64 startNs, qint64 nowNs, bool dataChannel)
{
    checkNewPress();
    m_current = -1;
    if (!m_active || m_count >= kMaxPictures || startNs < m_trackedPressNs
        || startNs - m_trackedPressNs > kWindowNs)
        return;
    Picture &p = m_pictures[size_t(m_count)];
    p = Picture{};
    p.dataChannel = dataChannel;
    p.stages[Start] = startNs - m_trackedPressNs;
    p.stages[Cap] = nowNs - m_trackedPressNs;
    m_current = m_count++;
}

void NRPressToFrameTimings::stamp(Stage stage, qint64 nowNs)
{
    if (m_current < 0)
        return;
    m_pictures[size_t(m_current)].stages[size_t(stage)] = nowNs - m_trackedPressNs;
}

} // namespace Norvik::Agent
