#include "nr_redirect_test_support.h"

#include "Norvik/Redirect/NRRedirectChannel.h"
#include "Norvik/Redirect/NRRedirectCodec.h"

#include <QJsonArray>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace Norvik::Redirect;
using NRTest::be16;
using NRTest::be32;
using NRTest::LoopbackTransport;
using NRTest::message;

// Reaches the one setting the channel offers no setter for, so that the stale
// job rule can be seen without waiting a minute.
class NRRedirectChannelTestAccess
{
public:
    static void setStaleTimeout(NRRedirectChannel &channel, qint64 ms) { channel.staleJobTimeoutMs = ms; }
    static int heldJobs(const NRRedirectChannel &channel) { return int(channel.pendingJobs.size()); }
};

namespace {

constexpr qint64 kMiB = 1048576;
// A channel without a socket still reads what it is handed directly.
Norvik::Network::NRWebSocket *const kNoSocket = nullptr;

// Counts every signal a channel emits, whatever its type.
class AnySignal : public QObject
{
public:
    explicit AnySignal(NRRedirectChannel *channel)
    {
        const QMetaObject *mo = channel->metaObject();
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            if (m.methodType() == QMetaMethod::Signal)
                spies.append(new QSignalSpy(channel, m));
        }
    }
    ~AnySignal() override { qDeleteAll(spies); }
    int total() const
    {
        int n = 0;
        for (auto *s : spies)
            n += int(s->count());
        return n;
    }
    QList<QSignalSpy *> spies;
};

QByteArray startBody(const QString &jobId, qint64 dataSize, qint64 chunkCount, const QString &printer = QStringLiteral("P"),
                     const QString &document = QStringLiteral("doc"))
{
    return NRRedirectCodec::compactJson(QJsonObject{{QStringLiteral("jobId"), jobId},
                                                    {QStringLiteral("dataSize"), dataSize},
                                                    {QStringLiteral("chunkCount"), chunkCount},
                                                    {QStringLiteral("printerName"), printer},
                                                    {QStringLiteral("documentName"), document}});
}

QByteArray startMsg(const QUuid &id, qint64 dataSize, qint64 chunkCount)
{
    return message(0x24, startBody(id.toString(QUuid::WithoutBraces), dataSize, chunkCount));
}

QByteArray chunkMsg(const QUuid &id, quint32 index, const QByteArray &slice)
{
    return message(0x25, id.toRfc4122() + be32(index) + slice);
}

} // namespace

class TestRedirectChannel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<NRTest::LogCapture> m_log;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_log = std::make_unique<NRTest::LogCapture>(m_dir.filePath(QStringLiteral("redirect.log")));
    }

    void init() { m_log->mark(); }

    // The reader shares its socket with session and tunnel frames: it takes only
    // what passes its own test, and takes the declared body and no more.
    void headerTest_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("busId");
        const QByteArray attach = QByteArrayLiteral("{\"busId\":\"1-4\"}"); // 15 bytes
        QTest::newRow("five bytes") << QByteArray::fromHex("002a000000") << false << QString();
        QTest::newRow("type 0x1f") << be16(0x1f) + be32(15) + attach << false << QString();
        QTest::newRow("type 0x40") << be16(0x40) + be32(15) + attach << false << QString();
        QTest::newRow("tunnel frame") << QByteArray::fromHex("10000000070000020000000f") + attach << false << QString();
        QTest::newRow("short body") << be16(0x2a) + be32(16) + attach << false << QString();
        QTest::newRow("negative length") << be16(0x2a) + be32(0xFFFFFFF0u) + attach << false << QString();
        QTest::newRow("huge length") << be16(0x2a) + be32(0x7FFFFFFFu) + attach << false << QString();
        QTest::newRow("exact") << message(0x2a, attach) << true << QStringLiteral("1-4");
        QTest::newRow("trailing bytes ignored") << message(0x2a, attach) + QByteArrayLiteral("garbage") << true
                                                << QStringLiteral("1-4");
        // Declared 10 of 12 bytes: the body is cut at 10, which is no JSON.
        QTest::newRow("declared ten of twelve") << be16(0x2a) + be32(10) + QByteArrayLiteral("{\"busId\":1}") << true
                                                << QString();
        QTest::newRow("empty body") << message(0x2a, {}) << true << QString();
        QTest::newRow("not json") << message(0x2a, QByteArrayLiteral("\xff\xfe{")) << true << QString();
        QTest::newRow("json array") << message(0x2a, QByteArrayLiteral("[1,2]")) << true << QString();
    }
    void headerTest()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, handled);
        QFETCH(QString, busId);
        NRRedirectChannel channel(kNoSocket);
        QSignalSpy spy(&channel, &NRRedirectChannel::usbAttachRequested);
        AnySignal any(&channel);
        channel.onBinaryFrameReceived(bytes);
        QCOMPARE(spy.count(), handled ? 1 : 0);
        QCOMPARE(any.total(), handled ? 1 : 0);
        if (handled)
            QCOMPARE(spy.at(0).at(0).toString(), busId);
    }

    void unusedTypesDoNothing_data()
    {
        QTest::addColumn<int>("type");
        for (int t : {0x26, 0x27, 0x2d, 0x30, 0x3f})
            QTest::newRow(qPrintable(QString::number(t, 16))) << t;
    }
    void unusedTypesDoNothing()
    {
        QFETCH(int, type);
        NRRedirectChannel channel(kNoSocket);
        AnySignal any(&channel);
        channel.onBinaryFrameReceived(message(quint16(type), QByteArrayLiteral("{\"busId\":\"1-1\"}")));
        channel.onBinaryFrameReceived(message(quint16(type), {}));
        QCOMPARE(any.total(), 0);
    }

    // Byte-exact wire forms of every message the channel builds.
    void senderVectors_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("printer list request") << 0 << QByteArray::fromHex("002000000000");
        QTest::newRow("usb list request") << 1 << QByteArray::fromHex("002800000000");
        QTest::newRow("usb attach") << 2 << be16(0x2a) + be32(15) + QByteArrayLiteral("{\"busId\":\"1-4\"}");
        QTest::newRow("usb detach") << 3 << be16(0x2b) + be32(17) + QByteArrayLiteral("{\"busId\":\"2-1.3\"}");
        const QByteArray status = QByteArrayLiteral("{\"busId\":\"1-4\",\"message\":\"no access\",\"status\":3}");
        QTest::newRow("usb status with message") << 4 << be16(0x2c) + be32(quint32(status.size())) + status;
        const QByteArray bare = QByteArrayLiteral("{\"busId\":\"1-4\",\"status\":1}");
        QTest::newRow("usb status without message") << 5 << be16(0x2c) + be32(quint32(bare.size())) + bare;
        const QByteArray printers = QByteArrayLiteral(
            "[{\"driver\":\"Generic PCL\",\"isDefault\":true,\"isNetwork\":false,\"name\":\"Office\","
            "\"port\":\"socket://10.0.0.9:9100\"}]");
        QTest::newRow("printer list") << 6 << be16(0x21) + be32(quint32(printers.size())) + printers;
        QTest::newRow("empty printer list") << 7 << QByteArray::fromHex("0021000000025b5d");
        const QByteArray usb = QByteArrayLiteral(
            "[{\"busId\":\"2-1.3\",\"isShared\":true,\"manufacturer\":\"Logi\",\"product\":\"Receiver\","
            "\"productId\":50475,\"serial\":\"\",\"vendorId\":1133}]");
        QTest::newRow("usb list") << 8 << be16(0x29) + be32(quint32(usb.size())) + usb;
        const QByteArray header = QByteArrayLiteral("{\"dataSize\":3,\"documentName\":\"r\\u00e9sum\\u00e9\","
                                                    "\"printerName\":\"Office\"}");
        QTest::newRow("whole print job")
            << 9
            << be16(0x22) + be32(quint32(4 + header.size() + 3)) + be32(quint32(header.size())) + header
                   + QByteArray::fromHex("1b4500");
    }
    void senderVectors()
    {
        QFETCH(int, which);
        QFETCH(QByteArray, expected);
        LoopbackTransport socket;
        NRRedirectChannel channel(&socket);
        switch (which) {
        case 0: channel.requestPrinterList(); break;
        case 1: channel.requestUsbDeviceList(); break;
        case 2: channel.requestUsbAttach(QStringLiteral("1-4")); break;
        case 3: channel.requestUsbDetach(QStringLiteral("2-1.3")); break;
        case 4: channel.sendUsbStatus(QStringLiteral("1-4"), NRUsbRedirectStatus::Failed, QStringLiteral("no access")); break;
        case 5: channel.sendUsbStatus(QStringLiteral("1-4"), NRUsbRedirectStatus::Shared, QString()); break;
        case 6:
            channel.sendPrinterList({NRPrinterInfo{QStringLiteral("Office"), QStringLiteral("Generic PCL"),
                                                   QStringLiteral("socket://10.0.0.9:9100"), true, false}});
            break;
        case 7: channel.sendPrinterList({}); break;
        case 8: {
            NRUsbDeviceInfo d;
            d.vendorId = 0x046D;
            d.productId = 0xC52B;
            d.manufacturer = QStringLiteral("Logi");
            d.product = QStringLiteral("Receiver");
            d.busId = QStringLiteral("2-1.3");
            d.isShared = true;
            channel.sendUsbDeviceList({d});
            break;
        }
        case 9:
            QVERIFY(channel.sendPrintJob(QStringLiteral("Office"), QByteArray::fromHex("1b4500"),
                                         QString::fromUtf8("r\xc3\xa9sum\xc3\xa9")));
            break;
        }
        QCOMPARE(socket.sent.size(), 1);
        // The JSON writer may escape non-ASCII text; compare the parsed header
        // for that row and the bytes for every other.
        if (which == 9) {
            QString printer, document;
            QByteArray data;
            quint16 type = 0;
            QByteArray body;
            QVERIFY(NRRedirectCodec::decodeMessage(socket.sent.at(0), &type, &body));
            QCOMPARE(type, quint16(0x22));
            QVERIFY(NRRedirectCodec::decodePrintJob(body, &printer, &data, &document));
            QCOMPARE(document, QString::fromUtf8("r\xc3\xa9sum\xc3\xa9"));
            QCOMPARE(printer, QStringLiteral("Office"));
            QCOMPARE(data, QByteArray::fromHex("1b4500"));
            QVERIFY(body.contains("{\"dataSize\":3,\"documentName\":\""));
        } else {
            QCOMPARE(socket.sent.at(0), expected);
        }
    }

    void nothingLeavesADownSocket()
    {
        LoopbackTransport socket;
        socket.connected = false;
        NRRedirectChannel down(&socket);
        NRRedirectChannel none(kNoSocket);
        for (NRRedirectChannel *c : {&down, &none}) {
            c->requestPrinterList();
            c->requestUsbAttach(QStringLiteral("1-1"));
            c->sendUsbStatus(QStringLiteral("1-1"), NRUsbRedirectStatus::Shared, QStringLiteral("x"));
            QVERIFY(!c->sendPrintJob(QStringLiteral("P"), QByteArrayLiteral("data"), QStringLiteral("d")));
        }
        QVERIFY(socket.sent.isEmpty());
    }

    // The sender's split: one message up to 10,420,224 bytes, 1 MiB chunks above,
    // nothing above 64 MiB.
    void sendSizes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("messages");
        QTest::addColumn<qint64>("lastChunk");
        QTest::newRow("single limit") << qint64(10420224) << 1 << qint64(-1);
        QTest::newRow("one over single") << qint64(10420225) << 11 << qint64(983041);
        QTest::newRow("64 MiB") << qint64(64 * kMiB) << 65 << kMiB;
        QTest::newRow("one over 64 MiB") << qint64(64 * kMiB + 1) << 0 << qint64(-1);
    }
    void sendSizes()
    {
        QFETCH(qint64, size);
        QFETCH(int, messages);
        QFETCH(qint64, lastChunk);
        LoopbackTransport socket;
        NRRedirectChannel channel(&socket);
        const QByteArray data(size, 'x');
        QCOMPARE(channel.sendPrintJob(QStringLiteral("P"), data, QStringLiteral("d")), messages > 0);
        QCOMPARE(socket.sent.size(), messages);
        if (messages == 0) {
            const auto records = m_log->records(QStringLiteral("Print job not sent: over the size limit"));
            QCOMPARE(records.size(), 1);
            const QJsonObject ctx = records.at(0).value(QLatin1String("ctx")).toObject();
            QCOMPARE(ctx.value(QLatin1String("bytes")).toInteger(), size);
            QCOMPARE(ctx.value(QLatin1String("limit")).toInteger(), qint64(67108864));
            return;
        }
        if (messages == 1) {
            QCOMPARE(quint8(socket.sent.at(0).at(1)), quint8(0x22));
            return;
        }
        quint16 type = 0;
        QByteArray body;
        QVERIFY(NRRedirectCodec::decodeMessage(socket.sent.at(0), &type, &body));
        QCOMPARE(type, quint16(0x24));
        const QJsonObject start = NRRedirectCodec::parseObject(body);
        QCOMPARE(start.value(QLatin1String("chunkCount")).toInteger(), qint64(messages - 1));
        QCOMPARE(start.value(QLatin1String("dataSize")).toInteger(), size);
        const QString id = start.value(QLatin1String("jobId")).toString();
        QCOMPARE(id.size(), 36);
        QCOMPARE(id, id.toLower());
        QVERIFY(body.startsWith("{\"chunkCount\":"));
        for (int i = 1; i < messages; ++i) {
            QUuid chunkId;
            quint32 index = 0;
            QByteArray slice;
            QVERIFY(NRRedirectCodec::decodeMessage(socket.sent.at(i), &type, &body));
            QCOMPARE(type, quint16(0x25));
            QVERIFY(NRRedirectCodec::decodeChunk(body, &chunkId, &index, &slice));
            QCOMPARE(chunkId, QUuid(id));
            QCOMPARE(index, quint32(i - 1));
            QCOMPARE(qint64(slice.size()), i == messages - 1 ? lastChunk : kMiB);
        }
    }

    // A job crosses a socket pair whole, in one message or in chunks.
    void printJobRoundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("small") << qint64(4097);
        QTest::newRow("chunked") << qint64(10420225);
        QTest::newRow("chunked whole MiBs") << qint64(12 * kMiB);
    }
    void printJobRoundTrip()
    {
        QFETCH(qint64, size);
        LoopbackTransport techSocket, pcSocket;
        LoopbackTransport::pair(techSocket, pcSocket);
        NRRedirectChannel tech(&techSocket);
        NRRedirectChannel pc(&pcSocket);
        QSignalSpy jobs(&pc, &NRRedirectChannel::printJobReceived);
        const QByteArray data = NRTest::pattern(size, 7);
        QVERIFY(tech.sendPrintJob(QStringLiteral("Front Desk"), data, QStringLiteral("invoice.pcl")));
        QTRY_COMPARE_WITH_TIMEOUT(jobs.count(), 1, 30000);
        QCOMPARE(jobs.at(0).at(0).toString(), QStringLiteral("Front Desk"));
        QCOMPARE(jobs.at(0).at(1).toByteArray(), data);
        QCOMPARE(jobs.at(0).at(2).toString(), QStringLiteral("invoice.pcl"));
        QCOMPARE(NRRedirectChannelTestAccess::heldJobs(pc), 0);
    }

    void invalidStartDropped_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("chunks");
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QTest::newRow("size zero") << startBody(id, 0, 0) << qint64(0) << qint64(0);
        QTest::newRow("one chunk too many") << startBody(id, 2 * kMiB, 3) << 2 * kMiB << qint64(3);
        QTest::newRow("one chunk short") << startBody(id, 2 * kMiB + 1, 2) << 2 * kMiB + 1 << qint64(2);
        QTest::newRow("over 64 MiB") << startBody(id, 64 * kMiB + 1, 65) << 64 * kMiB + 1 << qint64(65);
        QTest::newRow("printer name 1025") << startBody(id, 10, 1, QString(1025, QLatin1Char('p'))) << qint64(10)
                                           << qint64(1);
        QTest::newRow("document name 1025")
            << startBody(id, 10, 1, QStringLiteral("P"), QString(1025, QLatin1Char('d'))) << qint64(10) << qint64(1);
        QTest::newRow("null id") << startBody(QUuid().toString(QUuid::WithoutBraces), 10, 1) << qint64(10) << qint64(1);
        QTest::newRow("id not a uuid") << startBody(QStringLiteral("job-1"), 10, 1) << qint64(10) << qint64(1);
        QTest::newRow("fractional size") << startBody(id, 10, 1).replace("\"dataSize\":10", "\"dataSize\":10.5")
                                         << qint64(0) << qint64(1);
        QTest::newRow("not json") << QByteArrayLiteral("{") << qint64(0) << qint64(0);
    }
    void invalidStartDropped()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, bytes);
        QFETCH(qint64, chunks);
        NRRedirectChannel channel(kNoSocket);
        channel.onBinaryFrameReceived(message(0x24, body));
        QCOMPARE(NRRedirectChannelTestAccess::heldJobs(channel), 0);
        const auto records = m_log->records(QStringLiteral("Print job dropped: its start is not one this receiver takes"));
        QCOMPARE(records.size(), 1);
        const QJsonObject ctx = records.at(0).value(QLatin1String("ctx")).toObject();
        QCOMPARE(ctx.value(QLatin1String("bytes")).toInteger(), bytes);
        QCOMPARE(ctx.value(QLatin1String("chunks")).toInteger(), chunks);
        QCOMPARE(ctx.value(QLatin1String("limit")).toInteger(), qint64(67108864));
    }

    void startIdInBracesAndInvalidRestartRemovesJob()
    {
        NRRedirectChannel channel(kNoSocket);
        const QUuid id = QUuid::createUuid();
        channel.onBinaryFrameReceived(message(0x24, startBody(id.toString(QUuid::WithBraces).toUpper(), 3, 1)));
        QCOMPARE(NRRedirectChannelTestAccess::heldJobs(channel), 1);
        // A later start with the same id that fails the checks ends the held job.
        channel.onBinaryFrameReceived(message(0x24, startBody(id.toString(QUuid::WithoutBraces), 3, 2)));
        QCOMPARE(NRRedirectChannelTestAccess::heldJobs(channel), 0);
    }

    void refusedWhenPrintingNotAllowed()
    {
        NRRedirectChannel channel(kNoSocket);
        bool allowed = false;
        channel.setPrintAllowedCheck([&allowed] { return allowed; });
        QSignalSpy jobs(&channel, &NRRedirectChannel::printJobReceived);
        const QUuid id = QUuid::createUuid();
        channel.onBinaryFrameReceived(startMsg(id, 4, 1));
        channel.onBinaryFrameReceived(chunkMsg(id, 0, QByteArrayLiteral("abcd")));
        QCOMPARE(jobs.count(), 0);
        const auto records = m_log->records(QStringLiteral("Print job refused at its start (printing is not allowed)"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).value(QLatin1String("level")).toString(), QStringLiteral("INFO"));
        QCOMPARE(records.at(0).value(QLatin1String("ctx")).toObject().value(QLatin1String("bytes")).toInteger(), 4);

        allowed = true;
        channel.onBinaryFrameReceived(startMsg(id, 4, 1));
        channel.onBinaryFrameReceived(chunkMsg(id, 0, QByteArrayLiteral("abcd")));
        QCOMPARE(jobs.count(), 1);
        // The whole-message path carries no check: its owner decides.
        allowed = false;
        channel.onBinaryFrameReceived(message(0x22, NRRedirectCodec::encodePrintJob(QStringLiteral("P"), "x", "d")));
        QCOMPARE(jobs.count(), 2);
    }

    // Two jobs may arrive at once; a third is turned away and the two held ones
    // still complete, nothing of theirs lost.
    void secondJobWhileOneRunsAndThirdRefused()
    {
        NRRedirectChannel channel(kNoSocket);
        QSignalSpy jobs(&channel, &NRRedirectChannel::printJobReceived);
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
        const QByteArray dataA = NRTest::pattern(kMiB + 5, 1), dataB = NRTest::pattern(kMiB + 9, 2);
        channel.onBinaryFrameReceived(startMsg(a, dataA.size(), 2));
        channel.onBinaryFrameReceived(chunkMsg(a, 0, dataA.left(kMiB)));
        channel.onBinaryFrameReceived(startMsg(b, dataB.size(), 2));
        channel.onBinaryFrameReceived(startMsg(c, 10, 1));
        const auto records = m_log->records(QStringLiteral("Print job dropped: too many jobs arriving at once"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).value(QLatin1String("ctx")).toObject().value(QLatin1String("held")).toInt(), 2);
        channel.onBinaryFrameReceived(chunkMsg(c, 0, QByteArray(10, 'c'))); // belongs to no held job
        channel.onBinaryFrameReceived(chunkMsg(b, 0, dataB.left(kMiB)));
        channel.onBinaryFrameReceived(chunkMsg(a, 1, dataA.mid(kMiB)));
        channel.onBinaryFrameReceived(chunkMsg(b, 1, dataB.mid(kMiB)));
        QCOMPARE(jobs.count(), 2);
        QCOMPARE(jobs.at(0).at(1).toByteArray(), dataA);
        QCOMPARE(jobs.at(1).at(1).toByteArray(), dataB);
    }

    void restartReplacesHeldJob()
    {
        NRRedirectChannel channel(kNoSocket);
        QSignalSpy jobs(&channel, &NRRedirectChannel::printJobReceived);
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
        channel.onBinaryFrameReceived(startMsg(a, kMiB + 1, 2));
        channel.onBinaryFrameReceived(startMsg(b, kMiB + 1, 2));
        channel.onBinaryFrameReceived(chunkMsg(a, 0, QByteArray(kMiB, 'o')));
        // Same id again with two held: replaces it, the old data discarded.
        channel.onBinaryFrameReceived(startMsg(a, 3, 1));
        QCOMPARE(NRRedirectChannelTestAccess::heldJobs(channel), 2);
        channel.onBinaryFrameReceived(chunkMsg(a, 0, QByteArrayLiteral("new")));
        QCOMPARE(jobs.count(), 1);
        QCOMPARE(jobs.at(0).at(1).toByteArray(), QByteArrayLiteral("new"));
    }

    void badChunksDropTheJob_data()
    {
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QJsonObject>("ctx");
        const QString order = QStringLiteral("Print job dropped: a chunk out of order or past the declared size");
        const QString shortJob = QStringLiteral("Print job dropped: its last chunk left it short of the declared size");
        QTest::newRow("0 1 1") << QList<int>{0, 1, 1} << QList<qint64>{kMiB, kMiB, 1} << 3 * kMiB << order
                               << QJsonObject{{"index", 1}, {"expected", 2}, {"bytes", 1}};
        QTest::newRow("starts at 1") << QList<int>{1} << QList<qint64>{10} << 2 * kMiB << order
                                     << QJsonObject{{"index", 1}, {"expected", 0}, {"bytes", 10}};
        QTest::newRow("chunk over 1 MiB") << QList<int>{0} << QList<qint64>{kMiB + 1} << 2 * kMiB << order
                                          << QJsonObject{{"index", 0}, {"expected", 0}, {"bytes", kMiB + 1}};
        QTest::newRow("past declared size") << QList<int>{0, 1} << QList<qint64>{kMiB, 6} << kMiB + 5 << order
                                            << QJsonObject{{"index", 1}, {"expected", 1}, {"bytes", 6}};
        QTest::newRow("last chunk short") << QList<int>{0, 1} << QList<qint64>{kMiB, 4} << kMiB + 5 << shortJob
                                          << QJsonObject{{"bytes", kMiB + 4}, {"declared", kMiB + 5}};
    }
    void badChunksDropTheJob()
    {
        QFETCH(QList<int>, indexes);
        QFETCH(QList<qint64>, sizes);
        QFETCH(qint64, declared);
        QFETCH(QString, record);
        QFETCH(QJsonObject, ctx);
        NRRedirectChannel channel(kNoSocket);
        QSignalSpy jobs(&channel, &NRRedirectChannel::printJobReceived);
        const QUuid id = QUuid::createUuid();
        channel.onBinaryFrameReceived(startMsg(id, declared, NRRedirectCodec::chunkCountFor(declared)));
        for (int i = 0; i < indexes.size(); ++i)
            channel.onBinaryFrameReceived(chunkMsg(id, quint32(indexes.at(i)), QByteArray(sizes.at(i), 'z')));
        QCOMPARE(jobs.count(), 0);
        QCOMPARE(NRRedirectChannelTestAccess::heldJobs(channel), 0);
        const auto records = m_log->records(record);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).value(QLatin1String("ctx")).toObject(), ctx);
    }

    void shortChunkBodiesIgnored()
    {
        NRRedirectChannel channel(kNoSocket);
        const QUuid id = QUuid::createUuid();
        channel.onBinaryFrameReceived(startMsg(id, 4, 1));
        channel.onBinaryFrameReceived(message(0x25, id.toRfc4122() + QByteArrayLiteral("\0\0\0")));
        QCOMPARE(NRRedirectChannelTestAccess::heldJobs(channel), 1);
        QSignalSpy jobs(&channel, &NRRedirectChannel::printJobReceived);
        channel.onBinaryFrameReceived(chunkMsg(id, 0, QByteArrayLiteral("abcd")));
        QCOMPARE(jobs.count(), 1);
    }

    void staleJobDroppedWhenNextChunkArrives()
    {
        NRRedirectChannel channel(kNoSocket);
        QSignalSpy jobs(&channel, &NRRedirectChannel::printJobReceived);
        const QUuid id = QUuid::createUuid();
        channel.onBinaryFrameReceived(startMsg(id, kMiB + 1, 2));
        channel.onBinaryFrameReceived(chunkMsg(id, 0, QByteArray(kMiB, 's')));
        QCOMPARE(NRRedirectChannelTestAccess::heldJobs(channel), 1);
        NRRedirectChannelTestAccess::setStaleTimeout(channel, 0);
        QTest::qWait(5); // more than the (shortened) idle limit
        channel.onBinaryFrameReceived(chunkMsg(id, 1, QByteArrayLiteral("t")));
        QCOMPARE(jobs.count(), 0);
        QCOMPARE(NRRedirectChannelTestAccess::heldJobs(channel), 0);
        const auto records = m_log->records(QStringLiteral("Print job dropped: no chunk reached it for too long"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).value(QLatin1String("ctx")).toObject(),
                 (QJsonObject{{"bytes", kMiB}, {"declared", kMiB + 1}}));
        // The chunk itself then belongs to no job: no second record.
        QCOMPARE(m_log->records(QStringLiteral("Print job dropped: a chunk out of order or past the declared size")).size(), 0);
    }

    void wholeJobBadHeaderLength_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("three bytes") << QByteArrayLiteral("\0\0\0");
        QTest::newRow("length past body") << be32(5) + QByteArrayLiteral("{}  ");
        QTest::newRow("negative length") << be32(0xFFFFFFFFu) + QByteArrayLiteral("{}");
    }
    void wholeJobBadHeaderLength()
    {
        QFETCH(QByteArray, body);
        NRRedirectChannel channel(kNoSocket);
        AnySignal any(&channel);
        channel.onBinaryFrameReceived(message(0x22, body));
        QCOMPARE(any.total(), 0);
    }

    void wholeJobHeaderExactlyFillsBody()
    {
        NRRedirectChannel channel(kNoSocket);
        QSignalSpy jobs(&channel, &NRRedirectChannel::printJobReceived);
        const QByteArray header = QByteArrayLiteral("{\"printerName\":\"P\",\"documentName\":\"D\",\"dataSize\":99}");
        channel.onBinaryFrameReceived(message(0x22, be32(quint32(header.size())) + header));
        QCOMPARE(jobs.count(), 1);
        QCOMPARE(jobs.at(0).at(0).toString(), QStringLiteral("P"));
        QVERIFY(jobs.at(0).at(1).toByteArray().isEmpty());
    }

    void listsAndStatuses()
    {
        NRRedirectChannel channel(kNoSocket);
        QSignalSpy printers(&channel, &NRRedirectChannel::printerListReceived);
        QSignalSpy devices(&channel, &NRRedirectChannel::usbDeviceListReceived);
        QSignalSpy jobStatus(&channel, &NRRedirectChannel::printJobStatusReceived);
        QSignalSpy usbStatus(&channel, &NRRedirectChannel::usbStatusReceived);

        channel.onBinaryFrameReceived(message(0x20, {}));
        channel.onBinaryFrameReceived(message(0x21, QByteArrayLiteral("{\"name\":\"x\"}")));
        channel.onBinaryFrameReceived(
            message(0x21, QByteArrayLiteral("[{\"name\":\"A\",\"isDefault\":true,\"port\":7},5,{\"driver\":\"D\"}]")));
        QCOMPARE(printers.count(), 3);
        QVERIFY(printers.at(0).at(0).value<QList<NRPrinterInfo>>().isEmpty());
        QVERIFY(printers.at(1).at(0).value<QList<NRPrinterInfo>>().isEmpty());
        const auto list = printers.at(2).at(0).value<QList<NRPrinterInfo>>();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).name, QStringLiteral("A"));
        QVERIFY(list.at(0).isDefault);
        QVERIFY(list.at(0).port.isEmpty()); // mistyped: empty text
        QVERIFY(list.at(1).name.isEmpty());
        QCOMPARE(list.at(2).driver, QStringLiteral("D"));

        channel.onBinaryFrameReceived(message(
            0x29, QByteArrayLiteral("[{\"busId\":\"1-4\",\"vendorId\":1133,\"productId\":50475,\"isShared\":true}]")));
        QCOMPARE(devices.count(), 1);
        const auto usb = devices.at(0).at(0).value<QList<NRUsbDeviceInfo>>();
        QCOMPARE(usb.size(), 1);
        QCOMPARE(usb.at(0).busId, QStringLiteral("1-4"));
        QCOMPARE(usb.at(0).vendorId, quint16(0x046D));
        QCOMPARE(usb.at(0).productId, quint16(0xC52B));
        QVERIFY(usb.at(0).isShared);

        channel.onBinaryFrameReceived(message(0x23, QByteArrayLiteral("{\"jobId\":\"j1\",\"status\":4,\"message\":\"done\"}")));
        QCOMPARE(jobStatus.count(), 1);
        QCOMPARE(jobStatus.at(0).at(0).toString(), QStringLiteral("j1"));
        QCOMPARE(int(jobStatus.at(0).at(1).value<NRPrintJobStatus>()), 4);
        QCOMPARE(jobStatus.at(0).at(2).toString(), QStringLiteral("done"));

        channel.onBinaryFrameReceived(message(0x2c, QByteArrayLiteral("{\"busId\":\"1-4\",\"status\":5}")));
        channel.onBinaryFrameReceived(message(0x2c, QByteArrayLiteral("nonsense")));
        QCOMPARE(usbStatus.count(), 2);
        QCOMPARE(usbStatus.at(0).at(1).value<NRUsbRedirectStatus>(), NRUsbRedirectStatus::Refused);
        QVERIFY(usbStatus.at(0).at(2).toString().isEmpty());
        QVERIFY(usbStatus.at(1).at(0).toString().isEmpty());
        QCOMPARE(usbStatus.at(1).at(1).value<NRUsbRedirectStatus>(), NRUsbRedirectStatus::Available);
    }

    // At most one USB-list request a second reaches the owner; the swallowed ones
    // are counted in one record at most every ten seconds.
    void usbListGate()
    {
        NRRedirectChannel channel(kNoSocket);
        QSignalSpy requests(&channel, &NRRedirectChannel::usbDeviceListReceived);
        const QString record = QStringLiteral("USB list request inside the one-second gap - not answered");
        channel.onBinaryFrameReceived(message(0x28, {}));
        channel.onBinaryFrameReceived(message(0x28, {}));
        channel.onBinaryFrameReceived(message(0x28, {}));
        QCOMPARE(requests.count(), 1);
        QVERIFY(requests.at(0).at(0).value<QList<NRUsbDeviceInfo>>().isEmpty());
        auto records = m_log->records(record);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).value(QLatin1String("level")).toString(), QStringLiteral("INFO"));
        QCOMPARE(records.at(0).value(QLatin1String("ctx")).toObject().value(QLatin1String("notAnsweredSinceLastLine")).toInt(), 1);
        // Printer-list requests have no gate.
        QSignalSpy printers(&channel, &NRRedirectChannel::printerListReceived);
        for (int i = 0; i < 3; ++i)
            channel.onBinaryFrameReceived(message(0x20, {}));
        QCOMPARE(printers.count(), 3);

        QTest::qWait(1050); // past the one-second gap
        channel.onBinaryFrameReceived(message(0x28, {}));
        QCOMPARE(requests.count(), 2);
        channel.onBinaryFrameReceived(message(0x28, {}));
        QCOMPARE(requests.count(), 2);
        // Inside ten seconds of the last record: counted, not written.
        QCOMPARE(m_log->records(record).size(), 1);
    }
};

int runRedirectChannelTests(int argc, char **argv)
{
    TestRedirectChannel t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_redirect_channel.moc"
