#pragma once

#include "Norvik/Platform/NRIEncoder.h"

#include <QMutex>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace Norvik::Capture {

// H.264 and AV1 over libavcodec: hardware encoders first, then software, with
// low-latency settings. Pictures are converted to YUV 4:2:0 with libswscale.
class NRFFmpegEncoder : public NRIEncoder
{
public:
    NRFFmpegEncoder();
    ~NRFFmpegEncoder() override;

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
    bool initializeEncoder(const QString &encoderName);
    void shutdownLocked();

    mutable QMutex m_mutex;
    AVCodecContext *m_codecContext = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    SwsContext *m_swsContext = nullptr;
    NRCodecType m_codec = NRCodecType::H264;
    int m_width = 0;
    int m_height = 0;
    int m_fps = 30;
    int m_bitrate = 4000000;
    bool m_initialized = false;
    bool m_hardware = false;
    QString m_encoderName;
    qint64 m_frameIndex = 0;
};

} // namespace Norvik::Capture
