#include "Capture/NRCaptureManager.h"

#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Encoding/NRTurboJpegEncoder.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Platform/NRICaptureBackend.h"
#include "Norvik/Platform/NRIEncoder.h"
#include "Norvik/Platform/NRPlatformFactory.h"

#include <QThread>

#include <algorithm>
#include <exception>

namespace Norvik::Agent {

using Capture::NRCodecType;

namespace {

QString sizeText(QSize s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

int codecNumber(NRCodecType codec)
{
    return static_cast<int>(codec);
}

quint8 frameTypeOf(NRCodecType codec)
{
    switch (static_cast<int>(codec)) {
    case 0:
        return 1;
    case 2:
        return 2;
    case 3:
        return 3;
    default:
        return 0;
    }
}

constexpr int kEncoderBitrate = 4'000'000;
constexpr qint64 kIdleResendMs = 2000;
constexpr qint64 kStatsIntervalMs = 1000;
constexpr int kMaxRegions = 16;

} // namespace

NRCaptureManager::NRCaptureManager(QObject *parent)
    : QObject(parent)
{
    setPlatform({});
}

NRCaptureManager::~NRCaptureManager()
{
    stop();
    if (m_thread) {
        // A thread that would not stop still runs the loop over this object's
        // members; releasing them under it would corrupt memory, so the
        // destructor has no choice but to wait for it.
        NR_LOG_ERROR(QStringLiteral("Capture thread still running at destruction, waiting for it"));
        releaseThread(-1);
    }
    m_regionEncoder.reset();
}

void NRCaptureManager::setPlatform(NRCapturePlatform platform)
{
    if (m_capturing.load() || m_thread)
        return;
    if (!platform.createBackend)
        platform.createBackend = [](bool fallback) { return Platform::NRPlatformFactory::createCaptureBackend(fallback); };
    if (!platform.createEncoder)
        platform.createEncoder = [](NRCodecType codec) { return Platform::NRPlatformFactory::createEncoder(codec); };
    if (!platform.clock)
        platform.clock = std::make_shared<NRCaptureClock>();
    if (platform.stopWaitMs < 0)
        platform.stopWaitMs = 0;
    m_platform = std::move(platform);
}

// ---------------------------------------------------------------------------
// Settings

int NRCaptureManager::fps() const
{
    QMutexLocker lock(&m_settingsMutex);
    return m_fps;
}

void NRCaptureManager::setFps(int fps)
{
    {
        QMutexLocker lock(&m_settingsMutex);
        m_fps = std::clamp(fps, 1, 60);
        m_requestedFps = m_fps;
    }
    Q_EMIT fpsChanged();
}

double NRCaptureManager::resolutionScale() const
{
    QMutexLocker lock(&m_settingsMutex);
    return m_resolutionScale;
}

void NRCaptureManager::setResolutionScale(double scale)
{
    {
        QMutexLocker lock(&m_settingsMutex);
        m_resolutionScale = std::clamp(scale, 0.25, 1.0);
        m_requestedScale = m_resolutionScale;
    }
    Q_EMIT resolutionScaleChanged();
}

int NRCaptureManager::monitorIndex() const
{
    QMutexLocker lock(&m_settingsMutex);
    return m_monitorIndex;
}

void NRCaptureManager::setMonitorIndex(int index)
{
    const int value = std::max(index, 0);
    {
        QMutexLocker lock(&m_settingsMutex);
        if (value == m_monitorIndex)
            return;
        m_monitorIndex = value;
        m_keyframeRequested = true;
    }
    Q_EMIT monitorIndexChanged();
}

void NRCaptureManager::setCodec(NRCodecType codec)
{
    QMutexLocker lock(&m_settingsMutex);
    m_preferredCodec = codec;
}

NRCodecType NRCaptureManager::preferredCodec() const
{
    QMutexLocker lock(&m_settingsMutex);
    return m_preferredCodec;
}

void NRCaptureManager::setJpegQuality(int quality)
{
    QMutexLocker lock(&m_settingsMutex);
    m_jpegQuality = std::clamp(quality, 0, 100);
    if (m_regionEncoder)
        m_regionEncoder->setQuality(m_jpegQuality);
}

int NRCaptureManager::jpegQuality() const
{
    QMutexLocker lock(&m_settingsMutex);
    return m_jpegQuality;
}

void NRCaptureManager::requestKeyframe()
{
    m_keyframeRequested = true;
}

void NRCaptureManager::adaptToBufferLoad(double ratio)
{
    int fps = 0;
    double scale = 0.0;
    {
        QMutexLocker lock(&m_settingsMutex);
        if (ratio < 0.25) {
            m_fps = m_requestedFps;
            m_resolutionScale = m_requestedScale;
        } else if (ratio < 0.5) {
            m_fps = std::min(m_requestedFps, 20);
            m_resolutionScale = m_requestedScale;
        } else if (ratio < 0.75) {
            m_fps = std::min(m_requestedFps, 15);
            m_resolutionScale = std::min(m_requestedScale, 0.75);
        } else {
            m_fps = std::min(m_requestedFps, 10);
            m_resolutionScale = std::min(m_requestedScale, 0.5);
        }
        fps = m_fps;
        scale = m_resolutionScale;
    }
    NR_LOG_TRACE(QStringLiteral("Adaptive quality (buffer)"), {QStringLiteral("ratio"), QString::number(ratio, 'f', 2)},
                 {QStringLiteral("fps"), fps}, {QStringLiteral("scale"), scale});
}

void NRCaptureManager::noteInputPress(qint64 steadyNs)
{
    if (inputTimingEnabled.load())
        m_timings.pressNs = steadyNs;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wakeFlag = true;
    }
    m_wakeCv.notify_all();
}

int NRCaptureManager::monitorCount() const
{
    QMutexLocker lock(&m_settingsMutex);
    return m_backend ? m_backend->monitorCount() : 0;
}

NRCaptureManager::Statistics NRCaptureManager::statistics() const
{
    QMutexLocker lock(&m_statsMutex);
    return m_stats;
}

// ---------------------------------------------------------------------------
// Lifecycle

bool NRCaptureManager::start()
{
    if (m_capturing.load()) {
        NR_LOG_WARN(QStringLiteral("Capture already running"));
        return true;
    }
    if (m_thread && !releaseThread(m_platform.stopWaitMs)) {
        // Starting a second loop over the same members would corrupt them.
        NR_LOG_ERROR(QStringLiteral("Previous capture thread is still running, capture not started"));
        return false;
    }
    {
        QMutexLocker lock(&m_settingsMutex);
        NR_LOG_INFO(QStringLiteral("Starting capture pipeline"), {QStringLiteral("fps"), m_fps},
                    {QStringLiteral("monitorIndex"), m_monitorIndex},
                    {QStringLiteral("resolutionScale"), m_resolutionScale});
    }
    m_frameSequence = 0;
    m_clockStartNs = m_platform.clock->nowNs();
    {
        QMutexLocker lock(&m_statsMutex);
        m_stats = Statistics{};
    }
    m_stopRequested = false;
    m_capturing = true;

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("NRCaptureThread"));
    connect(m_thread, &QThread::started, this, &NRCaptureManager::captureLoop, Qt::DirectConnection);
    m_thread->start(QThread::HighPriority);

    Q_EMIT capturingChanged();
    return true;
}

void NRCaptureManager::stop()
{
    if (!m_capturing.load()) {
        if (m_thread)
            releaseThread(m_platform.stopWaitMs);
        return;
    }
    NR_LOG_INFO(QStringLiteral("Stopping capture pipeline"));
    m_stopRequested = true;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wakeFlag = true;
    }
    m_wakeCv.notify_all();

    releaseThread(m_platform.stopWaitMs);

    m_capturing = false;
    Q_EMIT capturingChanged();

    const Statistics s = statistics();
    NR_LOG_INFO(QStringLiteral("Capture pipeline stopped"), {QStringLiteral("totalFrames"), s.totalFrames},
                {QStringLiteral("droppedFrames"), s.droppedFrames}, {QStringLiteral("avgCaptureMs"), s.avgCaptureMs},
                {QStringLiteral("avgEncodeMs"), s.avgEncodeMs});
}

// Ends the capture thread and releases what it used. A thread that does not
// finish within waitMs (negative: no limit) is left running with everything
// it uses: ending it by force could leave a lock held by it (the logger's, a
// backend's) locked for good. Returns true when no thread is left.
bool NRCaptureManager::releaseThread(int waitMs)
{
    if (!m_thread)
        return true;
    m_thread->quit();
    const bool finished = waitMs < 0 ? m_thread->wait() : m_thread->wait(QDeadlineTimer(waitMs));
    if (!finished) {
        NR_LOG_ERROR(QStringLiteral("Capture thread did not stop within timeout, leaving it running"),
                     {QStringLiteral("timeoutMs"), waitMs});
        return false;
    }
    delete m_thread;
    m_thread = nullptr;
    if (m_encoder) {
        m_encoder->shutdown();
        m_encoder.reset();
    }
    releaseBackend();
    return true;
}

void NRCaptureManager::setBackend(std::unique_ptr<Capture::NRICaptureBackend> backend)
{
    std::unique_ptr<Capture::NRICaptureBackend> old;
    {
        QMutexLocker lock(&m_settingsMutex);
        old = std::move(m_backend);
        m_backend = std::move(backend);
    }
    // The old backend is shut down outside the lock: it may wait for a capture.
    if (old)
        old->shutdown();
}

void NRCaptureManager::releaseBackend()
{
    setBackend(nullptr);
}

// ---------------------------------------------------------------------------
// Timing helpers

void NRCaptureManager::startTimer(Timer &t) const
{
    t.startNs = m_platform.clock->nowNs();
}

qint64 NRCaptureManager::elapsedNs(const Timer &t) const
{
    return t.isValid() ? m_platform.clock->nowNs() - t.startNs : 0;
}

qint64 NRCaptureManager::elapsedMs(const Timer &t) const
{
    return elapsedNs(t) / 1'000'000;
}

quint32 NRCaptureManager::timestampMs() const
{
    return quint32((m_platform.clock->nowNs() - m_clockStartNs) / 1'000'000);
}

qint64 NRCaptureManager::readLimitBytes() const
{
    const int mbps = Tessel::NRSecuritySettings::uploadLimitMbps();
    return mbps > 0 ? qint64(mbps) * 125'000 : 0;
}

bool NRCaptureManager::waitForWake(qint64 ms)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    if (!m_wakeFlag)
        m_platform.clock->waitFor(lock, m_wakeCv, m_wakeFlag, std::max<qint64>(ms, 0));
    if (m_wakeFlag) {
        m_wakeFlag = false;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Preparation

bool NRCaptureManager::initBackend()
{
    std::unique_ptr<Capture::NRICaptureBackend> backend = m_platform.createBackend(false);
    if (!backend) {
        NR_LOG_ERROR(QStringLiteral("No capture backend available for this platform"));
        return false;
    }
    if (!backend->initialize()) {
        NR_LOG_ERROR(QStringLiteral("Capture backend initialization failed"));
        return false;
    }
    const int monitors = backend->monitorCount();
    setBackend(std::move(backend));
    NR_LOG_INFO(QStringLiteral("Capture backend initialized"), {QStringLiteral("monitors"), monitors});
    QMutexLocker lock(&m_settingsMutex);
    if (m_monitorIndex >= monitors) {
        NR_LOG_WARN(QStringLiteral("Monitor index out of range, using primary"),
                    {QStringLiteral("requested"), m_monitorIndex}, {QStringLiteral("available"), monitors});
        m_monitorIndex = 0;
    }
    return true;
}

bool NRCaptureManager::initEncoder(QSize size)
{
    NRCodecType preferred;
    int fps;
    {
        QMutexLocker lock(&m_settingsMutex);
        preferred = m_preferredCodec;
        fps = m_fps;
    }
    auto drop = [this]() {
        if (m_encoder) {
            m_encoder->shutdown();
            m_encoder.reset();
        }
    };
    drop();
    try {
        m_encoder = m_platform.createEncoder(preferred);
        if (m_encoder) {
            if (m_encoder->initialize(m_encoder->codecType(), size.width(), size.height(), fps, kEncoderBitrate)) {
                NR_LOG_INFO(QStringLiteral("Encoder initialized (preferred)"),
                            {QStringLiteral("encoder"), m_encoder->name()},
                            {QStringLiteral("codec"), codecNumber(m_encoder->codecType())});
                m_encoderSize = size;
                return true;
            }
            NR_LOG_WARN(QStringLiteral("Preferred encoder init failed, trying JPEG fallback"),
                        {QStringLiteral("encoder"), m_encoder->name()});
            drop();
        }
    } catch (const std::exception &e) {
        NR_LOG_ERROR(QStringLiteral("Preferred encoder crashed during init, falling back to JPEG"),
                     {QStringLiteral("error"), QString::fromUtf8(e.what())});
        m_encoder.reset();
    } catch (...) {
        NR_LOG_ERROR(QStringLiteral("Preferred encoder crashed during init (unknown exception)"));
        m_encoder.reset();
    }

    m_encoder = m_platform.createEncoder(NRCodecType::JPEG);
    if (m_encoder && m_encoder->initialize(NRCodecType::JPEG, size.width(), size.height(), fps, kEncoderBitrate)) {
        NR_LOG_INFO(QStringLiteral("Encoder initialized (JPEG fallback)"), {QStringLiteral("encoder"), m_encoder->name()});
        m_encoderSize = size;
        return true;
    }
    m_encoder.reset();
    NR_LOG_ERROR(QStringLiteral("No encoder available (not even JPEG software fallback)"));
    return false;
}

bool NRCaptureManager::prepareLoop()
{
    if (!initBackend()) {
        NR_LOG_ERROR(QStringLiteral("Capture backend initialization failed on worker thread"));
        m_capturing = false;
        Q_EMIT captureError(QStringLiteral("Failed to initialize screen capture backend"));
        return false;
    }
    int monitor;
    double scale;
    int fps;
    int quality;
    {
        QMutexLocker lock(&m_settingsMutex);
        monitor = m_monitorIndex;
        scale = m_resolutionScale;
        fps = m_fps;
        quality = m_jpegQuality;
    }
    const QSize native = m_backend->monitorSize(monitor);
    if (native.isEmpty()) {
        NR_LOG_ERROR(QStringLiteral("Monitor size is empty"), {QStringLiteral("monitorIndex"), monitor});
        releaseBackend();
        m_capturing = false;
        Q_EMIT captureError(QStringLiteral("Invalid monitor resolution"));
        return false;
    }
    const QSize scaled(int(native.width() * scale), int(native.height() * scale));
    if (!initEncoder(scaled)) {
        NR_LOG_ERROR(QStringLiteral("Encoder initialization failed on worker thread"));
        releaseBackend();
        m_capturing = false;
        Q_EMIT captureError(QStringLiteral("Failed to initialize encoder"));
        return false;
    }

    auto region = std::make_unique<Capture::NRTurboJpegEncoder>();
    const bool regionReady = region->initialize(NRCodecType::JPEG, scaled.width(), scaled.height(), fps, kEncoderBitrate);
    {
        QMutexLocker lock(&m_settingsMutex);
        if (regionReady) {
            region->setQuality(m_jpegQuality);
            quality = m_jpegQuality;
            m_regionEncoder = std::move(region);
        } else {
            m_regionEncoder.reset();
        }
    }
    if (regionReady)
        NR_LOG_INFO(QStringLiteral("libturbojpeg initialized for DataChannel dirty region path"),
                    {QStringLiteral("quality"), quality});
    else
        NR_LOG_INFO(QStringLiteral("libturbojpeg unavailable — DataChannel dirty region path disabled"));

    NR_LOG_INFO(QStringLiteral("Capture pipeline initialized"), {QStringLiteral("encoder"), m_encoder->name()},
                {QStringLiteral("codec"), codecNumber(m_encoder->codecType())},
                {QStringLiteral("hwAccel"), m_encoder->isHardwareAccelerated()},
                {QStringLiteral("nativeRes"), sizeText(native)}, {QStringLiteral("scaledRes"), sizeText(scaled)});

    m_lastFrame = QImage();
    m_lastMonitorIndex = -1;
    m_areaEmitted = false;
    m_lastArea = QRect();
    m_stallFallbackDone = false;
    m_consecutiveNulls = 0;
    m_idleTimer.invalidate();
    return true;
}

void NRCaptureManager::captureLoop()
{
    NR_LOG_DEBUG(QStringLiteral("Capture loop started on worker thread"));
    if (!prepareLoop())
        return;
    while (!m_stopRequested.load()) {
        if (runTurn() == TurnEnd::LoopOver)
            return;
    }
    NR_LOG_DEBUG(QStringLiteral("Capture loop exiting"));
}

// ---------------------------------------------------------------------------
// One turn

NRCaptureManager::TurnEnd NRCaptureManager::runTurn()
{
    NRCaptureClock &clock = *m_platform.clock;
    startTimer(m_turnTimer);
    const bool timing = inputTimingEnabled.load();
    if (timing) {
        if (const auto report = m_timings.takeReport(clock.nowNs()))
            NR_LOG_INFO(QStringLiteral("Press to frame timings"), {QStringLiteral("timings"), *report});
    }

    Turn turn;
    {
        QMutexLocker lock(&m_settingsMutex);
        turn.fps = m_fps;
        turn.scale = m_resolutionScale;
        turn.monitor = m_monitorIndex;
        turn.pictureKey = m_pictureKey;
        turn.codec = m_preferredCodec;
    }
    turn.dataChannel = picturesOnDataChannel.load();

    if (turn.monitor != m_lastMonitorIndex) {
        m_lastMonitorIndex = turn.monitor;
        m_lastFrame = QImage();
        m_keyframeRequested = true;
        m_idleTimer.invalidate();
    }

    const QRect area = m_backend->monitorGeometry(turn.monitor);
    if (!m_areaEmitted || area != m_lastArea) {
        m_areaEmitted = true;
        m_lastArea = area;
        Q_EMIT captureAreaChanged(area);
    }

    if (m_encoder && m_encoder->codecType() != turn.codec) {
        NR_LOG_INFO(QStringLiteral("Codec hot-swap requested"), {QStringLiteral("from"), codecNumber(m_encoder->codecType())},
                    {QStringLiteral("to"), codecNumber(turn.codec)});
        QSize size(int(m_capturedWidth.load() * turn.scale), int(m_capturedHeight.load() * turn.scale));
        if (size.isEmpty())
            size = QSize(1280, 800);
        if (initEncoder(size)) {
            NR_LOG_INFO(QStringLiteral("Encoder hot-swapped"), {QStringLiteral("codec"), codecNumber(m_encoder->codecType())},
                        {QStringLiteral("encoder"), m_encoder->name()});
            if (m_encoder->codecType() != turn.codec) {
                {
                    QMutexLocker lock(&m_settingsMutex);
                    m_preferredCodec = m_encoder->codecType();
                }
                NR_LOG_WARN(QStringLiteral("Requested codec unavailable — pinning preference to fallback"),
                            {QStringLiteral("requested"), codecNumber(turn.codec)},
                            {QStringLiteral("actual"), codecNumber(m_encoder->codecType())});
            }
        } else {
            NR_LOG_WARN(QStringLiteral("Encoder hot-swap failed, reverting to JPEG"));
        }
    }

    turn.intervalMs = 1000 / std::max(turn.fps, 1);
    startTimer(m_captureTimer);
    if (timing)
        m_pictureStartNs = clock.nowNs();

    QImage picture = m_backend->captureFrameWithDirtyRects(turn.monitor, turn.rects);
    if (picture.isNull() && !m_backend->lastCaptureTimedOut()) {
        ++m_consecutiveNulls;
        if (m_consecutiveNulls == 1 || m_consecutiveNulls % 100 == 0)
            NR_LOG_WARN(QStringLiteral("Capture returning null frames"),
                        {QStringLiteral("consecutiveNullFrames"), m_consecutiveNulls},
                        {QStringLiteral("monitorIndex"), turn.monitor});
        else
            NR_LOG_TRACE(QStringLiteral("Capture returned null frame, skipping"));
        if (m_consecutiveNulls >= 5 * std::max(turn.fps, 1) && !m_stallFallbackDone) {
            NR_LOG_WARN(QStringLiteral("Capture stalled — switching to the compatible backend"),
                        {QStringLiteral("monitorIndex"), turn.monitor});
            releaseBackend();
            std::unique_ptr<Capture::NRICaptureBackend> fallback = m_platform.createBackend(true);
            if (fallback && !fallback->initialize())
                fallback.reset();
            if (!fallback) {
                NR_LOG_ERROR(QStringLiteral("Capture backend recovery failed — stopping capture"));
                Q_EMIT captureError(QStringLiteral("Screen capture stopped responding"));
                return TurnEnd::LoopOver;
            }
            setBackend(std::move(fallback));
            m_stallFallbackDone = true;
            m_consecutiveNulls = 0;
        }
        clock.sleepMs(turn.intervalMs);
        return TurnEnd::Done;
    }
    if (picture.isNull()) {
        const bool mayResend = m_keyframeRequested.load() || !m_idleTimer.isValid()
            || elapsedMs(m_idleTimer) >= kIdleResendMs;
        if (m_lastFrame.isNull() || !mayResend) {
            waitForWake(turn.intervalMs);
            m_consecutiveNulls = 0;
            return TurnEnd::Done;
        }
        picture = m_lastFrame;
        turn.rects.clear();
        startTimer(m_idleTimer);
        NR_LOG_TRACE(QStringLiteral("Idle desktop — resending cached keyframe"));
        turn.fresh = false;
    } else {
        if (picture.format() == QImage::Format_ARGB32)
            picture.reinterpretAsFormat(QImage::Format_RGB32);
        m_stallFallbackDone = false;
        m_capturedWidth = picture.width();
        m_capturedHeight = picture.height();
        m_lastFrame = picture;
        if (!m_idleTimer.isValid())
            startTimer(m_idleTimer);
        m_consecutiveNulls = 0;
        turn.fresh = true;
    }

    turn.captureNs = elapsedNs(m_captureTimer);
    turn.wholeRect = turn.rects.size() == 1 && turn.rects.first() == QRect(0, 0, picture.width(), picture.height());

    if (timing) {
        if (turn.fresh)
            m_timings.beginPicture(m_pictureStartNs, clock.nowNs(), turn.dataChannel);
        else
            m_timings.skipPicture();
    }

    if (turn.scale < 0.99) {
        const int w = std::max(1, int(picture.width() * turn.scale));
        const int h = std::max(1, int(picture.height() * turn.scale));
        picture = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (QRect &r : turn.rects)
            r = QRect(int(r.x() * turn.scale), int(r.y() * turn.scale), int(r.width() * turn.scale),
                      int(r.height() * turn.scale));
    }
    if (timing)
        m_timings.stamp(NRPressToFrameTimings::Scale, clock.nowNs());
    turn.picture = picture;

    turn.keyWanted = m_keyframeRequested.exchange(false);
    ++m_periodicCounter;
    if (m_periodicCounter >= std::max(3 * turn.fps, 3)) {
        turn.keyWanted = true;
        m_periodicCounter = 0;
    } else if (turn.keyWanted) {
        m_periodicCounter = 0;
    }

    if (m_maxPicturesInFlight > 0 && m_picturesInFlight.load() >= m_maxPicturesInFlight) {
        // The GUI thread has not taken the last pictures yet. This one is
        // skipped; changed regions it would have carried are covered by a
        // whole picture next time.
        if (turn.dataChannel)
            m_keyframeRequested = true;
        if (m_inFlightSkips++ % 100 == 0)
            NR_LOG_DEBUG(QStringLiteral("Picture skipped - the previous ones are not taken yet"),
                         {QStringLiteral("inFlight"), m_picturesInFlight.load()},
                         {QStringLiteral("skipped"), qint64(m_inFlightSkips)});
        {
            QMutexLocker lock(&m_statsMutex);
            ++m_stats.droppedFrames;
        }
        const qint64 left = turn.intervalMs - elapsedMs(m_turnTimer);
        if (left > 0)
            waitForWake(left);
        return TurnEnd::Paced;
    }
    m_turnEmitted = false;

    if (turn.dataChannel && m_regionEncoder)
        dataChannelPath(turn);
    if (timing)
        m_timings.stamp(NRPressToFrameTimings::P2p, clock.nowNs());

    const bool relayed = turn.dataChannel || relayPath(turn);
    if (m_turnEmitted) {
        // Runs on the owner's thread after the pictures queued before it.
        m_picturesInFlight.fetch_add(1);
        QMetaObject::invokeMethod(this, [this] { m_picturesInFlight.fetch_sub(1); }, Qt::QueuedConnection);
    }
    if (!relayed) {
        clock.sleepMs(turn.intervalMs);
        return TurnEnd::Done;
    }

    const qint64 remaining = turn.intervalMs - elapsedMs(m_turnTimer);
    if (remaining > 0)
        waitForWake(remaining);
    return TurnEnd::Paced;
}

// ---------------------------------------------------------------------------
// Data-channel path: whole JPEG pictures or changed regions, no frame header

void NRCaptureManager::dataChannelPath(Turn &turn)
{
    if (!m_dcStatsTimer.isValid())
        startTimer(m_dcStatsTimer);

    const bool periodic = m_dcSinceKeyframe >= std::max(5 * turn.fps, 5);
    ++m_dcSinceKeyframe;
    const bool wholeWanted = periodic || turn.keyWanted;

    const QImage &picture = turn.picture;
    qint64 changedArea = 0;
    for (const QRect &r : std::as_const(turn.rects))
        changedArea += qint64(r.width()) * qint64(r.height());

    int reason = 0;
    if (periodic)
        reason = 1;
    else if (turn.keyWanted)
        reason = 2;
    else if (!viewerDrawsRegions.load())
        reason = 3;
    else if (turn.rects.size() > kMaxRegions)
        reason = 4;
    else if ((qint64(picture.width()) * picture.height()) / 2 < changedArea)
        reason = 5;

    if (turn.fresh) {
        ++m_dcStats.captured;
        m_dcStats.rectsSeen += turn.rects.size();
        if (turn.rects.isEmpty())
            ++m_dcStats.noRects;
        if (turn.wholeRect)
            ++m_dcStats.wholeFrameRect;
        if (!turn.rects.isEmpty()) {
            switch (reason) {
            case 1: ++m_dcStats.wholeForPeriodic; break;
            case 2: ++m_dcStats.wholeForAsked; break;
            case 3: ++m_dcStats.wholeForCaps; break;
            case 4: ++m_dcStats.wholeForCount; break;
            case 5: ++m_dcStats.wholeForArea; break;
            default: break;
            }
        }
    }

    if (!m_dcLimitRead) {
        m_dcLimitBytes = readLimitBytes();
        m_dcLimitRead = true;
    }
    const bool overBudget = picturesOnDataChannel.load() && m_dcLimitBytes > 0 && m_dcBytes >= m_dcLimitBytes;

    if ((!turn.rects.isEmpty() || wholeWanted) && !overBudget) {
        if (wholeWanted || reason != 0) {
            const QByteArray jpeg = m_regionEncoder->encode(picture, true);
            if (!jpeg.isEmpty()) {
                Q_EMIT jpegKeyframeReady(jpeg);
                m_turnEmitted = true;
                m_dcSinceKeyframe = 0;
                ++m_dcStats.keyframes;
                if (picturesOnDataChannel.load())
                    m_dcBytes += jpeg.size();
                m_dcStats.bytes += jpeg.size();
            }
        } else {
            const QImage pixels = (picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32)
                ? picture
                : picture.convertToFormat(QImage::Format_ARGB32);
            for (const QRect &r : std::as_const(turn.rects)) {
                const int x = std::max(0, r.x());
                const int y = std::max(0, r.y());
                const int w = std::min(pixels.width() - x, r.width());
                const int h = std::min(pixels.height() - y, r.height());
                if (w <= 0 || h <= 0)
                    continue;
                const QByteArray jpeg = m_regionEncoder->compressRegion(pixels.constBits(), int(pixels.bytesPerLine()),
                                                                        pixels.width(), pixels.height(), x, y, w, h);
                if (jpeg.isEmpty())
                    continue;
                Q_EMIT jpegDirtyRegionReady(x, y, w, h, jpeg);
                m_turnEmitted = true;
                ++m_dcStats.regions;
                if (picturesOnDataChannel.load())
                    m_dcBytes += jpeg.size();
                m_dcStats.bytes += jpeg.size();
            }
        }
    }

    const qint64 intervalMs = elapsedMs(m_dcStatsTimer);
    if (intervalMs >= kStatsIntervalMs) {
        const DcStats &s = m_dcStats;
        NR_LOG_INFO(QStringLiteral("Phase DC dirty region stats"), {QStringLiteral("keyframes"), s.keyframes},
                    {QStringLiteral("regions"), s.regions}, {QStringLiteral("bytes"), s.bytes},
                    {QStringLiteral("captured"), s.captured}, {QStringLiteral("rectsSeen"), s.rectsSeen},
                    {QStringLiteral("noRects"), s.noRects}, {QStringLiteral("wholeFrameRect"), s.wholeFrameRect},
                    {QStringLiteral("wholeForPeriodic"), s.wholeForPeriodic},
                    {QStringLiteral("wholeForAsked"), s.wholeForAsked}, {QStringLiteral("wholeForCount"), s.wholeForCount},
                    {QStringLiteral("wholeForArea"), s.wholeForArea}, {QStringLiteral("wholeForCaps"), s.wholeForCaps},
                    {QStringLiteral("intervalMs"), intervalMs});
        m_dcStats = DcStats{};
        m_dcBytes = 0;
        m_dcLimitRead = false;
        startTimer(m_dcStatsTimer);
    }
}

// ---------------------------------------------------------------------------
// Relay path: main encoder, session frames. False when the picture was dropped.

bool NRCaptureManager::relayPath(Turn &turn)
{
    NRCaptureClock &clock = *m_platform.clock;
    const bool timing = inputTimingEnabled.load();
    const QImage &picture = turn.picture;
    startTimer(m_encodeTimer);

    bool key = turn.keyWanted;
    QByteArray encoded;
    bool haveEncoder = true;
    if (!m_encoder || m_encoderSize != picture.size()) {
        const bool existed = m_encoder != nullptr;
        const QSize from = m_encoderSize;
        haveEncoder = initEncoder(picture.size());
        if (haveEncoder) {
            key = true;
            if (existed)
                NR_LOG_INFO(QStringLiteral("Encoder re-created for a new frame size"), {QStringLiteral("from"), sizeText(from)},
                            {QStringLiteral("to"), sizeText(picture.size())});
        }
    }
    // With H.264 the companion JPEG of the same picture is made beside the
    // main encoder and taken whatever the main encoder gives.
    const bool companion = haveEncoder && m_regionEncoder && m_encoder->codecType() == NRCodecType::H264;
    if (companion)
        m_companion.begin(m_regionEncoder.get(), picture);
    if (haveEncoder)
        encoded = m_encoder->encode(picture, key);
    const qint64 encodeNs = elapsedNs(m_encodeTimer);
    const QByteArray jpeg = companion ? m_companion.take() : QByteArray();
    if (encoded.isEmpty()) {
        NR_LOG_TRACE(QStringLiteral("Encoder produced empty output, skipping frame"));
        QMutexLocker lock(&m_statsMutex);
        ++m_stats.droppedFrames;
        return false;
    }
    if (timing)
        m_timings.stamp(NRPressToFrameTimings::Relay, clock.nowNs());

    auto seal = [&](const QByteArray &payload) -> std::optional<QByteArray> {
        // The nonce counter is the sequence number the frame built next gets.
        const auto sealed = Network::NRAesGcm::encrypt(turn.pictureKey, payload, m_frameSequence.load());
        if (!sealed)
            return std::nullopt;
        return sealed->iv + sealed->ciphertext + sealed->tag;
    };

    const NRCodecType codec = m_encoder->codecType();
    if (codec == NRCodecType::H264) {
        Q_EMIT rawH264FrameReady(encoded, key, timestampMs());
        m_turnEmitted = true;
        if (companion) {
            if (!jpeg.isEmpty()) {
                QByteArray payload = jpeg;
                quint8 flags = 0;
                if (!turn.pictureKey.isEmpty()) {
                    if (const auto sealed = seal(jpeg)) {
                        payload = *sealed;
                        flags = 2;
                    }
                }
                Q_EMIT relayJpegFrameReady(
                    Network::NRFrameCodec::encodeFrame(m_frameSequence, 0, payload, flags, timestampMs()));
                m_turnEmitted = true;
            }
        }
    }

    startTimer(m_encodeTimer);
    QByteArray payload = encoded;
    quint8 flags = key ? 1 : 0;
    if (!turn.pictureKey.isEmpty()) {
        const auto sealed = seal(encoded);
        if (!sealed) {
            NR_LOG_WARN(QStringLiteral("Frame encryption failed, skipping"));
            QMutexLocker lock(&m_statsMutex);
            ++m_stats.droppedFrames;
            return false;
        }
        payload = *sealed;
        flags = key ? 3 : 2;
    }
    const QByteArray frame
        = Network::NRFrameCodec::encodeFrame(m_frameSequence, frameTypeOf(codec), payload, flags, timestampMs());

    if (!m_relayTimer.isValid() || elapsedMs(m_relayTimer) >= kStatsIntervalMs) {
        m_relayBytes = 0;
        m_relayLimitRead = false;
        startTimer(m_relayTimer);
    }
    if (!m_relayLimitRead) {
        m_relayLimitBytes = readLimitBytes();
        m_relayLimitRead = true;
    }
    if (picturesOnDataChannel.load() || m_relayLimitBytes <= 0 || m_relayBytes < m_relayLimitBytes) {
        Q_EMIT frameReady(frame);
        m_turnEmitted = true;
        if (!picturesOnDataChannel.load())
            m_relayBytes += frame.size();
    }
    if (timing)
        m_timings.stamp(NRPressToFrameTimings::Emit, clock.nowNs());

    {
        QMutexLocker lock(&m_statsMutex);
        const double captureMs = double(turn.captureNs) / 1e6;
        const double encodeMs = double(encodeNs) / 1e6;
        if (m_stats.totalFrames > 0) {
            m_stats.avgCaptureMs = 0.9 * m_stats.avgCaptureMs + 0.1 * captureMs;
            m_stats.avgEncodeMs = 0.9 * m_stats.avgEncodeMs + 0.1 * encodeMs;
        } else {
            m_stats.avgCaptureMs = captureMs;
            m_stats.avgEncodeMs = encodeMs;
        }
        ++m_stats.totalFrames;
    }

    {
        QMutexLocker lock(&m_settingsMutex);
        const qint64 target = 5'000'000 / (qint64(std::max(m_fps, 1)) * 8);
        const qint64 size = frame.size();
        if (double(size) > 1.3 * double(target) && m_jpegQuality > 30)
            m_jpegQuality -= 2;
        else if (double(size) < 0.7 * double(target) && m_jpegQuality < 95)
            m_jpegQuality += 1;
    }
    return true;
}

void NRCaptureManager::setSessionKey(const QByteArray &key)
{
    QMutexLocker lock(&m_settingsMutex);
    m_pictureKey = key;
}

} // namespace Norvik::Agent
