// The file-transfer wire forms: the chunk header byte by byte, the name test,
// the FILE_RESULT text and the console's matching of answers to uploads.

#include "FileTransfer/NRFileChunkHeader.h"
#include "FileTransfer/NRFileTransfer.h"

#include "Norvik/Network/NRUploadConfirmations.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using Norvik::Agent::NRFileChunkHeader;
using Norvik::Agent::NRFileTransfer;
using Norvik::Network::NRUploadConfirmations;

class TestNRFileWire : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headerBytes()
    {
        NRFileChunkHeader h;
        h.name = QStringLiteral("ab");
        h.totalSize = 0x0102030405060708LL;
        h.chunkIndex = 0x0A0B0C0D;
        h.totalChunks = 0x11121314;
        h.digest = QByteArray(32, '\x7f');
        const QByteArray p = h.encode(QByteArrayLiteral("DATA"));
        QByteArray expected = QByteArray::fromHex("0002") + "ab" + QByteArray::fromHex("0102030405060708")
            + QByteArray::fromHex("0A0B0C0D") + QByteArray::fromHex("11121314") + QByteArray(32, '\x7f') + "DATA";
        QCOMPARE(p, expected);
        qsizetype offset = 0;
        const auto back = NRFileChunkHeader::parse(p, &offset);
        QVERIFY(back);
        QCOMPARE(offset, qsizetype(2 + 50));
        QCOMPARE(back->name, h.name);
        QCOMPARE(back->totalSize, h.totalSize);
        QCOMPARE(back->chunkIndex, h.chunkIndex);
        QCOMPARE(back->totalChunks, h.totalChunks);
        QCOMPARE(back->digest, h.digest);
        QCOMPARE(p.mid(offset), QByteArrayLiteral("DATA"));
    }

    // A 300-byte name: the length field holds 300 and reads back unsigned;
    // lengths above 32767 read unsigned too.
    void longNames_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::newRow("300") << 300;
        QTest::newRow("40000 (top bit set)") << 40000;
    }
    void longNames()
    {
        QFETCH(int, bytes);
        NRFileChunkHeader h;
        h.name = QString(bytes, QLatin1Char('n'));
        const QByteArray p = h.encode(QByteArray("x"));
        QCOMPARE(quint8(p.at(0)), quint8(bytes >> 8));
        QCOMPARE(quint8(p.at(1)), quint8(bytes & 0xFF));
        qsizetype offset = 0;
        const auto back = NRFileChunkHeader::parse(p, &offset);
        QVERIFY(back);
        QCOMPARE(back->name.size(), bytes);
        QCOMPARE(offset, qsizetype(bytes + 50));
        QCOMPARE(p.mid(offset), QByteArray("x"));
    }

    // Payloads cut short: below N + 18 nothing; N + 18 .. N + 49 a header with
    // a zero-padded digest and no data.
    void shortPayloads_data()
    {
        QTest::addColumn<int>("cut");
        QTest::addColumn<bool>("parses");
        QTest::newRow("1 byte") << 1 << false;
        QTest::newRow("N+17") << 3 + 17 << false;
        QTest::newRow("N+18") << 3 + 18 << true;
        QTest::newRow("N+30") << 3 + 30 << true;
        QTest::newRow("N+49") << 3 + 49 << true;
        QTest::newRow("N+50") << 3 + 50 << true;
    }
    void shortPayloads()
    {
        QFETCH(int, cut);
        QFETCH(bool, parses);
        NRFileChunkHeader h;
        h.name = QStringLiteral("abc");
        h.totalSize = 5;
        h.totalChunks = 1;
        h.digest = QByteArray(32, '\x55');
        const QByteArray p = h.encode(QByteArray("hello")).left(cut);
        qsizetype offset = -1;
        const auto back = NRFileChunkHeader::parse(p, &offset);
        QCOMPARE(bool(back), parses);
        if (!back)
            return;
        QCOMPARE(back->totalChunks, 1);
        QCOMPARE(back->digest.size(), 32);
        QCOMPARE(back->digest.left(std::max(0, cut - 3 - 18)), QByteArray(std::max(0, cut - 3 - 18), '\x55'));
        QCOMPARE(offset, qsizetype(cut));
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "report.final.txt" << true;
        QTest::newRow("utf-8") << QStringLiteral("보고서.pdf") << true;
        QTest::newRow("a..b") << "a..b.txt" << false;
        QTest::newRow("tilde") << "notes~1.txt" << false;
        QTest::newRow("drive") << "C:x" << false;
        QTest::newRow("slash") << "dir/file" << false;
        QTest::newRow("backslash first") << "\\file" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("absolute") << "/etc/x" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
        QTest::newRow("newline") << "a\nb" << false;
        QTest::newRow("DEL") << QStringLiteral("a\x7f") << false;
        QTest::newRow("255 bytes") << QString(255, QLatin1Char('x')) << true;
        QTest::newRow("256 bytes") << QString(256, QLatin1Char('x')) << false;
        QTest::newRow("256 bytes of UTF-8") << QString(128, QChar(0x00E9)) << false;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(NRFileTransfer::isSafeFileName(name), safe);
    }

    void fileResultText()
    {
        const QString ok = NRFileTransfer::fileResultMessage(QStringLiteral("a.txt"), QStringLiteral("ab"), true,
                                                             QStringLiteral("ignored"));
        QCOMPARE(ok, QStringLiteral("{\"name\":\"a.txt\",\"ok\":true,\"sha256\":\"ab\",\"type\":\"FILE_RESULT\"}"));
        const QJsonObject no = QJsonDocument::fromJson(
            NRFileTransfer::fileResultMessage(QStringLiteral("b"), QStringLiteral("cd"), false,
                                              QStringLiteral("permission")).toUtf8()).object();
        QCOMPARE(no.value(QStringLiteral("reason")).toString(), QStringLiteral("permission"));
        QCOMPARE(no.value(QStringLiteral("ok")).toBool(true), false);
    }

    void confirmationMatching()
    {
        NRUploadConfirmations c;
        QSignalSpy ok(&c, &NRUploadConfirmations::confirmed);
        QSignalSpy no(&c, &NRUploadConfirmations::refused);
        c.expect(QStringLiteral("t1"), QStringLiteral("a.txt"), QStringLiteral("ABCD"));
        c.expect(QStringLiteral("t1"), QStringLiteral("other"), QStringLiteral("ffff")); // first one kept
        c.expect(QStringLiteral("t2"), QStringLiteral("a.txt"), QStringLiteral("abcd"));
        c.expect(QString(), QStringLiteral("a.txt"), QStringLiteral("abcd"));
        const auto reply = [](const QString &name, const QString &digest, const QString &okJson, const QString &reason) {
            QString text = QStringLiteral("{\"type\":\"FILE_RESULT\",\"name\":\"%1\",\"sha256\":\"%2\",\"ok\":%3")
                               .arg(name, digest, okJson);
            if (!reason.isNull())
                text += QStringLiteral(",\"reason\":\"%1\"").arg(reason);
            return text + QLatin1Char('}');
        };
        QVERIFY(!c.handleTextMessage(QStringLiteral("{\"type\":\"CHAT\"}")));
        QVERIFY(!c.handleTextMessage(QStringLiteral("FILE_RESULT not json")));
        QVERIFY(!c.handleTextMessage(reply(QStringLiteral("A.TXT"), QStringLiteral("abcd"), "true", {})));
        QVERIFY(!c.handleTextMessage(reply(QStringLiteral("other"), QStringLiteral("ffff"), "true", {})));
        // Upper-case digest matches; the older of two equal uploads goes first.
        QVERIFY(c.handleTextMessage(reply(QStringLiteral("a.txt"), QStringLiteral("ABCD"), "true", {})));
        QCOMPARE(ok.size(), 1);
        QCOMPARE(ok.at(0).at(0).toString(), QStringLiteral("t1"));
        // "ok" as a string is a refusal; an unknown reason reads "unknown".
        QVERIFY(c.handleTextMessage(reply(QStringLiteral("a.txt"), QStringLiteral("abcd"), "\"true\"", {})));
        QCOMPARE(no.size(), 1);
        QCOMPARE(no.at(0).at(0).toString(), QStringLiteral("t2"));
        QCOMPARE(no.at(0).at(1).toString(), QStringLiteral("unknown"));
        QVERIFY(!c.isAwaiting(QStringLiteral("t1")));
        QVERIFY(!c.isAwaiting(QStringLiteral("t2")));
    }

    void confirmationTimeout()
    {
        NRUploadConfirmations c;
        c.setTimeoutMs(50);
        QSignalSpy ok(&c, &NRUploadConfirmations::confirmed);
        QSignalSpy late(&c, &NRUploadConfirmations::unconfirmed);
        const QString answer =
            QStringLiteral("{\"type\":\"FILE_RESULT\",\"name\":\"x\",\"sha256\":\"00\",\"ok\":true}");
        // An answer before the timer is armed settles at once; arming later does nothing.
        c.expect(QStringLiteral("early"), QStringLiteral("x"), QStringLiteral("00"));
        QVERIFY(c.handleTextMessage(answer));
        c.startTimeout(QStringLiteral("early"));
        QCOMPARE(ok.size(), 1);
        // No answer: unconfirmed once, and a later answer matches nothing.
        c.expect(QStringLiteral("silent"), QStringLiteral("x"), QStringLiteral("00"));
        c.startTimeout(QStringLiteral("silent"));
        QTRY_COMPARE(late.size(), 1);
        QCOMPARE(late.at(0).at(0).toString(), QStringLiteral("silent"));
        QVERIFY(!c.handleTextMessage(answer));
        QCOMPARE(ok.size(), 1);
    }

    void reasons()
    {
        for (const char *r : {"permission", "unsafe-name", "hash-mismatch", "write-failed"})
            QCOMPARE(NRUploadConfirmations::normalizeReason(QString::fromLatin1(r)), QString::fromLatin1(r));
        QCOMPARE(NRUploadConfirmations::normalizeReason(QStringLiteral("Permission")), QStringLiteral("unknown"));
        QCOMPARE(NRUploadConfirmations::normalizeReason(QString()), QStringLiteral("unknown"));
    }
};

QTEST_GUILESS_MAIN(TestNRFileWire)
#include "tst_file_wire.moc"
