#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace Norvik::Platform {
class NRIPlatformAudio;
}
namespace Norvik::Encoding {
class NROpusEncoder;
}

namespace Norvik::Agent {

// Streams what the PC plays as numbered 20 ms Opus packets: 48 kHz mono
// 16-bit PCM from the system-audio capture, cut into frames and encoded on the
// capture's own thread.
class NRAgentAudio : public QObject
{
    Q_OBJECT

public:
    using AudioFactory = std::function<std::unique_ptr<Platform::NRIPlatformAudio>()>;
    using EncoderFactory = std::function<std::unique_ptr<Encoding::NROpusEncoder>()>;

    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 1;
    static constexpr int kBitrate = 24000;

    explicit NRAgentAudio(QObject *parent = nullptr);
    ~NRAgentAudio() override;

    // Substitutes the capture or the encoder (a bench, a test); ignored while
    // capturing. A null factory keeps the default.
    void setFactories(AudioFactory audio, EncoderFactory encoder);

    bool start();
    void stop();
    bool isCapturing() const { return m_capturing.load(); }

Q_SIGNALS:
    void audioFrameReady(QByteArray encoded, uint sequence);
    void captureError(QString reason);

private:
    void intake(const QByteArray &pcm);

    AudioFactory m_audioFactory;
    EncoderFactory m_encoderFactory;
    std::unique_ptr<Platform::NRIPlatformAudio> m_platformAudio;
    std::unique_ptr<Encoding::NROpusEncoder> m_opusEncoder;
    QMutex m_mutex;
    QByteArray m_pendingPcm;
    quint32 m_sequence = 0;
    std::atomic<bool> m_capturing{false};
    int m_frameBytes = 0;
};

} // namespace Norvik::Agent
