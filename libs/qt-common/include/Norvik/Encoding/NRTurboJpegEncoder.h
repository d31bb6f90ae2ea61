#pragma once

#include "Norvik/Platform/NRIEncoder.h"

#include <QMutex>

namespace Norvik::Capture {

// JPEG over libjpeg-turbo. Besides whole pictures it compresses single
// rectangles straight from a picture's memory (changed regions).
class NRTurboJpegEncoder : public NRIEncoder
{
public:
    NRTurboJpegEncoder();
    ~NRTurboJpegEncoder() override;

    bool initialize(NRCodecType codec, int width, int height, int fps, int bitrate) override;
    QByteArray encode(const QImage &image, bool forceKeyframe) override;
    void setBitrate(int bitsPerSecond) override;
    void setFramerate(int fps) override;
    void setQuality(int quality) override;
    NRCodecType codecType() const override;
    QString name() const override;
    bool isHardwareAccelerated() const override;
    void shutdown() override;

    // Compresses the rectangle (x, y, w, h) of a 32-bit BGRA picture whose first
    // row starts at pixels, reading rows bytesPerLine apart in place. Empty when
    // the rectangle does not lie inside the picture or the pitch is too small.
    QByteArray compressRegion(const uchar *pixels, int bytesPerLine, int pictureWidth, int pictureHeight,
                              int x, int y, int w, int h);

private:
    QByteArray compressLocked(const uchar *src, int width, int pitch, int height);

    mutable QMutex m_mutex;
    void *m_handle = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_quality = 70;
    bool m_initialized = false;
};

// One JPEG of a whole 32-bit picture with a throw-away handle; empty for a null
// picture, another pixel format, or a library failure. Re-entrant.
QByteArray compressImageToJpeg(const QImage &image, int quality);

} // namespace Norvik::Capture
