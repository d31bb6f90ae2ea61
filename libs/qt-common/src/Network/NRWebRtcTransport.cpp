#include "Norvik/Network/NRWebRtcTransport.h"

#include "Network/NRGstWebRtcPeer.h"
#include "Norvik/Core/NRLogger.h"

#include <QMetaObject>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <exception>

namespace Norvik::Network {

namespace {

const QString kFramesLabel = QStringLiteral("norvik-frames");
const QString kControlLabel = QStringLiteral("norvik-control");

// Used only when no ICE server list is known.
const QStringList kDefaultStunServers = {
    QStringLiteral("stun:stun.l.google.com:19302"),
    QStringLiteral("stun:stun.cloudflare.com:3478"),
};

bool s_preloaded = false;

QString exceptionText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

NRGstWebRtcPeer::Relay relayFromUrl(const QString &url, const NRIceServer &server)
{
    NRGstWebRtcPeer::Relay relay;
    QString rest = url;
    if (url.startsWith(QLatin1String("turns:"))) {
        relay.tls = true;
        rest = url.mid(6);
    } else if (url.startsWith(QLatin1String("turn:"))) {
        rest = url.mid(5);
    }
    rest = rest.section(QLatin1Char('?'), 0, 0);
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const ushort port = colon >= 1 ? rest.mid(colon + 1).toUShort(&ok, 10) : 0;
    if (colon >= 1 && ok) {
        relay.host = rest.left(colon);
        relay.port = port;
    } else {
        relay.host = rest;
        relay.port = 3478;
    }
    relay.username = server.username;
    relay.password = server.credential;
    return relay;
}

} // namespace

NRWebRtcTransport::NRWebRtcTransport(QObject *parent)
    : QObject(parent)
    , m_guard(std::make_shared<Guard>())
{
    m_guard->transport = this;
    if (!s_preloaded) {
        s_preloaded = true;
        if (NRGstWebRtcPeer::preload())
            NR_LOG_INFO(QStringLiteral("WebRTC: GStreamer initialised and webrtcbin found (eager init)"));
        else
            NR_LOG_WARN(QStringLiteral("WebRTC: GStreamer element webrtcbin is not available; peer-to-peer path off"));
    }
}

NRWebRtcTransport::~NRWebRtcTransport()
{
    {
        std::lock_guard<std::mutex> lock(m_guard->mutex);
        m_guard->transport = nullptr;
    }
    // The channels are closed with the connection, on the worker that
    // releases it: the GUI thread only cuts their callbacks.
    releaseChannel(m_framesChannel, false);
    releaseChannel(m_controlChannel, false);
    releasePeerConnection();
    m_pendingCandidates.clear();
    m_iceServers.clear();
}

void NRWebRtcTransport::releaseChannel(std::shared_ptr<NRGstDataChannel> &channel, bool closeWhenOpen)
{
    if (!channel)
        return;
    channel->resetCallbacks();
    if (closeWhenOpen && channel->isOpen())
        channel->close();
    channel.reset();
}

void NRWebRtcTransport::releasePeerConnection()
{
    if (!m_peerConnection)
        return;
    // Closing waits for the peer and joins webrtcbin's threads: that happens
    // on a worker, never on the GUI thread.
    NRGstWebRtcPeer::closeDetached(std::exchange(m_peerConnection, nullptr));
}

bool NRWebRtcTransport::waitForReleasedPeers(int ms)
{
    return NRGstWebRtcPeer::waitForDetachedCloses(ms);
}

void NRWebRtcTransport::setIceServers(const QList<NRIceServer> &servers)
{
    m_iceServers = servers;
    NR_LOG_INFO(QStringLiteral("WebRTC: ICE servers configured"), {QStringLiteral("count"), servers.size()});
    for (const NRIceServer &server : servers) {
        const bool turn = !server.urls.isEmpty() && server.urls.first().startsWith(QLatin1String("turn:"));
        NR_LOG_DEBUG(QStringLiteral("WebRTC: ICE server"),
                     {QStringLiteral("urls"), server.urls.join(QStringLiteral(", "))},
                     {QStringLiteral("type"), turn ? QStringLiteral("TURN") : QStringLiteral("STUN")});
    }
}

bool NRWebRtcTransport::isConnected() const
{
    return m_connected;
}

bool NRWebRtcTransport::isFrameChannelOpen() const
{
    return m_frameChannelOpen;
}

void NRWebRtcTransport::setupPeerConnection()
{
    if (m_peerConnection) {
        NR_LOG_INFO(QStringLiteral("WebRTC: closing existing PeerConnection for re-creation"));
    }
    // The old channels go first, so none of their late events reaches the new
    // connection.
    releaseChannel(m_framesChannel, false);
    releaseChannel(m_controlChannel, false);
    releasePeerConnection();
    m_connected = false;
    m_frameChannelOpen = false;
    m_skipCount = 0;
    m_dropCount = 0;

    NRGstWebRtcPeer::Configuration config;
    config.relayOnly = m_relayOnly;
    if (m_iceServers.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("WebRTC: no ICE servers configured — using default STUN only (no TURN)"));
        config.urls = kDefaultStunServers;
    } else {
        for (const NRIceServer &server : std::as_const(m_iceServers)) {
            for (const QString &url : server.urls) {
                if (server.username.isEmpty()) {
                    config.urls.append(url);
                    continue;
                }
                const NRGstWebRtcPeer::Relay relay = relayFromUrl(url, server);
                config.relays.append(relay);
                NR_LOG_DEBUG(QStringLiteral("WebRTC: added TURN server"), {QStringLiteral("hostname"), relay.host},
                             {QStringLiteral("port"), relay.port}, {QStringLiteral("username"), relay.username});
            }
        }
        NR_LOG_INFO(QStringLiteral("WebRTC: PeerConnection using API ICE config"),
                    {QStringLiteral("iceServerCount"), config.urls.size() + config.relays.size()});
    }

    // Negotiation is always driven from here (webrtcbin never starts it by
    // itself). webrtcbin has no setting for a larger local message size: it
    // takes 65536 bytes whole, and the chunk limit follows what it reports.
    m_peerConnection = std::make_shared<NRGstWebRtcPeer>(config);

    // Calls already posted by a connection that has since been replaced find
    // it gone and do nothing.
    const std::shared_ptr<Guard> guard = m_guard;
    const std::weak_ptr<NRGstWebRtcPeer> peer = m_peerConnection;
    m_peerConnection->onDataChannel([guard, peer](std::shared_ptr<NRGstDataChannel> channel) {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (NRWebRtcTransport *self = guard->transport) {
            QMetaObject::invokeMethod(
                self,
                [self, peer, channel] {
                    if (self->isCurrent(peer))
                        self->onRemoteDataChannel(channel);
                },
                Qt::QueuedConnection);
        }
    });
    m_peerConnection->onLocalDescription([guard, peer](QString sdp, QString type) {
        NR_LOG_INFO(QStringLiteral("WebRTC: onLocalDescription callback fired"), {QStringLiteral("type"), type},
                    {QStringLiteral("sdpLen"), sdp.size()});
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (NRWebRtcTransport *self = guard->transport) {
            QMetaObject::invokeMethod(
                self,
                [self, peer, sdp, type] {
                    if (self->isCurrent(peer))
                        self->onLocalDescription(sdp, type);
                },
                Qt::QueuedConnection);
        }
    });
    m_peerConnection->onLocalCandidate([guard, peer](QString candidate, QString mid) {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (NRWebRtcTransport *self = guard->transport) {
            QMetaObject::invokeMethod(
                self,
                [self, peer, candidate, mid] {
                    if (self->isCurrent(peer))
                        Q_EMIT self->iceCandidateReady(QJsonObject{{QStringLiteral("candidate"), candidate},
                                                                   {QStringLiteral("sdpMid"), mid}});
                },
                Qt::QueuedConnection);
        }
    });
    m_peerConnection->onStateChange([guard, peer](NRGstWebRtcPeer::State state) {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (NRWebRtcTransport *self = guard->transport) {
            const int number = static_cast<int>(state);
            QMetaObject::invokeMethod(
                self,
                [self, peer, number] {
                    if (self->isCurrent(peer))
                        self->onPeerState(number);
                },
                Qt::QueuedConnection);
        }
    });
    m_peerConnection->onGatheringStateChange([](NRGstWebRtcPeer::GatheringState state) {
        if (state == NRGstWebRtcPeer::GatheringState::Complete)
            NR_LOG_DEBUG(QStringLiteral("WebRTC: ICE gathering complete"));
    });
}

bool NRWebRtcTransport::isCurrent(const std::weak_ptr<NRGstWebRtcPeer> &peer) const
{
    const std::shared_ptr<NRGstWebRtcPeer> live = peer.lock();
    return live && live == m_peerConnection;
}

void NRWebRtcTransport::createAndSendOffer()
{
    NR_LOG_INFO(QStringLiteral("WebRTC: Qt creating offer (Qt-as-offerer mode)"));
    try {
        setupPeerConnection();
        // Unordered, so that pictures never wait behind each other, but with
        // retransmission: a picture is split into many SCTP chunks, and with
        // none retransmitted a single late acknowledgement made the sender
        // abandon the whole picture without a word. Backlog is handled by the
        // 1 MiB drop rule of the frame path instead.
        m_framesChannel = m_peerConnection->createDataChannel(kFramesLabel, false, std::nullopt);
        setupDataChannelCallbacks(m_framesChannel);
        m_controlChannel = m_peerConnection->createDataChannel(kControlLabel, true, std::nullopt);
        setupDataChannelCallbacks(m_controlChannel);
        m_peerConnection->setLocalDescription(QStringLiteral("offer"));
        NR_LOG_INFO(QStringLiteral("WebRTC: setLocalDescription(Offer) called — SDP offer via onLocalDescription"));
    } catch (const std::exception &e) {
        NR_LOG_ERROR(QStringLiteral("WebRTC: createAndSendOffer failed"), {QStringLiteral("error"), exceptionText(e)});
        Q_EMIT statusChanged(QStringLiteral("failed"));
    }
}

void NRWebRtcTransport::handleOffer(const QString &sdp)
{
    NR_LOG_INFO(QStringLiteral("WebRTC: received SDP offer (answerer path)"), {QStringLiteral("sdpLen"), sdp.size()});
    try {
        setupPeerConnection();
        m_peerConnection->setRemoteDescription(sdp, QStringLiteral("offer"));
        drainPendingCandidates();
        m_peerConnection->setLocalDescription(QStringLiteral("answer"));
        NR_LOG_INFO(QStringLiteral("WebRTC: setLocalDescription(Answer) called — answer will fire onLocalDescription"));
    } catch (const std::exception &e) {
        NR_LOG_ERROR(QStringLiteral("WebRTC: handleOffer failed"), {QStringLiteral("error"), exceptionText(e)});
        Q_EMIT statusChanged(QStringLiteral("failed"));
    }
}

void NRWebRtcTransport::handleAnswer(const QString &sdp)
{
    if (!m_peerConnection) {
        NR_LOG_WARN(QStringLiteral("WebRTC: received answer but no PeerConnection exists"));
        return;
    }
    try {
        NR_LOG_INFO(QStringLiteral("WebRTC: received SDP answer from browser"), {QStringLiteral("sdpLen"), sdp.size()});
        m_peerConnection->setRemoteDescription(sdp, QStringLiteral("answer"));
        drainPendingCandidates();
        NR_LOG_INFO(QStringLiteral("WebRTC: answer set, ICE negotiation in progress"));
    } catch (const std::exception &e) {
        NR_LOG_ERROR(QStringLiteral("WebRTC: handleAnswer failed"), {QStringLiteral("error"), exceptionText(e)});
        Q_EMIT statusChanged(QStringLiteral("failed"));
    }
}

void NRWebRtcTransport::addRemoteIceCandidate(const QJsonObject &candidate)
{
    if (!m_peerConnection) {
        if (m_pendingCandidates.size() < kMaxPendingCandidates) {
            m_pendingCandidates.append(candidate);
            NR_LOG_DEBUG(QStringLiteral("WebRTC: buffering ICE candidate (PeerConnection not yet created)"),
                         {QStringLiteral("buffered"), m_pendingCandidates.size()});
        } else {
            NR_LOG_WARN(QStringLiteral("WebRTC: dropping ICE candidate — buffer full"),
                        {QStringLiteral("buffered"), m_pendingCandidates.size()});
        }
        return;
    }
    addCandidateNow(candidate);
}

void NRWebRtcTransport::addCandidateNow(const QJsonObject &candidate)
{
    const QString line = candidate.value(QStringLiteral("candidate")).toString();
    const QString mid = candidate.value(QStringLiteral("sdpMid")).toString();
    if (line.isEmpty())
        return;
    try {
        m_peerConnection->addRemoteCandidate(line, mid);
        NR_LOG_DEBUG(QStringLiteral("WebRTC: added remote ICE candidate"), {QStringLiteral("sdpMid"), mid});
    } catch (const std::exception &e) {
        NR_LOG_WARN(QStringLiteral("WebRTC: failed to add remote ICE candidate"),
                    {QStringLiteral("error"), exceptionText(e)});
    }
}

void NRWebRtcTransport::drainPendingCandidates()
{
    if (m_pendingCandidates.isEmpty())
        return;
    NR_LOG_INFO(QStringLiteral("WebRTC: draining buffered ICE candidates"),
                {QStringLiteral("count"), m_pendingCandidates.size()});
    const QList<QJsonObject> pending = std::exchange(m_pendingCandidates, {});
    for (const QJsonObject &candidate : pending)
        addCandidateNow(candidate);
}

void NRWebRtcTransport::onLocalDescription(const QString &sdp, const QString &type)
{
    if (type == QLatin1String("answer")) {
        NR_LOG_INFO(QStringLiteral("WebRTC: local SDP answer ready"), {QStringLiteral("sdpLen"), sdp.size()});
        Q_EMIT answerReady(sdp);
    } else {
        NR_LOG_INFO(QStringLiteral("WebRTC: local SDP offer ready (Qt-as-offerer)"),
                    {QStringLiteral("sdpLen"), sdp.size()});
        Q_EMIT offerReady(sdp);
    }
}

void NRWebRtcTransport::onPeerState(int state)
{
    using State = NRGstWebRtcPeer::State;
    switch (static_cast<State>(state)) {
    case State::New:
    case State::Connecting:
        break;
    case State::Connected:
        NR_LOG_INFO(QStringLiteral("WebRTC: PeerConnection connected — DTLS established"));
        m_connected = true;
        if (m_graceTimer)
            m_graceTimer->stop();
        Q_EMIT connected();
        Q_EMIT statusChanged(QStringLiteral("connected"));
        break;
    case State::Disconnected:
    case State::Failed:
        NR_LOG_INFO(QStringLiteral("WebRTC: PeerConnection transient bad state — starting 60 s recovery grace"),
                    {QStringLiteral("state"), state});
        if (!m_graceTimer) {
            m_graceTimer = new QTimer(this);
            m_graceTimer->setSingleShot(true);
            connect(m_graceTimer, &QTimer::timeout, this, &NRWebRtcTransport::onGraceExpired);
        }
        m_graceTimer->start(m_graceMs);
        break;
    case State::Closed:
        NR_LOG_INFO(QStringLiteral("WebRTC: PeerConnection closed (genuine teardown)"), {QStringLiteral("state"), state});
        if (m_graceTimer)
            m_graceTimer->stop();
        m_connected = false;
        m_frameChannelOpen = false;
        Q_EMIT disconnected();
        Q_EMIT statusChanged(QStringLiteral("failed"));
        break;
    }
}

void NRWebRtcTransport::onGraceExpired()
{
    if (!m_peerConnection)
        return;
    const NRGstWebRtcPeer::State endState = m_peerConnection->state();
    if (endState == NRGstWebRtcPeer::State::Connected) {
        NR_LOG_INFO(QStringLiteral("WebRTC: grace expired but already Reconnected — keeping P2P"));
        return;
    }
    NR_LOG_INFO(QStringLiteral("WebRTC: grace expired without recovery — declaring P2P disconnected"),
                {QStringLiteral("endState"), static_cast<int>(endState)});
    m_connected = false;
    m_frameChannelOpen = false;
    Q_EMIT disconnected();
    Q_EMIT statusChanged(QStringLiteral("failed"));
}

// ---------------------------------------------------------------------------
// Data channels

void NRWebRtcTransport::onRemoteDataChannel(const std::shared_ptr<NRGstDataChannel> &channel)
{
    const QString label = channel->label();
    NR_LOG_INFO(QStringLiteral("WebRTC: remote DataChannel received"), {QStringLiteral("label"), label});
    // Only the two named channels are kept, one of each: any further channel
    // the peer opens would otherwise hold buffers and callbacks for nothing.
    const bool control = label == kControlLabel;
    const bool frames = label == kFramesLabel;
    if ((!control && !frames) || (control && m_controlChannel) || (frames && m_framesChannel)) {
        NR_LOG_WARN(QStringLiteral("WebRTC: unexpected DataChannel closed"), {QStringLiteral("label"), label});
        channel->resetCallbacks();
        channel->close();
        return;
    }
    if (control) {
        m_controlChannel = channel;
        NR_LOG_INFO(QStringLiteral("WebRTC: control DataChannel attached (input/chat)"));
    } else {
        m_framesChannel = channel;
    }
    setupDataChannelCallbacks(channel);
}

void NRWebRtcTransport::setupDataChannelCallbacks(const std::shared_ptr<NRGstDataChannel> &channel)
{
    const std::shared_ptr<Guard> guard = m_guard;
    const std::weak_ptr<NRGstDataChannel> weak = channel;
    const bool isControl = channel == m_controlChannel;

    channel->onOpen([guard, weak] {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (NRWebRtcTransport *self = guard->transport)
            QMetaObject::invokeMethod(self, [self, weak] { self->onChannelOpen(weak); }, Qt::QueuedConnection);
    });

    if (channel->isOpen()) {
        NR_LOG_INFO(QStringLiteral("WebRTC: DataChannel already open at callback registration — synthesizing open"),
                    {QStringLiteral("label"), channel->label()});
        QMetaObject::invokeMethod(
            this,
            [this, weak] {
                if (const std::shared_ptr<NRGstDataChannel> open = weak.lock())
                    markChannelOpen(open);
            },
            Qt::QueuedConnection);
    }

    if (isControl) {
        channel->setBufferedAmountLowThreshold(kReliableLowThreshold);
        channel->onBufferedAmountLow([guard] {
            std::lock_guard<std::mutex> lock(guard->mutex);
            if (NRWebRtcTransport *self = guard->transport)
                QMetaObject::invokeMethod(self, [self] { Q_EMIT self->reliableSendDrained(); }, Qt::QueuedConnection);
        });
    }

    channel->onClosed([guard, weak] {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (NRWebRtcTransport *self = guard->transport)
            QMetaObject::invokeMethod(self, [self, weak] { self->onChannelClosed(weak); }, Qt::QueuedConnection);
    });

    channel->onMessage([guard, isControl](QByteArray bytes) {
        if (bytes.isEmpty())
            return;
        // The peer decides how fast messages come; what waits for the GUI
        // thread is bounded, the rest is dropped.
        const qint64 size = bytes.size();
        if (guard->pendingInbound.fetch_add(size) + size > kMaxPendingInboundBytes) {
            guard->pendingInbound.fetch_sub(size);
            const quint32 drops = guard->inboundDrops.fetch_add(1);
            if (drops % 100 == 0)
                NR_LOG_WARN(QStringLiteral("WebRTC: inbound messages not taken fast enough, dropping"),
                            {QStringLiteral("size"), size}, {QStringLiteral("dropCount"), qint64(drops) + 1});
            return;
        }
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (NRWebRtcTransport *self = guard->transport)
            QMetaObject::invokeMethod(
                self,
                [self, bytes, isControl] { self->deliverInbound(bytes, isControl); },
                Qt::QueuedConnection);
        else
            guard->pendingInbound.fetch_sub(size);
    });

    channel->onError([](QString error) {
        NR_LOG_WARN(QStringLiteral("WebRTC: DataChannel error"), {QStringLiteral("error"), error});
    });
}

void NRWebRtcTransport::deliverInbound(const QByteArray &bytes, bool fromControlChannel)
{
    if (m_inboundPaused || !m_heldInbound.isEmpty()) {
        m_heldInbound.append({bytes, fromControlChannel});
        return;
    }
    m_guard->pendingInbound.fetch_sub(bytes.size());
    Q_EMIT inputReceived(bytes, fromControlChannel);
}

void NRWebRtcTransport::setInboundPaused(bool paused)
{
    m_inboundPaused = paused;
    // A receiver of a delivered message may pause again: stop there.
    while (!m_inboundPaused && !m_heldInbound.isEmpty()) {
        const auto [bytes, fromControlChannel] = m_heldInbound.takeFirst();
        m_guard->pendingInbound.fetch_sub(bytes.size());
        Q_EMIT inputReceived(bytes, fromControlChannel);
    }
}

void NRWebRtcTransport::onChannelOpen(const std::weak_ptr<NRGstDataChannel> &channel)
{
    const std::shared_ptr<NRGstDataChannel> open = channel.lock();
    if (!open || (open != m_framesChannel && open != m_controlChannel))
        return;
    NR_LOG_INFO(QStringLiteral("WebRTC: DataChannel open — requesting initial keyframe"));
    markChannelOpen(open);
}

// Each channel keeps its own state: the frames channel counts as open only
// once it is, whatever the control channel does.
void NRWebRtcTransport::markChannelOpen(const std::shared_ptr<NRGstDataChannel> &channel)
{
    if (channel == m_framesChannel) {
        if (m_frameChannelOpen)
            return;
        m_frameChannelOpen = true;
        updateChunkLimit();
    } else if (channel != m_controlChannel) {
        return;
    }
    Q_EMIT keyframeNeeded();
}

void NRWebRtcTransport::onChannelClosed(const std::weak_ptr<NRGstDataChannel> &channel)
{
    const std::shared_ptr<NRGstDataChannel> closed = channel.lock();
    if (!closed || (closed != m_framesChannel && closed != m_controlChannel))
        return;
    const bool isControl = closed == m_controlChannel;
    NR_LOG_INFO(QStringLiteral("WebRTC: DataChannel closed"),
                {QStringLiteral("label"), isControl ? kControlLabel : kFramesLabel});
    if (isControl)
        Q_EMIT reliableSendDrained();
    else
        m_frameChannelOpen = false;
}

void NRWebRtcTransport::updateChunkLimit()
{
    if (!m_framesChannel)
        return;
    quint64 size = 0;
    try {
        size = m_framesChannel->maxMessageSize();
    } catch (const std::exception &) {
        size = 0;
    }
    if (size > 9) {
        m_chunkPayload = size - NRChunkHeader::kSize;
    } else if (size > 0) {
        m_chunkPayload = 1015;
    } else {
        m_chunkPayload = 16375;
        size = 16384;
    }
    NR_LOG_INFO(QStringLiteral("WebRTC: DataChannel max message size negotiated"),
                {QStringLiteral("maxMessageSize"), static_cast<qint64>(size)},
                {QStringLiteral("maxChunkPayload"), static_cast<qint64>(m_chunkPayload)});
}

// ---------------------------------------------------------------------------
// Send paths

void NRWebRtcTransport::sendFullFrame(const QByteArray &jpeg)
{
    if (jpeg.isEmpty())
        return;
    QByteArray message;
    message.reserve(jpeg.size() + 1);
    message.append(static_cast<char>(NRPictureMessageType::Full));
    message.append(jpeg);
    sendFrameBytes(message.constData(), message.size());
}

void NRWebRtcTransport::sendRegionFrame(int x, int y, int width, int height, const QByteArray &jpeg)
{
    if (jpeg.isEmpty())
        return;
    QByteArray message(9, Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(message.data());
    p[0] = static_cast<uchar>(NRPictureMessageType::Region);
    qToBigEndian<quint16>(static_cast<quint16>(x), p + 1);
    qToBigEndian<quint16>(static_cast<quint16>(y), p + 3);
    qToBigEndian<quint16>(static_cast<quint16>(width), p + 5);
    qToBigEndian<quint16>(static_cast<quint16>(height), p + 7);
    message.append(jpeg);
    sendFrameBytes(message.constData(), message.size());
}

bool NRWebRtcTransport::sendOnFrameChannel(const QByteArray &bytes)
{
    return sendFrameBytes(bytes.constData(), bytes.size());
}

bool NRWebRtcTransport::sendFrameBytes(const char *bytes, qsizetype length)
{
    if (!m_frameChannelOpen || !m_framesChannel) {
        const quint32 previous = m_skipCount++;
        if (previous % 150 == 0)
            NR_LOG_DEBUG(QStringLiteral("WebRTC: DataChannel not open, skipping frame"),
                         {QStringLiteral("skipCount"), static_cast<qint64>(m_skipCount)});
        return false;
    }
    if (m_skipCount != 0) {
        NR_LOG_INFO(QStringLiteral("WebRTC: DataChannel ready, beginning frame stream"),
                    {QStringLiteral("skippedFrames"), static_cast<qint64>(m_skipCount)});
        m_skipCount = 0;
    }

    try {
        const quint64 buffered = m_framesChannel->bufferedAmount();
        if (m_sendCount++ % 10 == 0) {
            const double ratio = std::min(static_cast<double>(buffered) / kFrameBufferLimit, 1.0);
            QMetaObject::invokeMethod(this, [this, ratio] { Q_EMIT bufferLoadChanged(ratio); }, Qt::QueuedConnection);
        }
        if (buffered > kFrameBufferLimit) {
            m_droppedSinceSent = true;
            if (m_dropCount++ % 30 == 0)
                NR_LOG_WARN(QStringLiteral("WebRTC: DataChannel buffer full, dropping frame"),
                            {QStringLiteral("buffered"), static_cast<qint64>(buffered)},
                            {QStringLiteral("frameSize"), static_cast<qint64>(length)},
                            {QStringLiteral("dropCount"), static_cast<qint64>(m_dropCount)});
            return false;
        }
    } catch (const std::exception &e) {
        NR_LOG_DEBUG(QStringLiteral("WebRTC: bufferedAmount() check failed"), {QStringLiteral("error"), exceptionText(e)});
    }

    if (m_droppedSinceSent) {
        // Pictures were dropped (changed regions among them): the next one
        // must be whole.
        m_droppedSinceSent = false;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT keyframeNeeded(); }, Qt::QueuedConnection);
    }

    if (static_cast<quint64>(length) <= m_chunkPayload) {
        try {
            if (!m_framesChannel->send(QByteArray::fromRawData(bytes, length)))
                NR_LOG_DEBUG(QStringLiteral("WebRTC: frame buffered (back-pressure)"),
                             {QStringLiteral("size"), static_cast<qint64>(length)});
            return true;
        } catch (const std::exception &e) {
            NR_LOG_WARN(QStringLiteral("WebRTC: DataChannel binary send threw"), {QStringLiteral("error"), exceptionText(e)},
                        {QStringLiteral("size"), static_cast<qint64>(length)});
            return false;
        }
    }

    const quint32 frameId = m_nextFrameId++;
    const quint64 count = (static_cast<quint64>(length) + m_chunkPayload - 1) / m_chunkPayload;
    if (count > 65535) {
        NR_LOG_WARN(QStringLiteral("WebRTC: message exceeds chunking capacity"),
                    {QStringLiteral("size"), static_cast<qint64>(length)},
                    {QStringLiteral("chunkPayload"), static_cast<qint64>(m_chunkPayload)});
        return false;
    }
    NR_LOG_DEBUG(QStringLiteral("WebRTC: chunking large message"), {QStringLiteral("frameId"), static_cast<qint64>(frameId)},
                 {QStringLiteral("size"), static_cast<qint64>(length)}, {QStringLiteral("chunks"), static_cast<qint64>(count)},
                 {QStringLiteral("chunkPayload"), static_cast<qint64>(m_chunkPayload)});
    QByteArray chunk;
    chunk.reserve(static_cast<qsizetype>(m_chunkPayload) + NRChunkHeader::kSize);
    for (quint64 index = 0; index < count; ++index) {
        const quint64 offset = index * m_chunkPayload;
        const quint64 slice = std::min<quint64>(m_chunkPayload, static_cast<quint64>(length) - offset);
        chunk.resize(NRChunkHeader::kSize);
        auto *p = reinterpret_cast<uchar *>(chunk.data());
        p[0] = NRChunkHeader::kMarker;
        qToBigEndian<quint32>(frameId, p + 1);
        qToBigEndian<quint16>(static_cast<quint16>(index), p + 5);
        qToBigEndian<quint16>(static_cast<quint16>(count), p + 7);
        chunk.append(bytes + offset, static_cast<qsizetype>(slice));
        try {
            m_framesChannel->send(chunk);
        } catch (const std::exception &e) {
            NR_LOG_WARN(QStringLiteral("WebRTC: chunked send threw"), {QStringLiteral("error"), exceptionText(e)},
                        {QStringLiteral("frameId"), static_cast<qint64>(frameId)},
                        {QStringLiteral("chunkIdx"), static_cast<qint64>(index)},
                        {QStringLiteral("chunkSize"), chunk.size()});
            return false;
        }
    }
    return true;
}

bool NRWebRtcTransport::sendReliable(const QByteArray &bytes)
{
    if (!m_controlChannel)
        return false;
    try {
        if (!m_controlChannel->isOpen())
            return false;
        const quint64 maxSize = m_controlChannel->maxMessageSize();
        if (static_cast<quint64>(bytes.size()) > maxSize) {
            NR_LOG_WARN(QStringLiteral("WebRTC: message too large for the reliable channel"),
                        {QStringLiteral("size"), bytes.size()}, {QStringLiteral("maxMessageSize"), static_cast<qint64>(maxSize)});
            return false;
        }
        m_controlChannel->send(bytes);
        return true;
    } catch (const std::exception &e) {
        NR_LOG_WARN(QStringLiteral("WebRTC: reliable send threw"), {QStringLiteral("error"), exceptionText(e)},
                    {QStringLiteral("size"), bytes.size()});
        return false;
    }
}

bool NRWebRtcTransport::isReliableOpen() const
{
    return m_controlChannel && m_controlChannel->isOpen();
}

bool NRWebRtcTransport::isReliableBacklogged() const
{
    if (!m_controlChannel)
        return false;
    try {
        return m_controlChannel->bufferedAmount() > kReliableBacklogLimit;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace Norvik::Network
