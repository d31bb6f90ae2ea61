#include "Norvik/Encoding/NRFFmpegEncoder.h"

#include "nr_test_pictures.h"

#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace Norvik::Capture;
using NRTestPictures::makeDesktopPicture;

namespace {

struct DecodedFrame
{
    QSize size;
    bool key = false;
};

// Decodes an elementary stream (one encode() result per entry) with libavcodec
// and reports each picture's size and key-frame flag, in output order.
QList<DecodedFrame> decodeStream(const char *decoderName, const QList<QByteArray> &packets)
{
    QList<DecodedFrame> frames;
    const AVCodec *codec = avcodec_find_decoder_by_name(decoderName);
    if (!codec)
        return frames;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    if (ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0) {
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                frames.append({QSize(frame->width, frame->height), frame->key_frame != 0});
                av_frame_unref(frame);
            }
        };
        for (const QByteArray &data : packets) {
            if (data.isEmpty())
                continue;
            av_packet_unref(pkt);
            if (av_new_packet(pkt, int(data.size())) < 0)
                break;
            memcpy(pkt->data, data.constData(), size_t(data.size()));
            if (avcodec_send_packet(ctx, pkt) < 0)
                break;
            drain();
        }
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return frames;
}

// Collects the encoder's debug lines while it probes.
struct MessageRecorder
{
    static inline QStringList lines;
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg) { lines.append(msg); }
    QtMessageHandler previous;
    MessageRecorder() { lines.clear(); previous = qInstallMessageHandler(handler); }
    ~MessageRecorder() { qInstallMessageHandler(previous); }
};

} // namespace

class TestFFmpegEncoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void softwareH264AfterHardwareProbes();
    void h264StreamDecodesWithKeyFrames();
    void av1StreamDecodesWithKeyFrames();
    void rejectsBadSizesAndParameters_data();
    void rejectsBadSizesAndParameters();
    void scalesAndConvertsPictures();
    void shutdownAndReinitialize();
};

void TestFFmpegEncoder::softwareH264AfterHardwareProbes()
{
    NRFFmpegEncoder encoder;
    QCOMPARE(encoder.name(), QStringLiteral("FFmpeg ()"));
    QCOMPARE(encoder.codecType(), NRCodecType::H264);
    bool ok = false;
    {
        MessageRecorder recorder;
        ok = encoder.initialize(NRCodecType::H264, 320, 240, 30, 1000000);
    }
    const QStringList &log = MessageRecorder::lines;
    QVERIFY2(ok, qPrintable(log.join('\n')));
    // This machine has no GPU: each hardware encoder is either absent from the
    // library or fails its probe or opening, in the fixed order, before libx264.
    int lastIndex = -1;
    for (const char *hw : {"h264_nvenc", "h264_qsv", "h264_amf"}) {
        const QString name = QLatin1String(hw);
        int index = -1;
        for (int i = 0; i < log.size(); ++i) {
            const QString &line = log.at(i);
            if (line.contains(name) || (name == "h264_nvenc" && line.contains("skipping NVENC"))) {
                index = i;
                break;
            }
        }
        QVERIFY2(index > lastIndex, qPrintable(name + " not probed in order:\n" + log.join('\n')));
        lastIndex = index;
    }
    QVERIFY2(log.last().contains("NRFFmpegEncoder: initialized libx264 320 x 240 @ 30 fps (CPU)"),
             qPrintable(log.join('\n')));
    QCOMPARE(encoder.name(), QStringLiteral("FFmpeg (libx264)"));
    QVERIFY(!encoder.isHardwareAccelerated());
}

void TestFFmpegEncoder::h264StreamDecodesWithKeyFrames()
{
    NRFFmpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::H264, 320, 240, 10, 500000));
    QList<QByteArray> packets;
    // GOP = fps = 10 pictures; a key frame forced in the middle of the first
    // GOP restarts the count, so the next regular one is picture 15.
    for (int i = 0; i < 20; ++i) {
        const QByteArray out = encoder.encode(makeDesktopPicture(320, 240, i), i == 0 || i == 5);
        QVERIFY2(!out.isEmpty(), "libx264 with zerolatency must not hold pictures back");
        // Annex B start code.
        QVERIFY(out.startsWith(QByteArray("\x00\x00\x00\x01", 4)) || out.startsWith(QByteArray("\x00\x00\x01", 3)));
        packets.append(out);
    }
    const auto frames = decodeStream("h264", packets);
    QCOMPARE(frames.size(), 20);
    QList<int> keys;
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].size, QSize(320, 240));
        if (frames[i].key)
            keys.append(i);
    }
    QCOMPARE(keys, (QList<int>{0, 5, 15}));

    // A forced key frame decodes on its own.
    const auto alone = decodeStream("h264", {packets[5]});
    QCOMPARE(alone.size(), 1);
    QVERIFY(alone[0].key);
}

void TestFFmpegEncoder::av1StreamDecodesWithKeyFrames()
{
    NRFFmpegEncoder encoder;
    if (!encoder.initialize(NRCodecType::AV1, 192, 128, 30, 500000))
        QSKIP("no AV1 encoder in this FFmpeg build");
    QCOMPARE(encoder.name(), QStringLiteral("FFmpeg (libsvtav1)"));
    QCOMPARE(encoder.codecType(), NRCodecType::AV1);
    QVERIFY(!encoder.isHardwareAccelerated());
    QList<QByteArray> packets;
    int produced = 0;
    // The software AV1 encoder works on groups of pictures with look-ahead on
    // threads of its own and holds many pictures back; feed until enough came out.
    for (int i = 0; i < 600 && produced < 62; ++i) {
        const QByteArray out = encoder.encode(makeDesktopPicture(192, 128, i), i == 0);
        if (!out.isEmpty())
            ++produced;
        packets.append(out);
    }
    QVERIFY(produced >= 62);
    const auto frames = decodeStream("libdav1d", packets);
    QVERIFY(frames.size() >= 62);
    QList<int> keys;
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].size, QSize(192, 128));
        if (frames[i].key)
            keys.append(i);
    }
    // One key frame per second of pictures. SVT-AV1 in bitrate mode cannot
    // place a key frame at an arbitrary picture, so with AV1 a key-frame
    // request is served at the next of these.
    QCOMPARE(keys, (QList<int>{0, 30, 60}));
}

void TestFFmpegEncoder::rejectsBadSizesAndParameters_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<bool>("invalidParameters");
    QTest::newRow("fps 0") << 0 << 320 << 240 << 0 << 1000000 << true;
    QTest::newRow("width 0") << 0 << 0 << 240 << 30 << 1000000 << true;
    QTest::newRow("negative height") << 0 << 320 << -240 << 30 << 1000000 << true;
    QTest::newRow("bitrate 0") << 0 << 320 << 240 << 30 << 0 << true;
    QTest::newRow("odd width H.264") << 0 << 321 << 240 << 30 << 1000000 << false;
    QTest::newRow("odd height H.264") << 0 << 320 << 241 << 30 << 1000000 << false;
    QTest::newRow("huge H.264") << 0 << 100000 << 100000 << 30 << 1000000 << false;
    QTest::newRow("odd AV1") << 3 << 99 << 67 << 30 << 1000000 << false;
}

void TestFFmpegEncoder::rejectsBadSizesAndParameters()
{
    QFETCH(int, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fps);
    QFETCH(int, bitrate);
    QFETCH(bool, invalidParameters);
    NRFFmpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::H264, 64, 64, 30, 100000));
    bool ok = true;
    {
        MessageRecorder recorder;
        ok = encoder.initialize(NRCodecType(codec), width, height, fps, bitrate);
    }
    QVERIFY(!ok);
    if (invalidParameters) {
        // Refused before any FFmpeg call.
        QCOMPARE(MessageRecorder::lines, QStringList{QStringLiteral("NRFFmpegEncoder: invalid parameters")});
    } else {
        QVERIFY(MessageRecorder::lines.last().startsWith("NRFFmpegEncoder: no encoder available for codec"));
    }
    QVERIFY(encoder.encode(makeDesktopPicture(64, 64), true).isEmpty());
    QVERIFY(!encoder.isHardwareAccelerated());
}

void TestFFmpegEncoder::scalesAndConvertsPictures()
{
    NRFFmpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::H264, 320, 180, 30, 500000));
    const QImage big = makeDesktopPicture(1280, 720);
    QList<QByteArray> packets{encoder.encode(big, true),
                              encoder.encode(big.convertToFormat(QImage::Format_Indexed8), false),
                              encoder.encode(big.convertToFormat(QImage::Format_RGB888).scaled(100, 50), false),
                              encoder.encode(QImage(), false)};
    QVERIFY(packets[3].isEmpty());
    const auto frames = decodeStream("h264", packets);
    QCOMPARE(frames.size(), 3);
    for (const auto &f : frames)
        QCOMPARE(f.size, QSize(320, 180));
}

void TestFFmpegEncoder::shutdownAndReinitialize()
{
    NRFFmpegEncoder encoder;
    QVERIFY(encoder.encode(makeDesktopPicture(64, 64), true).isEmpty());
    QVERIFY(encoder.initialize(NRCodecType::H264, 64, 64, 30, 100000));
    QVERIFY(!encoder.encode(makeDesktopPicture(64, 64), true).isEmpty());
    encoder.shutdown();
    QVERIFY(encoder.encode(makeDesktopPicture(64, 64), true).isEmpty());
    QCOMPARE(encoder.name(), QStringLiteral("FFmpeg (libx264)")); // the name survives shutdown
    encoder.setBitrate(-1);
    encoder.setFramerate(0);
    encoder.setFramerate(121);
    encoder.setQuality(10);
    QVERIFY(encoder.initialize(NRCodecType::H264, 96, 64, 30, 100000));
    const auto frames = decodeStream("h264", {encoder.encode(makeDesktopPicture(96, 64), true)});
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].size, QSize(96, 64));
}

int runFFmpegTests(int argc, char **argv)
{
    TestFFmpegEncoder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ffmpeg.moc"
