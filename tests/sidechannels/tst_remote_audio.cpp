// Remote audio at the console: the PC's system audio, captured from the test's
// PulseAudio null sink and Opus-encoded by the PC's own audio source, crosses
// the reference relay as audio frames and plays on a second null sink, where
// parec listens. Also the switches, and what happens without a decoder or a
// sound server.

#include "Capture/NRAgentAudio.h"
#include "SideChannels/NRAudioStream.h"

#include "NRSideChannelRoom.h"

#include "Norvik/Encoding/NROpusDecoder.h"
#include "Norvik/Encoding/NROpusEncoder.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>

using Norvik::Encoding::NROpusDecoder;
using Norvik::Hub::NRAudioStream;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

constexpr quint8 kAudio = 12;
const QString kConsoleSink = QStringLiteral("nr_console");

QByteArray stereoTone(double seconds, double hz)
{
    const int n = int(48000 * seconds);
    QByteArray pcm(n * 4, '\0');
    for (int i = 0; i < n; ++i) {
        const auto v = qint16(16384 * std::sin(2.0 * M_PI * hz * i / 48000.0));
        qToLittleEndian<qint16>(v, pcm.data() + i * 4);
        qToLittleEndian<qint16>(v, pcm.data() + i * 4 + 2);
    }
    return pcm;
}

QList<int> samplesOf(const QByteArray &pcm)
{
    QList<int> out;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        out.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    return out;
}

// The loud stretch of a recording, from its first loud sample on.
QList<int> loudPart(const QList<int> &s, int threshold)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (qAbs(s.at(i)) > threshold)
            return s.mid(i);
    }
    return {};
}

// The tone's frequency as the median of its periods: the time between
// upward zero crossings (placed between samples by interpolation) within the
// loud stretches. Gaps a busy machine leaves in the playback, and the phase
// jumps around them, do not move the median.
double frequency(const QList<int> &s)
{
    QList<double> periods;
    double last = -1.0;
    for (qsizetype i = 1; i + 24 < s.size(); ++i) {
        if (!(s.at(i - 1) < 0 && s.at(i) >= 0))
            continue;
        int loud = 0;
        for (qsizetype j = i; j < i + 24; ++j)
            loud = qMax(loud, qAbs(s.at(j)));
        if (loud < 3000) {
            last = -1.0;
            continue;
        }
        const double at = double(i - 1) + double(s.at(i - 1)) / double(s.at(i - 1) - s.at(i));
        if (last >= 0.0)
            periods.append(at - last);
        last = at;
    }
    if (periods.size() < 50)
        return 0.0;
    std::sort(periods.begin(), periods.end());
    return 48000.0 / periods.at(periods.size() / 2);
}

int peak(const QList<int> &s)
{
    int p = 0;
    for (int v : s)
        p = qMax(p, qAbs(v));
    return p;
}

QProcess *startPlayer(QObject *parent, const QByteArray &pcm)
{
    auto *player = new QProcess(parent);
    player->start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                            QStringLiteral("--device=nr_null"), QStringLiteral("--format=s16le"),
                                            QStringLiteral("--rate=48000"), QStringLiteral("--channels=2")});
    player->waitForStarted();
    player->write(pcm);
    player->closeWriteChannel();
    return player;
}

bool pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

} // namespace

class TestRemoteAudio : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;
    bool m_consoleSinkReady = false;

    // The console plays on a sink of its own, the default one. PulseAudio
    // moves recordings that follow the default along with it, so the PC's
    // capture is put back on nr_null's monitor by name: it never hears the
    // console's output.
    bool makeConsoleSinkDefault()
    {
        if (!m_consoleSinkReady) {
            if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                        QStringLiteral("sink_name=") + kConsoleSink}))
                return false;
            if (!pactl({QStringLiteral("set-default-sink"), kConsoleSink}))
                return false;
            m_consoleSinkReady = nrRunUntil(
                [] { return QMediaDevices::defaultAudioOutput().id() == kConsoleSink.toUtf8(); }, 10000);
            if (!m_consoleSinkReady)
                return false;
        }
        QProcess list;
        list.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        if (!list.waitForFinished(10000))
            return false;
        for (const QByteArray &line : list.readAllStandardOutput().split('\n')) {
            const QByteArray id = line.split('\t').value(0).trimmed();
            if (!id.isEmpty()
                && !pactl({QStringLiteral("move-source-output"), QString::fromLatin1(id), QStringLiteral("nr_null.monitor")}))
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("NR_AUDIO_CHILD"))
            return;
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    void toneCrossesTheRelayAndPlays_data()
    {
        NRSideChannelRoom::addKeyedRows();
    }
    void toneCrossesTheRelayAndPlays()
    {
        if (qEnvironmentVariableIsSet("NR_AUDIO_CHILD"))
            QSKIP("parent only");
        QFETCH(bool, keyed);
        NRSideChannelRoom room;
        QString why;
        QVERIFY2(room.open(m_server, m_admin, QStringLiteral("audio-pc"), keyed, why), qPrintable(why));

        // The PC: its audio source records nr_null (the default while it starts)
        // and sends each packet as an audio frame on its relay socket.
        Norvik::Agent::NRAgentAudio source;
        connect(&source, &Norvik::Agent::NRAgentAudio::audioFrameReady, &room.agentRelay,
                [&room](const QByteArray &opus, uint) {
                    room.agentRelay.sendBinaryFrameUnthrottled(room.pcFrame(kAudio, opus));
                });
        QVERIFY(source.start());
        QVERIFY(makeConsoleSinkDefault());

        // The console: the viewer's part (opening audio frames) done here.
        NRAudioStream stream;
        QSignalSpy errors(&stream, &NRAudioStream::audioError);
        NROpusDecoder probe(48000, 1); // tells the test which packets carry the tone
        int loudWhileMuted = 0;
        QObject scope; // goes first: no frame reaches the lambda once the above are gone
        connect(&room.technician, &Norvik::Network::NRWebSocket::binaryFrameReceived, &scope,
                [&](const QByteArray &bytes) {
                    const auto f = Codec::decodeFrame(bytes);
                    if (!f || f->type != kAudio || bool(f->flags & 0x02) != keyed)
                        return;
                    const QByteArray packet = room.openConsoleFrame(bytes);
                    stream.pushFrame(packet);
                    const auto pcm = probe.decode(packet);
                    if (stream.isMuted() && pcm && peak(samplesOf(*pcm)) > 3000)
                        ++loudWhileMuted;
                });
        stream.setEnabled(true);
        QVERIFY(stream.findChild<QAudioSink *>());

        QByteArray heard; // before the listener, whose last output may come as it goes
        QProcess listener;
        listener.start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("--device=") + kConsoleSink + QStringLiteral(".monitor"),
                                                 QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                                 QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
        QVERIFY(listener.waitForStarted());
        connect(&listener, &QProcess::readyReadStandardOutput, &listener, [&] { heard += listener.readAllStandardOutput(); });

        std::unique_ptr<QProcess> player(startPlayer(nullptr, stereoTone(1.0, 1000.0)));
        // 0.4 s of the tone after its start.
        QVERIFY2(nrRunUntil([&] { return loudPart(samplesOf(heard), 3000).size() >= 48000 * 4 / 10 + 4800; }, 15000),
                 qPrintable(QStringLiteral("heard %1 bytes, peak %2").arg(heard.size()).arg(peak(samplesOf(heard)))));
        const QList<int> tone = loudPart(samplesOf(heard), 3000).mid(4800, 48000 * 4 / 10);
        const double hz = frequency(tone);
        QVERIFY2(qAbs(hz - 1000.0) <= 20.0, qPrintable(QString::number(hz)));
        QCOMPARE(errors.size(), 0);
        // Until the console has played the whole tone.
        QVERIFY(nrRunUntil([&] { return player->state() == QProcess::NotRunning
                                        && peak(samplesOf(heard.right(48000 * 2 / 5))) < 200; }, 60000));

        // Muted: the tone's packets keep coming and are dropped; the sink plays silence.
        stream.setMuted(true);
        heard.clear();
        player.reset(startPlayer(nullptr, stereoTone(1.0, 1000.0)));
        QVERIFY(nrRunUntil([&] { return loudWhileMuted >= 25 && player->state() == QProcess::NotRunning; }, 15000));
        QVERIFY2(peak(samplesOf(heard)) < 200, qPrintable(QString::number(peak(samplesOf(heard)))));

        listener.kill();
        listener.waitForFinished();
        source.stop();
    }

    // Mute keeps the volume; the volume is clamped and compared loosely; off
    // and on gives a new sink with the same decoder.
    void switches()
    {
        if (qEnvironmentVariableIsSet("NR_AUDIO_CHILD"))
            QSKIP("parent only");
        NRAudioStream stream;
        int decodersMade = 0;
        stream.setDecoderFactory([&decodersMade] {
            ++decodersMade;
            return std::make_unique<NROpusDecoder>(48000, 1);
        });
        QSignalSpy volume(&stream, &NRAudioStream::volumeChanged);
        QSignalSpy muted(&stream, &NRAudioStream::mutedChanged);
        QSignalSpy enabled(&stream, &NRAudioStream::enabledChanged);
        QCOMPARE(stream.latencyMs(), 0);

        stream.setVolume(1.5f);
        QCOMPARE(stream.volume(), 1.0f);
        QCOMPARE(volume.size(), 0);
        stream.setVolume(-0.2f);
        QCOMPARE(stream.volume(), 0.0f);
        stream.setVolume(0.0f);
        QCOMPARE(volume.size(), 1);
        stream.setVolume(0.5f);
        stream.setVolume(0.5f + 1e-7f);
        QCOMPARE(volume.size(), 2);

        stream.setEnabled(true);
        QCOMPARE(enabled.size(), 1);
        QPointer<QAudioSink> sink = stream.findChild<QAudioSink *>();
        QVERIFY(sink);
        QCOMPARE(sink->volume(), double(0.5f));
        stream.setMuted(true);
        QCOMPARE(sink->volume(), 0.0);
        QCOMPARE(stream.volume(), 0.5f);
        stream.setVolume(0.8f);
        QCOMPARE(sink->volume(), 0.0);
        stream.setMuted(false);
        QCOMPARE(sink->volume(), double(0.8f));
        QCOMPARE(muted.size(), 2);

        stream.setEnabled(false);
        QVERIFY(!sink);
        stream.setMuted(true);
        stream.setEnabled(true);
        QCOMPARE(enabled.size(), 3);
        sink = stream.findChild<QAudioSink *>();
        QVERIFY(sink);
        QCOMPARE(sink->volume(), 0.0);
        QCOMPARE(decodersMade, 1);
    }

    // A decoder without libopus state would hand back Opus bytes as PCM:
    // nothing reaches the sink, and that is reported once per start.
    void noDecoderPlaysNothing()
    {
        if (qEnvironmentVariableIsSet("NR_AUDIO_CHILD"))
            QSKIP("parent only");
        NRAudioStream stream;
        stream.setDecoderFactory([] { return std::make_unique<NROpusDecoder>(44000, 1); });
        QSignalSpy errors(&stream, &NRAudioStream::audioError);
        stream.setEnabled(true);
        QAudioSink *sink = stream.findChild<QAudioSink *>();
        QVERIFY(sink);

        Norvik::Encoding::NROpusEncoder encoder(48000, 1, 24000);
        QVERIFY(encoder.isOpusReady());
        const QList<qint16> silence(960, 0);
        const QByteArray packet = *encoder.encode(silence.constData(), 960);
        for (int i = 0; i < 5; ++i)
            stream.pushFrame(packet);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Opus decoder unavailable"));
        QCOMPARE(sink->processedUSecs(), 0);

        stream.setEnabled(false);
        stream.setEnabled(true);
        stream.pushFrame(packet);
        stream.pushFrame(packet);
        QCOMPARE(errors.size(), 2);
    }

    // Without a sound server the start fails once, loudly, and playback stays
    // switched on. Runs in a child of its own, which sees a server address
    // that leads nowhere from its first audio call on.
    void noSoundServer()
    {
        if (qEnvironmentVariableIsSet("NR_AUDIO_CHILD"))
            QSKIP("parent only");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NR_AUDIO_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/nr-no-pulse"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("noSoundServerChild")});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
    }

    void noSoundServerChild()
    {
        if (!qEnvironmentVariableIsSet("NR_AUDIO_CHILD"))
            QSKIP("child only");
        NRAudioStream stream;
        QSignalSpy errors(&stream, &NRAudioStream::audioError);
        stream.setEnabled(true);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to start audio output"));
        QVERIFY(stream.isEnabled());
        stream.pushFrame(QByteArray(40, 'x'));
        QCOMPARE(errors.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRemoteAudio)
#include "tst_remote_audio.moc"
