// Pictures per second through the technician viewer's intake (frames in,
// decode, canvas, then paint() into an item-sized image) against an anchor
// doing the same work bare in the same run: tjDecompress2 to BGRX, or a
// libavcodec loop with the same swscale conversion, plus one
// QPainter::drawImage of the result into an image of the item's size. The
// bare decode alone is given beside them. Cases: 1080p JPEG whole pictures
// (q80), 400x300 JPEG regions on a 1080p picture, 1080p H.264 (libx264, zero
// latency). Rounds alternate viewer and anchor; medians are reported with the
// viewer/anchor ratios (goal >= 0.90).
//
// Then a hostile sender for NR_BENCH_HOSTILE_SECONDS (default 30): unfinished
// messages at the maximum chunk count, oversize messages and floods of new
// ids on the frames channel. The chunk table's peak bytes and the process's
// RSS growth are reported against the table's caps.

#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRSessionViewer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Encoding/NRFFmpegEncoder.h"
#include "Norvik/Encoding/NRTurboJpegEncoder.h"
#include "Norvik/Network/NRFrameCodec.h"

#include "NRViewerMessages.h"
#include "nr_test_pictures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QtEndian>

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Norvik::Hub;
using namespace Norvik::Capture;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

// Measures pictures per second through the session viewer, in three cases, each built once from
// generated desktop pictures. Each case runs kRounds rounds; a round times a fresh ViewerRig
// taking encoded pictures and painting, then an anchor that decodes the same bytes with
// libjpeg-turbo or libavcodec and draws the result into an item-sized image, then the decode
// alone. The per-round rates are reduced to medians in a Result. main picks the cases from
// NR_BENCH_CASES, prints the table with viewer/anchor ratios, then runs hostileSender, which feeds
// unfinished and oversize chunk messages and reports the chunk table's peak bytes and the
// process's RSS.
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kRounds = 5;

// For an even count this takes the upper of the two middle values: four sorted values give v[2].
// With kRounds at 5 it is the true middle.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs fn(i) for n pictures and gives pictures per second.
double rate(int n, const std::function<void(int)> &fn)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        fn(i);
    // Pictures divided by seconds: 60 pictures in 0.5 s give 120 pictures/s.
    return n / (double(t.nsecsElapsed()) / 1e9);
}

QByteArray jpegOf(const QImage &image, int quality)
{
    return compressImageToJpeg(image, quality);
}

// The viewer with its canvas sized like the item, painting into `target`.
struct ViewerRig
{
    NRSessionViewer viewer;
    QImage target{kW, kH, QImage::Format_RGB32};
    ViewerRig() { viewer.canvas()->setSize(QSizeF(kW, kH)); }
    void paint()
    {
        // A new painter per call, so each timed picture pays for one whole paint that ends when
        // the painter goes out of scope.
        QPainter painter(&target);
        viewer.canvas()->paint(&painter);
    }
};

struct TurboDecoder
{
    tjhandle handle = tjInitDecompress();
    ~TurboDecoder() { tjDestroy(handle); }
    QImage decode(const QByteArray &jpeg)
    {
        int w = 0, h = 0, sub = 0, cs = 0;
        // The header gives the size, so the output image matches the picture. The pitch is the
        // image's bytesPerLine, and TJPF_BGRX matches Format_RGB32's byte order on little-endian
        // machines.
        tjDecompressHeader3(handle, reinterpret_cast<const uchar *>(jpeg.constData()), jpeg.size(), &w, &h, &sub, &cs);
        QImage out(w, h, QImage::Format_RGB32);
        tjDecompress2(handle, reinterpret_cast<const uchar *>(jpeg.constData()), jpeg.size(), out.bits(), w,
                      int(out.bytesPerLine()), h, TJPF_BGRX, 0);
        return out;
    }
};

struct AvDecoder
{
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    SwsContext *sws = nullptr;
    // Opened once per object, so a decoder's state carries from packet to packet.
    AvDecoder()
    {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx = avcodec_alloc_context3(codec);
        avcodec_open2(ctx, codec, nullptr);
    }
    ~AvDecoder()
    {
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
    QImage decode(const QByteArray &bytes)
    {
        // The packet points into the caller's bytes, so they must stay alive until
        // avcodec_send_packet returns.
        packet->data = reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.constData()));
        packet->size = int(bytes.size());
        // One packet in, one frame out; if the decoder holds the frame back, the result is an
        // empty image.
        if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0)
            return {};
        // The scaler is built from the first frame's size and format and reused, so every later
        // frame must have the same ones.
        if (!sws)
            sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                 frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        QImage out(frame->width, frame->height, QImage::Format_RGB32);
        uint8_t *dst[4] = {out.bits(), nullptr, nullptr, nullptr};
        int stride[4] = {int(out.bytesPerLine()), 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        // Releases the frame's buffers so the next avcodec_receive_frame can fill it again.
        av_frame_unref(frame);
        return out;
    }
};

// All three rates are in pictures per second.
struct Result
{
    const char *name;
    double viewer;
    double anchor;
    double decodeOnly;
};

Result benchJpegWhole()
{
    std::vector<QByteArray> frames;
    std::vector<QByteArray> jpegs;
    std::atomic<quint32> seq{0};
    // Six different pictures; frames wraps the same JPEG bytes that the anchor decodes, so both
    // sides do the same decoding work.
    for (int i = 0; i < 6; ++i) {
        jpegs.push_back(jpegOf(NRTestPictures::makeDesktopPicture(kW, kH, i), 80));
        frames.push_back(Codec::encodeFrame(seq, 0, jpegs.back(), 1, 0));
    }
    const int n = 60;
    std::vector<double> v, a, d;
    for (int r = 0; r < kRounds; ++r) {
        // A fresh rig per round, so no canvas state carries from one round into the next.
        ViewerRig rig;
        v.push_back(rate(n, [&](int i) {
            // i modulo 6 cycles the pictures: 60 pictures show each one ten times.
            rig.viewer.onBinaryFrameReceived(frames[size_t(i) % frames.size()]);
            rig.paint();
        }));
        TurboDecoder tj;
        QImage target(kW, kH, QImage::Format_RGB32);
        a.push_back(rate(n, [&](int i) {
            const QImage pic = tj.decode(jpegs[size_t(i) % jpegs.size()]);
            QPainter p(&target);
            p.drawImage(QRectF(0, 0, kW, kH), pic);
        }));
        // The decoded image is dropped, so only the decode is timed.
        d.push_back(rate(n, [&](int i) { tj.decode(jpegs[size_t(i) % jpegs.size()]); }));
    }
    return {"1080p JPEG whole pictures", median(v), median(a), median(d)};
}

Result benchJpegRegions()
{
    const QImage base = NRTestPictures::makeDesktopPicture(kW, kH, 0);
    const QByteArray baseJpeg = jpegOf(base, 80);
    std::vector<QByteArray> messages;
    std::vector<QByteArray> jpegs;
    std::vector<QPoint> at;
    for (int i = 0; i < 12; ++i) {
        const QImage next = NRTestPictures::makeDesktopPicture(kW, kH, i + 1);
        // Steps keep each region inside the picture: i = 3 gives (411, 273), and x stays at most
        // 1519, so x + 400 never passes 1920.
        const QPoint p((i * 137) % (kW - 400), (i * 91) % (kH - 300));
        // Each region is cut from a different picture, so every message changes the canvas.
        jpegs.push_back(jpegOf(next.copy(QRect(p, QSize(400, 300))), 80));
        messages.push_back(NRViewerMessages::region(p.x(), p.y(), 400, 300, jpegs.back()));
        at.push_back(p);
    }
    const int n = 240;
    std::vector<double> v, a, d;
    for (int r = 0; r < kRounds; ++r) {
        ViewerRig rig;
        // A whole base picture first, painted once, so every round's regions land on a full
        // canvas.
        rig.viewer.processDataChannelPicture(QByteArray(1, '\0') + baseJpeg);
        rig.paint();
        v.push_back(rate(n, [&](int i) {
            rig.viewer.onDataChannelMessage(messages[size_t(i) % messages.size()]);
            rig.paint();
        }));
        TurboDecoder tj;
        QImage target(kW, kH, QImage::Format_RGB32);
        a.push_back(rate(n, [&](int i) {
            const QImage pic = tj.decode(jpegs[size_t(i) % jpegs.size()]);
            QPainter p(&target);
            // Drawn unscaled at the region's own position, as the viewer places it.
            p.drawImage(at[size_t(i) % at.size()], pic);
        }));
        d.push_back(rate(n, [&](int i) { tj.decode(jpegs[size_t(i) % jpegs.size()]); }));
    }
    return {"400x300 JPEG regions", median(v), median(a), median(d)};
}

Result benchH264()
{
    NRFFmpegEncoder encoder;
    encoder.initialize(NRCodecType::H264, kW, kH, 30, 8000000);
    std::vector<QByteArray> packets;
    std::vector<QByteArray> frames;
    std::atomic<quint32> seq{0};
    for (int i = 0; i < 60; ++i) {
        const QByteArray packet = encoder.encode(NRTestPictures::makeDesktopPicture(kW, kH, i % 12), i == 0);
        // The encoder may give no packet for a picture; those are skipped, so n can be below 60.
        if (packet.isEmpty())
            continue;
        packets.push_back(packet);
        frames.push_back(Codec::encodeFrame(seq, 1, packet, i == 0 ? 1 : 0, 0));
    }
    const int n = int(packets.size());
    std::vector<double> v, a, d;
    for (int r = 0; r < kRounds; ++r) {
        ViewerRig rig;
        // Packets go in order from the first, never cycled, because each H.264 decoder needs the
        // stream from its start.
        v.push_back(rate(n, [&](int i) {
            rig.viewer.onBinaryFrameReceived(frames[size_t(i)]);
            rig.paint();
        }));
        {
            AvDecoder av;
            QImage target(kW, kH, QImage::Format_RGB32);
            a.push_back(rate(n, [&](int i) {
                const QImage pic = av.decode(packets[size_t(i)]);
                QPainter p(&target);
                p.drawImage(QRectF(0, 0, kW, kH), pic);
            }));
        }
        AvDecoder av;
        d.push_back(rate(n, [&](int i) { av.decode(packets[size_t(i)]); }));
    }
    return {"1080p H.264 (libx264)", median(v), median(a), median(d)};
}

qint64 rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

void hostileSender(int seconds)
{
    NRSessionViewer viewer;
    const QByteArray slice(65527, 'h');
    quint32 id = 1;
    qint64 messages = 0;
    qint64 rssStart = 0;
    qint64 rssPeak = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000LL) {
        // The phase follows whole seconds: at 4.2 s it is 1. Within its second a phase runs batch
        // after batch.
        const int phase = int((t.elapsed() / 1000) % 3);
        if (phase == 0) {
            // Unfinished messages at the largest count allowed, and above it.
            viewer.onDataChannelMessage(NRViewerMessages::chunk(id++, 0, 4096, slice));
            viewer.onDataChannelMessage(NRViewerMessages::chunk(id++, 0, 65535, slice));
            messages += 2;
        } else if (phase == 1) {
            // Two messages growing past 32 MiB side by side: the per-message
            // and the whole-table caps.
            const quint32 a = id++;
            const quint32 b = id++;
            // 600 chunks of a declared 601, so neither message ever completes; 600 slices come to
            // about 37.5 MiB each.
            for (quint16 i = 0; i < 600; ++i) {
                viewer.onDataChannelMessage(NRViewerMessages::chunk(a, i, 601, slice));
                viewer.onDataChannelMessage(NRViewerMessages::chunk(b, i, 601, slice));
            }
            messages += 1200;
        } else {
            // A flood of new ids, one chunk each.
            for (int i = 0; i < 200; ++i)
                viewer.onDataChannelMessage(NRViewerMessages::chunk(id++, 1, 2, slice.left(1024)));
            messages += 200;
        }
        // Taken once after 3 s, so start-up allocations don't count as growth; for runs of 3 s or
        // less it stays 0.
        if (rssStart == 0 && t.elapsed() > 3000)
            rssStart = rssKiB();
        // Sampled once per batch, so the peak is only as fine as the batches.
        rssPeak = std::max(rssPeak, rssKiB());
    }
    const qint64 rssEnd = rssKiB();
    std::printf("\nhostile sender, %d s, %lld messages\n", seconds, static_cast<long long>(messages));
    std::printf("  peak chunk table bytes: %.1f MiB (cap %.0f MiB; per message cap %.0f MiB)\n",
                viewer.chunkTable().peakBytes() / 1048576.0, NRChunkReassembler::kMaxTableBytes / 1048576.0,
                NRChunkReassembler::kMaxMessageBytes / 1048576.0);
    std::printf("  RSS after 3 s %.1f MiB, peak %.1f MiB, at end %.1f MiB (growth after warm-up %.1f MiB)\n",
                rssStart / 1024.0, rssPeak / 1024.0, rssEnd / 1024.0, (rssEnd - rssStart) / 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QGuiApplication is built, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Error);
    av_log_set_level(AV_LOG_ERROR);

    // NR_BENCH_CASES picks cases by letter: j (JPEG whole), r (regions), h (H.264).
    const QByteArray cases = qEnvironmentVariableIsSet("NR_BENCH_CASES") ? qgetenv("NR_BENCH_CASES") : "jrh";
    std::vector<Result> results;
    if (cases.contains('j'))
        results.push_back(benchJpegWhole());
    if (cases.contains('r'))
        results.push_back(benchJpegRegions());
    if (cases.contains('h'))
        results.push_back(benchH264());
    std::printf("\npictures/s, medians of %d rounds (viewer = intake + decode + canvas + paint)\n", kRounds);
    std::printf("%-28s %10s %10s %8s %12s\n", "case", "viewer", "anchor", "ratio", "decode only");
    for (const Result &r : results)
        std::printf("%-28s %10.1f %10.1f %8.2f %12.1f\n", r.name, r.viewer, r.anchor, r.viewer / r.anchor,
                    r.decodeOnly);
    std::printf("goal: ratio >= 0.90\n");

    const int seconds = qEnvironmentVariableIsSet("NR_BENCH_HOSTILE_SECONDS")
                            ? qEnvironmentVariableIntValue("NR_BENCH_HOSTILE_SECONDS")
                            : 30;
    // Zero or a negative count skips the hostile run.
    if (seconds > 0)
        hostileSender(seconds);
    return 0;
}
