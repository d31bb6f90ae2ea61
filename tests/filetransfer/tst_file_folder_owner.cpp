// Where the receiving PC puts incoming files, run as an ordinary account: a
// folder that is a link, belongs to someone else or is writable by others is
// refused with "write-failed" and an error record; a link planted at the
// file's final name is left alone and the file stored beside it.

#include "FileTransfer/NRFileTransfer.h"

#include "NRFileTransferTestKit.h"

#include "../common/NRTestLog.h"

#include "Norvik/Core/NRLogger.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace NRFileTransferTestKit;
using Norvik::Agent::NRFileTransfer;

// Each case builds a fresh engine with no socket and feeds it frames directly. All cases share one
// temporary folder and one log file.
class TestNRFileFolderOwner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log;

    // Sends one small file straight into an engine; its answer.
    static QList<QVariant> receive(NRFileTransfer &engine, const QString &name, const QByteArray &content)
    {
        QSignalSpy finished(&engine, &NRFileTransfer::incomingFinished);
        std::atomic<quint32> seq{0};
        for (const QByteArray &frame : fileFrames(seq, name, content))
            engine.handleIncomingFrame(frame);
        // The frames are unkeyed and handled without turning the event loop, so incomingFinished
        // must fire during these calls. If no signal fires, the answer is an empty list and the
        // size checks that follow fail.
        return finished.isEmpty() ? QList<QVariant>() : finished.last();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // As root, /usr would belong to the running account, and the root-owned case would not be
        // refused.
        QVERIFY(::geteuid() != 0);
        QVERIFY(m_dir.isValid());
        m_log = m_dir.filePath(QStringLiteral("tessel.log"));
        // Refusals are counted in this log file, so it must be set before any engine runs.
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_log));
    }

    void refusedFolders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a folder") << "link";
        QTest::newRow("owned by root") << "root";
        QTest::newRow("writable by others") << "shared";
    }
    void refusedFolders()
    {
        QFETCH(QString, kind);
        QString folder;
        // Each kind gets its own real folder. The link case points a link at it, and the shared
        // case opens it to everyone with 0x7777, which sets every read, write and execute flag.
        const QString real = m_dir.filePath(QStringLiteral("real-") + kind);
        QVERIFY(QDir().mkpath(real));
        if (kind == QLatin1String("link")) {
            folder = m_dir.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(real, folder));
        } else if (kind == QLatin1String("root")) {
            folder = QStringLiteral("/usr");
        } else {
            folder = real;
            QVERIFY(QFile::setPermissions(real, QFileDevice::Permissions(0x7777)));
        }
        const QStringList before = entries(real);
        // Counts the refusal records already logged, so exactly one new record is expected after
        // this receive.
        const int errorsBefore = int(nrLogContexts(m_log, QStringLiteral("Download folder refused")).size());
        NRFileTransfer engine(nullptr);
        engine.setDownloadDir(folder);
        const auto answer = receive(engine, QStringLiteral("f.txt"), "content");
        QCOMPARE(answer.size(), 4);
        QCOMPARE(answer.at(2).toBool(), false);
        QCOMPARE(answer.at(3).toString(), QStringLiteral("write-failed"));
        // Nothing may be written into the real folder, not even through the link.
        QCOMPARE(entries(real), before);
        QVERIFY(!QFile::exists(QStringLiteral("/usr/f.txt")));
        QCOMPARE(int(nrLogContexts(m_log, QStringLiteral("Download folder refused")).size()), errorsBefore + 1);
    }

    void linkAtFinalName()
    {
        const QString folder = m_dir.filePath(QStringLiteral("downloads"));
        const QString target = m_dir.filePath(QStringLiteral("precious.txt"));
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        NRFileTransfer engine(nullptr);
        engine.setDownloadDir(folder);
        // The link made on the next line needs the folder to exist, so setDownloadDir has created
        // it by now. 0x0077 masks every group and other flag, and all of them must be clear.
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
        // report.txt is a link to a file outside the folder, planted at the very name the incoming
        // file asks for.
        QVERIFY(QFile::link(target, folder + QStringLiteral("/report.txt")));
        QSignalSpy done(&engine, &NRFileTransfer::transferCompleted);
        const auto answer = receive(engine, QStringLiteral("report.txt"), "new content");
        QCOMPARE(answer.at(2).toBool(), true);
        QCOMPARE(answer.at(0).toString(), QStringLiteral("report.txt"));
        QCOMPARE(done.size(), 1);
        // The engine stores the file beside the link under the next free name, report (1).txt,
        // while its answer still names report.txt.
        QCOMPARE(done.at(0).at(1).toString(), folder + QStringLiteral("/report (1).txt"));
        QFile stored(folder + QStringLiteral("/report (1).txt"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), QByteArray("new content"));
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The link's target keeps its content, and the link itself stays in place.
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
        QVERIFY(QFileInfo(folder + QStringLiteral("/report.txt")).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TestNRFileFolderOwner)
#include "tst_file_folder_owner.moc"
