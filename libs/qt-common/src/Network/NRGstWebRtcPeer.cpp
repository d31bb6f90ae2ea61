/*
 * Wraps a GStreamer webrtcbin element as a peer connection, and its data channels as wrapper
 * objects, turning GLib signals and promises into std::function callbacks. Each wrapper owns a
 * shared NRGstLink: a recursive mutex and a raw target pointer. Every GLib handler holds its own
 * heap copy of that shared_ptr and acts only while the target is set, so clearing the target under
 * the mutex waits for a running handler and silences later ones. The peer builds a pipeline around
 * webrtcbin, sets ICE servers, connects signals and starts it. Descriptions, candidates and
 * channels then come back on webrtcbin's threads as handler calls, which copy the user callback
 * under a mutex and invoke it outside. Closing closes open channels, waits briefly, cuts the link,
 * stops the pipeline and only then disconnects handlers and releases objects; closeDetached runs
 * that on a worker thread.
 */
#include "Network/NRGstWebRtcPeer.h"

#include "Norvik/Core/NRLogger.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace Norvik::Network {

namespace {

// The SCTP message size a peer takes when its description names none.
constexpr quint64 kDefaultMaxMessageSize = 65536;
// How long closing waits for the peer to confirm that the channels are closed.
constexpr int kCloseWaitMs = 500;

// Each GLib handler gets its own reference to the shared link; GLib drops it
// when the handler is disconnected or its object finalised.
gpointer newLinkRef(const std::shared_ptr<NRGstLink> &link)
{
    // Ownership of this heap copy passes to GLib, which frees it through freeLinkRef or
    // freeLinkRefPlain; the link thus outlives its wrapper for as long as any handler or promise
    // still holds a copy.
    return new std::shared_ptr<NRGstLink>(link);
}

// GClosureNotify form, for handlers connected with g_signal_connect_data.
void freeLinkRef(gpointer data, GClosure *)
{
    delete static_cast<std::shared_ptr<NRGstLink> *>(data);
}

// GDestroyNotify form, for promise change functions, whose destroy function takes one argument.
void freeLinkRefPlain(gpointer data)
{
    delete static_cast<std::shared_ptr<NRGstLink> *>(data);
}

// Runs fn with the wrapper the link points to, while holding the link, so the
// wrapper cannot be released under it. Does nothing once the link is cut.
template <typename T, typename Fn>
void withTarget(gpointer data, Fn &&fn)
{
    // data is always a pointer made by newLinkRef.
    auto &link = *static_cast<std::shared_ptr<NRGstLink> *>(data);
    // Recursive, so a user callback running inside this lock may call onMessage or resetCallbacks,
    // which take the same link mutex on the same thread, without deadlocking.
    std::lock_guard<std::recursive_mutex> lock(link->mutex);
    if (link->target)
        fn(static_cast<T *>(link->target));
}

// Index i in the result is the m-line index webrtcbin uses, so the list translates between indices
// and mids. A section without a mid gets its index as text: a third section with no mid becomes
// "2".
QStringList midsOf(const GstSDPMessage *sdp)
{
    QStringList mids;
    const guint n = gst_sdp_message_medias_len(sdp);
    for (guint i = 0; i < n; ++i) {
        const GstSDPMedia *media = gst_sdp_message_get_media(sdp, i);
        const gchar *mid = gst_sdp_media_get_attribute_val(media, "mid");
        mids.append(mid ? QString::fromUtf8(mid) : QString::number(i));
    }
    return mids;
}

// Sync handler, run on the thread that posts the message. Every message is dropped here; only
// errors and warnings are logged first.
GstBusSyncReply busHandler(GstBus *, GstMessage *message, gpointer)
{
    // Messages are only looked at here; a dropped message belongs to this
    // handler and must be released, or it keeps the pipeline alive.
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING) {
        GError *err = nullptr;
        gchar *debug = nullptr;
        if (type == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &err, &debug);
        else
            gst_message_parse_warning(message, &err, &debug);
        NR_LOG_WARN(QStringLiteral("WebRTC: pipeline reported a problem"),
                    {QStringLiteral("error"), QString::fromUtf8(err ? err->message : "")},
                    {QStringLiteral("source"), QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)))});
        if (err)
            g_error_free(err);
        g_free(debug);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The ICE agent would otherwise ask the local network's router, by multicast,
// to map a public port for every session; nothing here uses such a mapping.
void disableUpnp(GstElement *webrtc)
{
    // g_object_get hands out a new reference for object properties, hence the unref at the end.
    GObject *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    // The property checks leave the agent untouched when the ICE implementation exposes no "agent"
    // or "upnp" property.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject *agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
            g_object_set(agent, "upnp", FALSE, nullptr);
        if (agent)
            g_object_unref(agent);
    }
    g_object_unref(ice);
}

} // namespace

// ---------------------------------------------------------------------------
// Data channel

NRGstDataChannel::NRGstDataChannel(GstWebRTCDataChannel *channel, GstElement *webrtc)
    : m_channel(channel)
    , m_webrtc(webrtc)
    , m_link(std::make_shared<NRGstLink>())
{
    // The wrapper takes its own references to the channel and, if given, the webrtcbin element;
    // the destructor drops both. With no element, maxMessageSize falls back to the default.
    gst_object_ref(m_channel);
    if (m_webrtc)
        gst_object_ref(m_webrtc);
    // The link targets this wrapper from construction, but no handler exists until attach runs.
    m_link->target = this;
}

// Connects six channel signals, each with its own link copy, and records the ids for the
// destructor; calling it twice would connect every handler twice. The unary + turns each
// capture-free lambda into the plain function pointer GLib needs.
void NRGstDataChannel::attach()
{
    auto connect = [this](const char *signal, GCallback cb) {
        m_handlers.push_back(g_signal_connect_data(m_channel, signal, cb, newLinkRef(m_link), freeLinkRef,
                                                   GConnectFlags(0)));
    };
    connect("on-open", G_CALLBACK(+[](GstWebRTCDataChannel *, gpointer data) {
                withTarget<NRGstDataChannel>(data, [](NRGstDataChannel *self) { self->handleOpen(); });
            }));
    connect("on-close", G_CALLBACK(+[](GstWebRTCDataChannel *, gpointer data) {
                withTarget<NRGstDataChannel>(data, [](NRGstDataChannel *self) { self->handleClose(); });
            }));
    connect("on-error", G_CALLBACK(+[](GstWebRTCDataChannel *, GError *error, gpointer data) {
                // The error text and message bytes are copied before the link lock is taken, so
                // GLib's data is used only for the length of the signal.
                const QString text = QString::fromUtf8(error ? error->message : "unknown error");
                withTarget<NRGstDataChannel>(data, [&](NRGstDataChannel *self) { self->handleError(text); });
            }));
    connect("on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel *, GBytes *bytes, gpointer data) {
                gsize size = 0;
                const void *ptr = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
                // A null GBytes gives a null pointer with size 0, which makes an empty array.
                const QByteArray copy(static_cast<const char *>(ptr), static_cast<qsizetype>(size));
                withTarget<NRGstDataChannel>(data, [&](NRGstDataChannel *self) { self->handleMessage(copy); });
            }));
    connect("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel *, const gchar *text, gpointer data) {
                // A null string becomes an empty message; text and binary messages reach the same
                // callback with nothing to tell them apart.
                const QByteArray copy(text ? text : "");
                withTarget<NRGstDataChannel>(data, [&](NRGstDataChannel *self) { self->handleMessage(copy); });
            }));
    connect("on-buffered-amount-low", G_CALLBACK(+[](GstWebRTCDataChannel *, gpointer data) {
                withTarget<NRGstDataChannel>(data, [](NRGstDataChannel *self) { self->handleLow(); });
            }));
}

// The target is cleared first, under the link mutex, which waits for a handler running on another
// thread and stops later ones; only then are the handlers disconnected and the references dropped.
NRGstDataChannel::~NRGstDataChannel()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_link->mutex);
        m_link->target = nullptr;
    }
    for (unsigned long id : m_handlers)
        g_signal_handler_disconnect(m_channel, id);
    gst_object_unref(m_channel);
    if (m_webrtc)
        gst_object_unref(m_webrtc);
}

// Replaces the callback under m_cbMutex; a handler already running keeps the copy it took.
void NRGstDataChannel::onOpen(std::function<void()> cb)
{
    std::lock_guard<std::mutex> lock(m_cbMutex);
    m_onOpen = std::move(cb);
}

void NRGstDataChannel::onClosed(std::function<void()> cb)
{
    std::lock_guard<std::mutex> lock(m_cbMutex);
    m_onClosed = std::move(cb);
}

void NRGstDataChannel::onError(std::function<void(QString)> cb)
{
    std::lock_guard<std::mutex> lock(m_cbMutex);
    m_onError = std::move(cb);
}

// Setting a non-null callback delivers the messages held while none existed, in arrival order,
// before any newer one. Setting null leaves held messages in place and buffering resumes.
void NRGstDataChannel::onMessage(std::function<void(QByteArray)> cb)
{
    // Taking the link keeps a message handler from running in between, so the
    // held messages come out before any newer one.
    std::lock_guard<std::recursive_mutex> linkLock(m_link->mutex);
    QList<QByteArray> early;
    {
        std::lock_guard<std::mutex> lock(m_cbMutex);
        m_onMessage = std::move(cb);
        if (m_onMessage)
            early.swap(m_early);
    }
    // Goes through handleMessage, after m_cbMutex is released, so each message reaches whatever
    // callback is current.
    for (const QByteArray &bytes : std::as_const(early))
        handleMessage(bytes);
}

void NRGstDataChannel::onBufferedAmountLow(std::function<void()> cb)
{
    std::lock_guard<std::mutex> lock(m_cbMutex);
    m_onLow = std::move(cb);
}

// After this returns, no callback of this wrapper runs until a new one is set, and held messages
// are discarded.
void NRGstDataChannel::resetCallbacks()
{
    // Holding the link waits for a running handler to finish.
    std::lock_guard<std::recursive_mutex> linkLock(m_link->mutex);
    std::lock_guard<std::mutex> lock(m_cbMutex);
    m_onOpen = nullptr;
    m_onClosed = nullptr;
    m_onError = nullptr;
    m_onMessage = nullptr;
    m_onLow = nullptr;
    m_early.clear();
}

// Like the other handlers, copies the callback under m_cbMutex and calls it outside, so the
// callback may call the setters without deadlock.
void NRGstDataChannel::handleOpen()
{
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> lock(m_cbMutex);
        cb = m_onOpen;
    }
    if (cb)
        cb();
}

void NRGstDataChannel::handleClose()
{
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> lock(m_cbMutex);
        cb = m_onClosed;
    }
    if (cb)
        cb();
}

void NRGstDataChannel::handleError(const QString &text)
{
    std::function<void(QString)> cb;
    {
        std::lock_guard<std::mutex> lock(m_cbMutex);
        cb = m_onError;
    }
    if (cb)
        cb(text);
}

// Example: with no listener, the first 1024 messages are held; the 1025th and every later one are
// dropped without notice.
void NRGstDataChannel::handleMessage(const QByteArray &bytes)
{
    std::function<void(QByteArray)> cb;
    {
        std::lock_guard<std::mutex> lock(m_cbMutex);
        cb = m_onMessage;
        // Held only until a user attaches, and bounded so that a channel
        // nobody listens to cannot grow without limit.
        if (!cb && m_early.size() < 1024)
            m_early.append(bytes);
    }
    if (cb)
        cb(bytes);
}

void NRGstDataChannel::handleLow()
{
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> lock(m_cbMutex);
        cb = m_onLow;
    }
    if (cb)
        cb();
}

QString NRGstDataChannel::label() const
{
    gchar *label = nullptr;
    // A string property comes back as a newly allocated copy, freed below; a null label gives an
    // empty string.
    g_object_get(m_channel, "label", &label, nullptr);
    const QString out = QString::fromUtf8(label ? label : "");
    g_free(label);
    return out;
}

bool NRGstDataChannel::isOpen() const
{
    // The start value is returned only if the read writes nothing.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(m_channel, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

bool NRGstDataChannel::isOrdered() const
{
    gboolean ordered = TRUE;
    g_object_get(m_channel, "ordered", &ordered, nullptr);
    return ordered;
}

int NRGstDataChannel::maxRetransmits() const
{
    gint value = -1;
    g_object_get(m_channel, "max-retransmits", &value, nullptr);
    return value;
}

// Returns true when nothing was buffered before this send, false when the bytes were queued behind
// earlier data, in which case a caller can wait for the buffered-amount-low callback. On refusal
// it throws std::runtime_error carrying webrtcbin's message. The GBytes copies the bytes, so the
// argument need not outlive the call.
bool NRGstDataChannel::send(const QByteArray &bytes)
{
    // Read before sending; read afterwards it would include this message.
    const quint64 before = bufferedAmount();
    GBytes *data = g_bytes_new(bytes.constData(), static_cast<gsize>(bytes.size()));
    GError *error = nullptr;
    const gboolean ok = gst_webrtc_data_channel_send_data_full(m_channel, data, &error);
    g_bytes_unref(data);
    if (!ok) {
        const std::string text = error ? error->message : "data channel refused the message";
        if (error)
            g_error_free(error);
        throw std::runtime_error(text);
    }
    return before == 0;
}

quint64 NRGstDataChannel::bufferedAmount() const
{
    guint64 amount = 0;
    g_object_get(m_channel, "buffered-amount", &amount, nullptr);
    return amount;
}

// When the buffered amount falls to this value, on-buffered-amount-low fires and handleLow runs
// the callback.
void NRGstDataChannel::setBufferedAmountLowThreshold(quint64 bytes)
{
    g_object_set(m_channel, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
}

// Reads the limit from the SCTP transport. No element, no transport yet or a value of 0 all give
// 65536; a transport reporting 262144 gives 262144.
quint64 NRGstDataChannel::maxMessageSize() const
{
    guint64 size = 0;
    GstWebRTCSCTPTransport *sctp = nullptr;
    if (m_webrtc)
        g_object_get(m_webrtc, "sctp-transport", &sctp, nullptr);
    if (sctp) {
        g_object_get(sctp, "max-message-size", &size, nullptr);
        gst_object_unref(sctp);
    }
    return size > 0 ? size : kDefaultMaxMessageSize;
}

void NRGstDataChannel::close()
{
    // Only starts closing; on-close and the peer's ready-state handling follow later from
    // webrtcbin.
    gst_webrtc_data_channel_close(m_channel);
}

// ---------------------------------------------------------------------------
// Peer connection

bool NRGstWebRtcPeer::preload()
{
    // Function-local static: gst_init and the factory lookup run once per process with thread-safe
    // initialisation, and a missing plugin reads as false on every later call.
    static const bool available = [] {
        gst_init(nullptr, nullptr);
        GstElementFactory *factory = gst_element_factory_find("webrtcbin");
        if (!factory)
            return false;
        gst_object_unref(factory);
        return true;
    }();
    return available;
}

NRGstWebRtcPeer::NRGstWebRtcPeer(const Configuration &config)
    : m_link(std::make_shared<NRGstLink>())
{
    if (!preload())
        throw std::runtime_error("GStreamer element webrtcbin is not available");

    // A throwing constructor runs no destructor, so whatever was created is released here before
    // throwing.
    m_pipeline = gst_pipeline_new(nullptr);
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!m_pipeline || !m_webrtc) {
        if (m_webrtc)
            gst_object_unref(m_webrtc);
        if (m_pipeline)
            gst_object_unref(m_pipeline);
        throw std::runtime_error("cannot create webrtcbin");
    }
    // The bin takes the element's floating reference, so releasing the pipeline in close releases
    // webrtcbin as well.
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    // Installed before the pipeline starts, so messages from startup onward pass through
    // busHandler.
    gst_bus_set_sync_handler(bus, busHandler, nullptr, nullptr);
    gst_object_unref(bus);

    // Max-bundle puts all media sections on one transport, so one set of ICE candidates serves
    // them all.
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    disableUpnp(m_webrtc);
    if (config.relayOnly)
        g_object_set(m_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);

    // webrtcbin takes one STUN server; the first one given is used.
    bool stunSet = false;
    for (const QString &url : config.urls) {
        QString lower = url.toLower();
        if (lower.startsWith(QLatin1String("stun:")) && !stunSet) {
            QString rest = url.mid(5);
            if (rest.startsWith(QLatin1String("//")))
                rest = rest.mid(2);
            rest = rest.section(QLatin1Char('?'), 0, 0);
            const QByteArray stun = "stun://" + rest.toUtf8();
            g_object_set(m_webrtc, "stun-server", stun.constData(), nullptr);
            stunSet = true;
        } else if (lower.startsWith(QLatin1String("turn:")) || lower.startsWith(QLatin1String("turns:"))) {
            // Without credentials a TURN server cannot allocate; handed over as is.
            const bool tls = lower.startsWith(QLatin1String("turns:"));
            QString rest = url.mid(tls ? 6 : 5).section(QLatin1Char('?'), 0, 0);
            const QByteArray turn = (tls ? "turns://" : "turn://") + rest.toUtf8();
            gboolean ok = FALSE;
            g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.constData(), &ok);
        }
    }
    for (const Relay &relay : config.relays) {
        const QByteArray user = QUrl::toPercentEncoding(relay.username);
        const QByteArray pass = QUrl::toPercentEncoding(relay.password);
        QString host = relay.host;
        if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        const QByteArray turn = (relay.tls ? "turns://" : "turn://") + user + ':' + pass + '@' + host.toUtf8() + ':'
                                + QByteArray::number(relay.port);
        gboolean ok = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.constData(), &ok);
    }

    // Set before connecting, since handlers may fire as soon as they are connected.
    m_link->target = this;
    auto connect = [this](const char *signal, GCallback cb) {
        m_handlers.push_back(
            g_signal_connect_data(m_webrtc, signal, cb, newLinkRef(m_link), freeLinkRef, GConnectFlags(0)));
    };
    // mline is the m-line index; handleIceCandidate turns it into a mid.
    connect("on-ice-candidate", G_CALLBACK(+[](GstElement *, guint mline, gchar *candidate, gpointer data) {
                const QString text = QString::fromUtf8(candidate ? candidate : "");
                withTarget<NRGstWebRtcPeer>(data, [&](NRGstWebRtcPeer *self) { self->handleIceCandidate(mline, text); });
            }));
    connect("on-data-channel", G_CALLBACK(+[](GstElement *, GstWebRTCDataChannel *channel, gpointer data) {
                withTarget<NRGstWebRtcPeer>(data, [&](NRGstWebRtcPeer *self) { self->handleDataChannel(channel); });
            }));
    connect("notify::connection-state", G_CALLBACK(+[](GstElement *, GParamSpec *, gpointer data) {
                withTarget<NRGstWebRtcPeer>(data, [](NRGstWebRtcPeer *self) { self->handleConnectionState(); });
            }));
    connect("notify::ice-gathering-state", G_CALLBACK(+[](GstElement *, GParamSpec *, gpointer data) {
                withTarget<NRGstWebRtcPeer>(data, [](NRGstWebRtcPeer *self) { self->handleGatheringState(); });
            }));

    // close releases everything, as no destructor runs after this throw.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        close();
        throw std::runtime_error("cannot start the webrtcbin pipeline");
    }
}

NRGstWebRtcPeer::~NRGstWebRtcPeer()
{
    close();
}

// Guarded by m_closed, so the destructor may call it again after an explicit or detached close.
// Callbacks are cleared first, so the owner hears nothing during teardown.
void NRGstWebRtcPeer::close()
{
    if (m_closed)
        return;
    resetCallbacks();
    // Stopping the pipeline sends nothing to the peer, which would then keep
    // its side up. Closing the channels first tells it; the wait is bounded for
    // a peer that no longer answers.
    std::vector<GstWebRTCDataChannel *> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied and referenced under m_mutex, then closed outside it, because handleChannelState
        // takes m_mutex when a ready-state changes.
        open = m_openChannels;
        for (GstWebRTCDataChannel *channel : open)
            gst_object_ref(channel);
    }
    for (GstWebRTCDataChannel *channel : open) {
        gst_webrtc_data_channel_close(channel);
        gst_object_unref(channel);
    }
    if (!open.empty()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // handleChannelState notifies as each channel reaches closed; the wait ends when none is
        // left open or after 500 ms.
        m_channelsClosed.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs),
                                  [this] { return m_openChannels.empty(); });
    }
    {
        // Taking the link mutex waits for a running handler; afterwards withTarget skips this
        // peer.
        std::lock_guard<std::recursive_mutex> lock(m_link->mutex);
        m_closed = true;
        m_link->target = nullptr;
    }
    // Order matters: stopping the pipeline joins webrtcbin's threads, then no
    // handler can run any more and they can go, then the objects are released.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    // These ids belong to m_webrtc, which the pipeline still holds until the unref below.
    for (unsigned long id : m_handlers)
        g_signal_handler_disconnect(m_webrtc, id);
    m_handlers.clear();
    std::vector<std::pair<GstWebRTCDataChannel *, unsigned long>> watched;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        watched.swap(m_watched);
        m_openChannels.clear();
    }
    // Drops the ready-state handlers and the references that watchChannel took.
    for (auto &[channel, id] : watched) {
        g_signal_handler_disconnect(channel, id);
        gst_object_unref(channel);
    }
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    // Removes busHandler before the pipeline is released.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    // webrtcbin goes with the pipeline, so both pointers are nulled.
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_webrtc = nullptr;
}

namespace {

// Peers being closed on worker threads.
struct DetachedCloses
{
    // Counts workers started by closeDetached that have not finished.
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;

    // At exit the workers are given a moment to finish, so that no pipeline
    // is torn down while the process goes.
    ~DetachedCloses()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits at most two seconds; workers still running then are not waited for further.
        done.wait_for(lock, std::chrono::seconds(2), [this] { return running == 0; });
    }
};

DetachedCloses &detachedCloses()
{
    // Built on first use; its destructor runs during static destruction at process exit.
    static DetachedCloses closes;
    return closes;
}

} // namespace

// Moves teardown to a detached thread so the caller is not held by the channel-close wait or the
// pipeline stop. The worker's shared_ptr is released right after close, so if it was the last
// owner the peer is destroyed there, and its destructor's close returns at once.
void NRGstWebRtcPeer::closeDetached(std::shared_ptr<NRGstWebRtcPeer> peer)
{
    if (!peer)
        return;
    // Callbacks end here, on the caller's thread: nothing of the released
    // peer reaches its former owner any more.
    peer->resetCallbacks();
    DetachedCloses &closes = detachedCloses();
    {
        std::lock_guard<std::mutex> lock(closes.mutex);
        // Counted before the thread exists, so a waitForDetachedCloses issued straight after
        // already sees it.
        ++closes.running;
    }
    std::thread([peer = std::move(peer), &closes]() mutable {
        peer->close();
        // Released before the count drops, so a waiter woken at zero knows no worker still holds a
        // peer.
        peer.reset();
        std::lock_guard<std::mutex> lock(closes.mutex);
        --closes.running;
        closes.done.notify_all();
    }).detach();
}

// True if every worker finished within ms, false on timeout; with 0 it only checks the current
// count.
bool NRGstWebRtcPeer::waitForDetachedCloses(int ms)
{
    DetachedCloses &closes = detachedCloses();
    std::unique_lock<std::mutex> lock(closes.mutex);
    return closes.done.wait_for(lock, std::chrono::milliseconds(ms), [&closes] { return closes.running == 0; });
}

void NRGstWebRtcPeer::freeze()
{
    // Pauses the pipeline without closing anything; after close the pipeline is gone, hence the
    // check.
    if (!m_closed)
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
}

void NRGstWebRtcPeer::onDataChannel(std::function<void(std::shared_ptr<NRGstDataChannel>)> cb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onDataChannel = std::move(cb);
}

void NRGstWebRtcPeer::onLocalDescription(std::function<void(QString, QString)> cb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onLocalDescription = std::move(cb);
}

void NRGstWebRtcPeer::onLocalCandidate(std::function<void(QString, QString)> cb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onLocalCandidate = std::move(cb);
}

void NRGstWebRtcPeer::onStateChange(std::function<void(State)> cb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onState = std::move(cb);
}

void NRGstWebRtcPeer::onGatheringStateChange(std::function<void(GatheringState)> cb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onGathering = std::move(cb);
}

// Link mutex first, then m_mutex: the same order a handler takes them (withTarget, then the
// handler's own lock), which keeps the two from deadlocking. Waits for a running handler before
// clearing.
void NRGstWebRtcPeer::resetCallbacks()
{
    std::lock_guard<std::recursive_mutex> linkLock(m_link->mutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onDataChannel = nullptr;
    m_onLocalDescription = nullptr;
    m_onLocalCandidate = nullptr;
    m_onState = nullptr;
    m_onGathering = nullptr;
}

// Asks webrtcbin for an offer or answer; the result arrives later on a webrtcbin thread through
// the promise, and handleDescriptionCreated applies and reports it. The two change functions
// differ only in the reply field they read, because a capture-free lambda cannot carry that
// choice. The link copy is freed with the promise.
void NRGstWebRtcPeer::setLocalDescription(const QString &type)
{
    if (m_closed)
        throw std::runtime_error("peer connection is closed");
    const bool offer = type == QLatin1String("offer");
    if (!offer && type != QLatin1String("answer"))
        throw std::runtime_error("unknown description type");
    auto *linkRef = static_cast<std::shared_ptr<NRGstLink> *>(newLinkRef(m_link));
    GstPromise *promise = gst_promise_new_with_change_func(
        offer ? +[](GstPromise *p, gpointer data) {
            const GstStructure *reply = gst_promise_get_reply(p);
            GstWebRTCSessionDescription *desc = nullptr;
            if (reply && gst_structure_has_field(reply, "offer"))
                gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
            withTarget<NRGstWebRtcPeer>(data, [&](NRGstWebRtcPeer *self) {
                self->handleDescriptionCreated(QStringLiteral("offer"), desc);
            });
            if (desc)
                gst_webrtc_session_description_free(desc);
            // Drops the reference made by gst_promise_new_with_change_func; no other reference is
            // kept on this side.
            gst_promise_unref(p);
        }
              : +[](GstPromise *p, gpointer data) {
                    const GstStructure *reply = gst_promise_get_reply(p);
                    GstWebRTCSessionDescription *desc = nullptr;
                    if (reply && gst_structure_has_field(reply, "answer"))
                        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
                    withTarget<NRGstWebRtcPeer>(data, [&](NRGstWebRtcPeer *self) {
                        self->handleDescriptionCreated(QStringLiteral("answer"), desc);
                    });
                    if (desc)
                        gst_webrtc_session_description_free(desc);
                    gst_promise_unref(p);
                },
        linkRef, freeLinkRefPlain);
    g_signal_emit_by_name(m_webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
}

// Applies the created description as local, with no promise, stores its mids for
// handleIceCandidate, then passes the SDP text and type to the callback. A reply without the
// expected field arrives here as null and is only logged.
void NRGstWebRtcPeer::handleDescriptionCreated(const QString &type, void *description)
{
    auto *desc = static_cast<GstWebRTCSessionDescription *>(description);
    if (!desc) {
        NR_LOG_WARN(QStringLiteral("WebRTC: description could not be created"), {QStringLiteral("type"), type});
        return;
    }
    g_signal_emit_by_name(m_webrtc, "set-local-description", desc, nullptr);
    gchar *text = gst_sdp_message_as_text(desc->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    std::function<void(QString, QString)> cb;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_localMids = midsOf(desc->sdp);
        cb = m_onLocalDescription;
    }
    if (cb)
        cb(sdp, type);
}

// Empty text, a parse failure or a description with no media throws before anything reaches
// webrtcbin. Otherwise the remote mids are stored for addRemoteCandidate, and a refusal by
// webrtcbin shows only in the log.
void NRGstWebRtcPeer::setRemoteDescription(const QString &sdpText, const QString &type)
{
    if (m_closed)
        throw std::runtime_error("peer connection is closed");
    GstWebRTCSDPType sdpType;
    if (type == QLatin1String("offer"))
        sdpType = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (type == QLatin1String("answer"))
        sdpType = GST_WEBRTC_SDP_TYPE_ANSWER;
    else
        throw std::runtime_error("unknown description type");

    const QByteArray bytes = sdpText.toUtf8();
    GstSDPMessage *sdp = nullptr;
    // The message allocated here is freed on the error path, or taken over by the session
    // description below.
    gst_sdp_message_new(&sdp);
    if (bytes.isEmpty()
        || gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(bytes.constData()),
                                        static_cast<guint>(bytes.size()), sdp) != GST_SDP_OK
        || gst_sdp_message_medias_len(sdp) == 0) {
        gst_sdp_message_free(sdp);
        throw std::runtime_error("invalid session description");
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_remoteMids = midsOf(sdp);
    }
    GstWebRTCSessionDescription *desc = gst_webrtc_session_description_new(sdpType, sdp); // takes the message
    // webrtcbin runs its operations in order on its own thread, so candidates
    // added after this call are applied after the description.
    GstPromise *promise = gst_promise_new_with_change_func(
        +[](GstPromise *p, gpointer) {
            const GstStructure *reply = gst_promise_get_reply(p);
            if (reply && gst_structure_has_field(reply, "error")) {
                GError *error = nullptr;
                gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
                NR_LOG_WARN(QStringLiteral("WebRTC: remote description refused"),
                            {QStringLiteral("error"), QString::fromUtf8(error ? error->message : "")});
                if (error)
                    g_error_free(error);
            }
            gst_promise_unref(p);
        },
        nullptr, nullptr);
    g_signal_emit_by_name(m_webrtc, "set-remote-description", desc, promise);
    gst_webrtc_session_description_free(desc);
}

// Maps the mid to the m-line index of the remote description; an empty mid means index 0. Throws
// on a closed peer, no remote description, an unknown mid, or a line not starting with
// "candidate:" after an optional "a=". Example: remote mids ["0","1"] and mid "1" give index 1,
// and "a=candidate:..." is sent as "candidate:...".
void NRGstWebRtcPeer::addRemoteCandidate(const QString &candidate, const QString &mid)
{
    if (m_closed)
        throw std::runtime_error("peer connection is closed");
    qsizetype index = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_remoteMids.isEmpty())
            throw std::runtime_error("no remote description set");
        index = mid.isEmpty() ? 0 : m_remoteMids.indexOf(mid);
    }
    if (index < 0)
        throw std::runtime_error("unknown media identifier");
    QString line = candidate;
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    if (!line.startsWith(QLatin1String("candidate:")))
        throw std::runtime_error("malformed candidate");
    const QByteArray text = line.toUtf8();
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", static_cast<guint>(index), text.constData());
}

// max-retransmits is set only when given; otherwise the field is absent from the options. Throws
// on a closed peer or when the signal returns no channel.
std::shared_ptr<NRGstDataChannel> NRGstWebRtcPeer::createDataChannel(const QString &label, bool ordered,
                                                                     std::optional<int> maxRetransmits)
{
    if (m_closed)
        throw std::runtime_error("peer connection is closed");
    GstStructure *options = gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN, ordered ? TRUE : FALSE,
                                              nullptr);
    if (maxRetransmits)
        gst_structure_set(options, "max-retransmits", G_TYPE_INT, *maxRetransmits, nullptr);
    GstWebRTCDataChannel *channel = nullptr;
    const QByteArray name = label.toUtf8();
    g_signal_emit_by_name(m_webrtc, "create-data-channel", name.constData(), options, &channel);
    gst_structure_free(options);
    if (!channel)
        throw std::runtime_error("webrtcbin refused to create the data channel");
    std::shared_ptr<NRGstDataChannel> wrapper(new NRGstDataChannel(channel, m_webrtc));
    wrapper->attach();
    watchChannel(channel);
    // Drops the reference the signal returned; the wrapper and the watch each hold their own.
    gst_object_unref(channel);
    return wrapper;
}

// Tracks ready-state so the peer knows which channels are open, for close and for the lost-channel
// rule. The state is checked at once, as the channel may have opened before the handler was
// connected.
void NRGstWebRtcPeer::watchChannel(GstWebRTCDataChannel *channel)
{
    gst_object_ref(channel);
    const unsigned long id = g_signal_connect_data(
        channel, "notify::ready-state",
        G_CALLBACK(+[](GstWebRTCDataChannel *ch, GParamSpec *, gpointer data) {
            withTarget<NRGstWebRtcPeer>(data, [&](NRGstWebRtcPeer *self) { self->handleChannelState(ch); });
        }),
        newLinkRef(m_link), freeLinkRef, GConnectFlags(0));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watched.emplace_back(channel, id);
    }
    handleChannelState(channel);
}

// Keeps m_openChannels in step with ready-state. When the last open channel closes, after one had
// opened, while webrtcbin still says Connected, Disconnected is reported once and m_lostChannels
// stays set. Example: two channels open, both close while connected; the second close reports
// Disconnected.
void NRGstWebRtcPeer::handleChannelState(GstWebRTCDataChannel *channel)
{
    // If the read writes nothing, the channel counts as neither open nor closed and the list is
    // left alone.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &state, nullptr);
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_openChannels.begin(), m_openChannels.end(), channel);
        if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
            if (it == m_openChannels.end())
                m_openChannels.push_back(channel);
            m_anyChannelOpened = true;
        } else if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED && it != m_openChannels.end()) {
            m_openChannels.erase(it);
            m_channelsClosed.notify_all();
            if (m_openChannels.empty() && m_anyChannelOpened && m_libState == State::Connected && !m_lostChannels) {
                m_lostChannels = true;
                lost = true;
            }
        }
    }
    if (lost)
        reportState(State::Disconnected);
}

void NRGstWebRtcPeer::handleIceCandidate(unsigned mline, const QString &candidate)
{
    // Empty candidates are ignored.
    if (candidate.isEmpty())
        return;
    std::function<void(QString, QString)> cb;
    QString mid;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An index past the known local mids is sent as its number as text.
        mid = mline < static_cast<unsigned>(m_localMids.size()) ? m_localMids.at(mline) : QString::number(mline);
        cb = m_onLocalCandidate;
    }
    QString line = candidate;
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    if (cb)
        cb(line, mid);
}

// For channels the remote side opens. The wrapper goes only to the callback; with none set it is
// released on return and its handlers disconnected, while the peer's watch still tracks the
// channel.
void NRGstWebRtcPeer::handleDataChannel(GstWebRTCDataChannel *channel)
{
    std::shared_ptr<NRGstDataChannel> wrapper(new NRGstDataChannel(channel, m_webrtc));
    wrapper->attach();
    watchChannel(channel);
    std::function<void(std::shared_ptr<NRGstDataChannel>)> cb;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cb = m_onDataChannel;
    }
    if (cb)
        cb(wrapper);
}

// Maps webrtcbin's state and reports only changes. After channels are lost, m_libState still
// records Connected but it is not reported. Example: lost, then Disconnected, then Connected:
// Disconnected is reported, Connected is not.
void NRGstWebRtcPeer::handleConnectionState()
{
    GstWebRTCPeerConnectionState gstState = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(m_webrtc, "connection-state", &gstState, nullptr);
    State state = State::New;
    switch (gstState) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: state = State::New; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: state = State::Connecting; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: state = State::Connected; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: state = State::Disconnected; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: state = State::Failed; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: state = State::Closed; break;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (state == m_libState)
            return;
        m_libState = state;
        // A connection that lost all its channels stays lost.
        if (m_lostChannels && state == State::Connected)
            return;
    }
    reportState(state);
}

void NRGstWebRtcPeer::reportState(State state)
{
    // Reached from two handlers, both outside m_mutex, so it takes the lock itself.
    std::function<void(State)> cb;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cb = m_onState;
    }
    if (cb)
        cb(state);
}

void NRGstWebRtcPeer::handleGatheringState()
{
    // Values other than gathering and complete map to New; unlike connection state, a repeat of
    // the same state is not filtered.
    GstWebRTCICEGatheringState gstState = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(m_webrtc, "ice-gathering-state", &gstState, nullptr);
    GatheringState state = GatheringState::New;
    if (gstState == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING)
        state = GatheringState::InProgress;
    else if (gstState == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        state = GatheringState::Complete;
    std::function<void(GatheringState)> cb;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cb = m_onGathering;
    }
    if (cb)
        cb(state);
}

// Matches what handleConnectionState reports: Closed once closed, and Disconnected while channels
// are lost and webrtcbin still says Connected.
NRGstWebRtcPeer::State NRGstWebRtcPeer::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return State::Closed;
    if (m_lostChannels && m_libState == State::Connected)
        return State::Disconnected;
    return m_libState;
}

} // namespace Norvik::Network
