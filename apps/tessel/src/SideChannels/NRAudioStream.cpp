/*
 * Plays the remote PC's audio. setEnabled starts or stops playback. Starting makes the decoder on
 * first need and opens a QAudioSink on the default output in the format set by the constructor.
 * pushFrame decodes each packet and writes the PCM to the sink's device. Mute and volume both end
 * up as the sink's volume.
 */
#include "SideChannels/NRAudioStream.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Encoding/NROpusDecoder.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>

namespace Norvik::Hub {

namespace {

// Equal when the difference, scaled by 100000, is within the smaller magnitude.
bool sameVolume(float a, float b)
{
    // Relative comparison: 0.5 and 0.500001 differ by 1e-6, which scaled is 0.1 and within 0.5, so
    // they count as equal. If either value is 0, only an exact match counts.
    return std::fabs(a - b) * 100000.f <= std::min(std::fabs(a), std::fabs(b));
}

} // namespace

NRAudioStream::NRAudioStream(QObject *parent)
    : QObject(parent)
{
    m_format.setSampleRate(kSampleRate);
    m_format.setChannelCount(kChannels);
    m_format.setSampleFormat(QAudioFormat::Int16);
}

NRAudioStream::~NRAudioStream()
{
    // The sink is stopped before the decoder goes.
    stopPlayback();
    m_decoder.reset();
}

void NRAudioStream::setDecoderFactory(DecoderFactory factory)
{
    m_decoderFactory = std::move(factory);
}

void NRAudioStream::setEnabled(bool on)
{
    if (m_enabled == on)
        return;
    m_enabled = on;
    if (on)
        startPlayback();
    else
        stopPlayback();
    Q_EMIT enabledChanged();
}

void NRAudioStream::startPlayback()
{
    if (m_sink)
        return;
    // The decoder survives stop and start, so the factory is consulted only while none exists.
    if (!m_decoder) {
        m_decoder = m_decoderFactory ? m_decoderFactory()
                                     : std::make_unique<Encoding::NROpusDecoder>(kSampleRate, kChannels);
    }
    // The missing-decoder error can be reported again once per start.
    m_decoderMissingReported = false;

    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // Only warns: the sink is still opened with the same format.
    if (!device.isFormatSupported(m_format))
        NR_LOG_WARN(QStringLiteral("Default audio format not supported, attempting nearest"));

    m_sink = new QAudioSink(device, m_format, this);
    applySinkVolume();
    m_sinkDevice = m_sink->start();
    if (!m_sinkDevice) {
        delete m_sink;
        m_sink = nullptr;
        Q_EMIT audioError(QStringLiteral("Failed to start audio output"));
        return;
    }
    NR_LOG_INFO(QStringLiteral("Audio stream started"), {QStringLiteral("sampleRate"), m_format.sampleRate()},
                {QStringLiteral("channels"), m_format.channelCount()});
}

void NRAudioStream::stopPlayback()
{
    // Cleared first so pushFrame stops writing even when no sink exists.
    m_sinkDevice = nullptr;
    if (!m_sink)
        return;
    m_sink->stop();
    delete m_sink;
    m_sink = nullptr;
}

void NRAudioStream::applySinkVolume()
{
    if (m_sink)
        m_sink->setVolume(m_muted ? 0.0 : double(m_volume));
}

void NRAudioStream::setMuted(bool muted)
{
    if (m_muted == muted)
        return;
    m_muted = muted;
    applySinkVolume();
    Q_EMIT mutedChanged();
}

void NRAudioStream::setVolume(float value)
{
    const float clamped = std::clamp(value, 0.0f, 1.0f);
    if (sameVolume(clamped, m_volume))
        return;
    m_volume = clamped;
    // While muted the new level is only stored; setMuted applies it on unmute.
    if (!m_muted)
        applySinkVolume();
    Q_EMIT volumeChanged();
}

void NRAudioStream::pushFrame(const QByteArray &packet)
{
    // Packets that arrive while muted are dropped without being decoded.
    if (!m_sinkDevice || m_muted || !m_decoder)
        return;
    if (!m_decoder->isOpusReady()) {
        if (!m_decoderMissingReported) {
            m_decoderMissingReported = true;
            Q_EMIT audioError(QStringLiteral("Opus decoder unavailable"));
        }
        return;
    }
    const auto pcm = m_decoder->decode(packet);
    if (!pcm || pcm->isEmpty())
        return;
    m_sinkDevice->write(*pcm);
}

} // namespace Norvik::Hub
