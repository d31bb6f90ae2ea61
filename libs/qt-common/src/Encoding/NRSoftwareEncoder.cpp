#include "Norvik/Encoding/NRSoftwareEncoder.h"

#include "Norvik/Encoding/NRTurboJpegEncoder.h"

#include <QBuffer>
#include <QDebug>
#include <QImageWriter>
#include <QMutexLocker>

namespace Norvik::Capture {

NRSoftwareEncoder::NRSoftwareEncoder() = default;
NRSoftwareEncoder::~NRSoftwareEncoder() = default;

int NRSoftwareEncoder::qualityFromBitrateLocked() const
{
    if (m_width <= 0 || m_height <= 0 || m_fps <= 0)
        return 75;
    const double bitsPerPixel = static_cast<double>(m_bitrate)
        / (static_cast<double>(m_width) * static_cast<double>(m_height) * static_cast<double>(m_fps));
    const int quality = static_cast<int>(bitsPerPixel * 120.0 + 30.0);
    return qBound(10, quality, 98);
}

bool NRSoftwareEncoder::initialize(NRCodecType codec, int width, int height, int fps, int bitrate)
{
    QMutexLocker lock(&m_mutex);
    if (m_initialized)
        m_initialized = false;

    if (width < 1 || height < 1 || fps < 1 || bitrate < 1) {
        qWarning().nospace() << "NRSoftwareEncoder: invalid parameters " << width << "x" << height << "@" << fps
                             << "fps";
        return false;
    }
    // Only JPEG: this system has no software H.264 of its own (H.264 always goes
    // through FFmpeg), and JPEG bytes labelled as H.264 would not decode.
    if (codec != NRCodecType::JPEG) {
        qWarning() << "NRSoftwareEncoder: unsupported codec" << static_cast<int>(codec);
        return false;
    }

    m_codec = codec;
    m_width = width;
    m_height = height;
    m_fps = fps;
    m_bitrate = bitrate;
    if (!m_qualityPinned)
        m_jpegQuality = qualityFromBitrateLocked();
    m_initialized = true;
    qDebug().nospace() << "NRSoftwareEncoder: initialized " << width << "x" << height << "@" << fps
                       << "fps, codec = " << static_cast<int>(codec) << ", jpegQuality = " << m_jpegQuality
                       << ", x264 = false";
    return true;
}

QByteArray NRSoftwareEncoder::encode(const QImage &image, bool forceKeyframe)
{
    Q_UNUSED(forceKeyframe);
    QMutexLocker lock(&m_mutex);
    if (!m_initialized) {
        qWarning() << "NRSoftwareEncoder::encode: not initialized";
        return {};
    }
    if (image.isNull())
        return {};

    QImage picture = image;
    if (picture.width() != m_width || picture.height() != m_height)
        picture = picture.scaled(m_width, m_height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QByteArray jpeg = compressImageToJpeg(picture, m_jpegQuality);
    if (jpeg.isEmpty()) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPEG");
        writer.setQuality(m_jpegQuality);
        if (!writer.write(picture)) {
            qWarning() << "NRSoftwareEncoder: JPEG encode failed";
            return {};
        }
        buffer.close();
    }
    steerQualityLocked(jpeg.size());
    return jpeg;
}

void NRSoftwareEncoder::steerQualityLocked(qsizetype frameBytes)
{
    if (!m_adaptiveQuality || m_qualityPinned || m_fps <= 0 || m_targetKbps <= 0)
        return;
    const double size = static_cast<double>(frameBytes);
    m_avgFrameBytes = m_avgFrameBytes <= 0.0 ? size : 0.2 * size + 0.8 * m_avgFrameBytes;
    const int targetBytes = qMax(1, (m_targetKbps * 1024) / (m_fps * 8));
    const double ratio = m_avgFrameBytes / targetBytes;
    if (ratio > 1.2 && m_jpegQuality > m_minQuality) {
        const int step = ratio > 2.0 ? 5 : (ratio > 1.5 ? 3 : 2);
        m_jpegQuality = qMax(m_minQuality, m_jpegQuality - step);
    } else if (ratio < 0.8 && m_jpegQuality < m_maxQuality) {
        m_jpegQuality = qMin(m_maxQuality, m_jpegQuality + 1);
    }
}

void NRSoftwareEncoder::setBitrate(int bitsPerSecond)
{
    QMutexLocker lock(&m_mutex);
    if (bitsPerSecond <= 0)
        return;
    m_bitrate = bitsPerSecond;
    if (!m_qualityPinned)
        m_jpegQuality = qualityFromBitrateLocked();
    qDebug() << "NRSoftwareEncoder: bitrate updated to" << m_bitrate / 1000 << "kbps, quality =" << m_jpegQuality;
}

void NRSoftwareEncoder::setFramerate(int fps)
{
    QMutexLocker lock(&m_mutex);
    if (fps < 1 || fps > 120)
        return;
    m_fps = fps;
    if (!m_qualityPinned)
        m_jpegQuality = qualityFromBitrateLocked();
    qDebug() << "NRSoftwareEncoder: framerate updated to" << m_fps << "fps";
}

void NRSoftwareEncoder::setQuality(int quality)
{
    QMutexLocker lock(&m_mutex);
    m_qualityPinned = true;
    m_jpegQuality = qBound(1, quality, 100);
}

NRCodecType NRSoftwareEncoder::codecType() const
{
    QMutexLocker lock(&m_mutex);
    return m_codec;
}

QString NRSoftwareEncoder::name() const
{
    return QStringLiteral("Software");
}

bool NRSoftwareEncoder::isHardwareAccelerated() const
{
    return false;
}

void NRSoftwareEncoder::shutdown()
{
    QMutexLocker lock(&m_mutex);
    m_initialized = false;
}

} // namespace Norvik::Capture
