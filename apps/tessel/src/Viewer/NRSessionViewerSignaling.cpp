// The session viewer's side of the relay: the PONG gate in front of its WebRTC
// signalling, the rounds of signalling with their offer, the peer
// connection's state, the keep-alive, and the control messages it reads and
// writes.

#include "Viewer/NRSessionViewer.h"

#include "Viewer/NRQualityControl.h"

#include "Receiver/NRRecordingStateMessage.h"
#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFingerprintMac.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QJsonDocument>
#include <QTimer>

namespace Norvik::Hub {

namespace {

QString compact(const QJsonObject &message)
{
    // One-line JSON text, in the form sent on the relay.
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

} // namespace

void NRSessionViewer::setIceServers(const QList<Network::NRIceServer> &servers)
{
    m_iceServers = servers;
}

void NRSessionViewer::startSignaling(const QString &sessionId)
{
    // Each round starts with the gate closed, an empty queue and no PINGs counted.
    m_sessionId = sessionId;
    m_pongReceived = false;
    m_offerSent = false;
    m_signalingQueue.clear();
    m_pingCount = 0;
    // In relay-only mode no transport is made, so neither the offer timer nor PEERS_UPDATED finds
    // a transport, and no offer is sent.
    if (Tessel::NRSecuritySettings::isRelayOnly())
        NR_LOG_INFO(QStringLiteral("Connection Mode is Relay Only - staying on relay"));
    else
        createTransport();
    if (!m_pingTimer) {
        m_pingTimer = new QTimer(this);
        connect(m_pingTimer, &QTimer::timeout, this, &NRSessionViewer::onPingTick);
    }
    // PINGs go out every m_pingIntervalMs (50 ms by default) until a PONG arrives or the count
    // runs out.
    m_pingTimer->start(m_pingIntervalMs);
    // The first PING is not counted: the gate's 100 count only PINGs of the timer.
    if (m_relay && m_relay->isConnected())
        sendPing();
    if (!m_offerTimer) {
        m_offerTimer = new QTimer(this);
        m_offerTimer->setSingleShot(true);
        connect(m_offerTimer, &QTimer::timeout, this, &NRSessionViewer::onOfferTimer);
    }
    // A single-shot timer, 150 ms by default, sends the offer without waiting for PEERS_UPDATED,
    // unless an offer was already sent by then.
    m_offerTimer->start(m_offerDelayMs);
}

void NRSessionViewer::sendPing()
{
    // The send's result is not checked, so a PING that cannot be sent is simply lost.
    if (m_relay && m_relay->isConnected())
        m_relay->sendTextMessage(QStringLiteral("{\"type\":\"PING\"}"));
}

void NRSessionViewer::onKeepAliveTick()
{
    // The keep-alive reuses the PING; a PONG it draws changes nothing once the gate is open.
    sendPing();
}

void NRSessionViewer::onPingTick()
{
    // Once a PONG has arrived, the timer has nothing left to do.
    if (m_pongReceived) {
        m_pingTimer->stop();
        return;
    }
    // After 100 counted PINGs, which is 5000 ms of connected relay at 50 ms, the gate opens
    // without a PONG and the queue is sent.
    if (m_pingCount >= kPingFlushCount) {
        NR_LOG_WARN(QStringLiteral("Viewer: PONG not received after 100 PINGs — flushing signaling queue optimistically"),
                    {QStringLiteral("queued"), qint64(m_signalingQueue.size())});
        m_pongReceived = true;
        flushSignalingQueue();
        m_pingTimer->stop();
        return;
    }
    // PINGs count only while the relay can carry them.
    if (m_relay && m_relay->isConnected()) {
        sendPing();
        ++m_pingCount;
    }
}

void NRSessionViewer::sendSignaling(const QJsonObject &message)
{
    // Without a connected relay the message is dropped, not queued.
    if (!m_relay || !m_relay->isConnected())
        return;
    if (m_pongReceived) {
        m_relay->sendTextMessage(compact(message));
        return;
    }
    // Before a PONG, messages wait in the order they came; the queue is sent when the PONG arrives
    // or when the PING count runs out.
    m_signalingQueue.append(message);
    NR_LOG_INFO(QStringLiteral("Viewer: queuing signaling (waiting for PONG)"),
                {QStringLiteral("type"), message.value(QStringLiteral("type")).toString()});
}

void NRSessionViewer::flushSignalingQueue()
{
    // With no connected relay, the queue stays as it is.
    if (!m_relay || !m_relay->isConnected())
        return;
    const qint64 count = m_signalingQueue.size();
    for (const QJsonObject &message : std::as_const(m_signalingQueue))
        m_relay->sendTextMessage(compact(message));
    m_signalingQueue.clear();
    NR_LOG_INFO(QStringLiteral("Viewer: signaling queue flushed"), {QStringLiteral("count"), count});
}

void NRSessionViewer::onOfferTimer()
{
    // Does nothing if PEERS_UPDATED already started the offer or if there is no transport.
    if (m_offerSent || !m_transport)
        return;
    startOffer(QStringLiteral("Viewer: sending P2P offer eagerly (P2P-first policy)"));
}

void NRSessionViewer::startOffer(const QString &logLine)
{
    // Set before the transport is asked, so the timer and PEERS_UPDATED cannot both start an
    // offer.
    m_offerSent = true;
    NR_LOG_INFO(logLine);
    m_transport->createAndSendOffer();
}

void NRSessionViewer::sendOffer(const QString &sdp)
{
    QJsonObject offer{{QStringLiteral("type"), QStringLiteral("offer")},
                      {QStringLiteral("sessionId"), m_sessionId},
                      {QStringLiteral("sdp"), sdp}};
    // With a session key the relay that carries the offer cannot swap in a
    // DTLS endpoint of its own: the fingerprint lines are bound to the key.
    if (!m_sessionKey.isEmpty())
        offer.insert(QLatin1String(Network::NRFingerprintMac::kField), Network::NRFingerprintMac::compute(m_sessionKey, sdp));
    // The offer goes through the PONG gate like all other signalling.
    sendSignaling(offer);
}

void NRSessionViewer::sendIceCandidate(const QJsonObject &candidate)
{
    sendSignaling(QJsonObject{{QStringLiteral("type"), QStringLiteral("ice-candidate")},
                              {QStringLiteral("sessionId"), m_sessionId},
                              {QStringLiteral("candidate"), candidate}});
}

void NRSessionViewer::handleAnswer(const QJsonObject &message)
{
    // An answer that arrives with no transport, as in relay-only mode, is ignored.
    if (!m_transport)
        return;
    const QString sdp = message.value(QStringLiteral("sdp")).toString();
    // Without a session key the answer's SDP is passed on unchecked; with one, a MAC that does not
    // match the SDP under the key drops the answer.
    if (!m_sessionKey.isEmpty()) {
        const QString mac = message.value(QLatin1String(Network::NRFingerprintMac::kField)).toString();
        if (!Network::NRFingerprintMac::verify(m_sessionKey, sdp, mac)) {
            NR_LOG_WARN(QStringLiteral("Viewer: SDP answer refused - its fingerprint is not vouched for by the session key"),
                        {QStringLiteral("hasMac"), !mac.isEmpty()});
            return;
        }
    }
    m_transport->handleAnswer(sdp);
}

void NRSessionViewer::onTransportConnected()
{
    NR_LOG_INFO(QStringLiteral("Viewer: P2P DataChannel connected — reporting p2p-status to relay"));
    m_p2pConnected = true;
    Q_EMIT p2pConnectedChanged();
    // Reported through sendSignaling, so before a PONG it waits in the queue.
    sendSignaling(QJsonObject{{QStringLiteral("type"), QStringLiteral("p2p-status")},
                              {QStringLiteral("sessionId"), m_sessionId},
                              {QStringLiteral("payload"), QJsonObject{{QStringLiteral("connected"), true}}}});
}

void NRSessionViewer::onTransportDisconnected()
{
    NR_LOG_INFO(QStringLiteral("Viewer: P2P DataChannel disconnected — reporting p2p-status:false to relay"));
    const bool wasConnected = m_p2pConnected;
    m_p2pConnected = false;
    // p2pConnectedChanged is emitted even when the state was already false.
    Q_EMIT p2pConnectedChanged();
    // The fallback is signalled only when a live peer connection was lost, and not again while
    // m_fallbackReported stays set.
    if (wasConnected && !m_fallbackReported) {
        m_fallbackReported = true;
        Q_EMIT transportFallback(QStringLiteral("to-relay"));
    }
    // Without a session id, no status is sent.
    if (!m_sessionId.isEmpty())
        sendSignaling(QJsonObject{{QStringLiteral("type"), QStringLiteral("p2p-status")},
                                  {QStringLiteral("sessionId"), m_sessionId},
                                  {QStringLiteral("payload"),
                                   QJsonObject{{QStringLiteral("connected"), false},
                                               {QStringLiteral("reason"), QStringLiteral("disconnected")}}}});
}

void NRSessionViewer::onRelayTextReceived(const QString &msg)
{
    const QJsonDocument doc = QJsonDocument::fromJson(msg.toUtf8());
    // Text that is not a JSON object is ignored, and so are unknown types.
    if (!doc.isObject())
        return;
    const QJsonObject message = doc.object();
    const QString type = message.value(QStringLiteral("type")).toString();
    NR_LOG_DEBUG(QStringLiteral("Viewer: relay text"), {QStringLiteral("type"), type}, {QStringLiteral("len"), qint64(msg.size())});

    // Both types are parsed as a recording state; see handleRecordingState.
    if (type == QLatin1String("RECORDING_STATE") || type == QLatin1String("RECORDING_STOPPED")) {
        handleRecordingState(message);
    } else if (type == QLatin1String("RECORDING_REFUSED")) {
        const QString reason = message.value(QStringLiteral("reason")).toString();
        NR_LOG_INFO(QStringLiteral("Viewer: the PC refused our recording"), {QStringLiteral("reason"), reason},
                    {QStringLiteral("recordedHere"), m_recordedHere});
        // A refusal is only passed on while this end is recording.
        if (m_recordedHere)
            Q_EMIT recordingRefusedByPc(reason);
    } else if (type == QLatin1String("INPUT_BLOCKED")) {
        const QString reason = message.value(QStringLiteral("reason")).toString();
        NR_LOG_INFO(QStringLiteral("Viewer: the PC dropped our input"), {QStringLiteral("reason"), reason});
        Q_EMIT inputBlockedOnPc(reason);
    } else if (type == QLatin1String("PONG")) {
        // Only the first PONG opens the gate and sends the queue; later ones, drawn by keep-alive
        // PINGs, change nothing.
        if (!m_pongReceived) {
            m_pongReceived = true;
            flushSignalingQueue();
        }
    } else if (type == QLatin1String("PEERS_UPDATED")) {
        const bool agent = message.value(QStringLiteral("agent")).toBool();
        NR_LOG_INFO(QStringLiteral("Viewer: PEERS_UPDATED received"), {QStringLiteral("agent"), agent},
                    {QStringLiteral("technician"), message.value(QStringLiteral("technician")).toBool()},
                    {QStringLiteral("offerAlreadySent"), m_offerSent});
        // The peer's arrival starts the offer if the timer has not already done so.
        if (agent && m_transport && !m_offerSent)
            startOffer(QStringLiteral("Viewer: agent connected — creating P2P offer"));
    } else if (type == QLatin1String("answer")) {
        handleAnswer(message);
    } else if (type == QLatin1String("ice-candidate")) {
        if (m_transport)
            m_transport->addRemoteIceCandidate(message.value(QStringLiteral("candidate")).toObject());
    } else if (type == QLatin1String("MONITOR_INFO")) {
        // A missing count reads as 0, and the signal fires only on a change.
        const int count = message.value(QStringLiteral("count")).toInt(0);
        if (count != m_monitorCount) {
            m_monitorCount = count;
            Q_EMIT monitorCountChanged();
            NR_LOG_INFO(QStringLiteral("Viewer: remote monitor count"), {QStringLiteral("count"), count});
        }
    }
}

void NRSessionViewer::handleRecordingState(const QJsonObject &message)
{
    const Agent::NRRecordingStateMessage state = Agent::parseRecordingStateMessage(message);
    // Our own recording state, echoed: not the server's.
    if (state.byController || state.recording == m_serverRecording)
        return;
    // Only a change that comes from the server's side updates the flag, so a repeated state emits
    // nothing.
    m_serverRecording = state.recording;
    NR_LOG_INFO(QStringLiteral("Viewer: relay says the session is recorded"), {QStringLiteral("recording"), state.recording});
    Q_EMIT recordingShownChanged();
}

void NRSessionViewer::onRelaySocketConnected()
{
    // After a reconnect the PC hears again that this end records; a false state is not resent.
    if (m_recordedHere)
        sendRecordingState();
}

void NRSessionViewer::sendRecordingState()
{
    // "by" tells the PC that the technician records, so that its own rule on
    // recordings applies.
    sendRelayText(m_recordedHere ? QStringLiteral("{\"type\":\"RECORDING_STATE\",\"recording\":true,\"by\":\"controller\"}")
                                 : QStringLiteral("{\"type\":\"RECORDING_STATE\",\"recording\":false,\"by\":\"controller\"}"));
}

void NRSessionViewer::setRecordedHere(bool recordedHere)
{
    // A repeated value sends nothing. A change to false is sent too, so the PC learns that the
    // recording stopped.
    if (m_recordedHere == recordedHere)
        return;
    m_recordedHere = recordedHere;
    Q_EMIT recordingShownChanged();
    sendRecordingState();
}

void NRSessionViewer::setFullscreen(bool fullscreen)
{
    if (m_isFullscreen == fullscreen)
        return;
    m_isFullscreen = fullscreen;
    Q_EMIT fullscreenChanged(fullscreen);
}

void NRSessionViewer::setMonitorIndex(int index)
{
    if (m_monitorIndex == index)
        return;
    m_monitorIndex = index;
    Q_EMIT monitorChanged(index);
    // The local index changes even with no relay; with a relay, sendRelayText still drops the
    // switch if the relay is not connected.
    if (!m_relay)
        return;
    sendRelayText(compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("MONITOR_SWITCH")},
                                      {QStringLiteral("index"), index}}));
    NR_LOG_INFO(QStringLiteral("Monitor switch sent to receiver via relay"), {QStringLiteral("index"), index});
}

void NRSessionViewer::setQualityPreset(const QString &name)
{
    if (m_qualityPreset == name)
        return;
    m_qualityPreset = name;
    // The local quality control follows the new preset before the receiver is told.
    m_quality->setPreset(NRQualityControl::presetFromName(name));
    Q_EMIT qualityChanged();
    if (!m_relay)
        return;
    sendRelayText(compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("QUALITY_PRESET")},
                                      {QStringLiteral("preset"), name}}));
    NR_LOG_INFO(QStringLiteral("Quality preset sent to receiver via relay"), {QStringLiteral("preset"), name});
}

} // namespace Norvik::Hub
