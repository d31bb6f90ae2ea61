// System-audio streaming: PCM cut into 20 ms frames, encoded to numbered Opus
// packets; against the test's PulseAudio null sink a tone comes back whole.
#include "Capture/NRAgentAudio.h"

#include "Norvik/Encoding/NROpusDecoder.h"
#include "Norvik/Encoding/NROpusEncoder.h"
#include "Norvik/Platform/NRIPlatformAudio.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <cmath>

using Norvik::Agent::NRAgentAudio;
using Norvik::Encoding::NROpusDecoder;
using Norvik::Encoding::NROpusEncoder;
using Norvik::Platform::NRIPlatformAudio;

namespace {

// Capture that delivers only what the test hands it, on the test's thread.
class FakeAudio : public NRIPlatformAudio
{
public:
    bool initOk = true;
    bool startOk = true;
    bool running = false;
    bool initialize(int, int) override { return initOk; }
    bool startCapture() override { return running = startOk; }
    void stopCapture() override { running = false; }
    bool isCapturing() const override { return running; }
    void shutdown() override { running = false; }
};

QByteArray tone(int samples, double hz)
{
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(12000 * std::sin(2.0 * M_PI * hz * i / 48000.0)), pcm.data() + 2 * i);
    return pcm;
}

QList<int> samplesOf(const QByteArray &pcm)
{
    QList<int> out;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        out.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    return out;
}

double frequency(const QList<int> &s)
{
    int crossings = 0;
    for (qsizetype i = 1; i < s.size(); ++i) {
        if (s.at(i - 1) < 0 && s.at(i) >= 0)
            ++crossings;
    }
    return crossings * 48000.0 / double(s.size());
}

struct Rig
{
    FakeAudio *audio = nullptr;
    NRAgentAudio agent;
    QSignalSpy packets{&agent, &NRAgentAudio::audioFrameReady};
    QSignalSpy errors{&agent, &NRAgentAudio::captureError};

    explicit Rig(std::function<void(FakeAudio &)> setup = {}, int encoderRate = 48000)
    {
        agent.setFactories(
            [this, setup]() {
                auto a = std::make_unique<FakeAudio>();
                if (setup)
                    setup(*a);
                audio = a.get();
                return std::unique_ptr<NRIPlatformAudio>(std::move(a));
            },
            [encoderRate]() { return std::make_unique<NROpusEncoder>(encoderRate, 1, 24000); });
    }
    void feed(const QByteArray &pcm) { audio->pcmCallback(pcm); }
    QList<uint> sequences() const
    {
        QList<uint> out;
        for (const QList<QVariant> &p : packets)
            out.append(p.at(1).toUInt());
        return out;
    }
};

} // namespace

class TestAgentAudio : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pieces of any size come out as whole 20 ms frames, numbered from 0.
    void framing_data()
    {
        QTest::addColumn<QList<int>>("pieces");
        QTest::addColumn<QList<int>>("packetsAfterEach");
        QTest::newRow("441-sample pieces") << QList<int>{882, 882, 882, 882, 882} << QList<int>{0, 0, 1, 1, 2};
        QTest::newRow("two frames in one piece") << QList<int>{3840} << QList<int>{2};
        QTest::newRow("one byte short, then the rest") << QList<int>{1919, 1, 1920} << QList<int>{0, 1, 2};
        QTest::newRow("empty piece") << QList<int>{0, 1920} << QList<int>{0, 1};
    }
    void framing()
    {
        QFETCH(QList<int>, pieces);
        QFETCH(QList<int>, packetsAfterEach);
        Rig rig;
        QVERIFY(rig.agent.start());
        QVERIFY(rig.agent.isCapturing());
        int total = 0;
        for (int n : pieces)
            total += n;
        const QByteArray stream = tone(total / 2 + 1, 440.0);
        int offset = 0;
        for (int i = 0; i < pieces.size(); ++i) {
            rig.feed(stream.mid(offset, pieces.at(i)));
            offset += pieces.at(i);
            QCOMPARE(rig.packets.count(), packetsAfterEach.at(i));
        }
        QList<uint> expected;
        for (int i = 0; i < packetsAfterEach.last(); ++i)
            expected.append(uint(i));
        QCOMPARE(rig.sequences(), expected);
        NROpusDecoder decoder(48000, 1);
        for (const QList<QVariant> &p : std::as_const(rig.packets)) {
            const QByteArray packet = p.at(0).toByteArray();
            QVERIFY(packet.size() < 1920); // Opus, not PCM
            QCOMPARE(decoder.decode(packet)->size(), 1920);
        }
    }

    // A new run numbers from 0 and encodes nothing left from the last one.
    void restartNumbersAgain()
    {
        Rig rig;
        QVERIFY(rig.agent.start());
        QVERIFY(rig.agent.start());
        rig.feed(tone(960 + 500, 440.0));
        QCOMPARE(rig.sequences(), QList<uint>{0});
        rig.agent.stop();
        QVERIFY(!rig.agent.isCapturing());
        rig.packets.clear();
        QVERIFY(rig.agent.start());
        rig.feed(tone(960 - 500 + 960, 440.0));
        QCOMPARE(rig.sequences(), QList<uint>{0});
    }

    void failures_data()
    {
        QTest::addColumn<bool>("initOk");
        QTest::addColumn<bool>("startOk");
        QTest::addColumn<int>("encoderRate");
        QTest::addColumn<QString>("reason");
        QTest::newRow("platform") << false << true << 48000 << QStringLiteral("platform_initialize_failed");
        QTest::newRow("start") << true << false << 48000 << QStringLiteral("start_capture_failed");
        // An encoder without libopus state would send raw PCM as Opus.
        QTest::newRow("no opus") << true << true << 44100 << QStringLiteral("opus_unavailable");
    }
    void failures()
    {
        QFETCH(bool, initOk);
        QFETCH(bool, startOk);
        QFETCH(int, encoderRate);
        QFETCH(QString, reason);
        Rig rig(
            [initOk, startOk](FakeAudio &a) {
                a.initOk = initOk;
                a.startOk = startOk;
            },
            encoderRate);
        QVERIFY(!rig.agent.start());
        QVERIFY(!rig.agent.isCapturing());
        QCOMPARE(rig.errors.count(), 1);
        QCOMPARE(rig.errors.first().first().toString(), reason);
        QCOMPARE(rig.packets.count(), 0);
    }

    // A tone played into the null sink comes out as numbered Opus packets
    // that decode back to the tone.
    void toneThroughPulseAudio()
    {
        NRAgentAudio agent;
        QList<QByteArray> packets;
        QList<uint> sequences;
        connect(&agent, &NRAgentAudio::audioFrameReady, this, [&](const QByteArray &p, uint seq) {
            packets.append(p);
            sequences.append(seq);
        });
        QVERIFY(agent.start());

        QByteArray stereo(48000 * 4, '\0');
        for (int i = 0; i < 48000; ++i) {
            const auto v = qint16(16384 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
            qToLittleEndian<qint16>(v, stereo.data() + i * 4);
            qToLittleEndian<qint16>(v, stereo.data() + i * 4 + 2);
        }
        QProcess player;
        player.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                               QStringLiteral("--device=nr_null"), QStringLiteral("--format=s16le"),
                                               QStringLiteral("--rate=48000"), QStringLiteral("--channels=2")});
        QVERIFY(player.waitForStarted());
        player.write(stereo);
        player.closeWriteChannel();

        NROpusDecoder decoder(48000, 1);
        QList<int> decoded;
        qsizetype used = 0;
        bool started = false;
        auto decodeNew = [&]() {
            for (; used < packets.size(); ++used) {
                const auto pcm = decoder.decode(packets.at(used));
                if (!pcm || pcm->size() != 1920)
                    return false;
                for (int v : samplesOf(*pcm)) {
                    started = started || qAbs(v) > 4000;
                    if (started)
                        decoded.append(v);
                }
            }
            return decoded.size() >= 48000 * 4 / 10;
        };
        QTRY_VERIFY_WITH_TIMEOUT(decodeNew(), 15000);
        QVERIFY(player.waitForFinished(10000));
        agent.stop();

        for (qsizetype i = 0; i < sequences.size(); ++i)
            QCOMPARE(sequences.at(i), uint(i));
        const QList<int> s = decoded.mid(960, 48000 * 3 / 10);
        const double hz = frequency(s);
        QVERIFY2(qAbs(hz - 1000.0) < 20.0, qPrintable(QString::number(hz)));
        int peak = 0;
        for (int v : s)
            peak = qMax(peak, qAbs(v));
        QVERIFY2(peak > 12000 && peak < 20000, qPrintable(QString::number(peak)));
    }
};

QTEST_GUILESS_MAIN(TestAgentAudio)
#include "tst_agent_audio.moc"
