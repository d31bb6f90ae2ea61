// Tunnel frame and OPEN payload parsing: bounded reads, and a parsed frame
// re-encodes to the bytes it came from.
#include "Norvik/Network/NRTunnelCodec.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

using namespace Norvik::Network;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto frame = NRTunnelCodec::decode(bytes)) {
        QByteArray again = NRTunnelCodec::encodeHeader(frame->connId, frame->flags, quint32(frame->payload.size()));
        qToBigEndian<quint16>(frame->reserved, again.data() + 5);
        again.append(frame->payload);
        if (again != bytes.left(again.size()))
            std::abort();
        if (frame->flags == NRTunnelCodec::kOpen) {
            if (const auto target = NRTunnelCodec::parseOpenPayload(frame->payload)) {
                if (target->host.isEmpty() || target->port < 1 || target->port > 65535)
                    std::abort();
            }
        }
    }
    (void)NRTunnelCodec::parseOpenPayload(bytes);
    return 0;
}
