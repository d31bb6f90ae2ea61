// The viewer's parts on their own: the chunk table (orders, duplicates,
// eviction, expiry and the memory caps against hostile counts and sizes), the
// latency meter, quality control, the frame decoder and the recording file.

#include "Viewer/NRChunkReassembler.h"
#include "Viewer/NRFrameDecoder.h"
#include "Viewer/NRLatencyMeter.h"
#include "Viewer/NRQualityControl.h"
#include "Viewer/NRSessionRecorder.h"

#include "../encoding/nr_test_pictures.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Encoding/NRFFmpegEncoder.h"
#include "Norvik/Encoding/NRTurboJpegEncoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <turbojpeg.h>

using namespace Norvik::Hub;
using Norvik::Capture::NRCodecType;
using Norvik::Capture::NRFFmpegEncoder;

namespace {

// Builds a chunk payload of size copies of fill, so each chunk's content shows which index it came
// from.
QByteArray bytes(int size, char fill)
{
    return QByteArray(size, fill);
}

// Reads a recording file back: header fields and the frame records.
struct RecordingFile
{
    QByteArray magic;
    qint32 version = 0;
    QByteArray header;
    QList<qint64> times;
    QList<QByteArray> pictures;
    // True only when the last frame record ends exactly at the end of the file. Trailing bytes too
    // few for a record header, or a record whose length runs past the end, leave it false.
    bool complete = false;

    // Parses the layout the recorder tests expect: 4 magic bytes, a little-endian qint32 version,
    // a qint32 header length n, n header bytes, then records of a qint64 time, a qint32 length and
    // that many picture bytes.
    static RecordingFile read(const QString &path)
    {
        RecordingFile out;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        const QByteArray all = f.readAll();
        if (all.size() < 12)
            return out;
        // qFromLittleEndian reads through an unsigned byte pointer, so the buffer is viewed as
        // uchar once and offset by hand.
        const auto *p = reinterpret_cast<const uchar *>(all.constData());
        out.magic = all.left(4);
        out.version = qFromLittleEndian<qint32>(p + 4);
        const qint32 n = qFromLittleEndian<qint32>(p + 8);
        // The qint64 cast keeps 12 + n from overflowing int when a damaged length is close to the
        // qint32 maximum; a negative length is refused as well.
        if (n < 0 || 12 + qint64(n) > all.size())
            return out;
        out.header = all.mid(12, n);
        qint64 at = 12 + n;
        // Each record needs 12 bytes of time and length before its payload. With fewer left the
        // loop ends, and complete then reports whether nothing was left over.
        while (at + 12 <= all.size()) {
            const qint64 t = qFromLittleEndian<qint64>(p + at);
            const qint32 len = qFromLittleEndian<qint32>(p + at + 8);
            // at is qint64, so the sum cannot overflow. A record that claims more bytes than
            // remain stops the read with complete still false.
            if (len < 0 || at + 12 + len > all.size())
                return out;
            out.times.append(t);
            out.pictures.append(all.mid(at + 12, len));
            at += 12 + len;
        }
        out.complete = at == all.size();
        return out;
    }
};

} // namespace

// Qt Test runs each private slot as a test case. A slot named X_data supplies rows of columns that
// X reads with QFETCH, and the test runs once for each row.
class TestViewerParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every test function, not once per run.
    void init();

    // chunk table
    void chunksJoinInIndexOrder_data();
    void chunksJoinInIndexOrder();
    void duplicateChunkCountsOnce();
    void entryKeepsItsFirstCount();
    void invalidCountOrIndexIgnored();
    void fiftyFirstMessageEvictsOldest();
    void evictionTieGoesToLowestId();
    void expiredMessageIsDropped();
    void hostileCountsAndSizes_data();
    void hostileCountsAndSizes();
    void tableStaysWithinTotalCap();
    void refusalsAreLoggedThinned();

    // latency
    void latencySamples_data();
    void latencySamples();

    // quality control
    void qualityFollowsLatency_data();
    void qualityFollowsLatency();
    void qualityPresets();

    // decoder
    void jpegUnderOtherCodecNumbers();
    void vp9AndGarbageGiveNothing();
    void h264ScalerRebuiltOnSizeChange();
    void h264ResetAllowsAnotherAttempt();
    void unallocatablePictureIsNull();
    void jpegOddFormsDecode();
    void steadyStreamReusesPictureBuffers();

    // recorder
    void recordingFileLayout();
    void recordingSignalsEveryThirtieth();
    void restartWhileRecordingClosesFirst();
    void recordingNames_data();
    void recordingNames();
    void quickRestartNeverTruncates();

private:
    // Holds the recordings directory that init clears.
    QString m_dir;
};

void TestViewerParts::init()
{
    // The recorder writes into this directory, so removing it before each test means name and
    // layout checks never meet files left by an earlier test.
    m_dir = NRSessionRecorder::recordingsDir();
    QDir(m_dir).removeRecursively();
}

void TestViewerParts::chunksJoinInIndexOrder_data()
{
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("in order") << QList<int>{0, 1, 2, 3};
    QTest::newRow("reversed") << QList<int>{3, 2, 1, 0};
    QTest::newRow("shuffled") << QList<int>{2, 0, 3, 1};
    QTest::newRow("single") << QList<int>{0};
}

void TestViewerParts::chunksJoinInIndexOrder()
{
    QFETCH(QList<int>, order);
    NRChunkReassembler table;
    std::optional<QByteArray> whole;
    for (int i = 0; i < order.size(); ++i) {
        QVERIFY(!whole);
        // Message id 7 with count order.size(): chunk k carries three copies of 'a' + k. For the
        // shuffled row {2, 0, 3, 1}, nothing is returned until the fourth chunk, and then
        // "aaabbbcccddd" comes back in index order, not arrival order.
        whole = table.addChunk(7, quint16(order[i]), quint16(order.size()), bytes(3, char('a' + order[i])), 1000);
    }
    QVERIFY(whole);
    QByteArray expected;
    for (int i = 0; i < order.size(); ++i)
        expected += bytes(3, char('a' + i));
    QCOMPARE(*whole, expected);
    // A finished message leaves the table, so no entry, no held bytes and no drop remain.
    QCOMPARE(table.entryCount(), 0);
    QCOMPARE(table.bytesHeld(), 0);
    QCOMPARE(table.droppedCount(), 0);
}

void TestViewerParts::duplicateChunkCountsOnce()
{
    NRChunkReassembler table;
    QVERIFY(!table.addChunk(1, 0, 2, "first", 0));
    // A second chunk for an index already filled is ignored and the first data is kept, which is
    // why the result reads "first-second" and not "again-second".
    QVERIFY(!table.addChunk(1, 0, 2, "again", 0));
    const auto whole = table.addChunk(1, 1, 2, "-second", 0);
    QVERIFY(whole);
    QCOMPARE(*whole, QByteArray("first-second"));
    // An empty chunk fills its slot too.
    QVERIFY(!table.addChunk(2, 0, 2, QByteArray(), 0));
    // value_or gives "none" only if the message did not complete. Here it completes with just "x",
    // because the empty chunk 0 already counted as received.
    QCOMPARE(table.addChunk(2, 1, 2, "x", 0).value_or("none"), QByteArray("x"));
}

void TestViewerParts::entryKeepsItsFirstCount()
{
    NRChunkReassembler table;
    QVERIFY(!table.addChunk(5, 0, 2, "a", 0));
    // The count is fixed by the first chunk of the message (2). Index 2 is out of range for that
    // count, so it is dropped even though this chunk claims a count of 3.
    QVERIFY(!table.addChunk(5, 2, 3, "c", 0)); // beyond the first count: ignored
    QCOMPARE(table.addChunk(5, 1, 3, "b", 0).value_or("none"), QByteArray("ab"));
}

void TestViewerParts::invalidCountOrIndexIgnored()
{
    NRChunkReassembler table;
    // A count of 0, or an index not below the count, is ignored silently: no entry is made and,
    // unlike a count above the cap, no drop is counted.
    QVERIFY(!table.addChunk(1, 0, 0, "a", 0));
    QVERIFY(!table.addChunk(1, 3, 3, "a", 0));
    QCOMPARE(table.entryCount(), 0);
    QCOMPARE(table.droppedCount(), 0);
}

void TestViewerParts::fiftyFirstMessageEvictsOldest()
{
    NRChunkReassembler table;
    for (quint32 id = 100; id < 150; ++id)
        QVERIFY(!table.addChunk(id, 0, 2, "x", 1000 + id));
    QCOMPARE(table.entryCount(), 50);
    QCOMPARE(table.droppedCount(), 0);
    // A 51st message keeps the table at 50 by evicting the entry with the earliest time, id 100,
    // and counts one drop.
    QVERIFY(!table.addChunk(9, 0, 2, "x", 2000));
    QCOMPARE(table.entryCount(), 50);
    QCOMPARE(table.droppedCount(), 1);
    // The oldest (id 100) went: its second chunk starts a new entry.
    QVERIFY(!table.addChunk(100, 1, 2, "y", 2000));
    QCOMPARE(table.droppedCount(), 2);
    // The others are still complete-able.
    QVERIFY(table.addChunk(149, 1, 2, "y", 2000));
}

void TestViewerParts::evictionTieGoesToLowestId()
{
    NRChunkReassembler table;
    // Ids 500, 490, ..., 10 are all added at time 500, so age alone cannot choose the entry to
    // evict.
    for (quint32 id = 50; id > 0; --id)
        QVERIFY(!table.addChunk(id * 10, 0, 2, "x", 500));
    // With every age equal, the lowest id among the held entries (10) is evicted, not the newcomer
    // 7.
    QVERIFY(!table.addChunk(7, 0, 2, "x", 600));
    QCOMPARE(table.droppedCount(), 1);
    QVERIFY(table.addChunk(20, 1, 2, "y", 600));  // still there
    QVERIFY(!table.addChunk(10, 1, 2, "y", 600)); // evicted: a new entry
}

void TestViewerParts::expiredMessageIsDropped()
{
    NRChunkReassembler table;
    QVERIFY(!table.addChunk(1, 0, 2, "a", 10000));
    // A message is kept while now minus its time is at most 2000 ms. At 12001 it is 2001 ms old
    // and goes. purgeExpired returns how many it dropped, and those count in droppedCount.
    QCOMPARE(table.purgeExpired(12000), 0); // exactly 2000 ms: kept
    QCOMPARE(table.purgeExpired(12001), 1);
    QCOMPARE(table.droppedCount(), 1);
    QCOMPARE(table.entryCount(), 0);
    QCOMPARE(table.bytesHeld(), 0);
}

void TestViewerParts::hostileCountsAndSizes_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("chunksSent");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("entriesAfter");

    // Rows place the count cap at 4096. A refused count counts one drop per chunk and makes no
    // entry, so 65535 with three chunks gives 3 drops. The byte rows put the per-message limit at
    // 32 MiB: two 16 MiB chunks complete, and a third 16 MiB chunk drops the whole message once.
    QTest::newRow("count 4096 kept") << 4096 << 8 << 1 << false << 0 << 1;
    QTest::newRow("count 4097 refused") << 4097 << 8 << 1 << false << 1 << 0;
    QTest::newRow("count 65535 refused") << 65535 << 8 << 3 << false << 3 << 0;
    QTest::newRow("32 MiB exactly completes") << 2 << 16 * 1024 * 1024 << 2 << true << 0 << 0;
    QTest::newRow("past 32 MiB dropped") << 3 << 16 * 1024 * 1024 << 3 << false << 1 << 0;
}

void TestViewerParts::hostileCountsAndSizes()
{
    QFETCH(int, count);
    QFETCH(int, chunkBytes);
    QFETCH(int, chunksSent);
    QFETCH(bool, completes);
    QFETCH(int, dropped);
    QFETCH(int, entriesAfter);

    NRChunkReassembler table;
    const QByteArray chunk(chunkBytes, 'z');
    bool done = false;
    for (int i = 0; i < chunksSent; ++i)
        done = table.addChunk(77, quint16(i), quint16(count), chunk, 0).has_value() || done;
    QCOMPARE(done, completes);
    QCOMPARE(table.droppedCount(), dropped);
    QCOMPARE(table.entryCount(), entriesAfter);
    // The peak never passes the per-message limit, so a chunk that would exceed it is refused
    // before its bytes are counted as held.
    QVERIFY(table.peakBytes() <= NRChunkReassembler::kMaxMessageBytes);
}

void TestViewerParts::tableStaysWithinTotalCap()
{
    NRChunkReassembler table;
    // Each message is given 2 of its 3 chunks of 8 MiB and never finishes, so each holds 16 MiB.
    const QByteArray chunk(8 * 1024 * 1024, 'q');
    // Ten messages of 3 x 8 MiB that never finish: 2 chunks each = 16 MiB.
    for (quint32 id = 1; id <= 10; ++id) {
        QVERIFY(!table.addChunk(id, 0, 3, chunk, id));
        QVERIFY(!table.addChunk(id, 1, 3, chunk, id));
        // Held bytes are checked after each message: adding past the total cap evicts the oldest
        // entries, by arrival time here equal to id, rather than letting the table grow.
        QVERIFY(table.bytesHeld() <= NRChunkReassembler::kMaxTableBytes);
    }
    // The peak reaches the cap exactly, and ids 1 to 6 are evicted one by one, leaving 7 to 10.
    QCOMPARE(table.peakBytes(), NRChunkReassembler::kMaxTableBytes);
    QCOMPARE(table.entryCount(), 4);
    QCOMPARE(table.droppedCount(), 6);
    // The newest four survive and still finish.
    QVERIFY(table.addChunk(10, 2, 3, "end", 20));
}

// A flood of refused chunks writes one warning a second, with the number of
// refusals it stood for.
void TestViewerParts::refusalsAreLoggedThinned()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("viewer.log");
    // The logger is a process-wide instance; pointing it at a temporary file lets the test read
    // back the JSON lines it writes, one object per line.
    QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(path));
    NRChunkReassembler table;
    for (quint32 id = 0; id < 100; ++id)
        table.addChunk(id, 0, 5000, "x", 10000 + id);
    // One second after the first refusal, so this refusal writes the second warning, whose
    // suppressed count covers the 99 refusals between the two logged ones.
    table.addChunk(500, 0, 5000, "x", 11000);
    QCOMPARE(table.droppedCount(), 101);
    QList<QJsonObject> records;
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // Only the refusal warnings are counted; any other record in the log is skipped.
        if (o.value("msg").toString() == QLatin1String("Viewer: chunked message refused"))
            records.append(o);
    }
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(1).value("ctx").toObject().value("suppressed").toInt(), 99);
}

void TestViewerParts::latencySamples_data()
{
    QTest::addColumn<QList<quint32>>("stamps");
    QTest::addColumn<QList<qint64>>("clock");
    QTest::addColumn<QList<int>>("expected"); // -1: no sample

    // A sender stamping its own elapsed-ms clock: one-way delay relative to
    // the best seen, whatever the absolute offset.
    const qint64 t0 = 1765550000000;
    QTest::newRow("elapsed clock, steady") << QList<quint32>{5000, 5033, 5066} << QList<qint64>{t0, t0 + 33, t0 + 66}
                                           << QList<int>{0, 0, 0};
    // Clock minus stamp grows by 67 and then by 300 over the first sample's offset, and each
    // sample reports its excess over the smallest offset seen.
    QTest::newRow("growing delay") << QList<quint32>{5000, 5033, 5066} << QList<qint64>{t0, t0 + 100, t0 + 366}
                                   << QList<int>{0, 67, 300};
    // The second offset is 50 ms below the first, so it becomes the new baseline and reads 0. The
    // third is again 50 above that baseline and reads 50.
    QTest::newRow("faster frame lowers baseline") << QList<quint32>{5000, 5033, 5066}
                                                  << QList<qint64>{t0 + 50, t0 + 33, t0 + 116}
                                                  << QList<int>{0, 0, 50};
    // A stamp of 0 yields no sample at all, while the next one still starts from a zero delay.
    QTest::newRow("timestamp 0 gives none") << QList<quint32>{0, 100} << QList<qint64>{t0, t0} << QList<int>{-1, 0};
    // The second offset exceeds the first by 20000 ms, more than 10 s, and is reported as 0 rather
    // than as a delay.
    QTest::newRow("over 10 s counts 0") << QList<quint32>{1000, 1001} << QList<qint64>{t0, t0 + 20001}
                                        << QList<int>{0, 0};
    // Stamps are compared modulo 2^32: the offsets are 40 and 70, so the second reads 30.
    QTest::newRow("wall clock stamps") << QList<quint32>{quint32(t0 - 40), quint32(t0 + 10)}
                                       << QList<qint64>{t0, t0 + 80} << QList<int>{0, 30};
    // Stamp 12 arrives 1000 ms later with an offset hundreds of seconds off the baseline, so it
    // reads 0, as does the following frame.
    QTest::newRow("sender restarts its clock") << QList<quint32>{900000, 900033, 12, 45}
                                               << QList<qint64>{t0, t0 + 500, t0 + 1000, t0 + 1033}
                                               << QList<int>{0, 467, 0, 0};
    // The stamp advances 32 ms across the wrap (0xFFFFFFF0 to 0x10) while the clock advances 40,
    // so the delay reads 8.
    QTest::newRow("32-bit wrap of the stamp") << QList<quint32>{0xFFFFFFF0u, 0x10u}
                                              << QList<qint64>{t0, t0 + 40} << QList<int>{0, 8};
}

void TestViewerParts::latencySamples()
{
    QFETCH(QList<quint32>, stamps);
    QFETCH(QList<qint64>, clock);
    QFETCH(QList<int>, expected);
    NRLatencyMeter meter;
    for (int i = 0; i < stamps.size(); ++i) {
        const auto s = meter.sample(stamps[i], clock[i]);
        // value_or(-1) turns "no sample" into -1 so it can be compared with the expected column.
        QCOMPARE(s.value_or(-1), expected[i]);
    }
}

void TestViewerParts::qualityFollowsLatency_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QList<int>>("samples");
    QTest::addColumn<QList<int>>("fps");       // after each sample
    QTest::addColumn<int>("paramsSignals");
    QTest::addColumn<int>("reduced");
    QTest::addColumn<int>("restored");
    QTest::addColumn<int>("finalQuality");
    QTest::addColumn<float>("finalScale");
    QTest::addColumn<QString>("reason");

    // Under Balanced a mean of 300 ms sets 10 fps, quality 50 and half scale at once. That one
    // step gives one paramsChanged and one qualityReduced, whose text carries the mean.
    QTest::newRow("300 x3") << int(NRQualityControl::Balanced) << QList<int>{300, 300, 300}
                            << QList<int>{10, 10, 10} << 1 << 1 << 0 << 50 << 0.5f
                            << "High latency detected (300 ms)";
    // The mean falls 225, 180 (15 fps), ... 100 (24 fps), then the window
    // sheds a share of its sum per sample until 46 (30 fps).
    QTest::newRow("300 x3 then zeros") << int(NRQualityControl::Balanced)
                                       << (QList<int>{300, 300, 300} + QList<int>(17, 0))
                                       << QList<int>{10, 10, 10, 10, 15, 15, 15, 15, 24, 24,
                                                     24, 24, 24, 24, 24, 24, 30, 30, 30, 30}
                                       << 4 << 1 << 3 << 80 << 1.0f
                                       << "High latency detected (300 ms)";
    // Ten samples of 50 keep 30 fps. An eleventh of 100 lifts the mean to 54 ms (integer part),
    // enough for one reduction to 24 fps at quality 75 while the scale stays 1.0.
    QTest::newRow("eleventh sample of 100") << int(NRQualityControl::Balanced)
                                            << QList<int>{50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 100}
                                            << QList<int>{30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 24}
                                            << 1 << 1 << 0 << 75 << 1.0f
                                            << "High latency detected (54 ms)";
    // Speed keeps 15 fps, quality 60 and half scale however high the latency, and emits nothing.
    QTest::newRow("speed collects only") << int(NRQualityControl::Speed) << QList<int>{500, 500}
                                         << QList<int>{15, 15} << 0 << 0 << 0 << 60 << 0.5f << QString();
    // High starts at 30 fps and quality 90, and a sample of 0 cannot raise it further or emit
    // anything.
    QTest::newRow("high capped by preset") << int(NRQualityControl::High) << QList<int>{0} << QList<int>{30}
                                           << 0 << 0 << 0 << 90 << 1.0f << QString();
}

void TestViewerParts::qualityFollowsLatency()
{
    QFETCH(int, preset);
    QFETCH(QList<int>, samples);
    QFETCH(QList<int>, fps);
    QFETCH(int, paramsSignals);
    QFETCH(int, reduced);
    QFETCH(int, restored);
    QFETCH(int, finalQuality);
    QFETCH(float, finalScale);
    QFETCH(QString, reason);

    NRQualityControl quality;
    quality.setPreset(NRQualityControl::Preset(preset));
    // The spies are attached after setPreset, so only signals caused by the samples are counted.
    QSignalSpy params(&quality, &NRQualityControl::paramsChanged);
    QSignalSpy down(&quality, &NRQualityControl::qualityReduced);
    QSignalSpy up(&quality, &NRQualityControl::qualityRestored);
    for (int i = 0; i < samples.size(); ++i) {
        quality.addLatencySample(samples[i]);
        QCOMPARE(quality.targetFps(), fps[i]);
    }
    QCOMPARE(params.count(), paramsSignals);
    QCOMPARE(down.count(), reduced);
    QCOMPARE(up.count(), restored);
    QCOMPARE(quality.jpegQuality(), finalQuality);
    QCOMPARE(quality.resolutionScale(), finalScale);
    if (reduced)
        QCOMPARE(down.first().first().toString(), reason);
}

void TestViewerParts::qualityPresets()
{
    QCOMPARE(NRQualityControl::presetFromName("balanced"), NRQualityControl::Balanced);
    // "Quality" maps to Balanced too, so this name does not select a separate preset.
    QCOMPARE(NRQualityControl::presetFromName("Quality"), NRQualityControl::Balanced);
    QCOMPARE(NRQualityControl::presetFromName("Lossless"), NRQualityControl::Lossless);
    QCOMPARE(NRQualityControl::nameOfPreset(NRQualityControl::Preset(9)), QStringLiteral("Unknown"));

    NRQualityControl quality;
    quality.setPreset(NRQualityControl::Speed);
    for (int i = 0; i < 5; ++i)
        quality.addLatencySample(300);
    // Speed holds 15 fps even after five samples of 300.
    QCOMPARE(quality.targetFps(), 15);
    QSignalSpy preset(&quality, &NRQualityControl::presetChanged);
    quality.setPreset(NRQualityControl::Balanced);
    QCOMPARE(preset.count(), 1);
    // Changing preset sets its base values straight away (30 fps, quality 80) and emits
    // presetChanged once, but keeps the collected samples.
    QCOMPARE(quality.targetFps(), 30);
    QCOMPARE(quality.jpegQuality(), 80);
    // The old statistics (mean 300) adapt at the next sample.
    quality.addLatencySample(300);
    QCOMPARE(quality.targetFps(), 10);

    // Custom keeps the current values and makes them the caps.
    quality.setPreset(NRQualityControl::Custom);
    // Custom takes over the current values, here 10 fps, instead of resetting them.
    QCOMPARE(quality.targetFps(), 10);
    quality.setPreset(NRQualityControl::Balanced);
    // Going Balanced and then Custom makes Balanced's quality of 80 the value Custom keeps.
    quality.setPreset(NRQualityControl::Custom);
    QCOMPARE(quality.jpegQuality(), 80);
}

void TestViewerParts::jpegUnderOtherCodecNumbers()
{
    const QImage source = NRTestPictures::makeDesktopPicture(320, 200);
    const QByteArray jpeg = Norvik::Capture::compressImageToJpeg(source, 90);
    NRFrameDecoder decoder;
    // Codec numbers 0, 3 and 7 all decode JPEG data. Codec 1 is the H.264 path used below, and
    // codec 2 refuses even a valid JPEG.
    for (quint8 codec : {quint8(0), quint8(3), quint8(7)}) {
        // The last argument is false, yet the picture is marked a keyframe: each JPEG picture
        // stands alone.
        const auto picture = decoder.decode(jpeg, codec, false);
        QVERIFY(picture);
        QCOMPARE(picture->image.format(), QImage::Format_RGB32);
        QCOMPARE(picture->width, 320);
        QVERIFY(picture->keyframe);
        // PSNR above 30 dB against the source shows the pixels came through, not just the size.
        QVERIFY(NRTestPictures::psnr(source, picture->image) > 30.0);
    }
}

void TestViewerParts::vp9AndGarbageGiveNothing()
{
    NRFrameDecoder decoder;
    const QByteArray jpeg = Norvik::Capture::compressImageToJpeg(NRTestPictures::makeDesktopPicture(64, 64), 80);
    // A valid JPEG under codec 2 gives no picture, so the codec number chooses the path and the
    // data is not sniffed.
    QVERIFY(!decoder.decode(jpeg, 2, true));
    QVERIFY(!decoder.decode("not a picture", 0, true));
    QVERIFY(!decoder.decode(QByteArray(), 1, true));
    // Empty input and 300 zero bytes under codec 1 return an empty optional rather than a picture.
    QVERIFY(!decoder.decode(QByteArray(300, '\0'), 1, true));
}

void TestViewerParts::h264ScalerRebuiltOnSizeChange()
{
    NRFrameDecoder decoder;
    int pictures = 0;
    // A new encoder is made for each size, while the one decoder sees both streams in turn.
    for (const QSize size : {QSize(320, 240), QSize(640, 360)}) {
        NRFFmpegEncoder encoder;
        QVERIFY(encoder.initialize(NRCodecType::H264, size.width(), size.height(), 30, 2000000));
        for (int i = 0; i < 3; ++i) {
            const QImage source = NRTestPictures::makeDesktopPicture(size.width(), size.height(), i);
            const QByteArray packet = encoder.encode(source, i == 0);
            QVERIFY(!packet.isEmpty());
            // The keyframe flag passed in is reported back in picture->keyframe, true only for the
            // first packet of each size.
            const auto picture = decoder.decode(packet, 1, i == 0);
            QVERIFY(picture);
            QCOMPARE(picture->image.size(), size);
            QCOMPARE(picture->keyframe, i == 0);
            QVERIFY(NRTestPictures::psnr(source, picture->image) > 28.0);
            ++pictures;
        }
    }
    QCOMPARE(pictures, 6);
    // The scaler is built once per picture size: three frames at each of two sizes give two
    // builds, not six.
    QCOMPARE(decoder.scalerBuilds(), 2);
}

void TestViewerParts::h264ResetAllowsAnotherAttempt()
{
    NRFrameDecoder decoder;
    NRFFmpegEncoder encoder;
    QVERIFY(encoder.initialize(NRCodecType::H264, 160, 120, 30, 1000000));
    const QByteArray key = encoder.encode(NRTestPictures::makeDesktopPicture(160, 120), true);
    QVERIFY(decoder.decode(key, 1, true));
    decoder.reset();
    // reset does not clear the build counter; it stays at 1.
    QCOMPARE(decoder.scalerBuilds(), 1);
    // A fresh decoder after reset: the key picture decodes again.
    QVERIFY(decoder.decode(key, 1, true));
    // Decoding after reset builds the scaler again, so the counter reaches 2.
    QCOMPARE(decoder.scalerBuilds(), 2);
}

void TestViewerParts::unallocatablePictureIsNull()
{
    // Sizes of 100000 and 16384 square fail while 7680 x 4320 succeeds, so the size limit lies
    // between those areas. A zero width also gives a null image.
    QVERIFY(NRFrameDecoder::allocatePicture(100000, 100000).isNull());
    QVERIFY(NRFrameDecoder::allocatePicture(16384, 16384).isNull());
    QVERIFY(!NRFrameDecoder::allocatePicture(7680, 4320).isNull());
    QVERIFY(NRFrameDecoder::allocatePicture(0, 10).isNull());
    QVERIFY(!NRFrameDecoder::allocatePicture(16, 16).isNull());
}

// What libjpeg-turbo does not open straight into 32-bit pixels (CMYK) goes
// through Qt's image reader; a cut-off picture still shows, as in Qt's reader.
void TestViewerParts::jpegOddFormsDecode()
{
    const QImage source = NRTestPictures::makeDesktopPicture(96, 64);
    NRFrameDecoder decoder;

    // libjpeg-turbo builds a four-channel CMYK JPEG here, the form the decoder hands to Qt's
    // reader.
    tjhandle tj = tjInitCompress();
    QByteArray cmykPixels(96 * 64 * 4, '\0');
    for (int i = 0; i < 96 * 64; ++i)
        cmykPixels[i * 4 + 1] = char(i % 200); // a magenta ramp
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    // Pitch is 96 * 4 bytes per row for TJPF_CMYK, with 4:4:4 sampling and quality 90. tjCompress2
    // allocates out itself and returns 0 on success.
    QCOMPARE(tjCompress2(tj, reinterpret_cast<const uchar *>(cmykPixels.constData()), 96, 96 * 4, 64, TJPF_CMYK,
                         &out, &outSize, TJSAMP_444, 90, 0),
             0);
    const QByteArray cmyk(reinterpret_cast<const char *>(out), qsizetype(outSize));
    // The data is copied into cmyk first, so the buffer can be released with tjFree and the handle
    // destroyed.
    tjFree(out);
    tjDestroy(tj);
    const auto fromCmyk = decoder.decode(cmyk, 0, true);
    QVERIFY(fromCmyk);
    QCOMPARE(fromCmyk->image.size(), QSize(96, 64));
    QCOMPARE(fromCmyk->image.format(), QImage::Format_RGB32);

    const QByteArray whole = Norvik::Capture::compressImageToJpeg(source, 90);
    // Two thirds of the data still yields a picture of the full 96 x 64 size.
    const auto cut = decoder.decode(whole.left(whole.size() * 2 / 3), 0, true);
    QVERIFY(cut);
    QCOMPARE(cut->image.size(), QSize(96, 64));
    QVERIFY(!decoder.decode(whole.left(100), 0, true)); // not even a whole header
}

// Pictures the canvas has let go of come back: a steady stream allocates a
// few buffers, not one per picture.
void TestViewerParts::steadyStreamReusesPictureBuffers()
{
    NRFrameDecoder decoder;
    const QByteArray jpeg = Norvik::Capture::compressImageToJpeg(NRTestPictures::makeDesktopPicture(320, 200), 80);
    QImage displayed;
    // Only the latest picture is kept in displayed, so each earlier one is released and its buffer
    // can be reused.
    for (int i = 0; i < 50; ++i) {
        const auto picture = decoder.decode(jpeg, 0, true);
        QVERIFY(picture);
        displayed = picture->image; // held like the canvas holds its picture
    }
    // The failure message prints the actual allocation count.
    QVERIFY2(decoder.pictureAllocations() <= 2, qPrintable(QString::number(decoder.pictureAllocations())));
    // A picture still held keeps its pixels while later ones are decoded.
    const QImage kept = displayed;
    const QByteArray other = Norvik::Capture::compressImageToJpeg(NRTestPictures::makeDesktopPicture(320, 200, 5), 80);
    for (int i = 0; i < 5; ++i)
        QVERIFY(decoder.decode(other, 0, true));
    // kept still matches the first picture after five decodes of a different one, so a buffer
    // still held is never reused.
    QVERIFY(NRTestPictures::psnr(kept, NRTestPictures::makeDesktopPicture(320, 200)) > 30.0);
}

void TestViewerParts::recordingFileLayout()
{
    NRSessionRecorder recorder;
    QSignalSpy changed(&recorder, &NRSessionRecorder::recordingChanged);
    // Without a device name the file is named session_*.nrrec and the header names the device
    // "session".
    QVERIFY(recorder.startRecording(QStringLiteral("sess-1")));
    QCOMPARE(changed.count(), 1);
    const QString path = recorder.filePath();
    const QString name = QFileInfo(path).fileName();
    QVERIFY2(name.startsWith("session_") && name.endsWith(".nrrec"), qPrintable(name));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(NRSessionRecorder::recordingsDir()).absoluteFilePath());
    recorder.recordFrame(QByteArray(1000, 'j'));
    // An empty frame is skipped: it neither adds a record nor counts as a frame.
    recorder.recordFrame(QByteArray()); // ignored
    recorder.stopRecording();
    QCOMPARE(changed.count(), 2);
    // After stop fileSize reads 0 while frameCount keeps the one frame recorded.
    QCOMPARE(recorder.fileSize(), 0);
    QCOMPARE(recorder.frameCount(), 1);

    const RecordingFile file = RecordingFile::read(path);
    QCOMPARE(file.magic, QByteArray("NRRC"));
    QCOMPARE(file.version, 1);
    QVERIFY(file.complete);
    QCOMPARE(file.pictures.size(), 1);
    QCOMPARE(file.pictures.first(), QByteArray(1000, 'j'));
    QVERIFY(file.times.first() >= 0);
    // The file is exactly 12 header bytes, the JSON header, one 12-byte record header and the 1000
    // picture bytes.
    QCOMPARE(QFileInfo(path).size(), 12 + file.header.size() + 12 + 1000);
    // Keys appear in the order sessionId, deviceName, startTime. startTime ending in 'Z' marks a
    // UTC time.
    QVERIFY(file.header.startsWith("{\"sessionId\":\"sess-1\",\"deviceName\":\"session\",\"startTime\":\""));
    const QJsonObject header = QJsonDocument::fromJson(file.header).object();
    QVERIFY(header.value("startTime").toString().endsWith('Z'));

    QSignalSpy again(&recorder, &NRSessionRecorder::recordingChanged);
    // Stopping when not recording emits no recordingChanged.
    recorder.stopRecording();
    QCOMPARE(again.count(), 0);
}

void TestViewerParts::recordingSignalsEveryThirtieth()
{
    NRSessionRecorder recorder;
    QVERIFY(recorder.startRecording("s", "pc"));
    QSignalSpy size(&recorder, &NRSessionRecorder::fileSizeChanged);
    QSignalSpy count(&recorder, &NRSessionRecorder::frameCountChanged);
    // Size and count signals are held back through 29 frames, and the 30th emits one of each.
    for (int i = 0; i < 29; ++i)
        recorder.recordFrame("jpeg");
    QCOMPARE(size.count(), 0);
    QCOMPARE(count.count(), 0);
    recorder.recordFrame("jpeg");
    QCOMPARE(size.count(), 1);
    QCOMPARE(count.count(), 1);
    QVERIFY(recorder.fileSize() > 0);
}

void TestViewerParts::restartWhileRecordingClosesFirst()
{
    NRSessionRecorder recorder;
    QVERIFY(recorder.startRecording("a", "first"));
    const QString first = recorder.filePath();
    recorder.recordFrame("one");
    // Starting a new recording while one is open closes the first file completely before opening
    // the second.
    QVERIFY(recorder.startRecording("b", "second"));
    QVERIFY(recorder.filePath() != first);
    const RecordingFile closed = RecordingFile::read(first);
    QVERIFY(closed.complete);
    QCOMPARE(closed.pictures, QList<QByteArray>{"one"});
}

void TestViewerParts::recordingNames_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("expectedStart");

    QTest::newRow("plain") << "office-pc" << "office-pc_";
    // Slashes and backslashes become '_', so a name cannot leave the recordings directory, and
    // ".", ".." or an empty name fall back to "session".
    QTest::newRow("slash") << "../../etc/x" << ".._.._etc_x_";
    QTest::newRow("backslash") << "a\\b" << "a_b_";
    QTest::newRow("dot dot") << ".." << "session_";
    QTest::newRow("dot") << "." << "session_";
    QTest::newRow("empty") << "" << "session_";
    // Control characters and NUL each become '_'.
    QTest::newRow("control and nul") << QString::fromUtf8("a\nb\tc") + QChar(0) + "d" << "a_b_c_d_";
    QTest::newRow("unicode kept") << QString::fromUtf8("사무실 PC") << QString::fromUtf8("사무실 PC_");
    // 400 three-byte characters make 1200 UTF-8 bytes. The empty expected start matches any name,
    // so this row only checks the 255-byte limit and the extension.
    QTest::newRow("very long") << QString(400, QChar(u'가')) << QString();
}

void TestViewerParts::recordingNames()
{
    QFETCH(QString, device);
    QFETCH(QString, expectedStart);
    NRSessionRecorder recorder;
    // The quote in the session id tests JSON escaping of the header.
    QVERIFY(recorder.startRecording("sid\"1", device));
    const QFileInfo info(recorder.filePath());
    QVERIFY(info.exists());
    QCOMPARE(info.absolutePath(), QFileInfo(NRSessionRecorder::recordingsDir()).absoluteFilePath());
    QVERIFY2(info.fileName().startsWith(expectedStart), qPrintable(info.fileName()));
    QVERIFY(info.fileName().toUtf8().size() <= 255);
    QVERIFY(info.fileName().endsWith(".nrrec"));
    recorder.stopRecording();
    // The header keeps the given name, JSON-escaped.
    const RecordingFile file = RecordingFile::read(info.filePath());
    const QJsonObject header = QJsonDocument::fromJson(file.header).object();
    QCOMPARE(header.value("sessionId").toString(), QStringLiteral("sid\"1"));
    // The header keeps the device name unchanged, so only the file name is sanitised, and an empty
    // name becomes "session".
    QCOMPARE(header.value("deviceName").toString(), device.isEmpty() ? QStringLiteral("session") : device);
}

void TestViewerParts::quickRestartNeverTruncates()
{
    NRSessionRecorder recorder;
    QStringList paths;
    // Three recordings with the same names are started and stopped back to back.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(recorder.startRecording("s", "pc"));
        recorder.recordFrame(QByteArray(10 + i, 'p'));
        paths.append(recorder.filePath());
        recorder.stopRecording();
    }
    // Three distinct paths show a quick restart never reuses, and so never truncates, an earlier
    // file.
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 3);
    for (int i = 0; i < 3; ++i) {
        const RecordingFile file = RecordingFile::read(paths[i]);
        QVERIFY(file.complete);
        QCOMPARE(file.pictures, QList<QByteArray>{QByteArray(10 + i, 'p')});
    }
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI application. The moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestViewerParts)
#include "tst_viewer_parts.moc"
