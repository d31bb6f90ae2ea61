#pragma once

#include "Norvik/Network/NRWebRtcTransport.h"

#include "Network/NRGstWebRtcPeer.h"

#include <QTimer>

namespace Norvik::Network {

// Reaches into the transport for tests and benchmarks: shorter grace, relay-only
// candidates, the counters and the library-state handler.
struct NRWebRtcTransportTestAccess
{
    static void setGraceMs(NRWebRtcTransport &t, int ms) { t.m_graceMs = ms; }
    static void setRelayOnly(NRWebRtcTransport &t, bool on) { t.m_relayOnly = on; }
    static void injectPeerState(NRWebRtcTransport &t, int state) { t.onPeerState(state); }
    static quint64 chunkPayload(const NRWebRtcTransport &t) { return t.m_chunkPayload; }
    static void setChunkPayload(NRWebRtcTransport &t, quint64 size) { t.m_chunkPayload = size; }
    static quint32 dropCount(const NRWebRtcTransport &t) { return t.m_dropCount; }
    static quint32 nextFrameId(const NRWebRtcTransport &t) { return t.m_nextFrameId; }
    static int pendingCandidates(const NRWebRtcTransport &t) { return t.m_pendingCandidates.size(); }
    static bool hasPeerConnection(const NRWebRtcTransport &t) { return t.m_peerConnection != nullptr; }
    static bool graceRunning(const NRWebRtcTransport &t) { return t.m_graceTimer && t.m_graceTimer->isActive(); }
    static bool bothChannelsOpen(const NRWebRtcTransport &t)
    {
        return t.m_framesChannel && t.m_controlChannel && t.m_framesChannel->isOpen() && t.m_controlChannel->isOpen();
    }
    static std::shared_ptr<NRGstDataChannel> framesChannel(const NRWebRtcTransport &t) { return t.m_framesChannel; }
    static std::shared_ptr<NRGstDataChannel> controlChannel(const NRWebRtcTransport &t) { return t.m_controlChannel; }
    static std::shared_ptr<NRGstWebRtcPeer> peerConnection(const NRWebRtcTransport &t) { return t.m_peerConnection; }
    static quint64 framesBuffered(const NRWebRtcTransport &t)
    {
        return t.m_framesChannel ? t.m_framesChannel->bufferedAmount() : 0;
    }
};

} // namespace Norvik::Network
