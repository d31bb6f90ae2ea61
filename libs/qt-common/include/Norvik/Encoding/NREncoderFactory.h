#pragma once

#include "Norvik/Platform/NRIEncoder.h"

#include <memory>

namespace Norvik::Capture {

// Chooses the encoder implementation for a codec.
class NREncoderFactory
{
public:
    NREncoderFactory() = delete;

    // A new encoder, owned by the caller and not yet initialised.
    static std::unique_ptr<NRIEncoder> createEncoder(NRCodecType codec);
};

} // namespace Norvik::Capture
