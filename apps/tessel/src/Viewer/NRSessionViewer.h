#pragma once

#include "Viewer/NRChunkReassembler.h"
#include "Viewer/NRLatencyMeter.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace Norvik::Network {
class NRWebSocket;
}

namespace Norvik::Hub {

class NRCanvasRenderer;
class NRFrameDecoder;
class NRQualityControl;
class NRSessionRecorder;

// The technician's end of one outgoing remote-control session. Pictures reach
// it over the relay (session frames, sealed under the session key when one is
// set) and over the peer's frames channel (picture messages, split in chunks
// when large); both paths are live at once and handled alike: reassembled,
// opened, decoded, drawn on the canvas, counted, sampled for latency and fed
// to the local recorder. Everything runs on the GUI thread.
class NRSessionViewer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int fps READ fps NOTIFY metricsChanged)
    Q_PROPERTY(int rttMs READ rttMs NOTIFY metricsChanged)
    Q_PROPERTY(int frameWidth READ frameWidth NOTIFY resolutionChanged)
    Q_PROPERTY(int frameHeight READ frameHeight NOTIFY resolutionChanged)

public:
    static constexpr int kMetricsIntervalMs = 1000;
    static constexpr qint64 kKeyframeSpacingMs = 1000;
    static constexpr qint64 kPictureCapsSpacingMs = 10000;
    static constexpr qint64 kRecordSpacingMs = 100;
    static constexpr int kRecordJpegQuality = 85;

    explicit NRSessionViewer(QObject *parent = nullptr);
    ~NRSessionViewer() override;

    void setE2eKey(const QByteArray &key);
    void setRecorder(NRSessionRecorder *recorder);
    void attachRelay(Network::NRWebSocket *relay);
    void attachExternalRenderer(NRCanvasRenderer *canvas);
    void start();
    void stop();
    Q_INVOKABLE void requestKeyframe();

    int fps() const { return m_fps; }
    int rttMs() const { return m_rttMs; }
    int frameWidth() const { return m_frameWidth; }
    int frameHeight() const { return m_frameHeight; }

    // The canvas pictures are drawn on: the external one when attached.
    NRCanvasRenderer *canvas() const;
    NRQualityControl *qualityControl() const { return m_quality; }
    NRFrameDecoder *decoder() const { return m_decoder; }
    const NRChunkReassembler &chunkTable() const { return m_chunks; }

    // Clocks in ms, replaceable by tests and benchmarks: wall time since the
    // epoch (chunk ages, latency, recording spacing) and a monotonic one
    // (keyframe and picture-capability spacing).
    void setClocks(std::function<qint64()> epochMs, std::function<qint64()> monotonicMs);

public Q_SLOTS:
    void onBinaryFrameReceived(const QByteArray &data);
    void onDataChannelMessage(const QByteArray &data);
    void processDataChannelPicture(const QByteArray &message);
    void onMetricsUpdate();

Q_SIGNALS:
    void metricsChanged();
    void resolutionChanged();
    void firstFrameReceived();
    void audioFrameReceived(const QByteArray &opus);

private:
    void processVideoFrame(const QByteArray &payload, quint8 codec, quint8 flags, bool wholePicture,
                           std::optional<QPoint> regionOrigin);
    void recordPicture(const QImage &picture);
    void takeLatencySample(quint32 timestamp);
    void checkDropped();
    void releaseRelay();
    bool sendRelayText(const QString &json);

    QPointer<Network::NRWebSocket> m_relay;
    NRChunkReassembler m_chunks;
    std::unique_ptr<std::atomic<quint32>> m_frameSequence;
    NRFrameDecoder *m_decoder = nullptr;
    NRCanvasRenderer *m_ownCanvas = nullptr;
    QPointer<NRCanvasRenderer> m_externalCanvas;
    NRQualityControl *m_quality = nullptr;
    QByteArray m_sessionKey;
    qint64 m_keyframeAt = -1; // monotonic ms of the last sent request; -1 none yet
    qint64 m_pictureCapsAt = -1;
    QPointer<NRSessionRecorder> m_recorder;
    qint64 m_lastRecordedMs = 0;
    NRLatencyMeter m_latency;
    int m_fps = 0;
    int m_rttMs = 0;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    qint64 m_framesInWindow = 0;
    QTimer *m_metricsTimer = nullptr;
    bool m_stopped = false;
    std::function<qint64()> m_epochMs;
    std::function<qint64()> m_monotonicMs;
};

} // namespace Norvik::Hub
