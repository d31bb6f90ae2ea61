// Relay join, peer signalling, relay messages and inbound frames of the
// session handler.

#include "Receiver/NRSessionHandler.h"

#include "Receiver/NRRecordingStateMessage.h"
#include "Security/NRSecuritySettings.h"
#include "SideChannels/NRTcpTunnelAgent.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFingerprintMac.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Platform/NRIInputInjector.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QTimer>
#include <QtEndian>

#include <exception>

namespace Norvik::Agent {

using Norvik::Core::NRLogCategory;
using Norvik::Core::NRLogLevel;
using Norvik::Network::NRWebRtcTransport;
using Norvik::Network::NRWebSocket;
using Norvik::Tessel::NRSecuritySettings;

namespace {

const QString kPing = QStringLiteral("{\"type\":\"PING\"}");
constexpr int kTimedPings = 100;
constexpr int kMaxHeldCandidates = 64;
constexpr qint64 kDroppedFrameLogIntervalMs = 1000;

enum FrameType : quint8 {
    kChat = 9,
    kAnnotation = 10,
    kAnnotationClear = 11,
    kInput = 16,
    kClipboard = 17,
    kFileChunk = 32,
};

QString compact(const QJsonObject &message)
{
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

} // namespace

// ---- Relay join ------------------------------------------------------------------

void NRSessionHandler::connectToRelay(const QString &relayToken, const QString &relayEndpoint)
{
    const QString url = relayEndpoint.isEmpty() ? relayUrl() : relayEndpoint;
    NR_LOG(NRLogCategory::Connection, NRLogLevel::Info, QStringLiteral("Connecting to relay"),
           {QStringLiteral("url"), url}, {QStringLiteral("sessionId"), m_currentSessionId});
    m_relayToken = relayToken;
    if (!m_relay)
        return;
    // A lost receiver relay connection is never re-established by the socket.
    m_relay->setAutoReconnect(false);
    m_relayConnectGuard = true;
    m_relay->connectToRelay(url, relayToken, QStringLiteral("agent"));
    m_relayConnectGuard = false;
}

void NRSessionHandler::onRelayConnected()
{
    if (m_state != Connecting)
        return;
    NR_LOG(NRLogCategory::Connection, NRLogLevel::Info, QStringLiteral("Connected to relay server"),
           {QStringLiteral("sessionId"), m_currentSessionId});
    {
        QMutexLocker lock(&m_signalingMutex);
        m_pongReceived = false;
        m_signalingQueue.clear();
    }
    // A new relay connection is a new path for sealed frames.
    m_relayReplay.reset();
    stopPingTimer();
    auto *timer = new QTimer(this);
    timer->setInterval(m_pingIntervalMs);
    auto counter = std::make_shared<int>(0);
    m_pingTimer = timer;
    m_pingCounter = counter;
    QPointer<NRSessionHandler> self(this);
    connect(timer, &QTimer::timeout, this, [self, timer, counter] {
        if (!self) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        self->pingUntilPong(timer, counter);
    });
    timer->start();

    if (m_relay && m_relay->isConnected())
        m_relay->sendTextMessage(kPing);

    if (m_state == Connecting) {
        if (createInputInjector()) {
            initWebRtcTransport();
            setState(Active);
        } else {
            NR_LOG_ERROR(QStringLiteral("Failed to initialize input injector, ending session"));
            endSession();
        }
    } else {
        if (timer == m_pingTimer)
            m_pingTimer.clear();
        timer->stop();
        timer->deleteLater();
        NR_LOG(NRLogCategory::Connection, NRLogLevel::Info,
               QStringLiteral("Relay connection ended while joining - not activating"),
               {QStringLiteral("sessionId"), m_currentSessionId});
    }
}

void NRSessionHandler::pingUntilPong(QTimer *timer, const std::shared_ptr<int> &counter)
{
    if (!timer || !counter)
        return;
    bool pong = false;
    {
        QMutexLocker lock(&m_signalingMutex);
        pong = m_pongReceived;
    }
    auto finish = [this, timer] {
        if (m_pingTimer == timer)
            m_pingTimer.clear();
        timer->stop();
        timer->deleteLater();
    };
    if (pong) {
        finish();
        return;
    }
    if (*counter < kTimedPings) {
        if (m_relay && m_relay->isConnected()) {
            m_relay->sendTextMessage(kPing);
            ++*counter;
        }
        return;
    }
    qsizetype queued = 0;
    {
        QMutexLocker lock(&m_signalingMutex);
        queued = m_signalingQueue.size();
        m_pongReceived = true;
    }
    NR_LOG_WARN(QStringLiteral("WebRTC: PONG not received after 100 PINGs — flushing signaling queue optimistically"),
                {QStringLiteral("queued"), qint64(queued)});
    flushSignalingQueue();
    finish();
}

void NRSessionHandler::pingTickNow()
{
    if (m_pingTimer)
        pingUntilPong(m_pingTimer.data(), m_pingCounter);
}

void NRSessionHandler::stopPingTimer()
{
    if (m_pingTimer) {
        m_pingTimer->stop();
        m_pingTimer->deleteLater();
    }
    m_pingTimer.clear();
}

void NRSessionHandler::sendSignaling(const QJsonObject &message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    if (!m_relay || !m_relay->isConnected()) {
        NR_LOG_WARN(QStringLiteral("WebRTC: cannot send signaling message — relay not connected"),
                    {QStringLiteral("type"), type});
        return;
    }
    QMutexLocker lock(&m_signalingMutex);
    if (m_pongReceived) {
        lock.unlock();
        const QString text = compact(message);
        const bool ok = m_relay->sendTextMessage(text);
        NR_LOG_INFO(QStringLiteral("WebRTC: signaling message sent via relay"), {QStringLiteral("type"), type},
                    {QStringLiteral("size"), qint64(text.toUtf8().size())}, {QStringLiteral("success"), ok});
        return;
    }
    m_signalingQueue.append(message);
    NR_LOG_INFO(QStringLiteral("WebRTC: queuing signaling message (waiting for PONG)"), {QStringLiteral("type"), type},
                {QStringLiteral("queued"), qint64(m_signalingQueue.size())});
}

void NRSessionHandler::flushSignalingQueue()
{
    if (!m_relay || !m_relay->isConnected())
        return;
    QList<QJsonObject> messages;
    {
        QMutexLocker lock(&m_signalingMutex);
        messages.swap(m_signalingQueue);
    }
    NR_LOG_INFO(QStringLiteral("WebRTC: flushing signaling queue"), {QStringLiteral("count"), qint64(messages.size())});
    for (const QJsonObject &message : std::as_const(messages)) {
        const QString text = compact(message);
        const bool ok = m_relay->sendTextMessage(text);
        NR_LOG_INFO(QStringLiteral("WebRTC: signaling message flushed"),
                    {QStringLiteral("type"), message.value(QStringLiteral("type")).toString()},
                    {QStringLiteral("size"), qint64(text.toUtf8().size())}, {QStringLiteral("success"), ok});
    }
}

// ---- WebRTC transport ----------------------------------------------------------

void NRSessionHandler::initWebRtcTransport()
{
    if (NRSecuritySettings::isRelayOnly()) {
        NR_LOG_INFO(QStringLiteral("Connection Mode is Relay Only - not attempting P2P"));
        return;
    }
    releaseWebRtcTransport();
    m_controlReplay.reset();
    m_framesReplay.reset();
    m_lastOfferTaken.invalidate();
    m_webRtc = new NRWebRtcTransport(this);
    if (!m_iceServers.isEmpty())
        m_webRtc->setIceServers(m_iceServers);
    ensureTunnelAgent();
    m_webRtc->setInboundPaused(m_tunnelAgent->isPeerReadingPaused(NRTcpTunnelAgent::Source::Screen));
    if (!m_heldIceCandidates.isEmpty()) {
        NR_LOG_INFO(QStringLiteral("WebRTC: applying candidates held before the transport existed"),
                    {QStringLiteral("count"), qint64(m_heldIceCandidates.size())});
        for (const QJsonObject &candidate : std::as_const(m_heldIceCandidates))
            m_webRtc->addRemoteIceCandidate(candidate);
        m_heldIceCandidates.clear();
    }
    connect(m_webRtc, &NRWebRtcTransport::answerReady, this, &NRSessionHandler::onWebRtcAnswerReady);
    connect(m_webRtc, &NRWebRtcTransport::offerReady, this, &NRSessionHandler::sendOffer);
    connect(m_webRtc, &NRWebRtcTransport::iceCandidateReady, this, &NRSessionHandler::onWebRtcIceCandidateReady);
    connect(m_webRtc, &NRWebRtcTransport::inputReceived, this, &NRSessionHandler::onWebRtcInputReceived);
    connect(m_webRtc, &NRWebRtcTransport::bufferLoadChanged, this, &NRSessionHandler::p2pBufferLoadChanged);
    connect(m_webRtc, &NRWebRtcTransport::reliableSendDrained, this, &NRSessionHandler::resumeScreenTunnelReading);
    connect(m_webRtc, &NRWebRtcTransport::connected, this, &NRSessionHandler::onWebRtcConnected);
    connect(m_webRtc, &NRWebRtcTransport::disconnected, this, &NRSessionHandler::onWebRtcDisconnected);
    connect(m_webRtc, &NRWebRtcTransport::statusChanged, this, &NRSessionHandler::sendP2PStatus);
    connect(m_webRtc, &NRWebRtcTransport::keyframeNeeded, this, &NRSessionHandler::keyframeRequested);
    NR_LOG_INFO(QStringLiteral("WebRTC: transport initialized, waiting for SDP offer from Controller"),
                {QStringLiteral("backend"), QStringLiteral("real")});
}

void NRSessionHandler::releaseWebRtcTransport()
{
    if (!m_webRtc)
        return;
    try {
        NRWebRtcTransport *transport = m_webRtc;
        m_webRtc = nullptr;
        QObject::disconnect(transport, nullptr, nullptr, nullptr);
        delete transport;
        NR_LOG_DEBUG(QStringLiteral("WebRTC: transport released"));
        resumeScreenTunnelReading();
    } catch (const std::exception &e) {
        m_webRtc = nullptr;
        NR_LOG_ERROR(QStringLiteral("WebRTC: exception during transport release"),
                     {QStringLiteral("what"), QString::fromLocal8Bit(e.what())});
    } catch (...) {
        m_webRtc = nullptr;
        NR_LOG_ERROR(QStringLiteral("WebRTC: non-std exception during transport release"));
    }
}

void NRSessionHandler::resumeScreenTunnelReading()
{
    if (m_tunnelAgent)
        m_tunnelAgent->setScreenReadingEnabled(true);
}

void NRSessionHandler::onWebRtcAnswerReady(const QString &sdp)
{
    NR_LOG_INFO(QStringLiteral("WebRTC: sending SDP answer to Controller via relay"),
                {QStringLiteral("sdpLen"), qint64(sdp.size())}, {QStringLiteral("sessionId"), m_currentSessionId},
                {QStringLiteral("relayConnected"), m_relay && m_relay->isConnected()});
    sendSignaling(withFingerprintMac(QJsonObject{{QStringLiteral("type"), QStringLiteral("answer")},
                                                 {QStringLiteral("sessionId"), m_currentSessionId},
                                                 {QStringLiteral("sdp"), sdp}},
                                     sdp));
}

void NRSessionHandler::onWebRtcIceCandidateReady(const QJsonObject &candidate)
{
    NR_LOG_INFO(QStringLiteral("WebRTC: local ICE candidate forwarded to Controller"),
                {QStringLiteral("candidate"), candidate.value(QStringLiteral("candidate")).toString()},
                {QStringLiteral("sdpMid"), candidate.value(QStringLiteral("sdpMid")).toString()});
    sendSignaling(QJsonObject{{QStringLiteral("type"), QStringLiteral("ice-candidate")},
                              {QStringLiteral("sessionId"), m_currentSessionId},
                              {QStringLiteral("candidate"), candidate}});
}

void NRSessionHandler::sendOffer(const QString &sdp)
{
    sendSignaling(withFingerprintMac(QJsonObject{{QStringLiteral("type"), QStringLiteral("offer")},
                                                 {QStringLiteral("sdp"), sdp}},
                                     sdp));
    NR_LOG_INFO(QStringLiteral("WebRTC: SDP offer sent to browser via relay"), {QStringLiteral("sdpLen"), qint64(sdp.size())});
}

void NRSessionHandler::onWebRtcConnected()
{
    NR_LOG_INFO(QStringLiteral("WebRTC: P2P connection established"), {QStringLiteral("sessionId"), m_currentSessionId});
    Q_EMIT p2pConnected();
}

void NRSessionHandler::onWebRtcDisconnected()
{
    NR_LOG_INFO(QStringLiteral("WebRTC: P2P connection lost"), {QStringLiteral("sessionId"), m_currentSessionId});
    sendSignaling(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("p2p-status")},
        {QStringLiteral("sessionId"), m_currentSessionId},
        {QStringLiteral("payload"),
         QJsonObject{{QStringLiteral("connected"), false}, {QStringLiteral("reason"), QStringLiteral("disconnected")}}}});
    Q_EMIT p2pDisconnected();
}

void NRSessionHandler::sendP2PStatus(const QString &status)
{
    const bool connected = status == QLatin1String("connected");
    QJsonObject payload{{QStringLiteral("connected"), connected}};
    if (!connected)
        payload.insert(QStringLiteral("reason"), status);
    sendSignaling(QJsonObject{{QStringLiteral("type"), QStringLiteral("p2p-status")},
                              {QStringLiteral("sessionId"), m_currentSessionId},
                              {QStringLiteral("payload"), payload}});
}

void NRSessionHandler::sendP2PKeyframe(const QByteArray &jpeg)
{
    if (m_webRtc)
        m_webRtc->sendFullFrame(jpeg);
}

void NRSessionHandler::sendP2PDirtyRegion(int x, int y, int width, int height, const QByteArray &jpeg)
{
    if (m_webRtc)
        m_webRtc->sendRegionFrame(quint16(x), quint16(y), quint16(width), quint16(height), jpeg);
}

// ---- Relay loss ------------------------------------------------------------------

void NRSessionHandler::onRelayDisconnected(const QString &reason)
{
    if (m_relayTunnelThrottled) {
        m_relayTunnelThrottled = false;
        resumeScreenTunnelReading();
    }
    if (m_relayConnectGuard || m_state == Idle || m_state == Ending)
        return;
    stopPingTimer();
    NR_LOG(NRLogCategory::Connection, NRLogLevel::Info, QStringLiteral("Relay disconnected"),
           {QStringLiteral("sessionId"), m_currentSessionId}, {QStringLiteral("reason"), reason});
    releaseWebRtcTransport();
    releaseInputInjector();
    m_currentSessionId.clear();
    m_technicianName.clear();
    m_relayToken.clear();
    m_relayEndpoint.clear();
    setState(Idle);
    Q_EMIT sessionEnded(reason.isEmpty() ? QStringLiteral("Peer disconnected") : reason);
    startPolling();
}

// ---- Control messages ------------------------------------------------------------

bool NRSessionHandler::refusePlainWhenKeyed(const QString &type, qsizetype bytes)
{
    // With a session key, input, clipboard and chat come sealed or not at all:
    // whoever carries the messages (the relay) must not be able to type, click,
    // fill the clipboard or speak for the technician.
    if (m_sessionKey.isEmpty())
        return false;
    NR_LOG_WARN(QStringLiteral("Plaintext input refused — this session is encrypted"),
                {QStringLiteral("frameType"), type}, {QStringLiteral("bytes"), qint64(bytes)});
    return true;
}

void NRSessionHandler::setSessionKey(const QByteArray &key)
{
    if (key != m_sessionKey) {
        m_relayReplay.reset();
        m_controlReplay.reset();
        m_framesReplay.reset();
    }
    m_sessionKey = key;
}

QJsonObject NRSessionHandler::withFingerprintMac(QJsonObject message, const QString &sdp) const
{
    if (!m_sessionKey.isEmpty())
        message.insert(QLatin1String(Norvik::Network::NRFingerprintMac::kField),
                       Norvik::Network::NRFingerprintMac::compute(m_sessionKey, sdp));
    return message;
}

// Without a session key every description is taken; with one, only a
// description whose fingerprint lines carry the key's MAC.
bool NRSessionHandler::fingerprintVouched(const QJsonObject &message, const QString &sdp, const QString &kind) const
{
    if (m_sessionKey.isEmpty())
        return true;
    const QString mac = message.value(QLatin1String(Norvik::Network::NRFingerprintMac::kField)).toString();
    if (Norvik::Network::NRFingerprintMac::verify(m_sessionKey, sdp, mac))
        return true;
    NR_LOG_WARN(QStringLiteral("WebRTC: SDP %1 refused - its fingerprint is not vouched for by the session key").arg(kind),
                {QStringLiteral("hasMac"), !mac.isEmpty()});
    return false;
}

void NRSessionHandler::handleOfferMessage(const QJsonObject &message)
{
    const QString sdp = message.value(QStringLiteral("sdp")).toString();
    if (!m_webRtc || sdp.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("WebRTC: SDP offer received but transport not ready or sdp empty"),
                    {QStringLiteral("state"), int(m_state)}, {QStringLiteral("hasTransport"), m_webRtc != nullptr},
                    {QStringLiteral("sdpEmpty"), sdp.isEmpty()});
        return;
    }
    // Every offer replaces the running peer connection: only a session in
    // progress takes one, only one vouched for by the session key when there
    // is one, and not more often than the interval.
    if (m_state != Active) {
        NR_LOG_WARN(QStringLiteral("WebRTC: SDP offer refused - the session is not active"),
                    {QStringLiteral("state"), int(m_state)});
        return;
    }
    if (!fingerprintVouched(message, sdp, QStringLiteral("offer")))
        return;
    if (m_lastOfferTaken.isValid() && m_lastOfferTaken.elapsed() < m_offerIntervalMs) {
        NR_LOG_WARN(QStringLiteral("WebRTC: SDP offer refused - renegotiation too soon after the last one"),
                    {QStringLiteral("sinceLastMs"), m_lastOfferTaken.elapsed()},
                    {QStringLiteral("minIntervalMs"), m_offerIntervalMs});
        return;
    }
    m_lastOfferTaken.start();
    m_controlReplay.reset();
    m_framesReplay.reset();
    NR_LOG_INFO(QStringLiteral("WebRTC: SDP offer received from Controller via relay"),
                {QStringLiteral("state"), int(m_state)}, {QStringLiteral("sdpLen"), qint64(sdp.size())},
                {QStringLiteral("backend"), QStringLiteral("real")});
    m_webRtc->handleOffer(sdp);
}

void NRSessionHandler::handleAnswerMessage(const QJsonObject &message)
{
    const QString sdp = message.value(QStringLiteral("sdp")).toString();
    if (!m_webRtc || sdp.isEmpty())
        return;
    if (!fingerprintVouched(message, sdp, QStringLiteral("answer")))
        return;
    NR_LOG_INFO(QStringLiteral("WebRTC: SDP answer received from browser"), {QStringLiteral("sdpLen"), qint64(sdp.size())});
    m_webRtc->handleAnswer(sdp);
}

bool NRSessionHandler::acceptSealedSequence(Path path, quint32 sequence, int frameType)
{
    Norvik::Network::NRReplayGuard &guard = path == Path::Relay            ? m_relayReplay
                                            : path == Path::ControlChannel ? m_controlReplay
                                                                           : m_framesReplay;
    if (guard.accept(sequence))
        return true;
    if (m_replayDrops++ % 100 == 0)
        NR_LOG_WARN(QStringLiteral("Sealed frame dropped - its sequence was already used"),
                    {QStringLiteral("frameType"), frameType}, {QStringLiteral("sequence"), qint64(sequence)},
                    {QStringLiteral("dropCount"), qint64(m_replayDrops)});
    return false;
}

void NRSessionHandler::onRelayTextMessage(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return;
    const QJsonObject message = doc.object();
    const QString type = message.value(QStringLiteral("type")).toString();
    const bool active = m_state == Active;

    if (type == QLatin1String("PONG")) {
        bool first = false;
        {
            QMutexLocker lock(&m_signalingMutex);
            first = !m_pongReceived;
            m_pongReceived = true;
        }
        if (first) {
            NR_LOG_INFO(QStringLiteral("WebRTC: PONG received — relay socket confirmed ready, flushing queue"));
            flushSignalingQueue();
        }
    } else if (type == QLatin1String("RECORDING_STATE") || type == QLatin1String("RECORDING_STOPPED")) {
        const NRRecordingStateMessage state = parseRecordingStateMessage(message);
        NR_LOG_INFO(QStringLiteral("Relay says the session is recorded"), {QStringLiteral("sessionId"), m_currentSessionId},
                    {QStringLiteral("recording"), state.recording},
                    {QStringLiteral("by"), state.byController ? QStringLiteral("controller") : QStringLiteral("relay")});
        Q_EMIT recordingStateReceived(state.recording, state.byController);
        if (state.recording && state.byController
            && !NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowRecording"))) {
            NR_LOG_INFO(QStringLiteral("Controller records this session, which this PC does not permit -- refusing"),
                        {QStringLiteral("sessionId"), m_currentSessionId});
            if (m_relay && m_relay->isConnected())
                m_relay->sendTextMessage(
                    QStringLiteral("{\"type\":\"RECORDING_REFUSED\",\"reason\":\"recording-not-permitted\"}"));
        }
    } else if (type == QLatin1String("offer")) {
        handleOfferMessage(message);
    } else if (type == QLatin1String("answer")) {
        handleAnswerMessage(message);
    } else if (type == QLatin1String("ice-candidate")) {
        const QJsonObject candidate = message.value(QStringLiteral("candidate")).toObject();
        if (candidate.isEmpty())
            return;
        if (m_webRtc) {
            NR_LOG_DEBUG(QStringLiteral("WebRTC: remote ICE candidate received"));
            m_webRtc->addRemoteIceCandidate(candidate);
        } else {
            if (m_heldIceCandidates.size() < kMaxHeldCandidates)
                m_heldIceCandidates.append(candidate);
            NR_LOG_INFO(QStringLiteral("WebRTC: remote ICE candidate held until the transport exists"),
                        {QStringLiteral("queued"), qint64(m_heldIceCandidates.size())});
        }
    } else if (type == QLatin1String("PEER_DISCONNECTED")) {
        const QString sessionId = m_currentSessionId;
        NR_LOG_INFO(QStringLiteral("Controller left the session (PEER_DISCONNECTED) -- releasing"),
                    {QStringLiteral("sessionId"), sessionId},
                    {QStringLiteral("reason"), message.value(QStringLiteral("reason")).toString()});
        if (m_relay && m_relay->isConnected())
            m_relay->disconnect();
        onRelayDisconnected(QStringLiteral("controller disconnected"));
        if (m_state == Idle && m_pollTimer->isActive()) {
            NR_LOG_INFO(QStringLiteral("Controller left - polling for the session now"),
                        {QStringLiteral("sessionId"), sessionId});
            if (m_pollInFlight)
                m_repollPending = true;
            else
                pollSessionInvite();
        }
    } else if (!active) {
        return;
    } else if (type == QLatin1String("MOUSE") || type == QLatin1String("KEYBOARD")) {
        if (!refusePlainWhenKeyed(type, text.size()))
            handleJsonInput(message);
    } else if (type == QLatin1String("KEYFRAME_REQUEST") || type == QLatin1String("REQUEST_KEYFRAME")) {
        NR_LOG_INFO(QStringLiteral("Keyframe requested by peer"));
        Q_EMIT keyframeRequested();
    } else if (type == QLatin1String("QUALITY_PRESET")) {
        const QString preset = message.value(QStringLiteral("preset")).toString();
        NR_LOG_INFO(QStringLiteral("Quality preset change received from controller"), {QStringLiteral("preset"), preset});
        Q_EMIT qualityPresetReceived(preset);
    } else if (type == QLatin1String("CHAT")) {
        const QString chat = message.value(QStringLiteral("text")).toString();
        if (chat.isEmpty() || refusePlainWhenKeyed(type, text.size()))
            return;
        NR_LOG_INFO(QStringLiteral("Chat message received from controller"), {QStringLiteral("length"), qint64(chat.size())});
        Q_EMIT chatMessageReceived(chat);
    } else if (type == QLatin1String("PICTURE_CAPS")) {
        const bool regions = message.value(QStringLiteral("regions")).toBool(false);
        NR_LOG_INFO(QStringLiteral("Controller picture capabilities"), {QStringLiteral("regions"), regions});
        Q_EMIT pictureCapsReceived(regions);
    } else if (type == QLatin1String("CODEC_REQUEST")) {
        const QString codec = message.value(QStringLiteral("codec")).toString();
        NR_LOG_INFO(QStringLiteral("Codec change requested by controller"), {QStringLiteral("codec"), codec});
        Q_EMIT codecChangeRequested(codec);
    } else if (type == QLatin1String("CLIPBOARD")) {
        if (!NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowClipboard"))) {
            NR_LOG_TRACE(QStringLiteral("Clipboard JSON dropped — allowClipboard permission is off"));
            return;
        }
        if (refusePlainWhenKeyed(type, text.size()))
            return;
        const QString clip = message.value(QStringLiteral("text")).toString();
        NR_LOG_INFO(QStringLiteral("Clipboard JSON received from controller"), {QStringLiteral("length"), qint64(clip.size())});
        Q_EMIT clipboardReceived(clip);
    } else if (type == QLatin1String("MONITOR_SWITCH")) {
        const int index = message.value(QStringLiteral("index")).toInt(0);
        NR_LOG_INFO(QStringLiteral("Monitor switch requested by controller"), {QStringLiteral("index"), index});
        Q_EMIT monitorSwitchRequested(index);
    }
}

// ---- Binary frames ---------------------------------------------------------------

void NRSessionHandler::onRelayBinaryFrame(const QByteArray &bytes)
{
    dispatchBinaryFrame(bytes, Path::Relay);
}

void NRSessionHandler::dispatchBinaryFrame(const QByteArray &bytes, Path path)
{
    const int first = bytes.isEmpty() ? -1 : int(quint8(bytes.at(0)));
    if (first == kChat || first == kAnnotation || first == kAnnotationClear)
        NR_LOG_INFO(QStringLiteral("Relay control frame arrived"), {QStringLiteral("type"), first},
                    {QStringLiteral("size"), qint64(bytes.size())}, {QStringLiteral("state"), int(m_state)});
    if (m_state != Active) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now - m_lastDroppedFrameLogMs >= kDroppedFrameLogIntervalMs) {
            m_lastDroppedFrameLogMs = now;
            NR_LOG_WARN(QStringLiteral("Relay frame dropped - session is not Active"), {QStringLiteral("state"), int(m_state)},
                        {QStringLiteral("type"), first}, {QStringLiteral("size"), qint64(bytes.size())});
        }
        return;
    }

    const auto frame = Norvik::Network::NRFrameCodec::decodeFrame(bytes);
    if (!frame) {
        if (first == 0x10 && m_tunnelAgent) {
            m_tunnelAgent->handleInboundFrame(bytes);
        } else if (first == kAnnotationClear) {
            if (refusePlainWhenKeyed(QStringLiteral("annotation-clear"), bytes.size() - 1))
                return;
            NR_LOG_INFO(QStringLiteral("Annotation clear received from controller"));
            Q_EMIT annotationReceived(QByteArray());
        } else if (bytes.size() >= 2 && first == kAnnotation) {
            // Drawings on this PC's screen speak for the technician like chat does.
            if (refusePlainWhenKeyed(QStringLiteral("annotation"), bytes.size() - 1))
                return;
            NR_LOG_INFO(QStringLiteral("Annotation received from controller"),
                        {QStringLiteral("payloadSize"), qint64(bytes.size() - 1)});
            Q_EMIT annotationReceived(bytes.mid(1));
        } else if (bytes.size() >= 2 && first == kChat) {
            if (!refusePlainWhenKeyed(QStringLiteral("chat"), bytes.size() - 1))
                handleChatFrame(bytes.mid(1));
        } else {
            NR_LOG_WARN(QStringLiteral("Received malformed relay frame"), {QStringLiteral("size"), qint64(bytes.size())});
        }
        return;
    }

    // File chunks and their sealed answers belong to the file-transfer
    // engine, which opens them with its own sequence: opening them here
    // would spend the relay's replay record on them.
    if (frame->type == kFileChunk)
        return;

    QByteArray payload = frame->payload;
    const bool sealedBit = (frame->flags & 0x02) != 0;
    if (sealedBit && !m_sessionKey.isEmpty()) {
        if (payload.size() < Norvik::Network::NRAesGcm::kOverhead) {
            NR_LOG_WARN(QStringLiteral("Encrypted frame too small"), {QStringLiteral("size"), qint64(payload.size())});
            return;
        }
        Norvik::Network::NRAesGcmSealed sealed;
        sealed.iv = payload.left(Norvik::Network::NRAesGcm::kIvSize);
        sealed.tag = payload.right(Norvik::Network::NRAesGcm::kTagSize);
        sealed.ciphertext = payload.mid(Norvik::Network::NRAesGcm::kIvSize,
                                        payload.size() - Norvik::Network::NRAesGcm::kOverhead);
        const auto plain = Norvik::Network::NRAesGcm::decrypt(m_sessionKey, sealed,
                                                               bytes.left(Norvik::Network::NRFrameCodec::kHeaderSize));
        if (!plain) {
            NR_LOG_WARN(QStringLiteral("E2E decryption failed"), {QStringLiteral("frameType"), int(frame->type)});
            return;
        }
        // The sequence is part of the authenticated header: a frame that
        // opens with a used one was recorded and sent again.
        if (!acceptSealedSequence(path, frame->sequence, int(frame->type)))
            return;
        payload = *plain;
    } else if (!m_sessionKey.isEmpty()
               && (frame->type == kInput || frame->type == kClipboard || frame->type == kChat || frame->type == kAnnotation
                   || frame->type == kAnnotationClear)) {
        NR_LOG_WARN(QStringLiteral("Plaintext input refused — this session is encrypted"),
                    {QStringLiteral("frameType"), int(frame->type)}, {QStringLiteral("bytes"), qint64(payload.size())});
        return;
    }

    switch (frame->type) {
    case kChat:
        handleChatFrame(payload);
        break;
    case kAnnotation:
        Q_EMIT annotationReceived(payload);
        break;
    case kAnnotationClear:
        Q_EMIT annotationReceived(QByteArray());
        break;
    case kInput:
        if (!NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowInput"))) {
            NR_LOG_TRACE(QStringLiteral("Input frame dropped — allowInput permission is off"));
            return;
        }
        handleInputFrame(payload);
        break;
    case kClipboard: {
        if (!NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowClipboard"))) {
            NR_LOG_TRACE(QStringLiteral("Clipboard frame dropped — allowClipboard permission is off"));
            return;
        }
        const QString text = QString::fromUtf8(payload);
        NR_LOG_INFO(QStringLiteral("Clipboard frame received from controller"), {QStringLiteral("length"), qint64(text.size())});
        Q_EMIT clipboardReceived(text);
        break;
    }
    default:
        NR_LOG_TRACE(QStringLiteral("Ignoring relay frame"), {QStringLiteral("type"), int(frame->type)});
        break;
    }
}

void NRSessionHandler::handleChatFrame(const QByteArray &payload)
{
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    if (!doc.isObject()) {
        NR_LOG_WARN(QStringLiteral("Invalid chat message format"));
        return;
    }
    const QJsonObject obj = doc.object();
    const QJsonValue textValue = obj.value(QStringLiteral("text"));
    QString text = textValue.isString() ? textValue.toString() : QString();
    if (text.isEmpty())
        text = obj.value(QStringLiteral("message")).toString();
    if (text.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("Chat message without text - dropped"));
        return;
    }
    NR_LOG_INFO(QStringLiteral("Chat message received from controller"), {QStringLiteral("length"), qint64(text.size())});
    Q_EMIT chatMessageReceived(text);
}

void NRSessionHandler::onWebRtcInputReceived(const QByteArray &data, bool fromControlChannel)
{
    if (data.isEmpty())
        return;
    const Path path = fromControlChannel ? Path::ControlChannel : Path::FramesChannel;
    if (data.at(0) == '{') {
        const QJsonDocument doc = QJsonDocument::fromJson(data);
        if (!doc.isObject())
            return;
        const QString type = doc.object().value(QStringLiteral("type")).toString();
        if ((type == QLatin1String("MOUSE") || type == QLatin1String("KEYBOARD"))
            && !refusePlainWhenKeyed(type, data.size()))
            handleJsonInput(doc.object());
        return;
    }
    if (data.size() >= Norvik::Network::NRFrameCodec::kHeaderSize) {
        const quint32 length = qFromBigEndian<quint32>(data.constData() + 9);
        if (qint64(length) + Norvik::Network::NRFrameCodec::kHeaderSize == qint64(data.size())) {
            dispatchBinaryFrame(data, path);
            return;
        }
    }
    if (quint8(data.at(0)) == 0x10) {
        if (m_tunnelAgent)
            m_tunnelAgent->handleInboundFrame(data);
        return;
    }
    dispatchBinaryFrame(data, path);
}

// ---- Tunnel frames towards the controller -------------------------------------------

void NRSessionHandler::routeTunnelFrame(const QByteArray &frame)
{
    if (m_webRtc && m_webRtc->isReliableOpen() && m_webRtc->sendReliable(frame)) {
        if (m_webRtc->isReliableBacklogged() && m_tunnelAgent)
            m_tunnelAgent->setScreenReadingEnabled(false);
        return;
    }
    if (m_relay && m_relay->isConnected()) {
        m_relay->sendBinaryFrameUnthrottled(frame);
        if (m_relay->pendingWriteBytes() >= kRelayTunnelPauseBytes) {
            m_relayTunnelThrottled = true;
            if (m_tunnelAgent)
                m_tunnelAgent->setScreenReadingEnabled(false);
        }
    }
}

void NRSessionHandler::onRelayBytesWritten()
{
    if (m_relayTunnelThrottled && m_relay && m_relay->pendingWriteBytes() <= kRelayTunnelResumeBytes) {
        m_relayTunnelThrottled = false;
        if (m_tunnelAgent)
            m_tunnelAgent->setScreenReadingEnabled(true);
    }
}

} // namespace Norvik::Agent
