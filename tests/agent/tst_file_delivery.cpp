// Files delivered over the management channel by the reference server: the
// pieces, the hash and size checks, the bounds on deliveries under way, the
// download folder's safety rules and names that never replace a file.
#include "Agent/NRFileDelivery.h"
#include "Agent/NRManagementChannel.h"
#include "Agent/NRManagementChannelPrivate.h"
#include "SideChannels/NRSafeFileStore.h"

#include "NRTestPolicy.h"
#include "NRTestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

using Norvik::Agent::NRFileDelivery;
using Norvik::Agent::NRManagementChannel;
using Norvik::Agent::NRManagementChannelPrivate;
using Norvik::Agent::NRSafeFileStore;

namespace {

constexpr int kWaitMs = 30000;

QString hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QJsonObject start(const QString &id, const QString &name, qint64 size, int chunks, const QJsonValue &sha256)
{
    QJsonObject m{{"type", "FILE_SEND_START"}, {"transferId", id}, {"fileName", name}, {"remotePath", "C:/x"},
                  {"totalSize", size}, {"totalChunks", chunks}};
    if (!sha256.isUndefined())
        m.insert(QStringLiteral("sha256"), sha256);
    return m;
}

QJsonObject chunk(const QString &id, int index, const QByteArray &bytes, int totalChunks = 0)
{
    return {{"type", "FILE_SEND_CHUNK"}, {"transferId", id}, {"chunkIndex", index}, {"totalChunks", totalChunks},
            {"data", QString::fromLatin1(bytes.toBase64())}};
}

QJsonObject done(const QString &id, qint64 bytes)
{
    return {{"type", "FILE_TRANSFER_DONE"}, {"transferId", id}, {"bytes", bytes}, {"sha256Ok", true}};
}

QJsonObject failed(const QString &id, const QString &reason)
{
    return {{"type", "FILE_TRANSFER_FAILED"}, {"transferId", id}, {"reason", reason}};
}


QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestFileDelivery : public QObject
{
    Q_OBJECT

private:
    NRTestServer m_server;
    QString m_admin;
    NRTestServer::Device m_device;
    std::unique_ptr<NRManagementChannel> m_channel;
    QTemporaryDir m_root;
    QString m_folder;
    int m_marker = 0;

    NRFileDelivery *delivery() { return NRManagementChannelPrivate::get(m_channel.get())->fileDelivery; }

    // Pushes the messages, then a start that is always refused as a marker;
    // gives what the device answered to the messages, in order.
    QJsonArray exchange(const QList<QJsonObject> &messages)
    {
        const QString marker = QStringLiteral("marker-%1").arg(++m_marker);
        QList<QJsonObject> all = messages;
        all << start(marker, QStringLiteral("m"), 1, 1, QJsonValue());
        for (const QJsonObject &m : all) {
            const auto reply = m_server.post(QStringLiteral("/test/management/push"),
                                             {{"deviceId", m_device.id},
                                              {"text", QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact))}},
                                             NRTestServer::bearer(m_admin));
            if (reply.data().value(QStringLiteral("pushed")).toInt() != 1)
                return {};
        }
        QJsonArray answers;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWaitMs) {
            const QJsonArray received = m_server.get(QStringLiteral("/test/management/received?deviceId=%1").arg(m_device.id),
                                                     NRTestServer::bearer(m_admin))
                                            .data().value(QStringLiteral("messages")).toArray();
            if (!received.isEmpty() && received.last().toObject().value("transferId").toString() == marker) {
                // The server keeps the last 100 messages: count back to the previous marker.
                qsizetype first = received.size() - 1;
                while (first > 0
                       && !received.at(first - 1).toObject().value("transferId").toString().startsWith(QLatin1String("marker-")))
                    --first;
                for (qsizetype i = first; i < received.size() - 1; ++i)
                    answers.append(received.at(i));
                return answers;
            }
            QTest::qWait(20);
        }
        return {QJsonValue(QStringLiteral("no marker answer"))};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_device = m_server.registerDevice(m_admin, QStringLiteral("delivery-pc"));
        m_channel = std::make_unique<NRManagementChannel>();
        m_channel->connectToServer(m_server.baseUrl(), m_device.id, m_device.secret);
        QTRY_VERIFY_WITH_TIMEOUT(m_channel->isConnected(), kWaitMs);
    }

    void init()
    {
        nrSetUserPermission(QStringLiteral("allowFileTransfer"), true);
        m_folder = m_root.filePath(QStringLiteral("%1/%2/downloads")
                                       .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        m_channel->setDownloadDir(m_folder);
        delivery()->setIdleLimitMs(NRFileDelivery::kIdleLimitMs);
    }

    void cleanupTestCase()
    {
        nrSetUserPermission(QStringLiteral("allowFileTransfer"), true);
        m_channel.reset();
    }

    void goodFile_data()
    {
        QTest::addColumn<bool>("upperCaseHash");
        QTest::newRow("lower-case hash") << false;
        QTest::newRow("upper-case hash") << true;
    }
    void goodFile()
    {
        QFETCH(bool, upperCaseHash);
        const QByteArray a(70000, 'a'), b("second"), c(3, '\0');
        const QByteArray all = a + b + c;
        const QString sha = upperCaseHash ? hex(all).toUpper() : hex(all);
        const QJsonArray answers = exchange({start("t1", "report.pdf", all.size(), 3, sha), chunk("t1", 0, a),
                                             chunk("t1", 1, b), chunk("t1", 2, c)});
        QCOMPARE(answers, QJsonArray{done("t1", all.size())});
        QFile f(m_folder + QStringLiteral("/report.pdf"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), all);
        QCOMPARE(entries(m_folder), QStringList{QStringLiteral("report.pdf")}); // no temporary file left
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    void emptyFile()
    {
        const QJsonArray answers = exchange({start("e1", "empty.txt", 0, 1, hex({})), chunk("e1", 0, {})});
        QCOMPARE(answers, QJsonArray{done("e1", 0)});
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/empty.txt")));
    }

    void refusedDeliveries_data()
    {
        QTest::addColumn<QList<QJsonObject>>("messages");
        QTest::addColumn<QString>("reason");
        const QByteArray data("0123456789");
        const QString sha = hex(data);
        QTest::newRow("wrong hash") << QList<QJsonObject>{start("w", "f.bin", 10, 1, hex("other")), chunk("w", 0, data)}
                                    << "hash-mismatch";
        QTest::newRow("missing hash") << QList<QJsonObject>{start("w", "f.bin", 10, 1, QJsonValue()), chunk("w", 0, data)}
                                      << "hash-mismatch";
        QTest::newRow("short hash") << QList<QJsonObject>{start("w", "f.bin", 10, 1, sha.left(63)), chunk("w", 0, data)}
                                    << "hash-mismatch";
        QTest::newRow("index out of order") << QList<QJsonObject>{start("w", "f.bin", 10, 2, sha), chunk("w", 1, data.mid(5)),
                                                                  chunk("w", 0, data.left(5))}
                                            << "write-failed";
        QTest::newRow("index repeated") << QList<QJsonObject>{start("w", "f.bin", 10, 2, sha), chunk("w", 0, data.left(5)),
                                                              chunk("w", 0, data.left(5))}
                                        << "write-failed";
        QTest::newRow("announced above 2 GiB") << QList<QJsonObject>{start("w", "f.bin", 2147483649LL, 1, sha)} << "write-failed";
        QTest::newRow("more bytes than announced") << QList<QJsonObject>{start("w", "f.bin", 4, 1, sha), chunk("w", 0, data)}
                                                   << "write-failed";
        QTest::newRow("fewer bytes than announced") << QList<QJsonObject>{start("w", "f.bin", 11, 1, sha), chunk("w", 0, data)}
                                                    << "write-failed";
        QTest::newRow("no pieces announced") << QList<QJsonObject>{start("w", "f.bin", 10, 0, sha)} << "write-failed";
        // A piece's own total no longer ends the delivery early.
        QTest::newRow("piece claims the end") << QList<QJsonObject>{start("w", "f.bin", 10, 2, sha), chunk("w", 0, data, 1)}
                                              << "";
    }
    void refusedDeliveries()
    {
        QFETCH(QList<QJsonObject>, messages);
        QFETCH(QString, reason);
        const QJsonArray answers = exchange(messages);
        QCOMPARE(answers, reason.isEmpty() ? QJsonArray() : QJsonArray{failed("w", reason)});
        QVERIFY(!QFile::exists(m_folder + QStringLiteral("/f.bin")));
        for (const QString &name : entries(m_folder))
            QVERIFY2(!NRSafeFileStore::isTempName(name) || delivery()->underWay() > 0, qPrintable(name));
        // Pieces still coming for a refused delivery get no answer; one out of
        // turn ends a delivery still under way.
        QCOMPARE(exchange({chunk("w", 5, "late")}), reason.isEmpty() ? QJsonArray{failed("w", "write-failed")} : QJsonArray());
        exchange({start("w", "x", 1, 1, QJsonValue())}); // ends a delivery left under way
    }

    void unsafeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "..";
        QTest::newRow("dot") << ".";
        QTest::newRow("traversal") << "../evil.sh";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("newline") << "a\nb";
        QTest::newRow("escape") << "a\x1b[2Jb";
        QTest::newRow("temporary name") << ".nr-upload-x.part";
        QTest::newRow("temporary name in capitals") << ".NR-UPLOAD-x.PART";
        QTest::newRow("256 bytes") << QString(256, QLatin1Char('n'));
        QTest::newRow("256 bytes of UTF-8") << QString(128, QChar(0xe9));
    }
    void unsafeNames()
    {
        QFETCH(QString, name);
        const QByteArray data("x");
        QCOMPARE(exchange({start("u", name, 1, 1, hex(data)), chunk("u", 0, data)}), QJsonArray{failed("u", "unsafe-name")});
        QVERIFY(!QDir(m_folder).exists() || entries(m_folder).isEmpty());
    }

    void safeNames()
    {
        QVERIFY(NRSafeFileStore::isSafeName(QString(255, QLatin1Char('n'))));
        QVERIFY(NRSafeFileStore::isSafeName(QStringLiteral("a..b.txt")));
        QVERIFY(NRSafeFileStore::isSafeName(QStringLiteral(".profile")));
        QVERIFY(NRSafeFileStore::isSafeName(QStringLiteral("Bericht \u00fcber 2024.pdf")));
        QCOMPARE(NRSafeFileStore::numberedName(QStringLiteral("report.pdf"), 2), QStringLiteral("report (2).pdf"));
        QCOMPARE(NRSafeFileStore::numberedName(QStringLiteral("README"), 1), QStringLiteral("README (1)"));
        QCOMPARE(NRSafeFileStore::numberedName(QStringLiteral(".profile"), 1), QStringLiteral(".profile (1)"));
    }

    void existingNamesAreKept()
    {
        QVERIFY(QDir().mkpath(m_folder));
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile old(m_folder + QStringLiteral("/notes.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("keep me");
        old.close();
        const QByteArray one("first"), two("second");
        QCOMPARE(exchange({start("n1", "notes.txt", one.size(), 1, hex(one)), chunk("n1", 0, one)}),
                 QJsonArray{done("n1", one.size())});
        QCOMPARE(exchange({start("n2", "notes.txt", two.size(), 1, hex(two)), chunk("n2", 0, two)}),
                 QJsonArray{done("n2", two.size())});
        const auto content = [this](const QString &name) {
            QFile f(m_folder + QLatin1Char('/') + name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
        };
        QCOMPARE(content(QStringLiteral("notes.txt")), QByteArray("keep me"));
        QCOMPARE(content(QStringLiteral("notes (1).txt")), one);
        QCOMPARE(content(QStringLiteral("notes (2).txt")), two);
    }

    void unsafeFolders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symlinked folder") << "link";
        QTest::newRow("group-writable folder") << "group";
        QTest::newRow("a file in its place") << "file";
    }
    void unsafeFolders()
    {
        QFETCH(QString, kind);
        const QString elsewhere = m_root.filePath(QStringLiteral("elsewhere-%1").arg(kind));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir().mkpath(QFileInfo(m_folder).path()));
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, m_folder));
        } else if (kind == QLatin1String("group")) {
            QVERIFY(QDir().mkpath(m_folder));
            QCOMPARE(::chmod(QFile::encodeName(m_folder).constData(), 0770), 0);
        } else {
            QFile f(m_folder);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QByteArray data("payload");
        QCOMPARE(exchange({start("s", "f.txt", data.size(), 1, hex(data)), chunk("s", 0, data)}),
                 QJsonArray{failed("s", "write-failed")});
        QVERIFY(entries(elsewhere).isEmpty());
        if (kind == QLatin1String("group"))
            QVERIFY(entries(m_folder).isEmpty());
    }

    void permissionOffMidway()
    {
        const QByteArray a("abc"), b("def");
        QCOMPARE(exchange({start("p", "p.txt", 6, 2, hex(a + b)), chunk("p", 0, a)}), QJsonArray());
        nrSetUserPermission(QStringLiteral("allowFileTransfer"), false);
        QCOMPARE(exchange({chunk("p", 1, b)}), QJsonArray{failed("p", "permission")});
        QCOMPARE(exchange({chunk("p", 2, b)}), QJsonArray()); // no log, no answer
        QCOMPARE(exchange({start("p2", "q.txt", 3, 1, hex(a))}), QJsonArray{failed("p2", "permission")});
        QVERIFY(entries(m_folder).isEmpty()); // the temporary file went with the delivery
        nrSetUserPermission(QStringLiteral("allowFileTransfer"), true);
        QCOMPARE(exchange({start("p", "p.txt", 6, 2, hex(a + b)), chunk("p", 0, a), chunk("p", 1, b)}), QJsonArray{done("p", 6)});
    }

    void idleDeliveryIsDropped()
    {
        delivery()->setIdleLimitMs(200);
        const QByteArray a("abc");
        QCOMPARE(exchange({start("i", "i.txt", 6, 2, hex(a + a)), chunk("i", 0, a)}), QJsonArray());
        QTRY_COMPARE_WITH_TIMEOUT(delivery()->underWay(), 0, kWaitMs);
        // The answer of the drop, and nothing for the late piece.
        QCOMPARE(exchange({chunk("i", 1, a)}), QJsonArray{failed("i", "write-failed")});
        QVERIFY(entries(m_folder).isEmpty());
    }

    void atMostFourUnderWay()
    {
        QList<QJsonObject> starts;
        for (int i = 0; i < 5; ++i)
            starts << start(QStringLiteral("c%1").arg(i), QStringLiteral("c%1").arg(i), 1, 1, hex("x"));
        QCOMPARE(exchange(starts), QJsonArray{failed("c4", "write-failed")});
        QCOMPARE(delivery()->underWay(), 4);
        QList<QJsonObject> ends;
        for (int i = 0; i < 4; ++i)
            ends << chunk(QStringLiteral("c%1").arg(i), 0, "x");
        QCOMPARE(exchange(ends).size(), 4);
        QCOMPARE(delivery()->underWay(), 0);
    }

    void unknownTransfer()
    {
        QCOMPARE(exchange({chunk("nobody", 0, "x")}), QJsonArray());
    }

    void staleTemporaryFiles()
    {
        QVERIFY(QDir().mkpath(m_folder));
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString stale = m_folder + QStringLiteral("/.nr-upload-old.part");
        const QString young = m_folder + QStringLiteral("/.nr-upload-young.part");
        for (const QString &path : {stale, young}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const qint64 twoHoursAgo = QDateTime::currentSecsSinceEpoch() - 7200;
        struct utimbuf times {twoHoursAgo, twoHoursAgo};
        QCOMPARE(::utime(QFile::encodeName(stale).constData(), &times), 0);
        QCOMPARE(exchange({start("st", "s.txt", 1, 1, hex("s")), chunk("st", 0, "s")}), QJsonArray{done("st", 1)});
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(young));
    }
};

QTEST_GUILESS_MAIN(TestFileDelivery)
#include "tst_file_delivery.moc"
