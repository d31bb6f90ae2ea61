// File transfer through the reference relay between a real PC end (session
// handler approved and joined, the receiver's file-transfer object on its
// agent socket) and a real console end (the transfer panel on the technician
// socket): files both ways byte for byte, refusals, hostile frames, a paused
// or dropped relay, a source that shrinks and a sender that falls silent.

#include "NRFileTransferRoom.h"
#include "NRFileTransferTestKit.h"

#include "../common/NRTestLog.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRUploadConfirmations.h"

#include <QScopeGuard>
#include <QTemporaryDir>

using namespace NRFileTransferTestKit;
using Norvik::Hub::NRFileTransferUI;
using Norvik::Network::NRWebSocket;

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray kOtherKey(32, '\x5a');

QVariantMap rowOf(const NRFileTransferUI &panel, int i)
{
    return panel.transfers().value(i).toMap();
}

bool anyPart(const QString &folder)
{
    for (const QString &e : entries(folder)) {
        if (e.endsWith(QLatin1String(".part")))
            return true;
    }
    return false;
}

} // namespace

namespace Norvik::Agent {

class TestNRFileTransferRelay : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;
    QTemporaryDir m_dir;
    QString m_log;
    int m_rooms = 0;

    struct Folders
    {
        QString pc, console, sources, sentinel;
    };

    Folders folders(const QString &tag)
    {
        const QString base = m_dir.filePath(tag);
        Folders f{base + QStringLiteral("/pc"), base + QStringLiteral("/console"), base + QStringLiteral("/src"),
                  base + QStringLiteral("/sentinel")};
        QDir().mkpath(f.sources);
        QDir().mkpath(f.sentinel);
        QFile s(f.sentinel + QStringLiteral("/keep.txt"));
        if (s.open(QIODevice::WriteOnly))
            s.write("untouched");
        return f;
    }

    std::unique_ptr<NRFileTransferRoom> makeRoom(const Folders &f, const QByteArray &key, NRTestServer &srv,
                                                 const QString &admin)
    {
        auto r = std::make_unique<NRFileTransferRoom>();
        if (!r->open(srv, admin, QStringLiteral("ft-pc-%1").arg(++m_rooms), f.pc, f.console, key))
            return nullptr;
        // Sealed answers reach the raw technician socket too: opened here.
        if (!key.isEmpty()) {
            NRFileTransferRoom *rp = r.get();
            connect(r->technician.get(), &NRWebSocket::binaryFrameReceived, r->technician.get(),
                    [rp](const QByteArray &b) {
                        const auto frame = Norvik::Network::NRFrameCodec::decodeFrame(b);
                        if (!frame || frame->type != 32)
                            return;
                        const auto plain =
                            Norvik::Network::NRAesGcm::openSealedPayload(rp->key, frame->payload, b.left(18));
                        if (plain && plain->startsWith('{'))
                            rp->results.append(QJsonDocument::fromJson(*plain).object());
                    });
        }
        return r;
    }

    // One session per kind, shared by the tests: each starts with empty
    // folders, no rows, no answers and nothing in progress.
    std::unique_ptr<NRFileTransferRoom> m_shared[2];
    Folders m_sharedFolders[2];

    NRFileTransferRoom *room(bool keyed, Folders &f)
    {
        auto &slot = m_shared[keyed ? 1 : 0];
        Folders &folders_ = m_sharedFolders[keyed ? 1 : 0];
        if (!slot) {
            folders_ = folders(keyed ? QStringLiteral("keyed") : QStringLiteral("plain"));
            slot = makeRoom(folders_, keyed ? kKey : QByteArray(), m_server, m_admin);
            if (!slot)
                return nullptr;
        }
        NRFileTransferRoom &r = *slot;
        r.pcEngine()->cancelActiveDownloads();
        r.pcEngine()->setIdleTimeoutMs(NRFileTransfer::kDefaultIdleTimeoutMs);
        r.pcEngine()->setSessionKey(r.key);
        r.panel->cancelAll();
        r.results.clear();
        for (const QString &folder : {folders_.pc, folders_.console, folders_.sources}) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
        }
        f = folders_;
        return slot.get();
    }

    // Sends a one-chunk file after the frames under test and waits for its
    // answer: everything sent before it has been handled by then.
    static void probe(NRFileTransferRoom &r, std::atomic<quint32> &seq)
    {
        const QByteArray content("probe");
        for (const QByteArray &frame : fileFrames(seq, QStringLiteral("probe.txt"), content, r.key))
            r.technician->sendBinaryFrameUnthrottled(frame);
        QTRY_VERIFY_WITH_TIMEOUT(!r.results.isEmpty()
                                     && r.results.last().value(QStringLiteral("name")).toString()
                                         == QLatin1String("probe.txt"),
                                 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_log = m_dir.filePath(QStringLiteral("tessel.log"));
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_log));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    void init() { NRFileTransferRoom::putPolicy(QStringLiteral("permissions/allowFileTransfer"), true); }

    void consoleToPc_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("keyed");
        QTest::newRow("1 B") << qint64(1) << false;
        QTest::newRow("64 KiB") << qint64(65536) << false;
        QTest::newRow("128 KiB") << qint64(131072) << false;
        QTest::newRow("3 MiB + 7") << qint64(3 * 1048576 + 7) << false;
        QTest::newRow("1 B keyed") << qint64(1) << true;
        QTest::newRow("128 KiB keyed") << qint64(131072) << true;
        QTest::newRow("3 MiB + 7 keyed") << qint64(3 * 1048576 + 7) << true;
    }
    void consoleToPc()
    {
        QFETCH(qint64, size);
        QFETCH(bool, keyed);
        Folders f;
        NRFileTransferRoom *r = room(keyed, f);
        QVERIFY(r);
        const QString source = f.sources + QStringLiteral("/data.bin");
        QVERIFY(makeFile(source, size, quint32(size)));
        QSignalSpy progress(r->panel.get(), &NRFileTransferUI::transferProgress);
        QSignalSpy done(r->panel.get(), &NRFileTransferUI::transferComplete);
        r->panel->uploadFiles({source});
        QCOMPARE(r->panel->transferCount(), 1);
        QVERIFY(r->panel->isPanelVisible());
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*r->panel, 0).value(QStringLiteral("isComplete")).toBool(), 30000);
        QCOMPARE(done.size(), 1);
        QCOMPARE(sha256Of(f.pc + QStringLiteral("/data.bin")), sha256Of(source));
        QVERIFY(!anyPart(f.pc));
        // Progress only ever counts written bytes and ends at the total.
        qint64 last = 0;
        for (const auto &p : std::as_const(progress)) {
            QVERIFY(p.at(1).toLongLong() >= last);
            QVERIFY(p.at(1).toLongLong() <= size);
            last = p.at(1).toLongLong();
        }
        QCOMPARE(last, size);
        // A keyed PC answers sealed; nothing readable crosses the relay.
        QCOMPARE(r->results.size(), 1);
        QCOMPARE(r->results.at(0).value(QStringLiteral("ok")).toBool(), true);
    }

    void pcToConsole_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::newRow("plain") << false;
        QTest::newRow("keyed") << true;
    }
    void pcToConsole()
    {
        QFETCH(bool, keyed);
        Folders f;
        NRFileTransferRoom *r = room(keyed, f);
        QVERIFY(r);
        r->pcEngine()->setSessionKey(r->key);
        const QString asked = f.sources + QStringLiteral("/report.bin");
        const QString unasked = f.sources + QStringLiteral("/unasked.bin");
        QVERIFY(makeFile(asked, 200000, 7));
        QVERIFY(makeFile(unasked, 1000, 8));
        r->panel->downloadFile(QStringLiteral("C:\\Users\\pc\\report.bin"), f.console);
        QCOMPARE(rowOf(*r->panel, 0).value(QStringLiteral("fileName")).toString(), QStringLiteral("report.bin"));
        QSignalSpy pcDone(r->pcEngine(), &NRFileTransfer::transferCompleted);
        QVERIFY(!r->pcEngine()->startUpload(unasked, QStringLiteral("unasked.bin")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(pcDone.size(), 1, 15000);
        QVERIFY(!r->pcEngine()->startUpload(asked, QStringLiteral("report.bin")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*r->panel, 0).value(QStringLiteral("isComplete")).toBool(), 15000);
        QCOMPARE(sha256Of(f.console + QStringLiteral("/report.bin")), sha256Of(asked));
        QCOMPARE(entries(f.console), QStringList{QStringLiteral("report.bin")});
        QCOMPARE(nrLogContexts(m_log, QStringLiteral("Incoming file not asked for - dropped")).last()
                     .value(QStringLiteral("filename")).toString(),
                 QStringLiteral("unasked.bin"));
    }

    void permissionOff()
    {
        Folders f;
        NRFileTransferRoom *r = room(false, f);
        QVERIFY(r);
        NRFileTransferRoom::putPolicy(QStringLiteral("permissions/allowFileTransfer"), false);
        const QString source = f.sources + QStringLiteral("/three.bin");
        QVERIFY(makeFile(source, 3 * 65536, 3));
        r->panel->uploadFiles({source});
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*r->panel, 0).value(QStringLiteral("hasError")).toBool(), 15000);
        QCOMPARE(rowOf(*r->panel, 0).value(QStringLiteral("errorMessage")).toString(),
                 QStringLiteral("This PC does not allow file transfer."));
        NRFileTransferRoom::putPolicy(QStringLiteral("permissions/allowFileTransfer"), true);
        std::atomic<quint32> seq{0};
        probe(*r, seq);
        int refusals = 0;
        for (const QJsonObject &o : std::as_const(r->results))
            refusals += o.value(QStringLiteral("reason")).toString() == QLatin1String("permission");
        QCOMPARE(refusals, 1);
        QCOMPARE(entries(f.pc), QStringList{QStringLiteral("probe.txt")});
    }

    void sameNameTwice()
    {
        Folders f;
        NRFileTransferRoom *r = room(false, f);
        QVERIFY(r);
        QDir().mkpath(f.sources + QStringLiteral("/a"));
        QDir().mkpath(f.sources + QStringLiteral("/b"));
        const QString first = f.sources + QStringLiteral("/a/same.txt");
        const QString second = f.sources + QStringLiteral("/b/same.txt");
        QVERIFY(makeFile(first, 70000, 1));
        QVERIFY(makeFile(second, 5000, 2));
        r->panel->uploadFiles({first});
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*r->panel, 0).value(QStringLiteral("isComplete")).toBool(), 15000);
        r->panel->uploadFiles({second});
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*r->panel, 1).value(QStringLiteral("isComplete")).toBool(), 15000);
        QCOMPARE(sha256Of(f.pc + QStringLiteral("/same.txt")), sha256Of(first));
        QCOMPARE(sha256Of(f.pc + QStringLiteral("/same (1).txt")), sha256Of(second));
        // The answer keeps the name as sent; the log names where it was stored.
        QCOMPARE(r->results.last().value(QStringLiteral("name")).toString(), QStringLiteral("same.txt"));
        QCOMPARE(nrLogContexts(m_log, QStringLiteral("Download completed")).last().value(QStringLiteral("path")).toString(),
                 f.pc + QStringLiteral("/same (1).txt"));
    }

    void hostileFrames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reply"); // empty: no answer
        QTest::addColumn<bool>("keyed");
        const QString x = QStringLiteral("x.bin");
        QTest::newRow("../x") << "name" << "../x" << "unsafe-name" << false;
        QTest::newRow("a/b") << "name" << "a/b" << "unsafe-name" << false;
        QTest::newRow("a\\b") << "name" << "a\\b" << "unsafe-name" << false;
        QTest::newRow(".") << "name" << "." << "unsafe-name" << false;
        QTest::newRow("NUL") << "name" << (QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "unsafe-name" << false;
        QTest::newRow("newline") << "name" << "a\nb" << "unsafe-name" << false;
        QTest::newRow("256 bytes") << "name" << QString(256, QLatin1Char('n')) << "unsafe-name" << false;
        QTest::newRow("/etc/x") << "name" << "/etc/x" << "unsafe-name" << false;
        QTest::newRow("wrong index") << "skip" << x << "hash-mismatch" << false;
        QTest::newRow("repeated index") << "repeat" << x << "hash-mismatch" << false;
        QTest::newRow("chunk 0 again mid-file") << "restart" << x << "ok" << false;
        QTest::newRow("extra bytes") << "extra" << x << "hash-mismatch" << false;
        QTest::newRow("changed totals") << "totals" << x << "hash-mismatch" << false;
        QTest::newRow("wrong chunk count") << "count" << x << "hash-mismatch" << false;
        QTest::newRow("zero digest") << "zero" << x << "hash-mismatch" << false;
        QTest::newRow("wrong digest") << "digest" << x << "hash-mismatch" << false;
        QTest::newRow("size 0") << "size0" << x << "write-failed" << false;
        QTest::newRow("2 GiB + 1") << "huge" << x << "write-failed" << false;
        QTest::newRow("plain frame while keyed") << "plain" << x << "" << true;
        QTest::newRow("wrong key") << "wrongkey" << x << "" << true;
        QTest::newRow("keyed ../x") << "name" << "../x" << "unsafe-name" << true;
    }
    void hostileFrames()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, reply);
        QFETCH(bool, keyed);
        Folders f;
        NRFileTransferRoom *r = room(keyed, f);
        QVERIFY(r);
        const QStringList outsideBefore = entries(QFileInfo(f.pc).path());
        std::atomic<quint32> seq{0};
        const QByteArray content(100000, 'c'); // two chunks
        const QByteArray digest = sha256Raw(content);
        const QByteArray part0 = content.left(65536);
        const QByteArray part1 = content.mid(65536);
        const qint64 total = content.size();
        const QByteArray key = r->key;
        QList<QByteArray> frames;
        const auto chunk = [&](qint64 t, qint32 i, qint32 n, const QByteArray &d, const QByteArray &data,
                               const QByteArray &k) { frames.append(chunkFrame(seq, name, t, i, n, d, data, k)); };
        if (kind == QLatin1String("name")) {
            chunk(5, 0, 1, sha256Raw("hello"), "hello", key);
        } else if (kind == QLatin1String("skip")) {
            chunk(3 * 65536, 0, 3, digest, part0, key);
            chunk(3 * 65536, 2, 3, {}, part0, key);
        } else if (kind == QLatin1String("repeat")) {
            chunk(3 * 65536, 0, 3, digest, part0, key);
            chunk(3 * 65536, 1, 3, {}, part0, key);
            chunk(3 * 65536, 1, 3, {}, part0, key);
        } else if (kind == QLatin1String("restart")) {
            chunk(total, 0, 2, digest, QByteArray(65536, 'z'), key);
            chunk(total, 0, 2, digest, part0, key);
            chunk(total, 1, 2, {}, part1, key);
        } else if (kind == QLatin1String("extra")) {
            chunk(total, 0, 2, digest, part0, key);
            chunk(total, 1, 2, {}, part1 + "!", key);
        } else if (kind == QLatin1String("totals")) {
            chunk(total, 0, 2, digest, part0, key);
            chunk(total + 1, 1, 2, {}, part1, key);
        } else if (kind == QLatin1String("count")) {
            chunk(total, 0, 1, digest, part0, key);
        } else if (kind == QLatin1String("zero")) {
            chunk(total, 0, 2, QByteArray(32, '\0'), part0, key);
        } else if (kind == QLatin1String("digest")) {
            chunk(total, 0, 2, sha256Raw("other"), part0, key);
            chunk(total, 1, 2, {}, part1, key);
        } else if (kind == QLatin1String("size0")) {
            chunk(0, 0, 0, digest, {}, key);
        } else if (kind == QLatin1String("huge")) {
            chunk(2147483649LL, 0, 32769, digest, part0, key);
        } else if (kind == QLatin1String("plain")) {
            chunk(total, 0, 2, digest, part0, {});
            chunk(total, 1, 2, {}, part1, {});
        } else if (kind == QLatin1String("wrongkey")) {
            chunk(total, 0, 2, digest, part0, kOtherKey);
            chunk(total, 1, 2, {}, part1, kOtherKey);
        }
        for (const QByteArray &frame : std::as_const(frames))
            QVERIFY(r->technician->sendBinaryFrameUnthrottled(frame));
        probe(*r, seq);
        QList<QJsonObject> before = r->results.mid(0, r->results.size() - 1);
        if (reply.isEmpty()) {
            QVERIFY(before.isEmpty());
        } else {
            QCOMPARE(before.size(), 1);
            const QJsonObject o = before.first();
            QCOMPARE(o.value(QStringLiteral("name")).toString(), name);
            if (reply == QLatin1String("ok")) {
                QCOMPARE(o.value(QStringLiteral("ok")).toBool(), true);
                QCOMPARE(sha256Of(f.pc + QLatin1Char('/') + name), QString::fromLatin1(digest.toHex()));
            } else {
                QCOMPARE(o.value(QStringLiteral("ok")).toBool(true), false);
                QCOMPARE(o.value(QStringLiteral("reason")).toString(), reply);
            }
        }
        QStringList expected{QStringLiteral("probe.txt")};
        if (reply == QLatin1String("ok"))
            expected.append(name);
        expected.sort();
        QCOMPARE(entries(f.pc), expected);
        QCOMPARE(entries(QFileInfo(f.pc).path()), outsideBefore);
        QCOMPARE(entries(f.sentinel), QStringList{QStringLiteral("keep.txt")});
        QVERIFY(!QFile::exists(QStringLiteral("/etc/x")));
    }

    // A frozen relay writes nothing, so nothing counts as sent until it runs again.
    void pausedRelay()
    {
        Folders f;
        NRFileTransferRoom *r = room(false, f);
        QVERIFY(r);
        const QString source = f.sources + QStringLiteral("/big.bin");
        const qint64 size = 24 * 1048576;
        QVERIFY(makeFile(source, size, 5));
        r->panel->uploadFiles({source});
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*r->panel, 0).value(QStringLiteral("transferredBytes")).toLongLong() > 0, 15000);
        m_server.pause();
        auto resume = qScopeGuard([this] { m_server.resume(); });
        // The loopback buffers take a few MiB more; the rest must wait.
        QTest::qWait(1000);
        QVERIFY(rowOf(*r->panel, 0).value(QStringLiteral("transferredBytes")).toLongLong() < size);
        QVERIFY(!rowOf(*r->panel, 0).value(QStringLiteral("isComplete")).toBool());
        QVERIFY(r->results.isEmpty());
        resume.dismiss();
        m_server.resume();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*r->panel, 0).value(QStringLiteral("isComplete")).toBool(), 60000);
        QCOMPARE(sha256Of(f.pc + QStringLiteral("/big.bin")), sha256Of(source));
    }

    void relayDrop()
    {
        NRTestServer server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        const Folders f = folders(QStringLiteral("drop"));
        auto r = makeRoom(f, {}, server, server.adminToken());
        QVERIFY(r);
        const QString source = f.sources + QStringLiteral("/cut.bin");
        QVERIFY(makeFile(source, 64 * 1048576, 9));
        QSignalSpy pcProgress(r->pcEngine(), &NRFileTransfer::progress);
        r->panel->uploadFiles({source});
        QTRY_VERIFY_WITH_TIMEOUT(!pcProgress.isEmpty(), 15000);
        QVERIFY(anyPart(f.pc));
        server.kill();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*r->panel, 0).value(QStringLiteral("hasError")).toBool(), 15000);
        QCOMPARE(rowOf(*r->panel, 0).value(QStringLiteral("errorMessage")).toString(),
                 QStringLiteral("The connection ended before the file was sent."));
        QTRY_VERIFY_WITH_TIMEOUT(!anyPart(f.pc), 15000);
        QVERIFY(!QFile::exists(f.pc + QStringLiteral("/cut.bin")));
        r->relay->setAutoReconnect(false);
    }

    void shrinkingSource()
    {
        Folders f;
        NRFileTransferRoom *r = room(false, f);
        QVERIFY(r);
        const QString source = f.sources + QStringLiteral("/shrinks.bin");
        QVERIFY(makeFile(source, 4 * 1048576, 4));
        r->panel->uploadFiles({source});
        QVERIFY(QFile::resize(source, 1048576));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*r->panel, 0).value(QStringLiteral("hasError")).toBool(), 15000);
        QCOMPARE(rowOf(*r->panel, 0).value(QStringLiteral("errorMessage")).toString(),
                 QStringLiteral("The file changed while it was being sent."));
        QVERIFY(!QFile::exists(f.pc + QStringLiteral("/shrinks.bin")));
    }

    void idleExpiry()
    {
        Folders f;
        NRFileTransferRoom *r = room(false, f);
        QVERIFY(r);
        r->pcEngine()->setIdleTimeoutMs(150);
        QSignalSpy cancelled(r->pcEngine(), &NRFileTransfer::transferCancelled);
        std::atomic<quint32> seq{0};
        const QByteArray content(100000, 'i');
        r->technician->sendBinaryFrameUnthrottled(fileFrames(seq, QStringLiteral("stalls.bin"), content).first());
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.size(), 1, 10000);
        QVERIFY(!anyPart(f.pc));
        r->pcEngine()->setIdleTimeoutMs(NRFileTransfer::kDefaultIdleTimeoutMs);
        probe(*r, seq);
        QCOMPARE(r->results.size(), 1);
        QCOMPARE(entries(f.pc), QStringList{QStringLiteral("probe.txt")});
    }

    void cleanupTestCase()
    {
        m_shared[0].reset();
        m_shared[1].reset();
        NRFileTransferRoom::putPolicy(QStringLiteral("permissions/allowFileTransfer"), QVariant());
    }
};

} // namespace Norvik::Agent

QTEST_MAIN(Norvik::Agent::TestNRFileTransferRelay)
#include "tst_file_transfer_relay.moc"
