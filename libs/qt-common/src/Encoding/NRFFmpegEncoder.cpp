#include "Norvik/Encoding/NRFFmpegEncoder.h"

#include <QDebug>
#include <QMutexLocker>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace Norvik::Capture {

namespace {

// State of one CUDA device probe, shared by the probing thread and the caller.
// Whoever lets go last frees a device the probe still holds, so an abandoned
// probe that finishes late does not leak its device.
struct CudaInitState
{
    std::atomic<bool> done{false};
    std::atomic<int> result{-1};
    AVBufferRef *device = nullptr;

    ~CudaInitState()
    {
        if (device)
            av_buffer_unref(&device);
    }
};

constexpr int kCudaPollIntervalMs = 100;
constexpr int kCudaMaxPolls = 30;

QString ffmpegError(int code)
{
    char text[256] = {};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}

QStringList encoderNamesFor(NRCodecType codec)
{
    if (codec == NRCodecType::AV1)
        return {QStringLiteral("av1_nvenc"), QStringLiteral("av1_qsv"), QStringLiteral("av1_amf"),
                QStringLiteral("libsvtav1")};
    return {QStringLiteral("h264_nvenc"), QStringLiteral("h264_qsv"), QStringLiteral("h264_amf"),
            QStringLiteral("libx264"), QStringLiteral("h264_mf")};
}

void applyEncoderOptions(AVCodecContext *ctx, const QString &name)
{
    void *priv = ctx->priv_data;
    if (name.contains(QLatin1String("libx264"))) {
        av_opt_set(priv, "preset", "ultrafast", 0);
        av_opt_set(priv, "tune", "zerolatency", 0);
        av_opt_set(priv, "profile", "baseline", 0);
        ctx->thread_count = 4;
    } else if (name.contains(QLatin1String("nvenc"))) {
        av_opt_set(priv, "preset", "p1", 0);
        av_opt_set(priv, "tune", "ull", 0);
        av_opt_set(priv, "rc", "cbr", 0);
        av_opt_set_int(priv, "delay", 0, 0);
        av_opt_set_int(priv, "zerolatency", 1, 0);
        ctx->thread_count = 1;
    } else if (name.contains(QLatin1String("qsv"))) {
        av_opt_set(priv, "preset", "veryfast", 0);
        ctx->thread_count = 1;
    } else if (name.contains(QLatin1String("amf"))) {
        av_opt_set(priv, "usage", "ultralowlatency", 0);
        av_opt_set(priv, "quality", "speed", 0);
        ctx->thread_count = 1;
    } else {
        ctx->thread_count = 1;
    }
}

// Creates the CUDA device on a thread of its own, because a broken driver may
// hang there; the caller waits about three seconds at most. On success the
// returned reference is the caller's.
AVBufferRef *probeCudaDevice(bool *timedOut)
{
    auto state = std::make_shared<CudaInitState>();
    std::thread probe([state] {
        AVBufferRef *device = nullptr;
        const int rc = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_CUDA, nullptr, nullptr, 0);
        state->device = device;
        state->result.store(rc);
        state->done.store(true);
    });

    int polls = 0;
    while (!state->done.load() && polls < kCudaMaxPolls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCudaPollIntervalMs));
        ++polls;
    }

    if (!state->done.load()) {
        *timedOut = true;
        probe.detach();
        return nullptr;
    }
    probe.join();
    *timedOut = false;
    if (state->result.load() < 0 || !state->device)
        return nullptr; // the state releases a device, if any
    AVBufferRef *device = av_buffer_ref(state->device);
    return device;
}

} // namespace

NRFFmpegEncoder::NRFFmpegEncoder() = default;

NRFFmpegEncoder::~NRFFmpegEncoder()
{
    QMutexLocker lock(&m_mutex);
    shutdownLocked();
}

bool NRFFmpegEncoder::initialize(NRCodecType codec, int width, int height, int fps, int bitrate)
{
    QMutexLocker lock(&m_mutex);
    if (m_initialized || m_codecContext)
        shutdownLocked();

    if (width < 1 || height < 1 || fps < 1 || bitrate < 1) {
        qWarning() << "NRFFmpegEncoder: invalid parameters";
        return false;
    }

    m_codec = codec;
    m_width = width;
    m_height = height;
    m_fps = fps;
    m_bitrate = bitrate;
    m_frameIndex = 0;

    const QStringList names = encoderNamesFor(codec);
    for (const QString &encoderName : names) {
        if (initializeEncoder(encoderName)) {
            m_initialized = true;
            return true;
        }
    }
    qDebug() << "NRFFmpegEncoder: no encoder available for codec" << static_cast<int>(codec);
    return false;
}

bool NRFFmpegEncoder::initializeEncoder(const QString &encoderName)
{
    const QByteArray nameBytes = encoderName.toLatin1();
    const AVCodec *avCodec = avcodec_find_encoder_by_name(nameBytes.constData());
    if (!avCodec) {
        qDebug() << "NRFFmpegEncoder: encoder not found:" << encoderName;
        return false;
    }

    AVCodecContext *ctx = avcodec_alloc_context3(avCodec);
    if (!ctx) {
        qWarning() << "NRFFmpegEncoder: failed to alloc context";
        return false;
    }

    ctx->bit_rate = m_bitrate;
    ctx->width = m_width;
    ctx->height = m_height;
    ctx->time_base = AVRational{1, m_fps};
    ctx->framerate = AVRational{m_fps, 1};
    ctx->gop_size = m_fps;
    ctx->max_b_frames = 0;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->thread_count = 1;
    applyEncoderOptions(ctx, encoderName);

    if (encoderName.contains(QLatin1String("nvenc"))) {
        bool timedOut = false;
        AVBufferRef *device = probeCudaDevice(&timedOut);
        if (!device) {
            qDebug().noquote() << "NRFFmpegEncoder: CUDA context init" << (timedOut ? "timed out" : "failed")
                               << "— skipping NVENC";
            avcodec_free_context(&ctx);
            return false;
        }
        ctx->hw_device_ctx = av_buffer_ref(device);
        av_buffer_unref(&device);
        if (!ctx->hw_device_ctx) {
            avcodec_free_context(&ctx);
            return false;
        }
    }

    const int openRc = avcodec_open2(ctx, avCodec, nullptr);
    if (openRc < 0) {
        qDebug().noquote() << "NRFFmpegEncoder: avcodec_open2 failed for" << encoderName << ":"
                           << ffmpegError(openRc);
        avcodec_free_context(&ctx);
        return false;
    }

    AVFrame *frame = av_frame_alloc();
    if (frame) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = m_width;
        frame->height = m_height;
    }
    if (!frame || av_frame_get_buffer(frame, 0) < 0) {
        qWarning() << "NRFFmpegEncoder: av_frame_get_buffer failed";
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
        return false;
    }

    m_codecContext = ctx;
    m_frame = frame;
    m_packet = av_packet_alloc();
    if (!m_packet) {
        qWarning() << "NRFFmpegEncoder: av_packet_alloc failed";
        shutdownLocked();
        return false;
    }

    m_swsContext = sws_getContext(m_width, m_height, AV_PIX_FMT_BGRA, m_width, m_height, AV_PIX_FMT_YUV420P,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_swsContext) {
        qWarning() << "NRFFmpegEncoder: sws_getContext failed";
        shutdownLocked();
        return false;
    }

    m_encoderName = encoderName;
    m_hardware = encoderName.contains(QLatin1String("nvenc")) || encoderName.contains(QLatin1String("qsv"))
        || encoderName.contains(QLatin1String("amf"));
    qDebug().noquote() << "NRFFmpegEncoder: initialized" << encoderName << m_width << "x" << m_height << "@"
                       << m_fps << "fps" << (m_hardware ? "(GPU)" : "(CPU)");
    return true;
}

QByteArray NRFFmpegEncoder::encode(const QImage &image, bool forceKeyframe)
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized || !m_codecContext || !m_frame || !m_packet || !m_swsContext || image.isNull())
        return {};

    QImage picture = image;
    if (picture.width() != m_width || picture.height() != m_height)
        picture = picture.scaled(m_width, m_height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.format() != QImage::Format_ARGB32 && picture.format() != QImage::Format_RGB32)
        picture = picture.convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull())
        return {};

    if (av_frame_make_writable(m_frame) < 0)
        return {};

    const uint8_t *srcPlanes[4] = {picture.constBits(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
    sws_scale(m_swsContext, srcPlanes, srcStrides, 0, m_height, m_frame->data, m_frame->linesize);

    m_frame->pts = m_frameIndex++;
    m_frame->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

    if (avcodec_send_frame(m_codecContext, m_frame) < 0)
        return {};

    QByteArray result;
    for (;;) {
        const int rc = avcodec_receive_packet(m_codecContext, m_packet);
        if (rc < 0)
            break; // EAGAIN: needs more input; EOF or an error: nothing more now
        result.append(reinterpret_cast<const char *>(m_packet->data), m_packet->size);
        av_packet_unref(m_packet);
    }
    return result;
}

void NRFFmpegEncoder::setBitrate(int bitsPerSecond)
{
    QMutexLocker lock(&m_mutex);
    if (bitsPerSecond > 0)
        m_bitrate = bitsPerSecond;
}

void NRFFmpegEncoder::setFramerate(int fps)
{
    QMutexLocker lock(&m_mutex);
    if (fps >= 1 && fps <= 120)
        m_fps = fps;
}

void NRFFmpegEncoder::setQuality(int quality)
{
    Q_UNUSED(quality);
}

NRCodecType NRFFmpegEncoder::codecType() const
{
    QMutexLocker lock(&m_mutex);
    return m_codec;
}

QString NRFFmpegEncoder::name() const
{
    QMutexLocker lock(&m_mutex);
    return QStringLiteral("FFmpeg (%1)").arg(m_encoderName);
}

bool NRFFmpegEncoder::isHardwareAccelerated() const
{
    QMutexLocker lock(&m_mutex);
    return m_hardware;
}

void NRFFmpegEncoder::shutdown()
{
    QMutexLocker lock(&m_mutex);
    shutdownLocked();
}

void NRFFmpegEncoder::shutdownLocked()
{
    if (m_swsContext) {
        sws_freeContext(m_swsContext);
        m_swsContext = nullptr;
    }
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_codecContext);
    m_initialized = false;
    m_hardware = false;
    m_frameIndex = 0;
}

} // namespace Norvik::Capture
