// The session viewer's peer-to-peer transport and TCP tunnels: each signalling
// round makes a new transport and tunnel controller; tunnel frames take the
// control channel when it is open, else the relay, with reading from local
// tunnel clients paused while either path is backed up.

#include "Viewer/NRSessionViewer.h"

#include "Viewer/NRInputSender.h"

#include "SideChannels/NRTcpTunnelController.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRTunnelCodec.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QtEndian>

namespace Norvik::Hub {

void NRSessionViewer::createTransport()
{
    auto *transport = new Network::NRWebRtcTransport(this);
    releaseTransport();
    m_transport = transport;
    if (!m_iceServers.isEmpty())
        transport->setIceServers(m_iceServers);
    m_inputSender->attachTransport(transport);

    // Its destructor ends the tunnels of the previous round.
    auto *tunnels = new NRTcpTunnelController(this);
    delete m_tunnels;
    m_tunnels = tunnels;
    m_relayTunnelThrottled = false;
    connect(tunnels, &NRTcpTunnelController::sendFrame, this, &NRSessionViewer::sendTunnelFrame);
    connect(tunnels, &NRTcpTunnelController::tunnelOpened, this, &NRSessionViewer::tcpTunnelOpened);
    connect(tunnels, &NRTcpTunnelController::tunnelClosed, this, &NRSessionViewer::tcpTunnelClosed);
    connect(tunnels, &NRTcpTunnelController::tunnelError, this, &NRSessionViewer::tcpTunnelError);

    connect(transport, &Network::NRWebRtcTransport::reliableSendDrained, this, [this] {
        if (m_tunnels && !m_relayTunnelThrottled)
            m_tunnels->setReadingEnabled(true);
    });
    connect(transport, &Network::NRWebRtcTransport::offerReady, this, &NRSessionViewer::sendOffer);
    connect(transport, &Network::NRWebRtcTransport::iceCandidateReady, this, &NRSessionViewer::sendIceCandidate);
    connect(transport, &Network::NRWebRtcTransport::connected, this, &NRSessionViewer::onTransportConnected);
    connect(transport, &Network::NRWebRtcTransport::disconnected, this, &NRSessionViewer::onTransportDisconnected);
    connect(transport, &Network::NRWebRtcTransport::inputReceived, this, &NRSessionViewer::onDataChannelMessage);
}

void NRSessionViewer::releaseTransport()
{
    if (!m_transport)
        return;
    m_transport->disconnect(this);
    m_inputSender->attachTransport(nullptr);
    delete m_transport;
    m_transport = nullptr;
    if (m_tunnels && !m_relayTunnelThrottled)
        m_tunnels->setReadingEnabled(true);
}

ushort NRSessionViewer::openTcpTunnel(const QString &remoteHost, int remotePort)
{
    if (!m_tunnels) {
        NR_LOG_WARN(QStringLiteral("openTcpTunnel: tunnel controller not initialized"));
        return 0;
    }
    if ((m_transport && m_transport->isFrameChannelOpen()) || (m_relay && m_relay->isConnected()))
        return m_tunnels->openTunnel(remoteHost, remotePort);
    NR_LOG_WARN(QStringLiteral("openTcpTunnel: no transport available"), {QStringLiteral("remoteHost"), remoteHost},
                {QStringLiteral("remotePort"), remotePort});
    return 0;
}

void NRSessionViewer::closeTcpTunnel(uint connId)
{
    if (m_tunnels)
        m_tunnels->closeTunnel(connId);
}

void NRSessionViewer::sendTunnelFrame(const QByteArray &frame)
{
    if (m_transport && m_transport->isReliableOpen() && m_transport->sendReliable(frame)) {
        if (m_transport->isReliableBacklogged() && m_tunnels)
            m_tunnels->setReadingEnabled(false);
        return;
    }
    if (m_relay && m_relay->isConnected() && m_relay->sendBinaryFrameUnthrottled(frame)) {
        // The relay holds what it cannot write yet; a fast local program
        // must not fill the console's memory with it.
        if (m_relay->pendingWriteBytes() >= kRelayTunnelPauseBytes && m_tunnels) {
            m_relayTunnelThrottled = true;
            m_tunnels->setReadingEnabled(false);
        }
        return;
    }
    // A DATA frame that no path takes leaves a hole in the stream: the
    // tunnel ends rather than carry on without those bytes.
    if (frame.size() >= Network::NRTunnelCodec::kHeaderSize
        && (quint8(frame.at(7)) & Network::NRTunnelCodec::kData) && m_tunnels) {
        const quint32 connId = qFromBigEndian<quint32>(frame.constData() + 1);
        m_tunnels->failTunnel(connId, QStringLiteral("The tunnel's data could not be sent: the session has no path to the PC."));
    }
}

void NRSessionViewer::onRelayBytesWritten()
{
    if (m_relayTunnelThrottled && (!m_relay || m_relay->pendingWriteBytes() <= kRelayTunnelResumeBytes))
        resumeRelayTunnelReading();
}

void NRSessionViewer::resumeRelayTunnelReading()
{
    if (!m_relayTunnelThrottled)
        return;
    m_relayTunnelThrottled = false;
    const bool channelBacklogged = m_transport && m_transport->isReliableBacklogged();
    if (m_tunnels && !channelBacklogged)
        m_tunnels->setReadingEnabled(true);
}

} // namespace Norvik::Hub
