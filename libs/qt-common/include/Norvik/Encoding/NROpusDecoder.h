#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace Norvik::Encoding {

// Decodes Opus packets into 16-bit PCM, channels interleaved. Passes packets
// through unchanged when libopus refuses to create its state. Used by one
// thread at a time.
class NROpusDecoder
{
public:
    NROpusDecoder(int sampleRate, int channels);
    ~NROpusDecoder();
    NROpusDecoder(const NROpusDecoder &) = delete;
    NROpusDecoder &operator=(const NROpusDecoder &) = delete;

    // No value for an empty packet or a codec failure.
    std::optional<QByteArray> decode(const QByteArray &packet);

    // Whether libopus gave this decoder its state. Without it decode() hands
    // packets back undecoded, which a player must not take for PCM.
    bool isOpusReady() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Norvik::Encoding
