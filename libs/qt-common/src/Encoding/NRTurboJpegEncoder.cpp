#include "Norvik/Encoding/NRTurboJpegEncoder.h"

#include <QDebug>
#include <QMutexLocker>

#include <turbojpeg.h>

namespace Norvik::Capture {

namespace {

bool is32BitRgb(QImage::Format format)
{
    return format == QImage::Format_ARGB32 || format == QImage::Format_RGB32;
}

} // namespace

NRTurboJpegEncoder::NRTurboJpegEncoder() = default;

NRTurboJpegEncoder::~NRTurboJpegEncoder()
{
    if (m_handle)
        tjDestroy(m_handle);
}

bool NRTurboJpegEncoder::initialize(NRCodecType codec, int width, int height, int fps, int bitrate)
{
    Q_UNUSED(fps);
    Q_UNUSED(bitrate);
    QMutexLocker lock(&m_mutex);
    if (codec != NRCodecType::JPEG) {
        qWarning() << "NRTurboJpegEncoder: only NRCodecType::JPEG is supported";
        return false;
    }
    if (width < 1 || height < 1) {
        qWarning() << "NRTurboJpegEncoder: invalid dimensions" << width << "x" << height;
        return false;
    }
    if (m_handle) {
        tjDestroy(m_handle);
        m_handle = nullptr;
        m_initialized = false;
    }
    m_handle = tjInitCompress();
    if (!m_handle) {
        qWarning() << "NRTurboJpegEncoder: tjInitCompress failed";
        return false;
    }
    m_width = width;
    m_height = height;
    m_initialized = true;
    qDebug() << "NRTurboJpegEncoder: initialized" << width << "x" << height << "quality=" << m_quality;
    return true;
}

QByteArray NRTurboJpegEncoder::compressLocked(const uchar *src, int width, int pitch, int height)
{
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    const int subsamp = m_quality > 84 ? TJSAMP_444 : TJSAMP_420;
    const int rc = tjCompress2(m_handle, src, width, pitch, height, TJPF_BGRA, &out, &outSize, subsamp,
                               m_quality, TJFLAG_FASTDCT);
    QByteArray result;
    if (rc == 0 && out)
        result = QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(outSize));
    if (out)
        tjFree(out);
    if (rc != 0)
        result.clear();
    return result;
}

QByteArray NRTurboJpegEncoder::encode(const QImage &image, bool forceKeyframe)
{
    Q_UNUSED(forceKeyframe);
    QMutexLocker lock(&m_mutex);
    if (!m_initialized || image.isNull())
        return {};
    // A shallow copy: pixels are only duplicated when a conversion is needed.
    QImage picture = image;
    if (!is32BitRgb(picture.format()))
        picture = picture.convertToFormat(QImage::Format_ARGB32);
    const QByteArray jpeg = compressLocked(picture.constBits(), picture.width(),
                                           static_cast<int>(picture.bytesPerLine()), picture.height());
    if (jpeg.isEmpty())
        qWarning() << "NRTurboJpegEncoder: tjCompress2 failed:" << tjGetErrorStr2(m_handle);
    return jpeg;
}

QByteArray NRTurboJpegEncoder::compressRegion(const uchar *pixels, int bytesPerLine, int pictureWidth,
                                              int pictureHeight, int x, int y, int w, int h)
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized || !pixels || w <= 0 || h <= 0)
        return {};
    // The rectangle is read in place, so it must lie within the picture's
    // memory: a caller's clipping mistake must not become an over-read.
    if (x < 0 || y < 0 || pictureWidth <= 0 || pictureHeight <= 0 || x > pictureWidth - w
        || y > pictureHeight - h || bytesPerLine < 0
        || static_cast<qint64>(bytesPerLine) < static_cast<qint64>(pictureWidth) * 4) {
        qWarning() << "NRTurboJpegEncoder: compressRegion rejected rectangle" << x << y << w << h
                   << "of" << pictureWidth << "x" << pictureHeight << "pitch" << bytesPerLine;
        return {};
    }
    const uchar *src = pixels + static_cast<qsizetype>(y) * bytesPerLine + static_cast<qsizetype>(x) * 4;
    const QByteArray jpeg = compressLocked(src, w, bytesPerLine, h);
    if (jpeg.isEmpty())
        qWarning() << "NRTurboJpegEncoder: compressRegion failed:" << tjGetErrorStr2(m_handle);
    return jpeg;
}

void NRTurboJpegEncoder::setBitrate(int bitsPerSecond)
{
    Q_UNUSED(bitsPerSecond);
}

void NRTurboJpegEncoder::setFramerate(int fps)
{
    Q_UNUSED(fps);
}

void NRTurboJpegEncoder::setQuality(int quality)
{
    QMutexLocker lock(&m_mutex);
    m_quality = qBound(1, quality, 100);
}

NRCodecType NRTurboJpegEncoder::codecType() const
{
    return NRCodecType::JPEG;
}

QString NRTurboJpegEncoder::name() const
{
    return QStringLiteral("libturbojpeg");
}

bool NRTurboJpegEncoder::isHardwareAccelerated() const
{
    return false;
}

void NRTurboJpegEncoder::shutdown()
{
    QMutexLocker lock(&m_mutex);
    if (m_handle) {
        tjDestroy(m_handle);
        m_handle = nullptr;
    }
    m_initialized = false;
}

QByteArray compressImageToJpeg(const QImage &image, int quality)
{
    if (image.isNull() || !is32BitRgb(image.format()))
        return {};
    tjhandle handle = tjInitCompress();
    if (!handle)
        return {};
    quality = qBound(0, quality, 100);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjCompress2(handle, image.constBits(), image.width(), static_cast<int>(image.bytesPerLine()),
                               image.height(), TJPF_BGRX, &out, &outSize,
                               quality >= 91 ? TJSAMP_444 : TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    QByteArray result;
    if (rc == 0 && out)
        result = QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(outSize));
    if (out)
        tjFree(out);
    tjDestroy(handle);
    return result;
}

} // namespace Norvik::Capture
