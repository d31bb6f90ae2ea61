/*
 * Opens one incoming side-channel frame and sorts it as Other, Opened or Refused. Frames of
 * another type are left alone cheaply. A frame of the wanted type must match the session: plain
 * frames when there is no key, and frames sealed under the key when there is one.
 */
#include "SideChannels/NRInboundSideFrame.h"

#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"

namespace Norvik::Hub {

namespace Codec = Network::NRFrameCodec;

NRInboundSideFrame NRInboundSideFrame::open(const QByteArray &bytes, quint8 wantedType, const QByteArray &sessionKey)
{
    NRInboundSideFrame result;
    // Cheap look first: every picture of the session passes through here too.
    if (bytes.isEmpty() || quint8(bytes.at(0)) != wantedType)
        return result;
    const auto frame = Codec::decodeFrame(bytes);
    // Bytes that do not decode count as Other, not Refused.
    if (!frame)
        return result;

    // From here on any frame that does not open is Refused.
    result.outcome = Outcome::Refused;
    const bool sealed = (frame->flags & quint8(Network::NRFrameFlags::Sealed)) != 0;
    if (sessionKey.isEmpty()) {
        if (sealed) {
            result.reason = QStringLiteral("sealed frame in a session without a key");
            return result;
        }
        result.outcome = Outcome::Opened;
        result.payload = frame->payload;
        return result;
    }
    if (!sealed) {
        result.reason = QStringLiteral("plain frame in a keyed session");
        return result;
    }
    // The header is the associated data, so a changed header or flag makes opening fail.
    const auto plain = Network::NRAesGcm::openSealedPayload(sessionKey, frame->payload, bytes.left(Codec::kHeaderSize));
    if (!plain) {
        result.reason = QStringLiteral("frame does not open under the session key");
        return result;
    }
    result.outcome = Outcome::Opened;
    result.payload = *plain;
    return result;
}

} // namespace Norvik::Hub
