#include "Norvik/Encoding/NREncoderFactory.h"
#include "Norvik/Encoding/NRFFmpegEncoder.h"
#include "Norvik/Encoding/NRSoftwareEncoder.h"
#include "Norvik/Encoding/NRTurboJpegEncoder.h"
#include "Norvik/Platform/NRPlatformFactory.h"

#include "nr_jpeg_decode.h"
#include "nr_test_pictures.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace Norvik::Capture;
using Norvik::Platform::NRPlatformFactory;
using NRTestPictures::decodeJpeg;
using NRTestPictures::makeDesktopPicture;

namespace {

QImage noisePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(1234);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFFu);
    }
    return image;
}

} // namespace

class TestSoftwareEncoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void factoryChoosesImplementation_data();
    void factoryChoosesImplementation();
    void startingQualityFromBitrate_data();
    void startingQualityFromBitrate();
    void rejectsBadParametersAndCodecs_data();
    void rejectsBadParametersAndCodecs();
    void pinnedQualityNeverMoves();
    void steeringLowersQualityForLargePictures();
    void steeringRaisesQualityForSmallPictures();
    void scalesToEncoderSizeAndFallsBackToQtWriter();
    void nothingWithoutInitialize();
};

void TestSoftwareEncoder::factoryChoosesImplementation_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<bool>("ffmpeg");
    QTest::newRow("H264") << 0 << true;
    QTest::newRow("AV1") << 3 << true;
    QTest::newRow("JPEG") << 4 << false;
    QTest::newRow("1") << 1 << false;
    QTest::newRow("2") << 2 << false;
}

void TestSoftwareEncoder::factoryChoosesImplementation()
{
    QFETCH(int, codec);
    QFETCH(bool, ffmpeg);
    std::unique_ptr<NRIEncoder> encoders[] = {NREncoderFactory::createEncoder(NRCodecType(codec)),
                                              NRPlatformFactory::createEncoder(NRCodecType(codec))};
    for (const auto &encoder : encoders) {
        QVERIFY(encoder);
        QCOMPARE(dynamic_cast<NRFFmpegEncoder *>(encoder.get()) != nullptr, ffmpeg);
        QCOMPARE(dynamic_cast<NRSoftwareEncoder *>(encoder.get()) != nullptr, !ffmpeg);
    }
    QCOMPARE(NRPlatformFactory::platformName(), QStringLiteral("Linux"));
}

void TestSoftwareEncoder::startingQualityFromBitrate_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<int>("quality");
    QTest::newRow("1920x1080 4M") << 1920 << 1080 << 4000000 << 37;
    QTest::newRow("640x480 4M") << 640 << 480 << 4000000 << 82;
    QTest::newRow("160x120 ceiling") << 160 << 120 << 4000000 << 98;
    QTest::newRow("bitrate 1") << 640 << 480 << 1 << 30;
}

void TestSoftwareEncoder::startingQualityFromBitrate()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bitrate);
    QFETCH(int, quality);
    const QImage picture = makeDesktopPicture(width, height);
    NRSoftwareEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, width, height, 30, bitrate));
    // The first picture is compressed before any steering, at the start quality.
    QCOMPARE(encoder.encode(picture, true), compressImageToJpeg(picture, quality));
    QCOMPARE(encoder.codecType(), NRCodecType::JPEG);
    QCOMPARE(encoder.name(), QStringLiteral("Software"));
    QVERIFY(!encoder.isHardwareAccelerated());
}

void TestSoftwareEncoder::rejectsBadParametersAndCodecs_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<QString>("message");
    QTest::newRow("codec 2") << 2 << 64 << 64 << 30 << 1000 << "NRSoftwareEncoder: unsupported codec 2";
    QTest::newRow("codec 1") << 1 << 64 << 64 << 30 << 1000 << "NRSoftwareEncoder: unsupported codec 1";
    QTest::newRow("no software H.264") << 0 << 64 << 64 << 30 << 1000 << "NRSoftwareEncoder: unsupported codec 0";
    QTest::newRow("zero width") << 4 << 0 << 64 << 30 << 1000 << "NRSoftwareEncoder: invalid parameters 0x64@30fps";
    QTest::newRow("zero fps") << 4 << 64 << 64 << 0 << 1000 << "NRSoftwareEncoder: invalid parameters 64x64@0fps";
    QTest::newRow("zero bitrate") << 4 << 64 << 64 << 30 << 0 << "NRSoftwareEncoder: invalid parameters 64x64@30fps";
}

void TestSoftwareEncoder::rejectsBadParametersAndCodecs()
{
    QFETCH(int, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fps);
    QFETCH(int, bitrate);
    QFETCH(QString, message);
    NRSoftwareEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 64, 64, 30, 1000));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    QVERIFY(!encoder.initialize(NRCodecType(codec), width, height, fps, bitrate));
    // A failed initialize leaves the encoder released.
    QTest::ignoreMessage(QtWarningMsg, "NRSoftwareEncoder::encode: not initialized");
    QVERIFY(encoder.encode(makeDesktopPicture(64, 64), false).isEmpty());
}

void TestSoftwareEncoder::pinnedQualityNeverMoves()
{
    const QImage picture = noisePicture(320, 240);
    NRSoftwareEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 320, 240, 30, 4000000));
    encoder.setQuality(50);
    encoder.setBitrate(100000000);
    encoder.setFramerate(5);
    const QByteArray expected = compressImageToJpeg(picture, 50);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(encoder.encode(picture, false), expected);
    // setQuality clamps.
    encoder.setQuality(0);
    QCOMPARE(encoder.encode(picture, false), compressImageToJpeg(picture, 1));
}

void TestSoftwareEncoder::steeringLowersQualityForLargePictures()
{
    // Noise compresses badly: every picture is far above the 21,333-byte target
    // of 5000 kbit/s at 30 fps, so the quality drops by 5 per picture to 20.
    const QImage picture = noisePicture(640, 480);
    NRSoftwareEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 640, 480, 30, 4000000));
    int quality = 82;
    for (int i = 0; i < 16; ++i) {
        const QByteArray jpeg = encoder.encode(picture, false);
        QVERIFY(jpeg.size() > 2 * 21333);
        QCOMPARE(jpeg, compressImageToJpeg(picture, quality));
        quality = qMax(20, quality - 5);
    }
    QCOMPARE(quality, 20);
}

void TestSoftwareEncoder::steeringRaisesQualityForSmallPictures()
{
    // A flat picture is tiny: the quality climbs by one per picture up to 95.
    QImage flat(160, 120, QImage::Format_RGB32);
    flat.fill(qRgb(90, 120, 200));
    NRSoftwareEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 160, 120, 30, 1000000));
    // 1 Mbit/s on 160x120 starts at the ceiling of 98, above the steering
    // maximum of 95, where steering leaves it alone.
    QCOMPARE(encoder.encode(flat, false), compressImageToJpeg(flat, 98));
    QCOMPARE(encoder.encode(flat, false), compressImageToJpeg(flat, 98));
    encoder.setBitrate(20000); // 20000 / 576000 * 120 + 30 = 34.2
    int quality = 34;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(encoder.encode(flat, false), compressImageToJpeg(flat, quality));
        ++quality;
    }
}

void TestSoftwareEncoder::scalesToEncoderSizeAndFallsBackToQtWriter()
{
    NRSoftwareEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 320, 180, 30, 4000000));
    const QImage big = makeDesktopPicture(1280, 720);
    QCOMPARE(decodeJpeg(encoder.encode(big, false)).image.size(), QSize(320, 180));
    // Not a 32-bit picture: the TurboJPEG path refuses it and Qt's writer takes over.
    const QByteArray viaQt = encoder.encode(big.scaled(320, 180).convertToFormat(QImage::Format_RGB888), false);
    const auto decoded = decodeJpeg(viaQt);
    QCOMPARE(decoded.image.size(), QSize(320, 180));
    QVERIFY(NRTestPictures::psnr(decoded.image, big.scaled(320, 180)) > 20.0);
}

void TestSoftwareEncoder::nothingWithoutInitialize()
{
    NRSoftwareEncoder encoder;
    QTest::ignoreMessage(QtWarningMsg, "NRSoftwareEncoder::encode: not initialized");
    QVERIFY(encoder.encode(makeDesktopPicture(64, 64), false).isEmpty());
    QVERIFY(encoder.initialize(NRCodecType::JPEG, 64, 64, 30, 1000));
    QVERIFY(encoder.encode(QImage(), false).isEmpty());
    encoder.shutdown();
    QTest::ignoreMessage(QtWarningMsg, "NRSoftwareEncoder::encode: not initialized");
    QVERIFY(encoder.encode(makeDesktopPicture(64, 64), false).isEmpty());
}

int runSoftwareEncoderTests(int argc, char **argv)
{
    TestSoftwareEncoder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_software_encoder.moc"
