// System-audio capture against the test's PulseAudio server: a tone played
// into the null sink comes back from its monitor; with the sink suspended,
// silence arrives at the fixed rate.
#include "Norvik/Platform/NRPcmConverter.h"
#include "Norvik/Platform/NRPulseAudio.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <mutex>

using Norvik::Platform::NRPcmConverter;
using Norvik::Platform::NRPulseAudio;

namespace {

QByteArray floats(std::initializer_list<float> values)
{
    QByteArray out;
    for (float v : values) {
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
    return out;
}

QByteArray s16(std::initializer_list<int> values)
{
    QByteArray out(qsizetype(values.size()) * 2, '\0');
    int i = 0;
    for (int v : values)
        qToLittleEndian<qint16>(qint16(v), out.data() + 2 * i++);
    return out;
}

QList<int> samples(const QByteArray &pcm)
{
    QList<int> out;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        out.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    return out;
}

struct Collector
{
    std::mutex mutex;
    QList<QByteArray> packets;
    QList<qint64> times;
    QElapsedTimer clock;

    Collector() { clock.start(); }
    void add(const QByteArray &pcm)
    {
        std::lock_guard<std::mutex> lock(mutex);
        packets.append(pcm);
        times.append(clock.elapsed());
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        packets.clear();
        times.clear();
    }
    QList<QByteArray> snapshot(QList<qint64> *t = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (t)
            *t = times;
        return packets;
    }
};

bool allZero(const QByteArray &b)
{
    for (char c : b) {
        if (c != 0)
            return false;
    }
    return true;
}

int pactl(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("pactl"), args);
}

} // namespace

class TestPulseAudio : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convert_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("targetRate");
        QTest::addColumn<int>("targetChannels");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("stereo float to mono: mean")
            << floats({0.5f, -0.5f, 1.0f, 0.0f, -0.25f, -0.75f}) << 2 << 48000 << 32 << 48000 << 1
            << QList<int>{0, 16383, -16383};
        QTest::newRow("clamped") << floats({1.5f, -1.5f}) << 1 << 48000 << 32 << 48000 << 1
                                 << QList<int>{32767, -32767};
        QTest::newRow("16-bit passes through") << s16({1, -2, 32767, -32768}) << 2 << 48000 << 16 << 48000 << 2
                                               << QList<int>{1, -2, 32767, -32768};
        QTest::newRow("16-bit stereo to mono") << s16({1000, 3000, -32768, -32768}) << 2 << 48000 << 16 << 48000 << 1
                                               << QList<int>{1999, -32767};
        QByteArray s24;
        s24.append("\xff\xff\x7f", 3); // 8388607
        s24.append("\x00\x00\x80", 3); // -8388608
        s24.append("\x00\x00\x40", 3); // 4194304
        QTest::newRow("24-bit") << s24 << 1 << 48000 << 24 << 48000 << 1 << QList<int>{32766, -32767, 16383};
        QTest::newRow("mono to stereo") << floats({0.5f, -0.5f}) << 1 << 48000 << 32 << 48000 << 2
                                        << QList<int>{16383, 16383, -16383, -16383};
        QTest::newRow("upsample interpolates") << floats({0.0f, 0.5f}) << 1 << 24000 << 32 << 48000 << 1
                                               << QList<int>{0, 8191, 16383, 16383};
        QTest::newRow("six channels to stereo keeps frames")
            << floats({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}) << 6 << 48000 << 32 << 48000 << 2
            << QList<int>{3276, 6553};
        QTest::newRow("unknown width is silence") << QByteArray(8, '\x11') << 1 << 48000 << 8 << 48000 << 1
                                                  << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
    }

    void convert()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(int, targetRate);
        QFETCH(int, targetChannels);
        QFETCH(QList<int>, expected);
        const QByteArray out
            = NRPcmConverter::convert(input.constData(), input.size(), channels, rate, bits, targetRate, targetChannels);
        QCOMPARE(samples(out), expected);
    }

    void convertSizes()
    {
        // 480 stereo float frames become 960 bytes of mono.
        const QByteArray stereo(480 * 2 * 4, '\0');
        QCOMPARE(NRPcmConverter::convert(stereo.constData(), stereo.size(), 2, 48000, 32, 48000, 1).size(), 960);
        // 448 frames at 44100 Hz become 488 frames at 48000 Hz, rounded up.
        const QByteArray cd(448 * 2 * 2, '\0');
        QCOMPARE(NRPcmConverter::convert(cd.constData(), cd.size(), 2, 44100, 16, 48000, 1).size(), 488 * 2);
        // A trailing partial frame is dropped, never read past.
        const QByteArray odd(7, '\x01');
        QCOMPARE(NRPcmConverter::convert(odd.constData(), odd.size(), 2, 44100, 16, 48000, 1).size(), 2 * 2);
        QVERIFY(NRPcmConverter::convert(odd.constData(), 0, 2, 44100, 16, 48000, 1).isEmpty());
    }

    void lifecycle()
    {
        NRPulseAudio audio;
        QTest::ignoreMessage(QtWarningMsg, "[NRPulseAudio] Not initialized");
        QVERIFY(!audio.startCapture());
        QTest::ignoreMessage(QtWarningMsg, "[NRPulseAudio] Invalid format: 0 Hz, 1 ch");
        QVERIFY(!audio.initialize(0, 1));
        QVERIFY(audio.initialize(48000, 1));
        QVERIFY(audio.initialize(8000, 2)); // already initialised: unchanged
        Collector c;
        audio.pcmCallback = [&c](const QByteArray &pcm) { c.add(pcm); };
        QVERIFY(audio.startCapture());
        QVERIFY(audio.startCapture());
        QTRY_VERIFY(audio.isCapturing());
        QTRY_VERIFY(!c.snapshot().isEmpty());
        audio.stopCapture();
        QVERIFY(!audio.isCapturing());
        QVERIFY(audio.startCapture());
        QTRY_VERIFY(audio.isCapturing());
        audio.shutdown(); // stops the running thread first
        QVERIFY(!audio.isCapturing());
        QTest::ignoreMessage(QtWarningMsg, "[NRPulseAudio] Not initialized");
        QVERIFY(!audio.startCapture());
    }

    void toneComesBack()
    {
        NRPulseAudio audio;
        QVERIFY(audio.initialize(48000, 1));
        Collector c;
        audio.pcmCallback = [&c](const QByteArray &pcm) { c.add(pcm); };
        QVERIFY(audio.startCapture());
        QTRY_VERIFY(audio.isCapturing());

        // One second of a 1 kHz tone at half scale, stereo, played into the null sink.
        QByteArray tone(48000 * 2 * 2, '\0');
        for (int i = 0; i < 48000; ++i) {
            const auto v = qint16(16384 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
            qToLittleEndian<qint16>(v, tone.data() + i * 4);
            qToLittleEndian<qint16>(v, tone.data() + i * 4 + 2);
        }
        QProcess player;
        player.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                               QStringLiteral("--device=nr_null"), QStringLiteral("--format=s16le"),
                                               QStringLiteral("--rate=48000"), QStringLiteral("--channels=2")});
        QVERIFY(player.waitForStarted());
        player.write(tone);
        player.closeWriteChannel();

        // Wait for 400 ms of sound after its start.
        auto loud = [&c]() {
            QList<int> all;
            bool started = false;
            for (const QByteArray &p : c.snapshot()) {
                const QList<int> s = samples(p);
                for (int v : s) {
                    started = started || qAbs(v) > 4000;
                    if (started)
                        all.append(v);
                }
            }
            return all;
        };
        QTRY_VERIFY_WITH_TIMEOUT(loud().size() >= 48000 * 4 / 10, 10000);
        QVERIFY(player.waitForFinished(10000));
        audio.stopCapture();

        const QList<int> s = loud().mid(480, 48000 * 3 / 10);
        int crossings = 0;
        int peak = 0;
        for (qsizetype i = 1; i < s.size(); ++i) {
            if (s.at(i - 1) < 0 && s.at(i) >= 0)
                ++crossings;
            peak = qMax(peak, qAbs(s.at(i)));
        }
        const double hz = crossings * 48000.0 / double(s.size());
        QVERIFY2(qAbs(hz - 1000.0) < 20.0, qPrintable(QString::number(hz)));
        QVERIFY2(peak > 14000 && peak < 18000, qPrintable(QString::number(peak)));

        // Packets come in small pieces of whole samples: none longer than the silence period.
        for (const QByteArray &p : c.snapshot()) {
            QCOMPARE(p.size() % 2, 0);
            QVERIFY2(p.size() <= 48000 * 2 * NRPulseAudio::kSilenceMs / 1000, qPrintable(QString::number(p.size())));
        }
    }

    void silenceWhileNothingArrives()
    {
        NRPulseAudio audio;
        QVERIFY(audio.initialize(48000, 1));
        Collector c;
        audio.pcmCallback = [&c](const QByteArray &pcm) { c.add(pcm); };
        QVERIFY(audio.startCapture());
        QTRY_VERIFY(audio.isCapturing());
        // A suspended sink delivers nothing at all, as an idle device does.
        QCOMPARE(pactl({QStringLiteral("suspend-sink"), QStringLiteral("nr_null"), QStringLiteral("1")}), 0);
        QTest::qWait(100);
        c.clear();
        QTRY_VERIFY_WITH_TIMEOUT(c.snapshot().size() >= 6, 10000);
        QList<qint64> times;
        const QList<QByteArray> packets = c.snapshot(&times);
        QCOMPARE(pactl({QStringLiteral("suspend-sink"), QStringLiteral("nr_null"), QStringLiteral("0")}), 0);
        audio.stopCapture();
        for (qsizetype i = 0; i < packets.size(); ++i) {
            QCOMPARE(packets.at(i).size(), 4800);
            QVERIFY(allZero(packets.at(i)));
            // Silence only after a whole quiet period.
            if (i > 0)
                QVERIFY2(times.at(i) - times.at(i - 1) >= NRPulseAudio::kSilenceMs - 2,
                         qPrintable(QString::number(times.at(i) - times.at(i - 1))));
        }
    }

    void noServerEndsThreadQuietly()
    {
        const QByteArray server = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/native");
        NRPulseAudio audio;
        QVERIFY(audio.initialize(48000, 1));
        QVERIFY(audio.startCapture());
        audio.stopCapture();
        QVERIFY(!audio.isCapturing());
        // A thread that ended by itself is replaced by a fresh one.
        QVERIFY(audio.startCapture());
        audio.shutdown();
        QVERIFY(!audio.isCapturing());
        qputenv("PULSE_SERVER", server);
    }
};

QTEST_GUILESS_MAIN(TestPulseAudio)
#include "tst_pulseaudio.moc"
