#include "Capture/NRAgentAudio.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Encoding/NROpusEncoder.h"
#include "Norvik/Platform/NRIPlatformAudio.h"
#include "Norvik/Platform/NRPulseAudio.h"

#include <QDebug>

namespace Norvik::Agent {

namespace {

// Process-wide intake counters, kept across starts.
std::atomic<qint64> g_chunks{0};
std::atomic<qint64> g_bytes{0};
std::atomic<qint64> g_encodeFailures{0};

} // namespace

NRAgentAudio::NRAgentAudio(QObject *parent)
    : QObject(parent)
{
    setFactories({}, {});
}

NRAgentAudio::~NRAgentAudio()
{
    stop();
}

void NRAgentAudio::setFactories(AudioFactory audio, EncoderFactory encoder)
{
    if (m_capturing.load())
        return;
    m_audioFactory = audio ? std::move(audio)
                           : AudioFactory([]() { return std::make_unique<Platform::NRPulseAudio>(); });
    m_encoderFactory = encoder ? std::move(encoder) : EncoderFactory([]() {
        return std::make_unique<Encoding::NROpusEncoder>(kSampleRate, kChannels, kBitrate,
                                                         Encoding::NROpusApplication::Voip);
    });
}

bool NRAgentAudio::start()
{
    if (m_capturing.load())
        return true;

    m_platformAudio = m_audioFactory();
    if (!m_platformAudio || !m_platformAudio->initialize(kSampleRate, kChannels)) {
        qWarning().noquote() << "NRAgentAudio: platform initialize() failed";
        Q_EMIT captureError(QStringLiteral("platform_initialize_failed"));
        m_platformAudio.reset();
        return false;
    }

    m_opusEncoder = m_encoderFactory();
    // Without libopus the encoder would hand back raw PCM, which the viewer
    // decodes as Opus and plays as noise: send nothing instead.
    if (!m_opusEncoder || !m_opusEncoder->isOpusReady()) {
        qWarning().noquote() << "NRAgentAudio: Opus encoder unavailable, audio not sent";
        NR_LOG_ERROR(QStringLiteral("NRAgentAudio: Opus encoder unavailable — system audio not streamed"));
        Q_EMIT captureError(QStringLiteral("opus_unavailable"));
        m_platformAudio->shutdown();
        m_platformAudio.reset();
        m_opusEncoder.reset();
        return false;
    }
    m_frameBytes = m_opusEncoder->samplesPerFrame() * 2 * kChannels;

    {
        QMutexLocker lock(&m_mutex);
        m_pendingPcm.clear();
        m_sequence = 0;
    }
    m_platformAudio->pcmCallback = [this](const QByteArray &pcm) { intake(pcm); };

    if (!m_platformAudio->startCapture()) {
        qWarning().noquote() << "NRAgentAudio: startCapture() failed";
        Q_EMIT captureError(QStringLiteral("start_capture_failed"));
        m_platformAudio->pcmCallback = nullptr;
        m_platformAudio->shutdown();
        m_platformAudio.reset();
        m_opusEncoder.reset();
        return false;
    }
    m_capturing = true;
    NR_LOG_INFO(QStringLiteral("NRAgentAudio: capture started"), {QStringLiteral("sampleRate"), kSampleRate},
                {QStringLiteral("channels"), kChannels}, {QStringLiteral("opusReady"), m_opusEncoder->isOpusReady()});
    return true;
}

void NRAgentAudio::stop()
{
    if (!m_capturing.load())
        return;
    m_capturing = false;
    // The capture thread runs intake(); it must be over before the callback
    // and the encoder it uses go away.
    m_platformAudio->stopCapture();
    m_platformAudio->pcmCallback = nullptr;
    m_platformAudio->shutdown();
    m_platformAudio.reset();
    m_opusEncoder.reset();
    {
        QMutexLocker lock(&m_mutex);
        m_pendingPcm.clear();
    }
    NR_LOG_INFO(QStringLiteral("NRAgentAudio: capture stopped"));
}

void NRAgentAudio::intake(const QByteArray &pcm)
{
    const qint64 chunks = ++g_chunks;
    g_bytes += pcm.size();
    if (chunks % 250 == 0)
        NR_LOG_INFO(QStringLiteral("NRAgentAudio: PCM intake"), {QStringLiteral("chunks"), chunks},
                    {QStringLiteral("bytes"), g_bytes.load()}, {QStringLiteral("frameBytes"), m_frameBytes},
                    {QStringLiteral("encodeFailures"), g_encodeFailures.load()});

    Encoding::NROpusEncoder *encoder = m_opusEncoder.get();
    if (!encoder || m_frameBytes <= 0)
        return;

    QByteArray frames;
    {
        QMutexLocker lock(&m_mutex);
        m_pendingPcm.append(pcm);
        const qsizetype n = m_pendingPcm.size() / m_frameBytes;
        if (n > 0) {
            frames = m_pendingPcm.left(n * m_frameBytes);
            m_pendingPcm.remove(0, n * m_frameBytes);
        }
    }
    const int samples = m_frameBytes / 2;
    for (qsizetype off = 0; off + m_frameBytes <= frames.size(); off += m_frameBytes) {
        const auto packet = encoder->encode(reinterpret_cast<const qint16 *>(frames.constData() + off), samples);
        if (!packet || packet->isEmpty()) {
            ++g_encodeFailures;
            continue;
        }
        quint32 sequence;
        {
            QMutexLocker lock(&m_mutex);
            sequence = m_sequence++;
        }
        Q_EMIT audioFrameReady(*packet, sequence);
    }
}

} // namespace Norvik::Agent
