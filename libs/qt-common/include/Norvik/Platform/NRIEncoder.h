#pragma once

#include "Norvik/Platform/NRCodecType.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace Norvik::Capture {

// Picture encoder. Not usable until initialize() succeeded.
class NRIEncoder
{
public:
    virtual ~NRIEncoder() = default;

    // Prepares for pictures of that size; false for an unsupported codec or
    // size. bitrate is in bits per second.
    virtual bool initialize(NRCodecType codec, int width, int height, int fps, int bitrate) = 0;
    // One compressed picture. With forceKeyframe the result decodes on its own.
    // Empty when nothing was produced: not initialised, failure, or the codec
    // held the picture back.
    virtual QByteArray encode(const QImage &image, bool forceKeyframe) = 0;
    virtual void setBitrate(int bitsPerSecond) = 0;
    virtual void setFramerate(int fps) = 0;
    // Quality 1 to 100 where the codec has one; otherwise no effect.
    virtual void setQuality(int quality) = 0;
    virtual NRCodecType codecType() const = 0;
    // Display name for logs.
    virtual QString name() const = 0;
    // True only for an FFmpeg hardware encoder.
    virtual bool isHardwareAccelerated() const = 0;
    // Releases the codec; encode() returns empty results until initialize()
    // succeeds again.
    virtual void shutdown() = 0;

protected:
    NRIEncoder() = default;
    NRIEncoder(const NRIEncoder &) = delete;
    NRIEncoder &operator=(const NRIEncoder &) = delete;
};

} // namespace Norvik::Capture
