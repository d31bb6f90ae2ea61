#include "Norvik/Core/NRLogger.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

using namespace Norvik::Core;

namespace {

// Points the process's standard output at a file while alive, so the records
// the logger writes there can be read back.
class StdoutRedirect
{
public:
    explicit StdoutRedirect(const QString &path)
    {
        std::fflush(stdout);
        m_saved = ::dup(1);
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutRedirect()
    {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

QList<QJsonObject> readRecords(const QString &path, bool *allValid = nullptr)
{
    QFile f(path);
    QList<QJsonObject> out;
    if (allValid)
        *allValid = true;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            if (allValid)
                *allValid = false;
            continue;
        }
        out.append(doc.object());
    }
    return out;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_n = 0;
    QString m_logPath;
    QString m_stdoutPath;
    NRLogger *logger() { return NRLogger::instance(); }

private Q_SLOTS:
    void init()
    {
        ++m_n;
        m_logPath = m_dir.filePath(QStringLiteral("run%1/logs/tessel.log").arg(m_n));
        m_stdoutPath = m_dir.filePath(QStringLiteral("stdout%1.txt").arg(m_n));
        QVERIFY(logger()->setLogFile(m_logPath));
        logger()->setMinLevel(NRLogLevel::Info);
        for (int c = 0; c < 3; ++c)
            logger()->setCategoryEnabled(static_cast<NRLogCategory>(c), true);
    }

    void recordShape()
    {
        {
            StdoutRedirect redirect(m_stdoutPath);
            logger()->info(QStringLiteral("hello"), {{QStringLiteral("k"), 1}}, "C:\\build\\src\\Core\\NRConfig.cpp", 98);
            logger()->warn(QStringLiteral("bare"));
        }
        const auto records = readRecords(m_logPath);
        QCOMPARE(records.size(), 2);
        const QJsonObject a = records[0];
        QCOMPARE(a.value("level").toString(), QStringLiteral("INFO"));
        QCOMPARE(a.value("msg").toString(), QStringLiteral("hello"));
        QCOMPARE(a.value("src").toString(), QStringLiteral("NRConfig.cpp:98"));
        QCOMPARE(a.value("ctx").toObject().value("k").toInt(), 1);
        QVERIFY(a.value("tid").isDouble());
        QCOMPARE(qint64(a.value("tid").toDouble()), qint64(::gettid()));
        static const QRegularExpression ts(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        QVERIFY2(ts.match(a.value("ts").toString()).hasMatch(), qPrintable(a.value("ts").toString()));
        const qint64 age = QDateTime::fromString(a.value("ts").toString(), Qt::ISODateWithMs)
                               .msecsTo(QDateTime::currentDateTimeUtc());
        QVERIFY(age >= 0 && age < 60000);

        const QJsonObject b = records[1];
        QVERIFY(!b.contains("ctx"));
        QVERIFY(!b.contains("src"));

        // Keys in alphabetical order, compact, one line feed at the end.
        QFile f(m_logPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray first = f.readLine();
        QVERIFY(first.startsWith("{\"ctx\":{\"k\":1},\"level\":\"INFO\",\"msg\":\"hello\",\"src\":\"NRConfig.cpp:98\",\"tid\":"));
        QVERIFY(first.endsWith("Z\"}\n"));

        // Standard output carries the same lines.
        QCOMPARE(readRecords(m_stdoutPath).size(), 2);
    }

    void messagesSurviveEscaping()
    {
        const QStringList messages{QStringLiteral("quote \" backslash \\ slash /"),
                                   QStringLiteral("line\nbreak\r\ttab\b\f"),
                                   QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
                                   QStringLiteral("한국어 텍스트 ✓"),
                                   QString()};
        {
            StdoutRedirect redirect(m_stdoutPath);
            for (const QString &m : messages)
                logger()->info(m, {{QStringLiteral("k\n\""), m}});
        }
        bool allValid = false;
        const auto records = readRecords(m_logPath, &allValid);
        QVERIFY(allValid);
        QCOMPARE(records.size(), messages.size());
        for (int i = 0; i < messages.size(); ++i) {
            QCOMPARE(records[i].value("msg").toString(), messages[i]);
            QCOMPARE(records[i].value("ctx").toObject().value(QStringLiteral("k\n\"")).toString(), messages[i]);
        }
    }

    void sourceField_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("windows separators") << QByteArray("C:\\build\\src\\Core\\NRConfig.cpp") << 98 << "NRConfig.cpp:98";
        QTest::newRow("forward slashes") << QByteArray("C:/build/src/Core/NRConfig.cpp") << 98 << "NRConfig.cpp:98";
        QTest::newRow("mixed") << QByteArray("/a\\b/c.cpp") << 1 << "c.cpp:1";
        QTest::newRow("bare name") << QByteArray("x.cpp") << 7 << "x.cpp:7";
        QTest::newRow("trailing separator") << QByteArray("dir/") << 3 << ":3";
    }

    void sourceField()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, line);
        QFETCH(QString, expected);
        QCOMPARE(NRLogger::sourceField(path.constData(), line), expected);
    }

    void levelFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level");
        QTest::newRow("debug lower") << "debug" << 1;
        QTest::newRow("Trace mixed") << "Trace" << 0;
        QTest::newRow("WARN") << "WARN" << 3;
        QTest::newRow("error") << "error" << 4;
        QTest::newRow("FATAL gives INFO") << "FATAL" << 2;
        QTest::newRow("WARNING gives INFO") << "WARNING" << 2;
        QTest::newRow("empty gives INFO") << "" << 2;
        QTest::newRow("INFO") << "INFO" << 2;
    }

    void levelFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, level);
        QCOMPARE(static_cast<int>(NRLogger::levelFromText(text)), level);
    }

    void filtering_data()
    {
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("category");
        QTest::addColumn<bool>("categoryOn");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("written");
        QTest::newRow("below threshold, category on") << 3 << 1 << true << 2 << false;
        QTest::newRow("info of switched-off category") << 2 << 1 << false << 2 << false;
        QTest::newRow("warn of switched-off category") << 2 << 1 << false << 3 << true;
        QTest::newRow("debug of switched-off file category") << 0 << 2 << false << 1 << false;
        QTest::newRow("error of switched-off general") << 2 << 0 << false << 4 << true;
        QTest::newRow("category above 2 never switched") << 2 << 7 << false << 2 << true;
        QTest::newRow("unknown level above threshold") << 2 << 0 << true << 7 << true;
        QTest::newRow("trace at trace threshold") << 0 << 0 << true << 0 << true;
    }

    void filtering()
    {
        QFETCH(int, threshold);
        QFETCH(int, category);
        QFETCH(bool, categoryOn);
        QFETCH(int, level);
        QFETCH(bool, written);
        logger()->setMinLevel(static_cast<NRLogLevel>(threshold));
        for (int c = 0; c < 3; ++c)
            logger()->setCategoryEnabled(static_cast<NRLogCategory>(c), categoryOn);
        {
            StdoutRedirect redirect(m_stdoutPath);
            logger()->log(static_cast<NRLogCategory>(category), static_cast<NRLogLevel>(level), QStringLiteral("probe"));
        }
        const auto records = readRecords(m_logPath);
        QCOMPARE(records.size(), written ? 1 : 0);
        if (written && level == 7)
            QCOMPARE(records[0].value("level").toString(), QStringLiteral("UNKNOWN"));
    }

    void macroSkipsContextBelowThreshold()
    {
        logger()->setMinLevel(NRLogLevel::Warn);
        int built = 0;
        auto expensive = [&built] { ++built; return QStringLiteral("v"); };
        {
            StdoutRedirect redirect(m_stdoutPath);
            NR_LOG_INFO(QStringLiteral("skipped"), {QStringLiteral("k"), expensive()});
            NR_LOG_WARN(QStringLiteral("kept"), {QStringLiteral("k"), expensive()}, {QStringLiteral("n"), 2});
        }
        QCOMPARE(built, 1);
        const auto records = readRecords(m_logPath);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].value("ctx").toObject().value("n").toInt(), 2);
        QVERIFY(records[0].value("src").toString().startsWith(QStringLiteral("tst_logger.cpp:")));
    }

    void manyThreadsWriteWholeLines()
    {
        constexpr int kThreads = 8;
        constexpr int kEach = 500;
        {
            StdoutRedirect redirect(m_stdoutPath);
            QList<QThread *> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.append(QThread::create([t] {
                    // Long messages make interleaving inside a line visible.
                    const QString filler(300, QLatin1Char('a' + t));
                    for (int i = 0; i < kEach; ++i)
                        NRLogger::instance()->info(filler, {{QStringLiteral("t"), t}, {QStringLiteral("i"), i}});
                }));
            }
            for (QThread *th : threads)
                th->start();
            for (QThread *th : threads) {
                th->wait();
                delete th;
            }
        }
        for (const QString &path : {m_logPath, m_stdoutPath}) {
            bool allValid = false;
            const auto records = readRecords(path, &allValid);
            QVERIFY2(allValid, qPrintable(path));
            QCOMPARE(records.size(), kThreads * kEach);
            QList<int> next(kThreads, 0);
            for (const QJsonObject &r : records) {
                const int t = r.value("ctx").toObject().value("t").toInt();
                QCOMPARE(r.value("ctx").toObject().value("i").toInt(), next[t]++);
                QCOMPARE(r.value("msg").toString(), QString(300, QLatin1Char('a' + t)));
            }
        }
    }

    void rotationAtExactLimit_data()
    {
        QTest::addColumn<qint64>("shortBy");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("reaches exactly the limit") << qint64(0) << true;
        QTest::newRow("one byte short") << qint64(1) << false;
    }

    void rotationAtExactLimit()
    {
        QFETCH(qint64, shortBy);
        QFETCH(bool, rotates);
        // Measure one record, then pre-fill a fresh file so that the same record
        // ends it at (limit - shortBy) bytes.
        const QString probePath = m_dir.filePath(QStringLiteral("probe%1.log").arg(m_n));
        QVERIFY(logger()->setLogFile(probePath));
        {
            StdoutRedirect redirect(m_stdoutPath);
            logger()->info(QStringLiteral("exact"));
        }
        const qint64 recordSize = QFileInfo(probePath).size();
        QVERIFY(recordSize > 0);

        QFile pre(m_logPath);
        QVERIFY(pre.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const qint64 fill = NRLogger::kMaxFileSize - shortBy - recordSize;
        pre.write(QByteArray(fill - 1, 'x') + '\n');
        pre.close();
        QVERIFY(logger()->setLogFile(m_logPath));
        {
            StdoutRedirect redirect(m_stdoutPath);
            logger()->info(QStringLiteral("exact"));
        }
        QCOMPARE(QFileInfo::exists(m_logPath + QStringLiteral(".1")), rotates);
        if (rotates) {
            QCOMPARE(QFileInfo(m_logPath + QStringLiteral(".1")).size(), NRLogger::kMaxFileSize);
            QCOMPARE(QFileInfo(m_logPath).size(), qint64(0));
        } else {
            QCOMPARE(QFileInfo(m_logPath).size(), NRLogger::kMaxFileSize - 1);
        }
    }

    void rotationKeepsFiveCopiesAndLosesNothing()
    {
        // About 64 KiB a record: six and a half files' worth.
        const QString big(64 * 1024, QLatin1Char('r'));
        const int total = int(6.5 * NRLogger::kMaxFileSize / big.size());
        {
            StdoutRedirect redirect(QStringLiteral("/dev/null"));
            for (int i = 0; i < total; ++i)
                logger()->info(big, {{QStringLiteral("seq"), i}});
        }
        QVERIFY(!QFileInfo::exists(m_logPath + QStringLiteral(".6")));
        QList<int> seqs;
        for (int n = 5; n >= 1; --n) {
            const QString copy = m_logPath + QLatin1Char('.') + QString::number(n);
            QVERIFY2(QFileInfo::exists(copy), qPrintable(copy));
            QVERIFY(QFileInfo(copy).size() >= NRLogger::kMaxFileSize);
            QVERIFY(QFileInfo(copy).size() < NRLogger::kMaxFileSize + 70 * 1024);
            for (const QJsonObject &r : readRecords(copy))
                seqs.append(r.value("ctx").toObject().value("seq").toInt());
        }
        for (const QJsonObject &r : readRecords(m_logPath))
            seqs.append(r.value("ctx").toObject().value("seq").toInt());
        QVERIFY(!seqs.isEmpty());
        QCOMPARE(seqs.last(), total - 1);
        for (int i = 1; i < seqs.size(); ++i)
            QCOMPARE(seqs[i], seqs[i - 1] + 1);
    }

    void stalledWriterGoesToSideFile()
    {
        // A writer stuck on a full pipe holds the lock; a second record must not
        // wait for it longer than the bounded time, and must not be lost.
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        std::fflush(stdout);
        const int saved = ::dup(1);
        ::dup2(fds[1], 1);

        QThread *stuck = QThread::create([] {
            NRLogger::instance()->info(QString(256 * 1024, QLatin1Char('s')));
        });
        stuck->start();
        QTest::qWait(300); // let it block on the pipe while holding the lock

        QElapsedTimer timer;
        timer.start();
        logger()->warn(QStringLiteral("while stalled"));
        const qint64 waited = timer.elapsed();

        // Drain the pipe so the stuck writer finishes.
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char buf[65536];
        while (!stuck->isFinished()) {
            while (::read(fds[0], buf, sizeof buf) > 0) {
            }
            QThread::msleep(10);
        }
        stuck->wait();
        delete stuck;
        // What stdio still buffers goes to the real output, not the full pipe.
        ::dup2(saved, 1);
        std::fflush(stdout);
        ::close(saved);
        while (::read(fds[0], buf, sizeof buf) > 0) {
        }
        ::close(fds[0]);
        ::close(fds[1]);

        QVERIFY(waited >= 1900);
        const auto side = readRecords(m_logPath + QStringLiteral(".stalled"));
        QCOMPARE(side.size(), 1);
        QCOMPARE(side[0].value("msg").toString(), QStringLiteral("while stalled"));
        const auto main = readRecords(m_logPath);
        QCOMPARE(main.size(), 1);
        QCOMPARE(main[0].value("msg").toString().size(), 256 * 1024);
    }

    void setLogFileFailureKeepsPrevious()
    {
        QFile blocker(m_dir.filePath(QStringLiteral("blocker%1").arg(m_n)));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!logger()->setLogFile(blocker.fileName() + QStringLiteral("/sub/tessel.log")));
        {
            StdoutRedirect redirect(m_stdoutPath);
            logger()->info(QStringLiteral("still here"));
        }
        QCOMPARE(readRecords(m_logPath).size(), 1);
    }

    void pruneRotatedLogs()
    {
        for (int n = 1; n <= 5; ++n) {
            QFile f(m_logPath + QLatin1Char('.') + QString::number(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x\n");
            f.flush();
            if (n >= 4)
                QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-10), QFileDevice::FileModificationTime));
            f.close();
        }
        QFile cur(m_logPath);
        QVERIFY(cur.open(QIODevice::Append));
        QVERIFY(cur.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime));
        QCOMPARE(logger()->pruneRotatedLogs(0), 0);
        QCOMPARE(logger()->pruneRotatedLogs(-3), 0);
        QCOMPARE(logger()->pruneRotatedLogs(30), 0);
        QCOMPARE(logger()->pruneRotatedLogs(7), 2);
        QVERIFY(QFileInfo::exists(m_logPath + QStringLiteral(".3")));
        QVERIFY(!QFileInfo::exists(m_logPath + QStringLiteral(".4")));
        QVERIFY(QFileInfo::exists(m_logPath)); // the current file is never pruned
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
