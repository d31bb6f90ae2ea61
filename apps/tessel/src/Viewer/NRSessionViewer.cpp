/*
 * Builds the session viewer's parts and runs its life cycle. The constructor makes the decoder,
 * the own canvas, the input sender, the quality control and a 1000 ms metrics timer, and sets the
 * default clocks. attachRelay wires a relay's signals to the viewer and starts the keep-alive.
 * start resets the counters for a new stream, and stop tears the relay side down once. The input
 * sender is re-attached when the relay, the canvas or the frame counter changes while a relay is
 * attached, so input is numbered and placed against the current ones.
 */
#include "Viewer/NRSessionViewer.h"

#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRFrameDecoder.h"
#include "Viewer/NRInputSender.h"
#include "Viewer/NRQualityControl.h"
#include "Viewer/NRSessionRecorder.h"

#include "SideChannels/NRTcpTunnelController.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

namespace Norvik::Hub {

namespace {

// Milliseconds since the first call: the function-local timer is started once, on first use, and
// never restarted, so the values only rise.
qint64 steadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

} // namespace

NRSessionViewer::NRSessionViewer(QObject *parent)
    : QObject(parent)
    , m_frameSequence(std::make_unique<std::atomic<quint32>>(0))
    , m_epochMs([] { return QDateTime::currentMSecsSinceEpoch(); })
    , m_monotonicMs(&steadyMs)
{
    // The own canvas gets no parent here; the destructor deletes it explicitly.
    m_decoder = new NRFrameDecoder(this);
    m_ownCanvas = new NRCanvasRenderer();
    m_inputSender = new NRInputSender(this);
    m_quality = new NRQualityControl(this);
    m_metricsTimer = new QTimer(this);
    // With a 1000 ms interval, the frames counted between two ticks are the frames per second.
    m_metricsTimer->setInterval(kMetricsIntervalMs);
    connect(m_metricsTimer, &QTimer::timeout, this, &NRSessionViewer::onMetricsUpdate);
}

NRSessionViewer::~NRSessionViewer()
{
    // stop() runs first, so the relay is detached and the transport released while the parts they
    // use still exist; it returns at once if stop() was already called.
    stop();
    delete m_tunnels;
    m_tunnels = nullptr;
    delete m_quality;
    m_quality = nullptr;
    delete m_inputSender;
    m_inputSender = nullptr;
    delete m_ownCanvas;
    m_ownCanvas = nullptr;
    delete m_decoder;
    m_decoder = nullptr;
    delete m_transport;
    m_transport = nullptr;
}

void NRSessionViewer::setClocks(std::function<qint64()> epochMs, std::function<qint64()> monotonicMs)
{
    m_epochMs = std::move(epochMs);
    m_monotonicMs = std::move(monotonicMs);
}

void NRSessionViewer::setE2eKey(const QByteArray &key)
{
    m_sessionKey = key;
    m_inputSender->setSessionKey(key);
    // The replay guard forgets the sequences it accepted, so sealed audio under the new key is
    // judged afresh.
    m_audioReplay.reset();
}

void NRSessionViewer::setRecorder(NRSessionRecorder *recorder)
{
    m_recorder = recorder;
}

void NRSessionViewer::attachRelay(Network::NRWebSocket *relay)
{
    m_relay = relay;
    if (relay) {
        // A new relay connection numbers its sealed frames afresh.
        m_audioReplay.reset();
        // Qt::UniqueConnection keeps a relay that is attached twice from delivering each signal
        // twice.
        connect(relay, &Network::NRWebSocket::binaryFrameReceived, this, &NRSessionViewer::onBinaryFrameReceived,
                Qt::UniqueConnection);
        connect(relay, &Network::NRWebSocket::textMessageReceived, this, &NRSessionViewer::onRelayTextReceived,
                Qt::UniqueConnection);
        connect(relay, &Network::NRWebSocket::connected, this, &NRSessionViewer::onRelaySocketConnected,
                Qt::UniqueConnection);
        connect(relay, &Network::NRWebSocket::bytesWritten, this, &NRSessionViewer::onRelayBytesWritten,
                Qt::UniqueConnection);
        connect(relay, &Network::NRWebSocket::disconnected, this, &NRSessionViewer::resumeRelayTunnelReading,
                Qt::UniqueConnection);
        // A relay that is already connected will not emit connected again, so the recording state
        // is sent now instead of from onRelaySocketConnected.
        if (m_recordedHere && relay->isConnected())
            sendRecordingState();
        // The keep-alive timer is made once and restarted for each new relay; it sends a PING
        // every m_keepAliveMs, 20000 ms by default.
        if (!m_keepAliveTimer) {
            m_keepAliveTimer = new QTimer(this);
            connect(m_keepAliveTimer, &QTimer::timeout, this, &NRSessionViewer::onKeepAliveTick);
        }
        m_keepAliveTimer->start(m_keepAliveMs);
    }
    // Runs for a null relay too, passing the current counter and canvas either way.
    m_inputSender->attach(relay, frameCounter(), canvas());
}

void NRSessionViewer::attachExternalRenderer(NRCanvasRenderer *canvas)
{
    m_externalCanvas = canvas;
    // Only with a relay attached is the sender pointed at the new canvas; otherwise the next
    // attachRelay passes it.
    if (m_relay && canvas)
        m_inputSender->attach(m_relay, frameCounter(), canvas);
    NR_LOG_INFO(QStringLiteral("External QML renderer attached to viewer"));
}

void NRSessionViewer::shareFrameSequence(std::atomic<quint32> *counter)
{
    m_sharedSequence = counter;
    if (m_relay)
        m_inputSender->attach(m_relay, frameCounter(), canvas());
}

NRCanvasRenderer *NRSessionViewer::canvas() const
{
    // m_externalCanvas is a QPointer, so once the external renderer is destroyed this falls back
    // to the viewer's own canvas.
    return m_externalCanvas ? m_externalCanvas.data() : m_ownCanvas;
}

void NRSessionViewer::start()
{
    m_framesInWindow = 0;
    m_fps = 0;
    // Only the viewer's own counter restarts at 0; a shared counter keeps rising (see
    // shareFrameSequence).
    if (!m_sharedSequence)
        m_frameSequence->store(0);
    // A new stream: the sender's clock may have restarted since.
    m_latency.reset();
    m_metricsTimer->start();
    NR_LOG_INFO(QStringLiteral("Session viewer started"));
}

void NRSessionViewer::stop()
{
    // Guards against a second teardown, because the destructor calls stop() as well.
    if (m_stopped)
        return;
    m_stopped = true;
    m_metricsTimer->stop();
    detachRelay();
    m_ownCanvas->clear();
    m_decoder->reset();
    NR_LOG_INFO(QStringLiteral("Session viewer stopped"));
}

void NRSessionViewer::detachRelay()
{
    // Stops every timer of the signalling round, so none of them fires against a relay that is
    // gone.
    if (m_pingTimer)
        m_pingTimer->stop();
    if (m_offerTimer)
        m_offerTimer->stop();
    releaseTransport();
    if (m_keepAliveTimer)
        m_keepAliveTimer->stop();
    // Cuts all of the relay's connections to this viewer, including disconnected, which is why
    // tunnel reading is resumed by hand below.
    if (m_relay)
        disconnect(m_relay, nullptr, this, nullptr);
    m_inputSender->detach();
    m_relay = nullptr;
    // Tunnel reading paused for the old relay's backlog goes on.
    resumeRelayTunnelReading();
    // The server's recording report belonged to the old relay, so it is cleared and the change is
    // announced.
    if (m_serverRecording) {
        m_serverRecording = false;
        Q_EMIT recordingShownChanged();
    }
    // The PONG gate closes again and queued signalling is dropped, so the next startSignaling
    // begins from an empty queue.
    m_pongReceived = false;
    m_offerSent = false;
    m_signalingQueue.clear();
}

bool NRSessionViewer::sendRelayText(const QString &json)
{
    // False when there is no relay, when it is not connected, or when the send fails.
    return m_relay && m_relay->isConnected() && m_relay->sendTextMessage(json);
}

void NRSessionViewer::requestKeyframe()
{
    if (!m_relay || !m_relay->isConnected())
        return;
    const qint64 now = m_monotonicMs();
    // At most one request per 1000 monotonic ms. With the last request sent at 5000, a call at
    // 5600 gives 600 < 1000 and returns; a call at 6000 sends. A value of -1 means no request was
    // sent yet.
    if (m_keyframeAt >= 0 && now - m_keyframeAt < kKeyframeSpacingMs)
        return;
    // A refused send leaves the clock, so the next request is not held back.
    if (!sendRelayText(QStringLiteral("{\"type\":\"KEYFRAME_REQUEST\"}")))
        return;
    m_keyframeAt = now;
    NR_LOG_INFO(QStringLiteral("Keyframe requested from the receiver"));
}

void NRSessionViewer::onMetricsUpdate()
{
    // Frames counted since the last tick become the fps figure; with the 1000 ms interval, 27
    // frames give 27.
    m_fps = int(m_framesInWindow);
    m_framesInWindow = 0;
    Q_EMIT metricsChanged();
}

} // namespace Norvik::Hub
