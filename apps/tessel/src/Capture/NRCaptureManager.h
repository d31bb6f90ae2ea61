#pragma once

#include "Capture/NRCaptureClock.h"
#include "Capture/NRCompanionEncoder.h"
#include "Capture/NRPressToFrameTimings.h"

#include "Norvik/Platform/NRCodecType.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace Norvik::Capture {
class NRICaptureBackend;
class NRIEncoder;
class NRTurboJpegEncoder;
} // namespace Norvik::Capture

namespace Norvik::Agent {

// The platform parts the capture loop works with. The defaults are this
// platform's backends and encoders and the steady clock; a bench or a test may
// substitute them while nothing is captured.
struct NRCapturePlatform
{
    std::function<std::unique_ptr<Capture::NRICaptureBackend>(bool fallback)> createBackend;
    std::function<std::unique_ptr<Capture::NRIEncoder>(Capture::NRCodecType)> createEncoder;
    std::shared_ptr<NRCaptureClock> clock;
    // How long stop() waits for the capture thread before giving up on it.
    int stopWaitMs = 5000;
};

// Turns the screen into a paced stream of encoded pictures on a capture thread
// of its own: whole pictures or changed regions as JPEG for the data channel,
// or session frames from the main encoder for the relay.
class NRCaptureManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int fps READ fps WRITE setFps NOTIFY fpsChanged)
    Q_PROPERTY(int monitorIndex READ monitorIndex WRITE setMonitorIndex NOTIFY monitorIndexChanged)
    Q_PROPERTY(double resolutionScale READ resolutionScale WRITE setResolutionScale NOTIFY resolutionScaleChanged)
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY capturingChanged)

public:
    explicit NRCaptureManager(QObject *parent = nullptr);
    ~NRCaptureManager() override;

    // Ignored while capturing; missing members keep their defaults.
    void setPlatform(NRCapturePlatform platform);

    bool start();
    void stop();

    int fps() const;
    void setFps(int fps);
    double resolutionScale() const;
    void setResolutionScale(double scale);
    int monitorIndex() const;
    void setMonitorIndex(int index);
    void setCodec(Capture::NRCodecType codec);
    void setJpegQuality(int quality);
    // The session key seals the relay pictures; an empty key sends them open.
    void setSessionKey(const QByteArray &key);
    int jpegQuality() const;
    Capture::NRCodecType preferredCodec() const;
    void requestKeyframe();
    void adaptToBufferLoad(double ratio);
    void noteInputPress(qint64 steadyNs);
    int monitorCount() const;
    bool isCapturing() const { return m_capturing.load(); }

    struct Statistics
    {
        qint64 totalFrames = 0;
        qint64 droppedFrames = 0;
        double avgCaptureMs = 0.0;
        double avgEncodeMs = 0.0;
    };
    Statistics statistics() const;

    std::atomic<bool> picturesOnDataChannel{false};
    std::atomic<bool> viewerDrawsRegions{false};
    std::atomic<bool> inputTimingEnabled{false};

Q_SIGNALS:
    void frameReady(QByteArray frame);
    void jpegKeyframeReady(QByteArray jpegData);
    void jpegDirtyRegionReady(int x, int y, int w, int h, QByteArray jpegData);
    void rawH264FrameReady(QByteArray annexBData, bool keyFrame, uint32_t timestampMs);
    void relayJpegFrameReady(QByteArray frame);
    void fpsChanged();
    void monitorIndexChanged();
    void captureAreaChanged(QRect area);
    void resolutionScaleChanged();
    void capturingChanged();
    void captureError(QString error);

private:
    // Interval timer on the capture clock; invalid until started.
    struct Timer
    {
        qint64 startNs = -1;
        bool isValid() const { return startNs >= 0; }
        void invalidate() { startNs = -1; }
    };

    struct Turn
    {
        int fps = 30;
        double scale = 1.0;
        int monitor = 0;
        QByteArray pictureKey;
        Capture::NRCodecType codec = Capture::NRCodecType::H264;
        bool dataChannel = false;
        qint64 intervalMs = 33;
        QImage picture;
        QList<QRect> rects;
        bool fresh = false;
        bool wholeRect = false;
        bool keyWanted = false;
        qint64 captureNs = 0;
    };

    enum class TurnEnd { Paced, Done, LoopOver };

    void captureLoop();
    bool prepareLoop();
    TurnEnd runTurn();
    bool initBackend();
    bool initEncoder(QSize size);
    void dataChannelPath(Turn &turn);
    bool relayPath(Turn &turn);
    bool waitForWake(qint64 ms);
    bool releaseThread(int waitMs);
    void setBackend(std::unique_ptr<Capture::NRICaptureBackend> backend);
    void releaseBackend();

    void startTimer(Timer &t) const;
    qint64 elapsedMs(const Timer &t) const;
    qint64 elapsedNs(const Timer &t) const;
    quint32 timestampMs() const;
    qint64 readLimitBytes() const;

    NRCapturePlatform m_platform;

    // Owned objects. backend and regionEncoder are also reached from other
    // threads (monitorCount, setJpegQuality), so replacing them takes the
    // settings mutex.
    std::unique_ptr<Capture::NRICaptureBackend> m_backend;
    std::unique_ptr<Capture::NRIEncoder> m_encoder;
    QSize m_encoderSize;
    std::unique_ptr<Capture::NRTurboJpegEncoder> m_regionEncoder;
    // Holds the region encoder only within a relay turn.
    NRCompanionEncoder m_companion;
    std::atomic<quint32> m_frameSequence{0};
    QThread *m_thread = nullptr;

    mutable QMutex m_settingsMutex;
    int m_fps = 30;
    double m_resolutionScale = 1.0;
    int m_monitorIndex = 0;
    int m_jpegQuality = 75;
    QByteArray m_pictureKey;
    Capture::NRCodecType m_preferredCodec = Capture::NRCodecType::H264;
    int m_requestedFps = 30;
    double m_requestedScale = 1.0;

    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_keyframeRequested{false};
    std::atomic<int> m_capturedWidth{1920};
    std::atomic<int> m_capturedHeight{1080};

    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCv;
    bool m_wakeFlag = false;

    mutable QMutex m_statsMutex;
    Statistics m_stats;

    qint64 m_clockStartNs = 0;

    // Capture-thread state of one run.
    QImage m_lastFrame;
    NRPressToFrameTimings m_timings;
    int m_lastMonitorIndex = -1;
    bool m_areaEmitted = false;
    QRect m_lastArea;
    bool m_stallFallbackDone = false;
    int m_consecutiveNulls = 0;
    Timer m_idleTimer;
    Timer m_turnTimer;
    Timer m_captureTimer;
    Timer m_encodeTimer;
    qint64 m_pictureStartNs = 0;

    // Kept across runs.
    int m_periodicCounter = 0;
    int m_dcSinceKeyframe = 0;
    struct DcStats
    {
        qint64 keyframes = 0, regions = 0, bytes = 0, captured = 0, rectsSeen = 0, noRects = 0,
               wholeFrameRect = 0, wholeForPeriodic = 0, wholeForAsked = 0, wholeForCount = 0,
               wholeForArea = 0, wholeForCaps = 0;
    } m_dcStats;
    Timer m_dcStatsTimer;
    bool m_dcLimitRead = false;
    qint64 m_dcLimitBytes = 0;
    qint64 m_dcBytes = 0;
    bool m_relayLimitRead = false;
    qint64 m_relayLimitBytes = 0;
    qint64 m_relayBytes = 0;
    Timer m_relayTimer;

    // Turns whose pictures were emitted and not yet taken by the owner's
    // (GUI) thread: the capture thread skips a picture while this many are
    // waiting, as it does for a busy channel, so the queue cannot grow.
    static constexpr int kMaxPicturesInFlight = 2;
    std::atomic<int> m_picturesInFlight{0};
    int m_maxPicturesInFlight = kMaxPicturesInFlight;
    bool m_turnEmitted = false;
    quint32 m_inFlightSkips = 0;
    friend struct NRCaptureManagerTestAccess;
};

} // namespace Norvik::Agent
