#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAudioSink;
class QIODevice;

namespace Norvik::Encoding {
class NROpusDecoder;
}

namespace Norvik::Hub {

// Plays the remote PC's sound at the console: each Opus packet the tab's
// viewer hands over is decoded to 48 kHz mono 16-bit PCM and written to a
// QAudioSink on the default output (PulseAudio here). Nothing is queued or
// paced beyond the sink's own buffer; packets while off or muted are dropped.
class NRAudioStream : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(int latencyMs READ latencyMs NOTIFY latencyChanged)

public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 1;

    using DecoderFactory = std::function<std::unique_ptr<Encoding::NROpusDecoder>()>;

    explicit NRAudioStream(QObject *parent = nullptr);
    ~NRAudioStream() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted);
    float volume() const { return m_volume; }
    void setVolume(float value);
    int latencyMs() const { return m_latencyMs; }

    // Replaces how the decoder is made (a test's decoder without libopus
    // state); read at the first start only.
    void setDecoderFactory(DecoderFactory factory);

public Q_SLOTS:
    void pushFrame(const QByteArray &packet);

Q_SIGNALS:
    void enabledChanged();
    void mutedChanged();
    void volumeChanged();
    void latencyChanged();
    void audioError(const QString &error);

private:
    void startPlayback();
    void stopPlayback();
    void applySinkVolume();

    bool m_enabled = false;
    bool m_muted = false;
    float m_volume = 1.0f;
    int m_latencyMs = 0;
    QAudioSink *m_sink = nullptr;
    QIODevice *m_sinkDevice = nullptr;
    QAudioFormat m_format;
    std::unique_ptr<Encoding::NROpusDecoder> m_decoder;
    DecoderFactory m_decoderFactory;
    // A decoder without libopus state can only hand back Opus bytes, which
    // would play as noise: packets are dropped and this is said once a start.
    bool m_decoderMissingReported = false;
};

} // namespace Norvik::Hub
