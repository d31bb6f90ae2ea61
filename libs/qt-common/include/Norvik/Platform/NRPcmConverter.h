#pragma once

#include <QByteArray>

namespace Norvik::Platform {

// Turns one packet of device audio into 16-bit signed little-endian PCM of
// the wanted rate and channel count. Each packet is converted by itself;
// nothing carries over to the next one.
class NRPcmConverter
{
public:
    NRPcmConverter() = delete;

    // deviceBits: 16 and 24 are signed little-endian integers, 32 is
    // single-precision float; other widths decode as silence.
    static QByteArray convert(const char *data, qsizetype bytes, int deviceChannels, int deviceRate, int deviceBits,
                              int targetRate, int targetChannels);
};

} // namespace Norvik::Platform
