#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace Norvik::Encoding {

enum class NROpusApplication : int {
    Voip = 0,
    Audio = 1,
    RestrictedLowDelay = 2,
};

// Encodes 20 ms frames of 16-bit PCM (channels interleaved) into Opus packets.
// When libopus refuses to create its state the encoder passes the PCM through
// unchanged, so the audio path keeps working. Used by one thread at a time.
class NROpusEncoder
{
public:
    NROpusEncoder(int sampleRate, int channels, int bitrate,
                  NROpusApplication application = NROpusApplication::Voip);
    ~NROpusEncoder();
    NROpusEncoder(const NROpusEncoder &) = delete;
    NROpusEncoder &operator=(const NROpusEncoder &) = delete;

    // One packet for exactly one 20 ms frame; sampleCount covers all channels.
    // No value for a null pointer, another sample count, or a codec failure.
    std::optional<QByteArray> encode(const qint16 *samples, int sampleCount);
    // Samples per channel in one frame.
    int samplesPerFrame() const;
    bool isOpusReady() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Norvik::Encoding
