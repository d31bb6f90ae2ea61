// Input record decoding: never reads past the input, and what decodes
// encodes back to the same bytes.
#include "Norvik/Network/NRFrameCodec.h"

#include <cstdint>
#include <cstdlib>

using namespace Norvik::Network;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto key = NRFrameCodec::decodeKeyInput(bytes)) {
        if (NRFrameCodec::encodeKeyInput(*key) != bytes.left(NRFrameCodec::kKeyInputSize))
            std::abort();
    } else if (bytes.size() >= NRFrameCodec::kKeyInputSize) {
        std::abort();
    }
    if (const auto mouse = NRFrameCodec::decodeMouseInput(bytes)) {
        // Compared as bit patterns: NaN payloads must survive too.
        if (NRFrameCodec::encodeMouseInput(*mouse) != bytes.left(NRFrameCodec::kMouseInputSize))
            std::abort();
    } else if (bytes.size() >= NRFrameCodec::kMouseInputSize) {
        std::abort();
    }
    // The payload of an input frame: kind byte, then the record.
    if (!bytes.isEmpty()) {
        const QByteArray record = bytes.mid(1);
        if (bytes.at(0) == 0)
            (void)NRFrameCodec::decodeMouseInput(record);
        else if (bytes.at(0) == 1)
            (void)NRFrameCodec::decodeKeyInput(record);
    }
    return 0;
}
