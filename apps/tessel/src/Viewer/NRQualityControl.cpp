/*
 * Holds the session's quality preset and the stream parameters that follow from it. setPreset
 * loads fixed parameters for each preset except Custom, which keeps the current ones, and
 * remembers them as the ceiling for adaptation. addLatencySample keeps a decaying mean of the
 * samples. Only under Balanced does each sample pass that mean to adaptToLatency, which picks a
 * tier and caps it at that ceiling.
 */
#include "Viewer/NRQualityControl.h"

#include <optional>

namespace Norvik::Hub {

namespace {

constexpr int kWindow = 10;

struct PresetParams
{
    int fps;
    int quality;
    float scale;
};

} // namespace

NRQualityControl::NRQualityControl(QObject *parent)
    : QObject(parent)
{
    Q_EMIT presetChanged();
    Q_EMIT paramsChanged();
}

NRQualityControl::Preset NRQualityControl::presetFromName(const QString &name)
{
    if (name == QLatin1String("High"))
        return High;
    if (name == QLatin1String("Speed"))
        return Speed;
    if (name == QLatin1String("Lossless"))
        return Lossless;
    if (name == QLatin1String("Custom"))
        return Custom;
    // Any other name falls back to Balanced.
    return Balanced;
}

QString NRQualityControl::nameOfPreset(Preset preset)
{
    switch (preset) {
    case High:
        return QStringLiteral("High");
    case Balanced:
        return QStringLiteral("Balanced");
    case Speed:
        return QStringLiteral("Speed");
    case Lossless:
        return QStringLiteral("Lossless");
    case Custom:
        return QStringLiteral("Custom");
    }
    return QStringLiteral("Unknown");
}

void NRQualityControl::setPreset(Preset preset)
{
    m_preset = preset;
    std::optional<PresetParams> params;
    switch (preset) {
    case High:
        params = PresetParams{30, 90, 1.0f};
        break;
    case Balanced:
        params = PresetParams{30, 80, 1.0f};
        break;
    case Speed:
        params = PresetParams{15, 60, 0.5f};
        break;
    case Lossless:
        params = PresetParams{30, 95, 1.0f};
        break;
    default:
        break;
    }
    if (params) {
        m_targetFps = params->fps;
        m_jpegQuality = params->quality;
        m_resolutionScale = params->scale;
    }
    Q_EMIT presetChanged();
    Q_EMIT paramsChanged();
    // These are saved after the switch, so Custom remembers whatever parameters were current.
    m_presetFps = m_targetFps;
    m_presetQuality = m_jpegQuality;
    m_presetScale = m_resolutionScale;
}

void NRQualityControl::addLatencySample(int milliseconds)
{
    m_sampleSum += milliseconds;
    m_lastSample = milliseconds;
    ++m_sampleCount;
    if (m_sampleCount > kWindow) {
        m_sampleCount = kWindow;
        // Weighs recent samples more than an exact ten-sample window would.
        m_sampleSum -= m_sampleSum / (kWindow + 1);
    }
    if (m_preset == Balanced)
        adaptToLatency(m_sampleSum / qMax(1, m_sampleCount));
}

void NRQualityControl::adaptToLatency(int meanMs)
{
    const int oldFps = m_targetFps;
    const int oldQuality = m_jpegQuality;
    const float oldScale = m_resolutionScale;

    PresetParams target{30, 80, 1.0f};
    // A mean of 120 ms lands in the middle tier, giving 15 fps, quality 60 and scale 0.75, each
    // then held at or under the preset's values.
    if (meanMs > 200)
        target = {10, 50, 0.5f};
    else if (meanMs > 100)
        target = {15, 60, 0.75f};
    else if (meanMs > 50)
        target = {24, 75, 1.0f};

    m_targetFps = qMin(target.fps, m_presetFps);
    m_jpegQuality = qMin(target.quality, m_presetQuality);
    m_resolutionScale = qMin(target.scale, m_presetScale);

    if (m_targetFps != oldFps || m_jpegQuality != oldQuality || m_resolutionScale != oldScale)
        Q_EMIT paramsChanged();
    // Only the frame rate decides between the reduced and restored signals; a change in quality or
    // scale alone emits only paramsChanged.
    if (m_targetFps < oldFps)
        Q_EMIT qualityReduced(QStringLiteral("High latency detected (%1 ms)").arg(meanMs));
    else if (m_targetFps > oldFps)
        Q_EMIT qualityRestored();
}

} // namespace Norvik::Hub
