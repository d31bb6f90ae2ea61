#pragma once

#include <cstdint>

namespace Norvik::Capture {

// Codec of an encoder's output. 1 and 2 are never produced by an encoder here;
// they survive only as values that older peers may still send.
enum class NRCodecType : std::uint8_t {
    H264 = 0,
    AV1 = 3,
    JPEG = 4,
};

} // namespace Norvik::Capture
