#include "Norvik/Encoding/NROpusDecoder.h"

#include "Norvik/Core/NRLogger.h"

#include <opus/opus.h>

namespace Norvik::Encoding {

struct NROpusDecoder::Private
{
    int sampleRate = 0;
    int channels = 0;
    OpusDecoder *decoder = nullptr;
};

NROpusDecoder::NROpusDecoder(int sampleRate, int channels)
    : d(std::make_unique<Private>())
{
    d->sampleRate = sampleRate;
    d->channels = channels;
    int err = OPUS_OK;
    OpusDecoder *decoder = opus_decoder_create(sampleRate, channels, &err);
    if (err != OPUS_OK || !decoder) {
        if (decoder)
            opus_decoder_destroy(decoder);
        NR_LOG_WARN(QStringLiteral("opus_decoder_create failed — raw PCM passthrough"),
                    {QStringLiteral("err"), err});
        return;
    }
    d->decoder = decoder;
}

NROpusDecoder::~NROpusDecoder()
{
    if (d->decoder)
        opus_decoder_destroy(d->decoder);
}

bool NROpusDecoder::isOpusReady() const
{
    return d->decoder != nullptr;
}

std::optional<QByteArray> NROpusDecoder::decode(const QByteArray &packet)
{
    if (packet.isEmpty())
        return std::nullopt;
    if (!d->decoder)
        return packet;

    const int maxFrame = (d->sampleRate / 1000) * 120;
    QByteArray pcm(static_cast<qsizetype>(maxFrame) * d->channels * 2, Qt::Uninitialized);
    const int decoded = opus_decode(d->decoder, reinterpret_cast<const unsigned char *>(packet.constData()),
                                    static_cast<opus_int32>(packet.size()),
                                    reinterpret_cast<opus_int16 *>(pcm.data()), maxFrame, 0);
    if (decoded < 0) {
        NR_LOG_WARN(QStringLiteral("opus_decode failed"), {QStringLiteral("err"), decoded});
        return std::nullopt;
    }
    pcm.truncate(static_cast<qsizetype>(decoded) * d->channels * 2);
    return pcm;
}

} // namespace Norvik::Encoding
