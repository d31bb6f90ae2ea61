#pragma once

#include "Norvik/Platform/NRIEncoder.h"

#include <QMutex>

namespace Norvik::Capture {

// Fallback encoder: one plain JPEG per picture, with a quality derived from
// the bitrate and then steered towards a fixed size per picture.
class NRSoftwareEncoder : public NRIEncoder
{
public:
    NRSoftwareEncoder();
    ~NRSoftwareEncoder() override;

    bool initialize(NRCodecType codec, int width, int height, int fps, int bitrate) override;
    QByteArray encode(const QImage &image, bool forceKeyframe) override;
    void setBitrate(int bitsPerSecond) override;
    void setFramerate(int fps) override;
    void setQuality(int quality) override;
    NRCodecType codecType() const override;
    QString name() const override;
    bool isHardwareAccelerated() const override;
    void shutdown() override;

private:
    int qualityFromBitrateLocked() const;
    void steerQualityLocked(qsizetype frameBytes);

    mutable QMutex m_mutex;
    NRCodecType m_codec = NRCodecType::JPEG;
    int m_width = 0;
    int m_height = 0;
    int m_fps = 30;
    int m_bitrate = 4000000;
    int m_jpegQuality = 75;
    bool m_qualityPinned = false;
    bool m_initialized = false;
    bool m_adaptiveQuality = true;
    int m_targetKbps = 5000;
    int m_minQuality = 20;
    int m_maxQuality = 95;
    double m_avgFrameBytes = 0.0;
};

} // namespace Norvik::Capture
