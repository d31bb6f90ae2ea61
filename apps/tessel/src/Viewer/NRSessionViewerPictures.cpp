// The media side of the session viewer: relay session frames and data-channel
// picture messages in, pictures on the canvas, latency samples, local
// recording and the fps figure out.

#include "Viewer/NRSessionViewer.h"

#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRFrameDecoder.h"
#include "Viewer/NRQualityControl.h"
#include "Viewer/NRSessionRecorder.h"

#include "SideChannels/NRTcpTunnelController.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Encoding/NRTurboJpegEncoder.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QtEndian>

namespace Norvik::Hub {

namespace {

// First byte of a TCP tunnel frame; such frames go to the tunnel controller.
constexpr quint8 kTunnelMarker = 0x10;
constexpr quint8 kAudioFrame = 12;
// Flag bits of a session frame: 0x01 marks a key frame, and 0x02 marks a payload sealed under the
// session key.
constexpr quint8 kKeyFlag = 0x01;
constexpr quint8 kSealedFlag = 0x02;
// A region message starts with a type byte, then x and y as big-endian 16-bit values at bytes 1
// and 3; the header's remaining bytes up to 9 are not read here.
constexpr int kRegionHeaderSize = 9;

int firstByteOf(const QByteArray &data)
{
    // -1 stands for an empty message in the log fields.
    return data.isEmpty() ? -1 : int(quint8(data.at(0)));
}

} // namespace

void NRSessionViewer::onBinaryFrameReceived(const QByteArray &data)
{
    NR_LOG_DEBUG(QStringLiteral("SessionViewer: received binary frame"), {"size", qint64(data.size())});
    const auto frame = Network::NRFrameCodec::decodeFrame(data);
    if (frame) {
        // Every frame that decodes gives a latency sample, audio and unknown types included.
        takeLatencySample(frame->timestamp);
        // Types 0 to 3 are pictures, and the type is passed on as the codec; any type other than
        // these and audio is dropped without a log.
        if (frame->type <= 3) {
            processVideoFrame(frame->payload, frame->type, frame->flags, true, std::nullopt);
        } else if (frame->type == kAudioFrame) {
            if (const auto opus = openAudio(data, frame->sequence, frame->payload, frame->flags))
                Q_EMIT audioFrameReceived(*opus);
        }
        return;
    }
    // Data that is not a session frame is tried as a tunnel frame, and only when a tunnel
    // controller exists; anything else is logged.
    if (!data.isEmpty() && quint8(data.at(0)) == kTunnelMarker && m_tunnels) {
        m_tunnels->handleInboundFrame(data);
        return;
    }
    NR_LOG_WARN(QStringLiteral("SessionViewer: decodeFrame failed"), {"size", qint64(data.size())},
                {"firstByte", firstByteOf(data)});
}

std::optional<QByteArray> NRSessionViewer::openAudio(const QByteArray &frameBytes, quint32 sequence,
                                                     const QByteArray &payload, quint8 flags)
{
    if (!(flags & kSealedFlag)) {
        // With a session key the PC seals its audio: a plain frame is not its.
        if (!m_sessionKey.isEmpty()) {
            NR_LOG_DEBUG(QStringLiteral("SessionViewer: plain audio frame dropped - this session is sealed"));
            return std::nullopt;
        }
        return payload;
    }
    // A sealed frame needs a session key and room for both IV and tag; with no key, or with a
    // shorter payload, the frame is dropped.
    if (m_sessionKey.isEmpty() || payload.size() < Network::NRAesGcm::kOverhead)
        return std::nullopt;
    // Audio is sealed with the header as associated data.
    Network::NRAesGcmSealed sealed;
    // The IV sits at the front, the tag at the end and the ciphertext between them: a payload of
    // kOverhead + 40 bytes holds 40 bytes of ciphertext.
    sealed.iv = payload.left(Network::NRAesGcm::kIvSize);
    sealed.tag = payload.right(Network::NRAesGcm::kTagSize);
    sealed.ciphertext = payload.mid(Network::NRAesGcm::kIvSize, payload.size() - Network::NRAesGcm::kOverhead);
    // The raw frame's header is the associated data, so a frame whose header was changed, its
    // sequence included, does not open.
    const auto opened = Network::NRAesGcm::decrypt(m_sessionKey, sealed, frameBytes.left(Network::NRFrameCodec::kHeaderSize));
    if (!opened) {
        NR_LOG_WARN(QStringLiteral("SessionViewer: sealed audio frame did not open"));
        return std::nullopt;
    }
    // Only frames that opened reach the replay guard, so a frame that fails to open leaves its
    // sequence unused.
    if (!m_audioReplay.accept(sequence)) {
        NR_LOG_WARN(QStringLiteral("SessionViewer: sealed audio frame dropped - its sequence was already used"),
                    {QStringLiteral("sequence"), qint64(sequence)});
        return std::nullopt;
    }
    return *opened;
}

// Both channels carry the same kinds of message; the PC sends tunnel frames on
// the ordered control channel and pictures on the frames channel.
void NRSessionViewer::onDataChannelMessage(const QByteArray &data, bool)
{
    // An empty message carries no type byte and is ignored.
    if (data.isEmpty())
        return;
    const auto first = quint8(data.at(0));
    if (first == kTunnelMarker) {
        if (m_tunnels)
            m_tunnels->handleInboundFrame(data);
        return;
    }
    const qint64 now = m_epochMs();
    // The chunk header holds the marker, the message id as big-endian 32 bits at byte 1, the chunk
    // index at 5 and the chunk count at 7; the rest is the chunk's data. A message with the marker
    // but shorter than the header falls through to the picture path.
    if (first == Network::NRChunkHeader::kMarker && data.size() >= Network::NRChunkHeader::kSize) {
        const auto *p = reinterpret_cast<const uchar *>(data.constData());
        const quint32 id = qFromBigEndian<quint32>(p + 1);
        const quint16 index = qFromBigEndian<quint16>(p + 5);
        const quint16 count = qFromBigEndian<quint16>(p + 7);
        auto whole = m_chunks.addChunk(id, index, count, data.mid(Network::NRChunkHeader::kSize), now);
        // Expired partial messages are purged on each chunk's arrival, using the same wall-clock
        // time as the chunk, and any drops this causes lead to a keyframe request.
        m_chunks.purgeExpired(now);
        checkDropped();
        if (whole)
            processDataChannelPicture(*whole);
        return;
    }
    // Whole messages also purge, so stale chunks expire even when no more chunks arrive.
    m_chunks.purgeExpired(now);
    checkDropped();
    processDataChannelPicture(data);
}

void NRSessionViewer::checkDropped()
{
    if (m_chunks.droppedCount() > 0) {
        // The count is zeroed, so one batch of drops gives one request; requestKeyframe's own
        // spacing limits the requests further.
        m_chunks.setDroppedCount(0);
        requestKeyframe();
    }
}

void NRSessionViewer::processDataChannelPicture(const QByteArray &message)
{
    const int first = firstByteOf(message);
    // A full picture needs at least one byte after the type. Data-channel pictures go on with
    // codec 0 and no flags, so they are never opened as sealed.
    if (first == int(Network::NRPictureMessageType::Full) && message.size() >= 2) {
        processVideoFrame(message.mid(1), 0, 0, true, std::nullopt);
    } else if (first == int(Network::NRPictureMessageType::Region) && message.size() >= 10) {
        const auto *p = reinterpret_cast<const uchar *>(message.constData());
        const QPoint origin(qFromBigEndian<quint16>(p + 1), qFromBigEndian<quint16>(p + 3));
        processVideoFrame(message.mid(kRegionHeaderSize), 0, 0, false, origin);
    } else {
        NR_LOG_DEBUG(QStringLiteral("Viewer: unknown DC payload type"), {"firstByte", first},
                     {"size", qint64(message.size())});
    }
}

void NRSessionViewer::takeLatencySample(quint32 timestamp)
{
    const auto sample = m_latency.sample(timestamp, m_epochMs());
    // The meter may give no sample, and then rttMs keeps its value; a new value is shown at the
    // next metrics tick.
    if (!sample)
        return;
    m_rttMs = *sample;
    m_quality->addLatencySample(*sample);
}

void NRSessionViewer::processVideoFrame(const QByteArray &payload, quint8 codec, quint8 flags, bool wholePicture,
                                        std::optional<QPoint> regionOrigin)
{
    NR_LOG_DEBUG(QStringLiteral("SessionViewer: processVideoFrame"), {"payloadSize", qint64(payload.size())},
                 {"frameType", int(codec)}, {"flags", int(flags)});
    QByteArray bytes = payload;
    // Only a sealed frame with a session key is opened; a sealed flag without a key passes the
    // bytes on as they are.
    if ((flags & kSealedFlag) && !m_sessionKey.isEmpty()) {
        if (payload.size() < Network::NRAesGcm::kOverhead)
            return;
        // Pictures are sealed without the header as associated data.
        const auto opened = Network::NRAesGcm::openSealedPayload(m_sessionKey, payload);
        if (!opened) {
            NR_LOG_WARN(QStringLiteral("Frame decryption failed"));
            return;
        }
        bytes = *opened;
    }

    const auto picture = m_decoder->decode(bytes, codec, flags & kKeyFlag);
    if (!picture) {
        NR_LOG_WARN(QStringLiteral("SessionViewer: decode FAILED"), {"codec", int(codec)},
                    {"dataSize", qint64(bytes.size())});
        // A failed decode asks for a key frame, within requestKeyframe's spacing.
        requestKeyframe();
        return;
    }
    NR_LOG_DEBUG(QStringLiteral("SessionViewer: decoded OK"), {"width", picture->width}, {"height", picture->height});

    NRCanvasRenderer *target = canvas();
    // A region is drawn onto the current picture at its origin. If the canvas refuses it, a key
    // frame is requested and the region is not counted.
    if (!wholePicture) {
        if (!target->drawRegion(picture->image, regionOrigin.value_or(QPoint()))) {
            requestKeyframe();
            return;
        }
    }
    // Regions count toward fps, but they never change the resolution, replace the image or reach
    // the recorder.
    ++m_framesInWindow;
    if (wholePicture && (picture->width != m_frameWidth || picture->height != m_frameHeight)) {
        m_frameWidth = picture->width;
        m_frameHeight = picture->height;
        Q_EMIT resolutionChanged();
    }
    if (m_framesInWindow == 1)
        Q_EMIT firstFrameReceived();
    if (!wholePicture)
        return;

    target->setImage(picture->image);
    if (m_relay && m_relay->isConnected()) {
        const qint64 now = m_monotonicMs();
        // PICTURE_CAPS, which announces that regions are understood, goes at most once per 10000
        // monotonic ms: if it was sent at 20000, the next goes at 30000 or later. A refused send
        // leaves the time as it was, so the next whole picture retries.
        if (m_pictureCapsAt < 0 || now - m_pictureCapsAt >= kPictureCapsSpacingMs) {
            if (sendRelayText(QStringLiteral("{\"type\":\"PICTURE_CAPS\",\"regions\":true}")))
                m_pictureCapsAt = now;
        }
    }
    recordPicture(picture->image);
}

void NRSessionViewer::recordPicture(const QImage &picture)
{
    if (!m_recorder || !m_recorder->isRecording())
        return;
    const qint64 now = m_epochMs();
    // At most one picture is recorded per 100 wall-clock ms: with the last at 1000, a picture at
    // 1080 is skipped and one at 1100 is recorded. m_lastRecordedMs starts at 0, so with an epoch
    // clock the first picture passes.
    if (now - m_lastRecordedMs < kRecordSpacingMs)
        return;
    // The time is stored before compressing, so an empty JPEG still uses up the slot.
    m_lastRecordedMs = now;
    const QByteArray jpeg = Capture::compressImageToJpeg(picture, kRecordJpegQuality);
    if (!jpeg.isEmpty())
        m_recorder->recordFrame(jpeg);
}

} // namespace Norvik::Hub
