#pragma once

#include "Viewer/NRChunkReassembler.h"
#include "Viewer/NRLatencyMeter.h"

#include "Norvik/Network/NRIceServer.h"
#include "Norvik/Network/NRReplayGuard.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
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
class NRWebRtcTransport;
class NRWebSocket;
} // namespace Norvik::Network

namespace Norvik::Hub {

class NRCanvasRenderer;
class NRFrameDecoder;
class NRInputSender;
class NRQualityControl;
class NRSessionRecorder;
class NRTcpTunnelController;

// The technician's end of one outgoing remote-control session. Pictures reach
// it over the relay (session frames, sealed under the session key when one is
// set) and over the peer's frames channel (picture messages, split in chunks
// when large); both paths are live at once and handled alike: reassembled,
// opened, decoded, drawn on the canvas, counted, sampled for latency and fed
// to the local recorder. Everything runs on the GUI thread.
//
// Around the pictures it joins the session: it holds its WebRTC signalling
// until the relay answers PING with PONG, offers the peer-to-peer path first
// (unless the receiver policy keeps the session on the relay), reads and
// writes the session's control messages, keeps the relay alive, sends the
// technician's input through its input sender and carries TCP tunnels.
class NRSessionViewer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int fps READ fps NOTIFY metricsChanged)
    Q_PROPERTY(int rttMs READ rttMs NOTIFY metricsChanged)
    Q_PROPERTY(int frameWidth READ frameWidth NOTIFY resolutionChanged)
    Q_PROPERTY(int frameHeight READ frameHeight NOTIFY resolutionChanged)
    Q_PROPERTY(bool isFullscreen READ isFullscreen NOTIFY fullscreenChanged)
    Q_PROPERTY(QString qualityPreset READ qualityPreset NOTIFY qualityChanged)
    Q_PROPERTY(int monitorIndex READ monitorIndex WRITE setMonitorIndex NOTIFY monitorChanged)
    Q_PROPERTY(int monitorCount READ monitorCount NOTIFY monitorCountChanged)
    Q_PROPERTY(bool serverRecording READ serverRecording NOTIFY recordingShownChanged)
    Q_PROPERTY(bool recordedHere READ recordedHere NOTIFY recordingShownChanged)

public:
    static constexpr int kMetricsIntervalMs = 1000;
    static constexpr qint64 kKeyframeSpacingMs = 1000;
    static constexpr qint64 kPictureCapsSpacingMs = 10000;
    static constexpr qint64 kRecordSpacingMs = 100;
    static constexpr int kRecordJpegQuality = 85;
    static constexpr int kPingIntervalMs = 50;
    static constexpr int kPingFlushCount = 100;
    static constexpr int kKeepAliveMs = 20000;
    static constexpr int kOfferDelayMs = 150;
    // Tunnel bytes waiting in the relay socket: reading from local tunnel
    // clients pauses at the first mark and resumes at the second.
    static constexpr qint64 kRelayTunnelPauseBytes = 131072;
    static constexpr qint64 kRelayTunnelResumeBytes = 32768;

    explicit NRSessionViewer(QObject *parent = nullptr);
    ~NRSessionViewer() override;

    void setE2eKey(const QByteArray &key);
    void setRecorder(NRSessionRecorder *recorder);
    void attachRelay(Network::NRWebSocket *relay);
    void attachExternalRenderer(NRCanvasRenderer *canvas);
    void start();
    void setIceServers(const QList<Network::NRIceServer> &servers);
    void startSignaling(const QString &sessionId);
    void detachRelay();
    void stop();
    void setFullscreen(bool fullscreen);
    void setMonitorIndex(int index);
    void setQualityPreset(const QString &name);
    void setRecordedHere(bool recordedHere);
    // Numbers the input frames with the owner's counter instead of the
    // viewer's own (null: back to the own one). The owner's counter is shared
    // with its other senders on the same relay and keeps rising across relay
    // reconnections, so start() leaves it as it is: the PC refuses a sealed
    // frame whose number is not above the last one it took.
    void shareFrameSequence(std::atomic<quint32> *counter);
    NRInputSender *inputSender() const { return m_inputSender; }
    bool isP2PConnected() const { return m_p2pConnected; }
    Q_INVOKABLE void requestKeyframe();
    Q_INVOKABLE ushort openTcpTunnel(const QString &remoteHost, int remotePort);
    Q_INVOKABLE void closeTcpTunnel(uint connId);

    bool isFullscreen() const { return m_isFullscreen; }
    QString qualityPreset() const { return m_qualityPreset; }
    int monitorIndex() const { return m_monitorIndex; }
    int monitorCount() const { return m_monitorCount; }
    bool serverRecording() const { return m_serverRecording; }
    bool recordedHere() const { return m_recordedHere; }

    int fps() const { return m_fps; }
    int rttMs() const { return m_rttMs; }
    int frameWidth() const { return m_frameWidth; }
    int frameHeight() const { return m_frameHeight; }

    // The canvas pictures are drawn on: the external one when attached.
    NRCanvasRenderer *canvas() const;
    NRQualityControl *qualityControl() const { return m_quality; }
    NRFrameDecoder *decoder() const { return m_decoder; }
    const NRChunkReassembler &chunkTable() const { return m_chunks; }
    Network::NRWebRtcTransport *transport() const { return m_transport; }
    NRTcpTunnelController *tunnelController() const { return m_tunnels; }

    // Clocks in ms, replaceable by tests and benchmarks: wall time since the
    // epoch (chunk ages, latency, recording spacing) and a monotonic one
    // (keyframe and picture-capability spacing).
    void setClocks(std::function<qint64()> epochMs, std::function<qint64()> monotonicMs);

public Q_SLOTS:
    void onBinaryFrameReceived(const QByteArray &data);
    void onRelayTextReceived(const QString &msg);
    // fromControlChannel: the message came on the peer's control channel.
    void onDataChannelMessage(const QByteArray &data, bool fromControlChannel = false);
    void processDataChannelPicture(const QByteArray &message);
    void onMetricsUpdate();

Q_SIGNALS:
    void metricsChanged();
    void resolutionChanged();
    void fullscreenChanged(bool fs);
    void qualityChanged();
    void monitorChanged(int index);
    void monitorCountChanged();
    void firstFrameReceived();
    // Opus audio from the PC; sealed frames are opened first.
    void audioFrameReceived(const QByteArray &opus);
    void p2pConnectedChanged();
    void transportFallback(const QString &kind);
    void inputBlockedOnPc(const QString &reason);
    void recordingShownChanged();
    void recordingRefusedByPc(const QString &reason);
    void tcpTunnelOpened(uint connId, ushort localPort, const QString &remoteHost, int remotePort);
    void tcpTunnelClosed(uint connId);
    void tcpTunnelError(uint connId, const QString &reason);

private:
    // Tests reach the timers' ticks and intervals.
    friend struct NRSessionViewerTestAccess;

    void onRelaySocketConnected();
    void onKeepAliveTick();
    void onPingTick();
    void onOfferTimer();
    void sendSignaling(const QJsonObject &message);
    void flushSignalingQueue();
    void sendPing();
    void createTransport();
    void releaseTransport();
    void sendOffer(const QString &sdp);
    void sendIceCandidate(const QJsonObject &candidate);
    void onTransportConnected();
    void onTransportDisconnected();
    void startOffer(const QString &logLine);
    void handleAnswer(const QJsonObject &message);
    void handleRecordingState(const QJsonObject &message);
    void sendRecordingState();
    void sendTunnelFrame(const QByteArray &frame);
    void onRelayBytesWritten();
    void resumeRelayTunnelReading();
    std::optional<QByteArray> openAudio(const QByteArray &frameBytes, quint32 sequence, const QByteArray &payload,
                                        quint8 flags);
    void processVideoFrame(const QByteArray &payload, quint8 codec, quint8 flags, bool wholePicture,
                           std::optional<QPoint> regionOrigin);
    void recordPicture(const QImage &picture);
    void takeLatencySample(quint32 timestamp);
    void checkDropped();
    bool sendRelayText(const QString &json);

    QPointer<Network::NRWebSocket> m_relay;
    Network::NRWebRtcTransport *m_transport = nullptr;
    QString m_sessionId;
    bool m_pongReceived = false;
    bool m_offerSent = false;
    int m_pingCount = 0;
    QTimer *m_pingTimer = nullptr;
    QTimer *m_keepAliveTimer = nullptr;
    QTimer *m_offerTimer = nullptr;
    QList<QJsonObject> m_signalingQueue;
    QList<Network::NRIceServer> m_iceServers;
    NRChunkReassembler m_chunks;
    std::unique_ptr<std::atomic<quint32>> m_frameSequence;
    std::atomic<quint32> *m_sharedSequence = nullptr;
    std::atomic<quint32> *frameCounter() const { return m_sharedSequence ? m_sharedSequence : m_frameSequence.get(); }
    NRFrameDecoder *m_decoder = nullptr;
    NRCanvasRenderer *m_ownCanvas = nullptr;
    QPointer<NRCanvasRenderer> m_externalCanvas;
    NRInputSender *m_inputSender = nullptr;
    NRQualityControl *m_quality = nullptr;
    NRTcpTunnelController *m_tunnels = nullptr;
    QByteArray m_sessionKey;
    bool m_isFullscreen = false;
    QString m_qualityPreset = QStringLiteral("Balanced");
    int m_monitorIndex = 0;
    int m_monitorCount = 0;
    qint64 m_keyframeAt = -1; // monotonic ms of the last sent request; -1 none yet
    qint64 m_pictureCapsAt = -1;
    QPointer<NRSessionRecorder> m_recorder;
    bool m_serverRecording = false;
    bool m_recordedHere = false;
    qint64 m_lastRecordedMs = 0;
    NRLatencyMeter m_latency;
    int m_fps = 0;
    int m_rttMs = 0;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    qint64 m_framesInWindow = 0;
    QTimer *m_metricsTimer = nullptr;
    bool m_stopped = false;
    bool m_p2pConnected = false;
    bool m_fallbackReported = false;
    // Reading of local tunnel clients is paused for the relay's backlog.
    bool m_relayTunnelThrottled = false;
    // Sealed audio on the relay: a recorded frame sent again is refused.
    Network::NRReplayGuard m_audioReplay;
    int m_pingIntervalMs = kPingIntervalMs;
    int m_keepAliveMs = kKeepAliveMs;
    int m_offerDelayMs = kOfferDelayMs;
    std::function<qint64()> m_epochMs;
    std::function<qint64()> m_monotonicMs;
};

} // namespace Norvik::Hub
