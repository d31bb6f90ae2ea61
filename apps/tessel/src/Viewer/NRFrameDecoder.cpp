/*
 * Turns received picture payloads into 32-bit images. decode picks the H.264 path through
 * libavcodec and libswscale, or the JPEG path through libjpeg-turbo with Qt's reader as fallback.
 * The H.264 and turbojpeg paths write into buffers taken from the shared pool. Every decoded
 * picture updates lastSize and has its decode time measured into decodeMicros. The H.264 context,
 * frame, packet and scaler are created lazily on the first H.264 payload and freed by release,
 * which reset and the destructor both call; the turbojpeg handle lives until destruction.
 */
#include "Viewer/NRFrameDecoder.h"

#include "Viewer/NRPictureBufferPool.h"

#include "Norvik/Core/NRLogger.h"

#include <QElapsedTimer>
#include <QSize>

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace Norvik::Hub {

// Decoder state is reached through d; scalerWidth and scalerHeight record the size the current
// scaler was built for.
class NRFrameDecoderPrivate
{
public:
    QSize lastSize;
    AVCodecContext *codecContext = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scaler = nullptr;
    int scalerWidth = 0;
    int scalerHeight = 0;
    bool initTried = false;
    int scalerBuilds = 0;
    tjhandle jpeg = nullptr;
    std::shared_ptr<NRPictureBufferPool> pool = NRPictureBufferPool::create(NRFrameDecoder::kPoolSize);
};

NRFrameDecoder::NRFrameDecoder(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<NRFrameDecoderPrivate>())
{
    NR_LOG_INFO(QStringLiteral("NRFrameDecoder: FFmpeg build-time linked — H.264 decode available"));
}

NRFrameDecoder::~NRFrameDecoder()
{
    release();
    if (d->jpeg)
        tjDestroy(d->jpeg);
}

std::optional<NRDecodedPicture> NRFrameDecoder::decode(const QByteArray &data, quint8 codec, bool keyframe)
{
    // Any codec value other than 1 and 2, 0 included, is handled as JPEG.
    switch (codec) {
    case 1:
        return decodeH264(data, keyframe);
    case 2:
        NR_LOG_DEBUG(QStringLiteral("VP9 decode not yet implemented"));
        return std::nullopt;
    default:
        return decodeJpeg(data);
    }
}

void NRFrameDecoder::reset()
{
    // The turbojpeg handle survives reset; only the destructor destroys it.
    release();
}

int NRFrameDecoder::pictureAllocations() const
{
    return d->pool->allocations();
}

int NRFrameDecoder::scalerBuilds() const
{
    return d->scalerBuilds;
}

QImage NRFrameDecoder::allocatePicture(int width, int height)
{
    // This takes from a fresh pool of size zero, not from d->pool, whose count pictureAllocations
    // reports.
    return NRPictureBufferPool::create(0)->take(width, height);
}

void NRFrameDecoder::release()
{
    if (d->scaler) {
        sws_freeContext(d->scaler);
        d->scaler = nullptr;
    }
    // These are zeroed along with the scaler, so the next H.264 frame always builds a new one.
    d->scalerWidth = 0;
    d->scalerHeight = 0;
    av_packet_free(&d->packet);
    av_frame_free(&d->frame);
    avcodec_free_context(&d->codecContext);
    // Clearing initTried lets the next H.264 payload attempt the decoder setup again.
    d->initTried = false;
}

QImage NRFrameDecoder::pictureBuffer(int width, int height)
{
    return d->pool->take(width, height);
}

std::optional<QImage> NRFrameDecoder::decodeJpegTurbo(const QByteArray &data)
{
    if (!d->jpeg)
        d->jpeg = tjInitDecompress();
    if (!d->jpeg || data.isEmpty())
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // CMYK and YCCK pictures, and headers turbojpeg cannot parse, return nullopt so decodeJpeg
    // falls back to Qt's reader.
    if (tjDecompressHeader3(d->jpeg, bytes, static_cast<unsigned long>(data.size()), &width, &height, &subsampling,
                            &colorspace) != 0
        || colorspace == TJCS_CMYK || colorspace == TJCS_YCCK)
        return std::nullopt;
    // The size limit and the pool as for every other picture; a size too
    // large for them is one Qt's reader refuses as well.
    QImage image = pictureBuffer(width, height);
    // A null QImage, unlike nullopt, tells decodeJpeg to give up without trying Qt's reader.
    if (image.isNull())
        return QImage();
    // Rows are written with the buffer's own bytesPerLine as pitch, so any padding at row ends is
    // respected.
    const int rc = tjDecompress2(d->jpeg, bytes, static_cast<unsigned long>(data.size()), image.bits(), width,
                                 int(image.bytesPerLine()), height, TJPF_BGRX, 0);
    // A warning (a cut-off picture, say) still leaves every row written, as
    // libjpeg fills the missing part; only an error gives no picture here.
    if (rc != 0 && tjGetErrorCode(d->jpeg) != TJERR_WARNING)
        return std::nullopt;
    return image;
}

std::optional<NRDecodedPicture> NRFrameDecoder::decodeJpeg(const QByteArray &data)
{
    QElapsedTimer timer;
    timer.start();
    QImage image;
    if (auto fast = decodeJpegTurbo(data)) {
        // The pool refused this size, so the Qt fallback is skipped as well.
        if (fast->isNull())
            return std::nullopt;
        image = std::move(*fast);
    } else {
        if (!image.loadFromData(data, "JPEG"))
            return std::nullopt;
        // Qt's reader can return other formats, such as grayscale for a one-channel JPEG;
        // converting keeps the fallback's output in Format_RGB32.
        if (image.format() != QImage::Format_RGB32)
            image = image.convertToFormat(QImage::Format_RGB32);
    }
    d->lastSize = image.size();
    NRDecodedPicture picture;
    picture.width = image.width();
    picture.height = image.height();
    picture.image = std::move(image);
    // Every JPEG stands alone, so each one is marked as a keyframe.
    picture.keyframe = true;
    picture.decodeMicros = timer.nsecsElapsed() / 1000;
    return picture;
}

bool NRFrameDecoder::ensureH264Decoder()
{
    if (d->codecContext)
        return true;
    // A setup that already failed is not retried on every frame; false comes back at once until
    // release clears initTried.
    if (d->initTried)
        return false;

    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        NR_LOG_ERROR(QStringLiteral("H.264 decoder not found in libavcodec"));
    } else if ((d->codecContext = avcodec_alloc_context3(codec))) {
        if (avcodec_open2(d->codecContext, codec, nullptr) == 0) {
            d->frame = av_frame_alloc();
            d->packet = av_packet_alloc();
            if (d->frame && d->packet) {
                NR_LOG_INFO(QStringLiteral("H.264 decoder initialized (GPU acceleration auto-detected by libavcodec)"));
                return true;
            }
            // Partial setup is undone so codecContext stays null unless frame and packet exist
            // too, which the early return at the top relies on.
            av_packet_free(&d->packet);
            av_frame_free(&d->frame);
        } else {
            NR_LOG_ERROR(QStringLiteral("Failed to open H.264 decoder"));
        }
        avcodec_free_context(&d->codecContext);
    }
    d->initTried = true;
    return false;
}

std::optional<NRDecodedPicture> NRFrameDecoder::decodeH264(const QByteArray &data, bool keyframe)
{
    QElapsedTimer timer;
    timer.start();
    if (!ensureH264Decoder()) {
        NR_LOG_DEBUG(QStringLiteral("H.264 decode unavailable, dropping frame"));
        Q_EMIT decodeError(QStringLiteral("H.264 decoder initialization failed"));
        return std::nullopt;
    }

    // The packet borrows the received bytes; the decoder copies what it keeps.
    d->packet->data = reinterpret_cast<uint8_t *>(const_cast<char *>(data.constData()));
    d->packet->size = int(data.size());
    // One packet goes in and at most one frame comes out per call; while the decoder still needs
    // more input, receive_frame fails and this payload yields no picture.
    const int sent = avcodec_send_packet(d->codecContext, d->packet);
    d->packet->data = nullptr;
    d->packet->size = 0;
    if (sent < 0) {
        NR_LOG_DEBUG(QStringLiteral("H.264 send_packet failed"), {"ret", sent});
        return std::nullopt;
    }
    if (avcodec_receive_frame(d->codecContext, d->frame) < 0)
        return std::nullopt;

    const int width = d->frame->width;
    const int height = d->frame->height;
    if (width <= 0 || height <= 0) {
        av_frame_unref(d->frame);
        return std::nullopt;
    }
    // The scaler is rebuilt only when the frame size changes, and scalerBuilds counts each build.
    if (!d->scaler || d->scalerWidth != width || d->scalerHeight != height) {
        if (d->scaler)
            sws_freeContext(d->scaler);
        d->scaler = sws_getContext(width, height, AVPixelFormat(d->frame->format), width, height, AV_PIX_FMT_BGRA,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
        d->scalerWidth = width;
        d->scalerHeight = height;
        ++d->scalerBuilds;
        if (!d->scaler) {
            // The recorded size is cleared together with the null scaler, so no stale size
            // remains.
            d->scalerWidth = 0;
            d->scalerHeight = 0;
            NR_LOG_ERROR(QStringLiteral("Failed to create sws context for YUV->BGRA conversion"));
            av_frame_unref(d->frame);
            return std::nullopt;
        }
    }

    QImage image = pictureBuffer(width, height);
    if (image.isNull()) {
        NR_LOG_WARN(QStringLiteral("H.264 picture too large to hold, dropping frame"), {"width", width},
                    {"height", height});
        av_frame_unref(d->frame);
        return std::nullopt;
    }
    uint8_t *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(d->scaler, d->frame->data, d->frame->linesize, 0, height, dst, dstStride);
    // The frame is unreferenced on each exit after a successful receive, so the next call can
    // refill it.
    av_frame_unref(d->frame);
    d->lastSize = QSize(width, height);

    const qint64 micros = timer.nsecsElapsed() / 1000;
    NR_LOG_DEBUG(QStringLiteral("H.264 frame decoded"), {"width", width}, {"height", height}, {"decodeUs", micros},
                 {"keyframe", keyframe});
    NRDecodedPicture picture;
    picture.image = std::move(image);
    picture.width = width;
    picture.height = height;
    // Unlike JPEG, the keyframe flag is passed through as the caller gave it.
    picture.keyframe = keyframe;
    picture.decodeMicros = micros;
    return picture;
}

} // namespace Norvik::Hub
