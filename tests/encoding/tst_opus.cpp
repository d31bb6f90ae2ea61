#include "Norvik/Encoding/NROpusDecoder.h"
#include "Norvik/Encoding/NROpusEncoder.h"

#include <QtTest>

#include <cmath>
#include <vector>

using namespace Norvik::Encoding;

namespace {

std::vector<qint16> sineFrames(int rate, int channels, double frequency, int frames)
{
    const int perChannel = rate / 50;
    std::vector<qint16> pcm(static_cast<size_t>(perChannel) * channels * frames);
    for (size_t i = 0; i < pcm.size() / channels; ++i) {
        const double value = 12000.0 * std::sin(2.0 * M_PI * frequency * double(i) / rate);
        for (int c = 0; c < channels; ++c)
            pcm[i * channels + c] = static_cast<qint16>(value);
    }
    return pcm;
}

// Frequency of one channel from its rising zero crossings, interpolated
// between samples.
double measureFrequency(const QByteArray &pcm, int rate, int channels, int channel, int skipSamples)
{
    const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype count = pcm.size() / 2 / channels;
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (qsizetype i = skipSamples + 1; i < count; ++i) {
        const double a = s[(i - 1) * channels + channel], b = s[i * channels + channel];
        if (a < 0 && b >= 0) {
            const double t = double(i - 1) + (-a) / (b - a);
            if (first < 0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    if (crossings < 1)
        return 0.0;
    return crossings * double(rate) / (last - first);
}

} // namespace

class TestOpus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sineKeepsFrequencyAndTiming_data();
    void sineKeepsFrequencyAndTiming();
    void wrongSampleCountGivesNoValue_data();
    void wrongSampleCountGivesNoValue();
    void passthroughWhenLibopusRefuses();
    void decoderRejectsEmptyAndSurvivesGarbage();
};

void TestOpus::sineKeepsFrequencyAndTiming_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<int>("application");
    QTest::newRow("48k mono 440 Hz voip") << 48000 << 1 << 440.0 << 0;
    QTest::newRow("48k stereo 1 kHz audio") << 48000 << 2 << 1000.0 << 1;
    QTest::newRow("16k mono 300 Hz low delay") << 16000 << 1 << 300.0 << 2;
}

void TestOpus::sineKeepsFrequencyAndTiming()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(double, frequency);
    QFETCH(int, application);

    NROpusEncoder encoder(rate, channels, 64000, NROpusApplication(application));
    NROpusDecoder decoder(rate, channels);
    QVERIFY(encoder.isOpusReady());
    QCOMPARE(encoder.samplesPerFrame(), rate / 50);

    const int frames = 50; // one second
    const auto pcm = sineFrames(rate, channels, frequency, frames);
    const int frameSamples = encoder.samplesPerFrame() * channels;
    QByteArray decoded;
    for (int f = 0; f < frames; ++f) {
        const auto packet = encoder.encode(pcm.data() + static_cast<size_t>(f) * frameSamples, frameSamples);
        QVERIFY(packet.has_value());
        QVERIFY(!packet->isEmpty());
        QVERIFY(packet->size() <= 4000);
        // One packet is one 20 ms frame: its TOC says so, and it decodes to
        // exactly rate / 50 samples per channel.
        const auto out = decoder.decode(*packet);
        QVERIFY(out.has_value());
        QCOMPARE(out->size(), qsizetype(rate / 50) * channels * 2);
        decoded.append(*out);
    }
    // Skip the codec's start-up (its look-ahead delay) before measuring.
    for (int c = 0; c < channels; ++c) {
        const double measured = measureFrequency(decoded, rate, channels, c, rate / 10);
        QVERIFY2(std::abs(measured - frequency) < frequency * 0.01,
                 qPrintable(QStringLiteral("channel %1: %2 Hz").arg(c).arg(measured)));
    }
}

void TestOpus::wrongSampleCountGivesNoValue_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("nullPointer");
    QTest::newRow("mono 959") << 1 << 959 << false;
    QTest::newRow("mono 961") << 1 << 961 << false;
    QTest::newRow("mono 0") << 1 << 0 << false;
    QTest::newRow("mono -960") << 1 << -960 << false;
    QTest::newRow("stereo 960") << 2 << 960 << false;
    QTest::newRow("mono null pointer") << 1 << 960 << true;
}

void TestOpus::wrongSampleCountGivesNoValue()
{
    QFETCH(int, channels);
    QFETCH(int, count);
    QFETCH(bool, nullPointer);
    NROpusEncoder encoder(48000, channels, 32000);
    QVERIFY(encoder.isOpusReady());
    std::vector<qint16> samples(4000, 0);
    QVERIFY(!encoder.encode(nullPointer ? nullptr : samples.data(), count).has_value());
    // The encoder stays usable.
    QVERIFY(encoder.encode(samples.data(), 960 * channels).has_value());
}

void TestOpus::passthroughWhenLibopusRefuses()
{
    NROpusEncoder encoder(44000, 1, 32000);
    QVERIFY(!encoder.isOpusReady());
    QCOMPARE(encoder.samplesPerFrame(), 880);
    const auto pcm = sineFrames(44000, 1, 500.0, 1);
    const auto out = encoder.encode(pcm.data(), 880);
    QVERIFY(out.has_value());
    QCOMPARE(out->size(), 1760);
    QCOMPARE(*out, QByteArray(reinterpret_cast<const char *>(pcm.data()), 1760));
    QVERIFY(!encoder.encode(pcm.data(), 879).has_value());

    NROpusDecoder decoder(44000, 1);
    QVERIFY(!decoder.isOpusReady());
    QCOMPARE(decoder.decode(*out), *out);
    QVERIFY(!decoder.decode(QByteArray()).has_value());

    // Nonsense formats degrade the same way and never read past the caller's data.
    NROpusEncoder noChannels(48000, 0, 32000);
    QVERIFY(!noChannels.isOpusReady());
    QVERIFY(!noChannels.encode(pcm.data(), 0).has_value());
    NROpusEncoder negativeRate(-48000, 1, 32000);
    QVERIFY(!negativeRate.isOpusReady());
    QVERIFY(!negativeRate.encode(pcm.data(), 880).has_value());
}

void TestOpus::decoderRejectsEmptyAndSurvivesGarbage()
{
    NROpusDecoder decoder(48000, 1);
    QVERIFY(decoder.isOpusReady());
    QVERIFY(!decoder.decode(QByteArray()).has_value());
    // Malformed packets: a clear failure or a (concealed) frame, never a crash.
    const QByteArray garbage[] = {QByteArray(1, '\xFF'), QByteArray(5000, '\xFF'), QByteArray("\x03\xFF", 2),
                                  QByteArray(3, '\0')};
    for (const QByteArray &packet : garbage) {
        const auto out = decoder.decode(packet);
        if (out)
            QVERIFY(out->size() <= 48 * 120 * 2);
    }
    // Still decodes a real packet afterwards.
    NROpusEncoder encoder(48000, 1, 32000);
    const auto pcm = sineFrames(48000, 1, 440.0, 1);
    const auto packet = encoder.encode(pcm.data(), 960);
    QVERIFY(packet.has_value());
    QCOMPARE(decoder.decode(*packet)->size(), 1920);
}

int runOpusTests(int argc, char **argv)
{
    TestOpus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_opus.moc"
