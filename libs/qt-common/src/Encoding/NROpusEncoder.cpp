#include "Norvik/Encoding/NROpusEncoder.h"

#include "Norvik/Core/NRLogger.h"

#include <opus/opus.h>

namespace Norvik::Encoding {

namespace {

constexpr int kMaxPacketBytes = 4000;

int opusApplication(NROpusApplication application)
{
    switch (application) {
    case NROpusApplication::Voip:
        return OPUS_APPLICATION_VOIP;
    case NROpusApplication::Audio:
        return OPUS_APPLICATION_AUDIO;
    case NROpusApplication::RestrictedLowDelay:
        return OPUS_APPLICATION_RESTRICTED_LOWDELAY;
    }
    return OPUS_APPLICATION_VOIP;
}

} // namespace

struct NROpusEncoder::Private
{
    int sampleRate = 0;
    int channels = 0;
    int bitrate = 0;
    OpusEncoder *encoder = nullptr;
};

NROpusEncoder::NROpusEncoder(int sampleRate, int channels, int bitrate, NROpusApplication application)
    : d(std::make_unique<Private>())
{
    d->sampleRate = sampleRate;
    d->channels = channels;
    d->bitrate = bitrate;
    int err = OPUS_OK;
    OpusEncoder *encoder = opus_encoder_create(sampleRate, channels, opusApplication(application), &err);
    if (err != OPUS_OK || !encoder) {
        if (encoder)
            opus_encoder_destroy(encoder);
        NR_LOG_WARN(QStringLiteral("opus_encoder_create failed — falling back to PCM passthrough"),
                    {QStringLiteral("err"), err});
        return;
    }
    d->encoder = encoder;
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS));
}

NROpusEncoder::~NROpusEncoder()
{
    if (d->encoder)
        opus_encoder_destroy(d->encoder);
}

int NROpusEncoder::samplesPerFrame() const
{
    return d->sampleRate / 50;
}

bool NROpusEncoder::isOpusReady() const
{
    return d->encoder != nullptr;
}

std::optional<QByteArray> NROpusEncoder::encode(const qint16 *samples, int sampleCount)
{
    const int want = (d->sampleRate / 50) * d->channels;
    // A wrong format (no rate, no channels) wants 0 samples: nothing to encode.
    if (!samples || sampleCount != want || want <= 0) {
        NR_LOG_WARN(QStringLiteral("NROpusEncoder::encode — unexpected sample count"),
                    {QStringLiteral("got"), sampleCount}, {QStringLiteral("want"), want});
        return std::nullopt;
    }
    if (d->encoder) {
        QByteArray packet(kMaxPacketBytes, Qt::Uninitialized);
        const opus_int32 len = opus_encode(d->encoder, samples, d->sampleRate / 50,
                                           reinterpret_cast<unsigned char *>(packet.data()), kMaxPacketBytes);
        if (len < 0) {
            NR_LOG_WARN(QStringLiteral("opus_encode failed"), {QStringLiteral("err"), static_cast<int>(len)});
            return std::nullopt;
        }
        packet.truncate(len);
        return packet;
    }
    return QByteArray(reinterpret_cast<const char *>(samples), static_cast<qsizetype>(sampleCount) * 2);
}

} // namespace Norvik::Encoding
