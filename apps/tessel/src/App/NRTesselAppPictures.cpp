// The receiver's picture path: each picture goes to the path that can carry
// it, relay pictures are paced by the relay socket's backlog (dropped rather
// than queued, the stream resumed at a key frame), system audio goes to the
// relay, and injected presses wake the capture and may be timed.

#include "App/NRTesselApp.h"

#include "Capture/NRAgentAudio.h"
#include "Capture/NRCaptureManager.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"

#include <QTimer>

#include <chrono>

using Norvik::Agent::NRAgentAudio;
using Norvik::Agent::NRCaptureManager;
using Norvik::Agent::NRSessionHandler;
namespace NRFrameCodec = Norvik::Network::NRFrameCodec;

namespace Norvik::Tessel {

namespace {
// Relay send backlog, in bytes, at which pictures are dropped instead of queued (262144 bytes, or
// 256 KiB).
constexpr qint64 kRelayBacklogLimit = 262144;
// Skipped relay pictures are summarised in the log at most once per 10 seconds.
constexpr qint64 kSkipSummaryMs = 10000;
// After an injected press, the hand-off timings are logged once this many milliseconds have
// passed.
constexpr int kHandoffLookMs = 1600;
constexpr quint64 kAudioLogEvery = 250;
constexpr quint8 kAudioFrameType = 12;

// Process-wide counters, written from sendAudioFrame and read only for logging every
// kAudioLogEvery frames.
std::atomic<quint64> g_audioFramesSent{0};
std::atomic<quint64> g_audioFramesDropped{0};

// Monotonic nanoseconds, comparable with the steadyNs stamps carried by inputPressInjected.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void NRTesselApp::wirePictures()
{
    // The two relay picture streams keep separate stats, so a dropped frame in one stream does not
    // make the other wait for a key frame.
    connect(m_captureManager, &NRCaptureManager::frameReady, this,
            [this](const QByteArray &frame) { routeRelayPicture(m_frameStats, frame); });
    connect(m_captureManager, &NRCaptureManager::relayJpegFrameReady, this,
            [this](const QByteArray &frame) { routeRelayPicture(m_jpegFrameStats, frame); });
    // Data-channel pictures go out only while P2P is ready. Otherwise dropPeerPicture requests a
    // key frame or moves the path back to the relay.
    connect(m_captureManager, &NRCaptureManager::jpegKeyframeReady, this, [this](const QByteArray &jpeg) {
        if (m_sessionHandler && m_sessionHandler->isP2PReady()) {
            m_sessionHandler->sendP2PKeyframe(jpeg);
            recordHandoff(0, jpeg.size(), -1, true);
            return;
        }
        dropPeerPicture();
    });
    connect(m_captureManager, &NRCaptureManager::jpegDirtyRegionReady, this,
            [this](int x, int y, int w, int h, const QByteArray &jpeg) {
                if (m_sessionHandler && m_sessionHandler->isP2PReady()) {
                    m_sessionHandler->sendP2PDirtyRegion(x, y, w, h, jpeg);
                    recordHandoff(0, jpeg.size(), -1, true);
                    return;
                }
                dropPeerPicture();
            });
    // Each P2P connect or disconnect flips the capture's path flag and requests a key frame, so
    // the new path opens with a complete picture.
    const auto movePath = [this](bool toPeer) {
        if (m_captureManager) {
            m_captureManager->picturesOnDataChannel.store(toPeer);
            m_captureManager->requestKeyframe();
        }
        Q_EMIT p2pStateChanged();
    };
    connect(m_sessionHandler, &NRSessionHandler::p2pConnected, this, [movePath] { movePath(true); });
    connect(m_sessionHandler, &NRSessionHandler::p2pDisconnected, this, [movePath] { movePath(false); });
    // Direct: the handler's thread wakes the capture at once; the record waits for the loop.
    connect(
        m_sessionHandler, &NRSessionHandler::inputPressInjected, this,
        [this](qint64 steadyNs) {
            if (!m_captureManager)
                return;
            // Runs on the handler's thread, as the existing comment notes, so the capture is woken
            // without waiting for the event loop.
            m_captureManager->noteInputPress(steadyNs);
            if (!m_inputTiming.load())
                return;
            // m_handoffs is touched only on this object's thread, so the press time is handed over
            // through a queued call.
            QMetaObject::invokeMethod(
                this,
                [this, steadyNs] {
                    m_handoffs.pressNs = steadyNs;
                    QTimer::singleShot(kHandoffLookMs, this, &NRTesselApp::logHandoffTimings);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

bool NRTesselApp::isP2PActive() const
{
    return m_sessionHandler && m_sessionHandler->isP2PReady();
}

void NRTesselApp::routeRelayPicture(NRRelayPictureStats &stats, const QByteArray &frame)
{
    if (m_sessionHandler && m_sessionHandler->isP2PReady()) {
        // Already on the data channel: the picture comes from a capture turn
        // that began before the switch and may have spent the key frame asked
        // for at the switch. Ask again, or the data channel would begin with
        // regions (and on a still screen with nothing at all).
        if (m_captureManager && m_captureManager->picturesOnDataChannel.load())
            m_captureManager->requestKeyframe();
        else
            switchPicturePath(true, true);
        return;
    }
    sendRelayPictureFrame(stats, frame);
}

// A data-channel picture with no channel to take it; the same holds the other
// way round: a turn begun before the move back to the relay.
void NRTesselApp::dropPeerPicture()
{
    if (m_captureManager && !m_captureManager->picturesOnDataChannel.load())
        m_captureManager->requestKeyframe();
    else
        switchPicturePath(false, false);
}

void NRTesselApp::switchPicturePath(bool toPeer, bool peerReady)
{
    if (!m_captureManager)
        return;
    // Moves the path only when the request and the data channel's readiness agree. A move to the
    // peer needs peerReady, and a move back needs it false. Any other combination leaves the flag
    // as it is and requests nothing.
    const bool onPeer = m_captureManager->picturesOnDataChannel.load();
    bool next = onPeer;
    if (!toPeer && !peerReady && onPeer)
        next = false;
    else if (toPeer && peerReady && !onPeer)
        next = true;
    if (next == onPeer)
        return;
    NR_LOG_INFO(QStringLiteral("Picture path moved to the one the router can send on"), {QStringLiteral("p2p"), next});
    m_captureManager->picturesOnDataChannel.store(next);
    m_captureManager->requestKeyframe();
}

void NRTesselApp::sendRelayPictureFrame(NRRelayPictureStats &stats, const QByteArray &frame)
{
    if (!m_relaySocket || !m_relaySocket->isConnected())
        return;
    const qint64 backlog = m_relaySocket->pendingWriteBytes();
    // A frame of at least 14 bytes counts as independent when its first byte is zero, and as a key
    // frame when the low bit of byte 13 is set. Shorter frames are neither.
    const bool independent = frame.size() >= 14 && quint8(frame.at(0)) == 0;
    const bool keyFrame = frame.size() >= 14 && (quint8(frame.at(13)) & 0x01) != 0;
    bool sent = false;
    // Frames are dropped rather than queued once the backlog reaches the limit. A dropped frame
    // that depends on earlier ones makes the stream wait for an independent or key frame. For
    // example, with a backlog of 300000 bytes a dependent frame is skipped and awaitingKeyframe
    // becomes true; a later dependent frame under the limit is skipped too and triggers
    // requestKeyframe; the next key frame is sent and clears the flag.
    if (backlog >= kRelayBacklogLimit) {
        ++stats.skipped;
        if (!independent)
            stats.awaitingKeyframe = true;
    } else if (!stats.awaitingKeyframe || independent || keyFrame) {
        stats.awaitingKeyframe = false;
        sent = m_relaySocket->sendBinaryFrame(frame);
        if (!sent) {
            ++stats.skipped;
            if (!independent)
                stats.awaitingKeyframe = true;
        }
    } else {
        ++stats.skipped;
        if (m_captureManager)
            m_captureManager->requestKeyframe();
    }
    recordHandoff(1, frame.size(), backlog, sent);

    // The summary clock starts on the first relay picture. The skip counts of both streams are
    // added, reset and logged together every 10 seconds.
    if (!m_skipSummaryClock.isValid())
        m_skipSummaryClock.start();
    if (m_skipSummaryClock.elapsed() >= kSkipSummaryMs) {
        const qint64 skipped = m_frameStats.skipped + m_jpegFrameStats.skipped;
        m_frameStats.skipped = 0;
        m_jpegFrameStats.skipped = 0;
        m_skipSummaryClock.restart();
        if (skipped >= 1)
            NR_LOG_INFO(QStringLiteral("Relay picture frames skipped while the relay socket was backed up"),
                        {QStringLiteral("skipped"), skipped}, {QStringLiteral("backlogBytes"), m_relaySocket->pendingWriteBytes()});
    }
}

// Path 0 is the data channel, which has no backlog (passed as -1); path 1 is the relay. Nothing is
// recorded unless input timing is on.
void NRTesselApp::recordHandoff(int path, qint64 bytes, qint64 backlog, bool sent)
{
    if (!m_inputTiming.load())
        return;
    m_handoffs.record(steadyNowNs(), path, bytes, backlog, sent);
    logHandoffTimings();
}

void NRTesselApp::logHandoffTimings()
{
    if (const auto summary = m_handoffs.takeSummary(steadyNowNs()))
        NR_LOG_INFO(QStringLiteral("Press to hand-off timings"), {QStringLiteral("handoffs"), *summary});
}

void NRTesselApp::sendAudioFrame(const QByteArray &encoded)
{
    const bool haveSocket = m_relaySocket != nullptr;
    const bool connected = haveSocket && m_relaySocket->isConnected();
    if (connected && !encoded.isEmpty()) {
        // Keyed sessions carry sound sealed, like every other frame of the PC.
        const QByteArray key = m_sessionHandler ? m_sessionHandler->sessionKey() : QByteArray();
        // Unkeyed frames are encoded with a fresh counter at zero, so only sealed audio advances
        // m_audioSequence.
        std::atomic<quint32> zero{0};
        const QByteArray frame = key.isEmpty()
            ? NRFrameCodec::encodeFrame(zero, kAudioFrameType, encoded)
            : NRFrameCodec::encodeOrSealFrame(m_audioSequence, kAudioFrameType, encoded, key);
        if (!frame.isEmpty() && m_relaySocket->sendBinaryFrameUnthrottled(frame)) {
            const quint64 sent = ++g_audioFramesSent;
            if (sent % kAudioLogEvery == 0)
                NR_LOG_INFO(QStringLiteral("Audio frames sent"), {QStringLiteral("frames"), qint64(sent)},
                            {QStringLiteral("opusBytes"), int(encoded.size())});
            return;
        }
    }
    // Every failure counts as a drop: no socket, a closed socket, an empty payload, a failed
    // encode or a refused send.
    const quint64 dropped = ++g_audioFramesDropped;
    if (dropped % kAudioLogEvery == 0)
        NR_LOG_WARN(QStringLiteral("Audio frames dropped before send"), {QStringLiteral("dropped"), qint64(dropped)},
                    {QStringLiteral("relay"), haveSocket}, {QStringLiteral("connected"), connected},
                    {QStringLiteral("emptyPayload"), encoded.isEmpty()});
}

void NRTesselApp::startSessionAudio()
{
    // Permission is checked first, then the "audio.enabled" setting, which defaults to on.
    if (!NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowAudio"))) {
        NR_LOG_INFO(QStringLiteral("Remote audio blocked by permission (allowAudio=false)"));
        return;
    }
    if (!Norvik::Core::NRConfig::instance()->get<bool>(QStringLiteral("audio.enabled"), true))
        return;
    // The audio source is created once, so repeated starts reuse it and do not add another
    // audioFrameReady connection.
    if (!m_agentAudio) {
        m_agentAudio = new NRAgentAudio(this);
        connect(m_agentAudio, &NRAgentAudio::audioFrameReady, this,
                [this](const QByteArray &encoded, uint) { sendAudioFrame(encoded); });
    }
    m_agentAudio->start();
}

} // namespace Norvik::Tessel
