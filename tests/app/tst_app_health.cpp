// The process's health records: the stall watchdog on injected clocks, the
// liveness file's rotation boundary and the log threshold from "log.level".

#include "App/NRLivenessFile.h"
#include "App/NRLogSetup.h"
#include "App/NRStallWatchdog.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using Norvik::Core::NRConfig;
using Norvik::Core::NRLogger;
using Norvik::Core::NRLogLevel;
using namespace Norvik::Tessel;

// A span of simulated steady time in which the GUI thread cannot tick; a window with both ends 0
// is empty, which is how rows with a single stall fill the second pair.
struct Window
{
    qint64 from = 0; // the GUI thread is blocked in [from, to)
    qint64 to = 0;
};
// Registered so the data table can carry the list of expected stall reports.
Q_DECLARE_METATYPE(QList<qint64>)

class TestAppHealth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
    }

    // A simulated run: the steady clock advances in 1-s steps, the GUI thread
    // ticks every 30 s unless blocked, the wall clock may jump once.
    void watchdog_data()
    {
        QTest::addColumn<qint64>("blockFrom1");
        QTest::addColumn<qint64>("blockTo1");
        QTest::addColumn<qint64>("blockFrom2");
        QTest::addColumn<qint64>("blockTo2");
        QTest::addColumn<qint64>("jumpAt");
        QTest::addColumn<qint64>("jumpMs");
        QTest::addColumn<QList<qint64>>("reports");
        QTest::newRow("healthy") << 0LL << 0LL << 0LL << 0LL << -1LL << 0LL << QList<qint64>{};
        // Tick at 30 s, next free second at 76 s; the check at 75 s sees 45000, which stays under
        // the report threshold.
        QTest::newRow("blocked 45 s") << 30001LL << 75001LL << 0LL << 0LL << -1LL << 0LL << QList<qint64>{};
        // Tick at 30 s, next at 81 s; the check at 80 s sees 80000 − 30000 = 50000 and reports it.
        QTest::newRow("blocked 50 s") << 30001LL << 80500LL << 0LL << 0LL << -1LL << 0LL << QList<qint64>{50000};
        // A stall that goes on is reported again once it grows by another 30 s: 50000 at 80 s,
        // 80000 at 110 s, 110000 at 140 s, while 55000 at 85 s is not reported.
        QTest::newRow("blocked 2 min") << 30001LL << 150500LL << 0LL << 0LL << -1LL << 0LL
                                       << QList<qint64>{50000, 80000, 110000};
        // Ticks resume at 81 s and 111 s, then the second window holds the next tick until 171 s;
        // the check at 160 s reports 160000 − 111000 = 49000, so a new stall is reported when it
        // first crosses the threshold, not 30 s above the earlier report.
        QTest::newRow("a later stall at once") << 30001LL << 80500LL << 120001LL << 170500LL << -1LL << 0LL
                                               << QList<qint64>{50000, 49000};
        // From 40 s the wall clock runs 50 s ahead: the check at 40 s reads 90000 against the tick
        // written at 30 s and reports 60000, so stalls are measured on the injected wall clock.
        QTest::newRow("wall clock jumps 50 s") << 0LL << 0LL << 0LL << 0LL << 40000LL << 50000LL
                                               << QList<qint64>{60000};
        QTest::newRow("wall clock jumps back") << 0LL << 0LL << 0LL << 0LL << 40000LL << -50000LL
                                               << QList<qint64>{};
    }

    void watchdog()
    {
        QFETCH(qint64, blockFrom1);
        QFETCH(qint64, blockTo1);
        QFETCH(qint64, blockFrom2);
        QFETCH(qint64, blockTo2);
        QFETCH(qint64, jumpAt);
        QFETCH(qint64, jumpMs);
        QFETCH(QList<qint64>, reports);

        const QList<Window> blocked{{blockFrom1, blockTo1}, {blockFrom2, blockTo2}};
        qint64 steady = 0;
        // Wall time is a fixed base plus steady time, plus jumpMs from jumpAt onward; jumpAt −1
        // means no jump.
        const auto wall = [&] { return 1'700'000'000'000LL + steady + (jumpAt >= 0 && steady >= jumpAt ? jumpMs : 0); };
        // Written by the simulated GUI thread inside the sleeper and read by the watchdog; it
        // starts at the wall time of steady 0, so the run begins without a stall.
        std::atomic<qint64> tick{wall()};
        qint64 lastTickSteady = 0;
        const qint64 end = 240000;

        QList<qint64> seen;
        int sleeps = 0;
        NRStallWatchdog watchdog;
        watchdog.setTickSource(&tick);
        watchdog.setWallClock(wall);
        watchdog.setReporter([&](qint64 stalledMs) { seen.append(stalledMs); });
        watchdog.setSleeper([&](std::chrono::nanoseconds interval) {
            ++sleeps;
            for (int i = 0; i < interval / std::chrono::seconds(1); ++i) {
                steady += 1000;
                bool isBlocked = false;
                for (const Window &w : blocked)
                    isBlocked = isBlocked || (steady >= w.from && steady < w.to);
                // A tick needs 30 s since the last one and a free second; the first free second
                // after a window ticks at once if 30 s have already passed.
                if (!isBlocked && steady - lastTickSteady >= 30000) {
                    tick = wall();
                    lastTickSteady = steady;
                }
            }
            return steady < end;
        });
        watchdog.run();
        // 240000 / 5000 = 48: every sleep the watchdog asks for is 5 s, and it stops at the first
        // false from the sleeper.
        QCOMPARE(sleeps, int(end / 5000));
        QCOMPARE(seen, reports);
    }

    void watchdogStopWakesTheSleep()
    {
        NRStallWatchdog watchdog;
        std::thread thread([&] { watchdog.run(); });
        // The stop request may reach the watchdog before or after run begins its first sleep; join
        // has to return either way.
        watchdog.requestStop();
        thread.join(); // returns without waiting out the 5-s sleep's deadline
        QVERIFY(watchdog.stopRequested());
    }

    void livenessRotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("absent") << -1LL << false;
        QTest::newRow("empty") << 0LL << false;
        // The limit is 1 MiB inclusive: a file of exactly 1048576 bytes is appended to, one byte
        // more is rotated.
        QTest::newRow("exactly 1 MiB") << 1048576LL << false;
        QTest::newRow("one byte more") << 1048577LL << true;
    }

    void livenessRotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("liveness.log"));
        // A previous generation exists beforehand so each row shows whether rotation replaced it.
        const QString prev = path + QStringLiteral(".prev");
        QFile older(prev);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older generation\n");
        older.close();
        if (size >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'x'));
        }

        NRLivenessFile::appendLivenessRecord(path, 1234567890123LL);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        const QByteArray record("alive 1234567890123\n");
        QVERIFY(content.endsWith(record));
        if (rotated) {
            QCOMPARE(content, record);
            // Rotation moved the oversized file to .prev, replacing the older generation, and
            // started a fresh file holding only the new record.
            QCOMPARE(QFileInfo(prev).size(), size);
        } else {
            // An absent file counts as size 0 and is created holding just the record.
            QCOMPARE(content.size(), qMax<qint64>(size, 0) + record.size());
            QCOMPARE(QFileInfo(prev).size(), qint64(17)); // the older generation stays
        }
    }

    void livenessFailureIsSilent()
    {
        QTemporaryDir dir;
        const QString notAFolder = dir.filePath(QStringLiteral("file"));
        QFile blocker(notAFolder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The parent is a file: nothing can be written, nothing is reported.
        NRLivenessFile::appendLivenessRecord(notAFolder + QStringLiteral("/liveness.log"));
        QVERIFY(!QFileInfo::exists(notAFolder + QStringLiteral("/liveness.log")));
    }

    void logLevel_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<NRLogLevel>("expected");
        QTest::newRow("unset") << QVariant() << NRLogLevel::Info;
        QTest::newRow("debug") << QVariant(QStringLiteral("debug")) << NRLogLevel::Debug;
        QTest::newRow("DeBuG") << QVariant(QStringLiteral("DeBuG")) << NRLogLevel::Debug;
        QTest::newRow("trace") << QVariant(QStringLiteral("Trace")) << NRLogLevel::Trace;
        QTest::newRow("warn") << QVariant(QStringLiteral("warn")) << NRLogLevel::Warn;
        QTest::newRow("ERROR") << QVariant(QStringLiteral("ERROR")) << NRLogLevel::Error;
        // fatal is not accepted as a threshold and falls back to Info, like empty and unknown
        // values; the names match in any case.
        QTest::newRow("fatal is info") << QVariant(QStringLiteral("fatal")) << NRLogLevel::Info;
        QTest::newRow("FATAL is info") << QVariant(QStringLiteral("FATAL")) << NRLogLevel::Info;
        QTest::newRow("empty is info") << QVariant(QString()) << NRLogLevel::Info;
        QTest::newRow("unknown is info") << QVariant(QStringLiteral("verbose")) << NRLogLevel::Info;
    }

    void logLevel()
    {
        QFETCH(QVariant, value);
        QFETCH(NRLogLevel, expected);
        NRConfig *config = NRConfig::instance();
        if (value.isValid())
            config->setValue(QStringLiteral("log.level"), value);
        else
            config->remove(QStringLiteral("log.level"));
        // Starting from Fatal, a level no row expects, shows that the result comes from
        // setupLogging and not from an earlier row.
        NRLogger::instance()->setMinLevel(NRLogLevel::Fatal);
        setupLogging();
        QCOMPARE(NRLogger::instance()->minLevel(), expected);
        // The log path sits under the organisation and application folders set in initTestCase.
        QVERIFY(logFilePath().endsWith(QStringLiteral("/Norvik/Norvik Tessel/logs/tessel.log")));
        QVERIFY(QFileInfo::exists(logFilePath()));
    }
};

QTEST_GUILESS_MAIN(TestAppHealth)
#include "tst_app_health.moc"
