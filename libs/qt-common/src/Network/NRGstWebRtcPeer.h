#pragma once

// Thin wrapper over GStreamer's webrtcbin: the only place of the program that
// knows GStreamer. It offers the peer-connection and data-channel operations the
// WebRTC transport needs, in the shape of a callback-based peer-connection API.
//
// Every callback runs on a GStreamer thread. Callbacks may be replaced or
// cleared at any time from any thread; a callback that is running while it is
// cleared finishes first (clearing waits for it).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace Norvik::Network {

class NRGstWebRtcPeer;

// Common part of the peer and its channels: the GLib signal handlers reach the
// wrapper through a shared link that the wrapper cuts when it goes away, so a
// handler can never touch a released wrapper and the wrapper never holds a
// strong reference to itself.
struct NRGstLink
{
    std::recursive_mutex mutex;
    void *target = nullptr;
};

class NRGstDataChannel
{
public:
    ~NRGstDataChannel();
    NRGstDataChannel(const NRGstDataChannel &) = delete;
    NRGstDataChannel &operator=(const NRGstDataChannel &) = delete;

    void onOpen(std::function<void()> cb);
    void onClosed(std::function<void()> cb);
    void onError(std::function<void(QString)> cb);
    // Messages that arrive before a message callback is set are kept and handed
    // to the first one set, so that nothing is lost between the channel being
    // announced and its user attaching.
    void onMessage(std::function<void(QByteArray)> cb);
    void onBufferedAmountLow(std::function<void()> cb);
    void resetCallbacks();

    QString label() const;
    bool isOpen() const;
    bool isOrdered() const;
    int maxRetransmits() const; // -1 when unlimited
    // Hands one binary message to the channel. True when nothing was waiting
    // before it (it goes out at once), false when it was queued behind earlier
    // messages. Throws std::runtime_error when the channel refuses it.
    bool send(const QByteArray &bytes);
    quint64 bufferedAmount() const;
    void setBufferedAmountLowThreshold(quint64 bytes);
    // The largest message the peer takes whole: what the SCTP transport
    // negotiated ("max-message-size" of the remote description), 65536 while
    // nothing is known.
    quint64 maxMessageSize() const;
    void close();

private:
    friend class NRGstWebRtcPeer;
    NRGstDataChannel(GstWebRTCDataChannel *channel, GstElement *webrtc);
    void attach();
    void handleOpen();
    void handleClose();
    void handleError(const QString &text);
    void handleMessage(const QByteArray &bytes);
    void handleLow();

    GstWebRTCDataChannel *m_channel = nullptr;
    GstElement *m_webrtc = nullptr; // referenced: asked for the SCTP transport
    std::shared_ptr<NRGstLink> m_link;
    mutable std::mutex m_cbMutex;
    std::function<void()> m_onOpen, m_onClosed, m_onLow;
    std::function<void(QString)> m_onError;
    std::function<void(QByteArray)> m_onMessage;
    QList<QByteArray> m_early;
    std::vector<unsigned long> m_handlers;
};

class NRGstWebRtcPeer
{
public:
    // Values match the W3C RTCPeerConnectionState order.
    enum class State { New = 0, Connecting = 1, Connected = 2, Disconnected = 3, Failed = 4, Closed = 5 };
    enum class GatheringState { New = 0, InProgress = 1, Complete = 2 };

    struct Relay
    {
        bool tls = false;
        QString host;
        quint16 port = 3478;
        QString username;
        QString password;
    };
    struct Configuration
    {
        // stun:, turn: and turns: URLs as given; TURN URLs carry their
        // credentials in "relays" instead.
        QStringList urls;
        QList<Relay> relays;
        // Only relayed candidates are used (tests of the TURN path).
        bool relayOnly = false;
    };

    // Initialises GStreamer and checks that webrtcbin is available; safe to call
    // more than once. Returns false when the element is missing.
    static bool preload();

    // Builds and starts a webrtcbin pipeline. Throws std::runtime_error.
    explicit NRGstWebRtcPeer(const Configuration &config);
    ~NRGstWebRtcPeer();
    NRGstWebRtcPeer(const NRGstWebRtcPeer &) = delete;
    NRGstWebRtcPeer &operator=(const NRGstWebRtcPeer &) = delete;

    void onDataChannel(std::function<void(std::shared_ptr<NRGstDataChannel>)> cb);
    void onLocalDescription(std::function<void(QString sdp, QString type)> cb);
    void onLocalCandidate(std::function<void(QString candidate, QString mid)> cb);
    void onStateChange(std::function<void(State)> cb);
    void onGatheringStateChange(std::function<void(GatheringState)> cb);
    void resetCallbacks();

    // "offer" or "answer": creates the description, sets it as the local one and
    // reports it through the local-description callback. Asynchronous: when
    // webrtcbin cannot create it, nothing is reported and a warning is logged.
    void setLocalDescription(const QString &type);
    // Throws std::runtime_error for text that is not an SDP.
    void setRemoteDescription(const QString &sdp, const QString &type);
    // Throws std::runtime_error when the media identifier is unknown or no
    // remote description is set.
    void addRemoteCandidate(const QString &candidate, const QString &mid);
    // maxRetransmits unset: reliable. Throws std::runtime_error.
    std::shared_ptr<NRGstDataChannel> createDataChannel(const QString &label, bool ordered,
                                                        std::optional<int> maxRetransmits);
    State state() const;
    // Brings the pipeline down; callbacks stop. Idempotent. Must not be called
    // from a callback. Blocks: it waits for the peer to confirm the closing of
    // the channels (bounded) and joins webrtcbin's threads.
    void close();

    // Cuts the callbacks at once and hands the peer to a worker thread of its
    // own that closes it and lets it go; the caller does not wait.
    static void closeDetached(std::shared_ptr<NRGstWebRtcPeer> peer);
    // Waits until every peer handed to closeDetached is gone, at most ms
    // milliseconds; true when none is left.
    static bool waitForDetachedCloses(int ms);

    // Stops taking anything from the network while the connection stays up:
    // the peer looks to the other end like one that stopped answering.
    void freeze();

private:
    void handleIceCandidate(unsigned mline, const QString &candidate);
    void handleDataChannel(GstWebRTCDataChannel *channel);
    void handleConnectionState();
    void handleGatheringState();
    void handleDescriptionCreated(const QString &type, void *description);
    void handleChannelState(GstWebRTCDataChannel *channel);
    void watchChannel(GstWebRTCDataChannel *channel);
    void reportState(State state);

    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    std::shared_ptr<NRGstLink> m_link;
    mutable std::mutex m_mutex; // callbacks, media identifiers, channel list, state
    std::function<void(std::shared_ptr<NRGstDataChannel>)> m_onDataChannel;
    std::function<void(QString, QString)> m_onLocalDescription;
    std::function<void(QString, QString)> m_onLocalCandidate;
    std::function<void(State)> m_onState;
    std::function<void(GatheringState)> m_onGathering;
    QStringList m_localMids;
    QStringList m_remoteMids;
    std::vector<unsigned long> m_handlers;
    // Every channel of this connection with the handler that watches its state:
    // a peer whose process vanishes is not noticed by the ICE agent, but the
    // closing of all its channels is, and counts as losing the connection.
    std::vector<std::pair<GstWebRTCDataChannel *, unsigned long>> m_watched;
    std::vector<GstWebRTCDataChannel *> m_openChannels;
    std::condition_variable m_channelsClosed;
    bool m_anyChannelOpened = false;
    State m_libState = State::New;
    bool m_lostChannels = false;
    bool m_closed = false;
};

} // namespace Norvik::Network
