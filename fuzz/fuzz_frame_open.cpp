// Session frame decoding and the opening of sealed payloads, as a reader does
// it. The seeds are frames sealed under kKey, so mutations reach the tag check.
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"

#include <cstdint>
#include <cstdlib>

using namespace Norvik::Network;

namespace {

bool headerBound(quint8 type)
{
    return type == 9 || type == 10 || type == 11 || type == 16 || type == 17;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QByteArray kKey(32, '\x5a');
    const QByteArray wire(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto frame = NRFrameCodec::decodeFrame(wire);
    if (!frame)
        return 0;
    if (frame->payload.size() != qsizetype(frame->payloadLength) || wire.size() < 18 + frame->payload.size())
        std::abort();
    if (!(frame->flags & quint8(NRFrameFlags::Sealed)))
        return 0;

    const QByteArray aad = headerBound(frame->type) ? wire.left(NRFrameCodec::kHeaderSize) : QByteArray();
    const auto opened = NRAesGcm::openSealedPayload(kKey, frame->payload, aad);

    // The three-part interface must agree with the in-place opening.
    if (frame->payload.size() >= NRAesGcm::kOverhead) {
        NRAesGcmSealed parts;
        parts.iv = frame->payload.left(NRAesGcm::kIvSize);
        parts.tag = frame->payload.right(NRAesGcm::kTagSize);
        parts.ciphertext = frame->payload.mid(NRAesGcm::kIvSize, frame->payload.size() - NRAesGcm::kOverhead);
        const auto viaParts = NRAesGcm::decrypt(kKey, parts, aad);
        if (viaParts.has_value() != opened.has_value() || (opened && *opened != *viaParts))
            std::abort();
    } else if (opened) {
        std::abort();
    }

    if (opened && frame->type == quint8(NRFrameType::Input) && !opened->isEmpty()) {
        const QByteArray record = opened->mid(1);
        if (opened->at(0) == 0)
            (void)NRFrameCodec::decodeMouseInput(record);
        else
            (void)NRFrameCodec::decodeKeyInput(record);
    }
    return 0;
}
