#pragma once

#include "Norvik/Network/NRIceServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QTimer;

namespace Norvik::Network {

class NRGstWebRtcPeer;
class NRGstDataChannel;

// Type byte of a picture message on the frames channel.
enum class NRPictureMessageType : quint8 {
    Full = 0x00,
    Region = 0x01,
};

// Header of one chunk of a message split to fit the frames channel; all fields
// big-endian on the wire, followed by the slice.
struct NRChunkHeader
{
    static constexpr quint8 kMarker = 0xFE;
    static constexpr int kSize = 9;
    quint32 frameId = 0;
    quint16 index = 0;
    quint16 count = 0;
};

// The direct peer-to-peer path of a remote-control session: one WebRTC peer
// connection with an unordered, retransmission-free frames channel and a
// reliable, ordered control channel. Signalling travels over the relay, which
// the owner handles: the transport emits its local description and candidates
// and takes the peer's through method calls. Lives on the GUI thread; the
// library's callbacks are posted there.
class NRWebRtcTransport : public QObject
{
    Q_OBJECT

public:
    explicit NRWebRtcTransport(QObject *parent = nullptr);
    ~NRWebRtcTransport() override;

    void setIceServers(const QList<NRIceServer> &servers);
    void createAndSendOffer();
    void handleOffer(const QString &sdp);
    void handleAnswer(const QString &sdp);
    void addRemoteIceCandidate(const QJsonObject &candidate);
    bool isConnected() const;
    bool isFrameChannelOpen() const;

    void sendFullFrame(const QByteArray &jpeg);
    void sendRegionFrame(int x, int y, int width, int height, const QByteArray &jpeg);
    bool sendOnFrameChannel(const QByteArray &bytes);
    bool sendFrameBytes(const char *bytes, qsizetype length);
    bool sendReliable(const QByteArray &bytes);
    bool isReliableOpen() const;
    bool isReliableBacklogged() const;
    // While paused, messages from the peer are held (within the inbound
    // bound) instead of delivered; resuming delivers them in order.
    void setInboundPaused(bool paused);
    // Released peer connections are closed on worker threads; this waits until
    // they are all gone, at most ms milliseconds (at shutdown, in tests).
    static bool waitForReleasedPeers(int ms);
    bool isInboundPaused() const { return m_inboundPaused; }

    static constexpr quint64 kFrameBufferLimit = 1048576;
    static constexpr quint64 kReliableBacklogLimit = 1048576;
    static constexpr quint64 kReliableLowThreshold = 262144;
    static constexpr int kMaxPendingCandidates = 256;
    static constexpr int kRecoveryGraceMs = 60000;
    // Inbound messages waiting for the GUI thread, in bytes; above this the
    // peer's messages are dropped rather than queued without end.
    static constexpr qint64 kMaxPendingInboundBytes = 8 * 1048576;

Q_SIGNALS:
    void answerReady(const QString &sdp);
    void offerReady(const QString &sdp);
    void iceCandidateReady(const QJsonObject &candidate);
    // fromControlChannel: the message came on the reliable, ordered control
    // channel (false: the frames channel).
    void inputReceived(const QByteArray &bytes, bool fromControlChannel);
    void bufferLoadChanged(double ratio);
    void connected();
    void disconnected();
    void statusChanged(const QString &status);
    void keyframeNeeded();
    void reliableSendDrained();

private:
    // Tests and benchmarks reach the state handlers, counters and timings.
    friend struct NRWebRtcTransportTestAccess;

    // Shared with the library callbacks: they post only while the transport is
    // alive, and the destructor clears it before anything else goes. Posting
    // under the lock closes the gap between the check and the post; a call
    // posted before the transport goes is discarded with it.
    struct Guard
    {
        std::mutex mutex;
        NRWebRtcTransport *transport = nullptr;
        // Bytes of inbound messages posted and not yet delivered.
        std::atomic<qint64> pendingInbound{0};
        std::atomic<quint32> inboundDrops{0};
    };

    void setupPeerConnection();
    bool isCurrent(const std::weak_ptr<NRGstWebRtcPeer> &peer) const;
    void setupDataChannelCallbacks(const std::shared_ptr<NRGstDataChannel> &channel);
    void updateChunkLimit();
    void addCandidateNow(const QJsonObject &candidate);
    void drainPendingCandidates();
    void onLocalDescription(const QString &sdp, const QString &type);
    void onPeerState(int state);
    void onRemoteDataChannel(const std::shared_ptr<NRGstDataChannel> &channel);
    void onChannelOpen(const std::weak_ptr<NRGstDataChannel> &channel);
    void markChannelOpen(const std::shared_ptr<NRGstDataChannel> &channel);
    void onChannelClosed(const std::weak_ptr<NRGstDataChannel> &channel);
    void onGraceExpired();
    void releaseChannel(std::shared_ptr<NRGstDataChannel> &channel, bool closeWhenOpen);
    void releasePeerConnection();
    void deliverInbound(const QByteArray &bytes, bool fromControlChannel);

    std::shared_ptr<NRGstWebRtcPeer> m_peerConnection;
    std::shared_ptr<NRGstDataChannel> m_framesChannel;
    std::shared_ptr<NRGstDataChannel> m_controlChannel;
    QList<NRIceServer> m_iceServers;
    QList<QJsonObject> m_pendingCandidates;
    bool m_connected = false;
    bool m_frameChannelOpen = false;
    quint32 m_skipCount = 0;
    quint32 m_dropCount = 0;
    bool m_droppedSinceSent = false;
    quint32 m_sendCount = 0;
    quint32 m_nextFrameId = 1;
    quint64 m_chunkPayload = 16375;
    QTimer *m_graceTimer = nullptr;

    std::shared_ptr<Guard> m_guard;
    int m_graceMs = kRecoveryGraceMs;
    bool m_relayOnly = false;
    bool m_inboundPaused = false;
    QList<std::pair<QByteArray, bool>> m_heldInbound;
};

} // namespace Norvik::Network
