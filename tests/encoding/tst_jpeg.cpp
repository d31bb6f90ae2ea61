#include "Norvik/Encoding/NRTurboJpegEncoder.h"

#include "nr_jpeg_decode.h"
#include "nr_test_pictures.h"

#include <QtTest>

#include <optional>
#include <vector>

using namespace Norvik::Capture;
using NRTestPictures::decodeJpeg;
using NRTestPictures::makeDesktopPicture;
using NRTestPictures::psnr;

// A picture whose rows are further apart than its width needs, in a buffer the
// test owns, so that a compressor that ignores the pitch produces a sheared
// picture.
struct PaddedPicture
{
    std::vector<uchar> memory;
    QImage image;

    PaddedPicture(const QImage &source, int padBytes)
    {
        const QImage src = source.convertToFormat(QImage::Format_RGB32);
        const int pitch = src.width() * 4 + padBytes;
        memory.assign(static_cast<size_t>(pitch) * src.height(), 0xA5);
        for (int y = 0; y < src.height(); ++y)
            memcpy(memory.data() + static_cast<size_t>(y) * pitch, src.constScanLine(y), src.width() * 4);
        image = QImage(memory.data(), src.width(), src.height(), pitch, QImage::Format_RGB32);
    }
};

class TestTurboJpegEncoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTripMatchesSource_data();
    void roundTripMatchesSource();
    void channelOrderIsKept();
    void subsamplingFollowsQuality_data();
    void subsamplingFollowsQuality();
    void qualityIsClampedAndDefaultsTo70();
    void initializeFailuresKeepPreviousHandle();
    void nothingBeforeInitializeOrAfterShutdown();
    void regionMatchesSourceRectangle();
    void regionRejectsBadInput_data();
    void regionRejectsBadInput();
    void freeFunctionFormatsAndSubsampling();
    void interfaceConstants();
};

void TestTurboJpegEncoder::roundTripMatchesSource_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("padBytes");

    QTest::newRow("1280x720 RGB32") << 1280 << 720 << int(QImage::Format_RGB32) << 0;
    QTest::newRow("odd 333x217 ARGB32") << 333 << 217 << int(QImage::Format_ARGB32) << 0;
    QTest::newRow("padded rows 401x129") << 401 << 129 << int(QImage::Format_RGB32) << 52;
    QTest::newRow("RGB888 converted") << 320 << 200 << int(QImage::Format_RGB888) << 0;
    QTest::newRow("indexed converted") << 256 << 160 << int(QImage::Format_Indexed8) << 0;
    QTest::newRow("1x1") << 1 << 1 << int(QImage::Format_RGB32) << 0;
}

void TestTurboJpegEncoder::roundTripMatchesSource()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, format);
    QFETCH(int, padBytes);

    const QImage source = makeDesktopPicture(width, height, 1, QImage::Format(format));
    PaddedPicture padded(source, padBytes);
    const QImage input = padBytes ? padded.image : source;

    NRTurboJpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, width, height, 30, 1000000));
    encoder.setQuality(92);
    const QByteArray jpeg = encoder.encode(input, false);
    QVERIFY(!jpeg.isEmpty());
    const auto decoded = decodeJpeg(jpeg);
    QCOMPARE(decoded.image.size(), QSize(width, height));
    const double db = psnr(decoded.image, source);
    QVERIFY2(db > 30.0, qPrintable(QStringLiteral("PSNR %1 dB").arg(db)));
}

void TestTurboJpegEncoder::channelOrderIsKept()
{
    // Pure colours in separate areas: swapped red and blue cannot pass.
    QImage image(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            image.setPixel(x, y, x < 32 ? qRgb(230, 20, 10) : (x < 64 ? qRgb(10, 200, 30) : qRgb(15, 25, 240)));
    NRTurboJpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 96, 64, 30, 1));
    encoder.setQuality(95);
    const auto decoded = decodeJpeg(encoder.encode(image, true));
    QVERIFY(!decoded.image.isNull());
    const QRgb red = decoded.image.pixel(16, 32), green = decoded.image.pixel(48, 32), blue = decoded.image.pixel(80, 32);
    QVERIFY(qRed(red) > 200 && qBlue(red) < 50);
    QVERIFY(qGreen(green) > 170 && qRed(green) < 50);
    QVERIFY(qBlue(blue) > 200 && qRed(blue) < 50);
    QVERIFY(psnr(decoded.image, image) > 35.0);
}

void TestTurboJpegEncoder::subsamplingFollowsQuality_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("subsampling");
    QTest::newRow("85 -> 4:4:4") << 85 << int(TJSAMP_444);
    QTest::newRow("84 -> 4:2:0") << 84 << int(TJSAMP_420);
    QTest::newRow("100 -> 4:4:4") << 100 << int(TJSAMP_444);
    QTest::newRow("1 -> 4:2:0") << 1 << int(TJSAMP_420);
}

void TestTurboJpegEncoder::subsamplingFollowsQuality()
{
    QFETCH(int, quality);
    QFETCH(int, subsampling);
    const QImage picture = makeDesktopPicture(200, 120);
    NRTurboJpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 200, 120, 30, 1));
    encoder.setQuality(quality);
    QCOMPARE(decodeJpeg(encoder.encode(picture, false)).subsampling, subsampling);
    // Regions follow the same rule.
    const QByteArray region = encoder.compressRegion(picture.constBits(), int(picture.bytesPerLine()), 200, 120,
                                                     10, 10, 50, 40);
    QCOMPARE(decodeJpeg(region).subsampling, subsampling);
}

void TestTurboJpegEncoder::qualityIsClampedAndDefaultsTo70()
{
    const QImage picture = makeDesktopPicture(160, 96, 2);
    auto encodeAt = [&](std::optional<int> quality) {
        NRTurboJpegEncoder encoder;
        encoder.initialize(NRCodecType::JPEG, 160, 96, 30, 1);
        if (quality)
            encoder.setQuality(*quality);
        return encoder.encode(picture, false);
    };
    QCOMPARE(encodeAt(0), encodeAt(1));
    QCOMPARE(encodeAt(250), encodeAt(100));
    QCOMPARE(encodeAt(std::nullopt), encodeAt(70));
    QVERIFY(encodeAt(1) != encodeAt(2));
}

void TestTurboJpegEncoder::initializeFailuresKeepPreviousHandle()
{
    const QImage picture = makeDesktopPicture(64, 48);
    NRTurboJpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 64, 48, 30, 1));
    QTest::ignoreMessage(QtWarningMsg, "NRTurboJpegEncoder: only NRCodecType::JPEG is supported");
    QVERIFY(!encoder.initialize(NRCodecType::H264, 64, 48, 30, 1));
    QTest::ignoreMessage(QtWarningMsg, "NRTurboJpegEncoder: invalid dimensions 0 x 48");
    QVERIFY(!encoder.initialize(NRCodecType::JPEG, 0, 48, 30, 1));
    QVERIFY(!encoder.initialize(NRCodecType::JPEG, 64, -2, 30, 1));
    QVERIFY(!encoder.encode(picture, false).isEmpty());
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 32, 32, 30, 1));
    // The size given to initialize is stored only: any picture size encodes.
    QCOMPARE(decodeJpeg(encoder.encode(picture, false)).image.size(), QSize(64, 48));
}

void TestTurboJpegEncoder::nothingBeforeInitializeOrAfterShutdown()
{
    const QImage picture = makeDesktopPicture(64, 48);
    NRTurboJpegEncoder encoder;
    QVERIFY(encoder.encode(picture, false).isEmpty());
    QVERIFY(encoder.compressRegion(picture.constBits(), int(picture.bytesPerLine()), 64, 48, 0, 0, 8, 8).isEmpty());
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 64, 48, 30, 1));
    QVERIFY(encoder.encode(QImage(), false).isEmpty());
    encoder.shutdown();
    QVERIFY(encoder.encode(picture, false).isEmpty());
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 64, 48, 30, 1));
    QVERIFY(!encoder.encode(picture, false).isEmpty());
}

void TestTurboJpegEncoder::regionMatchesSourceRectangle()
{
    const QImage source = makeDesktopPicture(640, 400, 3);
    PaddedPicture padded(source, 36);
    NRTurboJpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 640, 400, 30, 1));
    encoder.setQuality(90);
    const QRect rects[] = {QRect(0, 0, 640, 400), QRect(101, 37, 333, 211), QRect(639, 399, 1, 1),
                           QRect(400, 60, 240, 340)};
    for (const QRect &r : rects) {
        const QByteArray jpeg = encoder.compressRegion(padded.image.constBits(), int(padded.image.bytesPerLine()),
                                                       640, 400, r.x(), r.y(), r.width(), r.height());
        QVERIFY2(!jpeg.isEmpty(), qPrintable(QStringLiteral("rect %1,%2").arg(r.x()).arg(r.y())));
        const auto decoded = decodeJpeg(jpeg);
        QCOMPARE(decoded.image.size(), r.size());
        QVERIFY(psnr(decoded.image, source.copy(r)) > 30.0);
    }
}

void TestTurboJpegEncoder::regionRejectsBadInput_data()
{
    QTest::addColumn<bool>("nullPixels");
    QTest::addColumn<int>("pitch");
    QTest::addColumn<QRect>("rect");
    // A 100x80 picture with a pitch of 400.
    QTest::newRow("zero width") << false << 400 << QRect(0, 0, 0, 10);
    QTest::newRow("negative height") << false << 400 << QRect(0, 0, 10, -3);
    QTest::newRow("null pixels") << true << 400 << QRect(0, 0, 10, 10);
    QTest::newRow("pitch below width") << false << 396 << QRect(0, 0, 10, 10);
    QTest::newRow("negative pitch") << false << -400 << QRect(0, 0, 10, 10);
    QTest::newRow("past right edge") << false << 400 << QRect(95, 0, 10, 10);
    QTest::newRow("past bottom edge") << false << 400 << QRect(0, 75, 10, 10);
    QTest::newRow("negative origin") << false << 400 << QRect(-1, 0, 10, 10);
    QTest::newRow("huge size") << false << 400 << QRect(1, 1, 2147483647, 2147483647);
}

void TestTurboJpegEncoder::regionRejectsBadInput()
{
    QFETCH(bool, nullPixels);
    QFETCH(int, pitch);
    QFETCH(QRect, rect);
    const QImage picture = makeDesktopPicture(100, 80);
    NRTurboJpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 100, 80, 30, 1));
    // Empty rectangles and missing pixels are refused silently, the rest with a warning.
    if (rect.width() > 0 && rect.height() > 0 && !nullPixels)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("compressRegion rejected"));
    const QByteArray jpeg = encoder.compressRegion(nullPixels ? nullptr : picture.constBits(), pitch, 100, 80,
                                                   rect.x(), rect.y(), rect.width(), rect.height());
    QVERIFY(jpeg.isEmpty());
}

void TestTurboJpegEncoder::freeFunctionFormatsAndSubsampling()
{
    const QImage picture = makeDesktopPicture(160, 100, 4);
    QCOMPARE(decodeJpeg(compressImageToJpeg(picture, 91)).subsampling, int(TJSAMP_444));
    QCOMPARE(decodeJpeg(compressImageToJpeg(picture, 90)).subsampling, int(TJSAMP_420));
    QVERIFY(psnr(decodeJpeg(compressImageToJpeg(picture, 95)).image, picture) > 30.0);
    QVERIFY(psnr(decodeJpeg(compressImageToJpeg(picture.convertToFormat(QImage::Format_ARGB32), 95)).image,
                 picture) > 30.0);
    QVERIFY(compressImageToJpeg(picture.convertToFormat(QImage::Format_Indexed8), 80).isEmpty());
    QVERIFY(compressImageToJpeg(picture.convertToFormat(QImage::Format_RGB888), 80).isEmpty());
    QVERIFY(compressImageToJpeg(QImage(), 80).isEmpty());
    // Out-of-range qualities are clamped, not refused.
    QCOMPARE(compressImageToJpeg(picture, 500), compressImageToJpeg(picture, 100));
    QCOMPARE(compressImageToJpeg(picture, -5), compressImageToJpeg(picture, 0));
    QVERIFY(!compressImageToJpeg(picture, 0).isEmpty());
}

void TestTurboJpegEncoder::interfaceConstants()
{
    NRTurboJpegEncoder encoder;
    QCOMPARE(encoder.name(), QStringLiteral("libturbojpeg"));
    QCOMPARE(encoder.codecType(), NRCodecType::JPEG);
    QVERIFY(!encoder.isHardwareAccelerated());
}

int runJpegTests(int argc, char **argv)
{
    TestTurboJpegEncoder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_jpeg.moc"
