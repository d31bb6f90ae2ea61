// TCP tunnel frames: builder vectors, the parser's rejection rules and the
// OPEN target parser.
#include "Norvik/Network/NRTunnelCodec.h"

#include <QTest>

using namespace Norvik::Network;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

class TestTunnelCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builders()
    {
        QCOMPARE(NRTunnelCodec::encodeClose(1), hex("10 00000001 0000 04 00000000"));
        QCOMPARE(NRTunnelCodec::encodeHeader(0xDEADBEEF, 8, 0x01020304), hex("10 deadbeef 0000 08 01020304"));
        QCOMPARE(NRTunnelCodec::encodeOpen(7, QStringLiteral("localhost"), 3389),
                 hex("10 00000007 0000 01 0000000e") + QByteArray("localhost\0" "3389", 14));
        QCOMPARE(NRTunnelCodec::encodeData(2, {}), hex("10 00000002 0000 02 00000000"));
        QCOMPARE(NRTunnelCodec::encodeData(2, "xyz"), hex("10 00000002 0000 02 00000003 78797a"));
        QCOMPARE(NRTunnelCodec::encodeError(3, QStringLiteral("refusé")),
                 hex("10 00000003 0000 08 00000007") + QStringLiteral("refusé").toUtf8());
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint32>("connId");
        QTest::addColumn<int>("reserved");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QByteArray>("payload");

        QTest::newRow("11 bytes") << hex("10 00000001 0000 04 000000") << false << 0u << 0 << 0 << QByteArray();
        QTest::newRow("wrong marker") << hex("11 00000001 0000 04 00000000") << false << 0u << 0 << 0 << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << 0u << 0 << 0 << QByteArray();
        QTest::newRow("close") << hex("10 00000001 0000 04 00000000") << true << 1u << 0 << 4 << QByteArray();
        QTest::newRow("one short") << hex("10 00000009 0000 02 00000005 01020304") << false << 0u << 0 << 0
                                   << QByteArray();
        QTest::newRow("one extra ignored") << hex("10 00000009 0000 02 00000005 0102030405 06") << true << 9u << 0
                                           << 2 << hex("0102030405");
        QTest::newRow("unknown kind") << hex("10 ffffffff 0000 03 00000000") << true << 0xFFFFFFFFu << 0 << 3
                                      << QByteArray();
        QTest::newRow("reserved kept") << hex("10 00000002 abcd 02 00000001 ff") << true << 2u << 0xABCD << 2
                                       << hex("ff");
        QTest::newRow("length top bit") << hex("10 00000002 0000 02 80000000 ff") << false << 0u << 0 << 0
                                        << QByteArray();
        QTest::newRow("length all ones") << hex("10 00000002 0000 02 ffffffff") << false << 0u << 0 << 0
                                         << QByteArray();
    }

    void decode()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, valid);
        const auto frame = NRTunnelCodec::decode(wire);
        QCOMPARE(frame.has_value(), valid);
        if (!valid)
            return;
        QFETCH(quint32, connId);
        QFETCH(int, reserved);
        QFETCH(int, flags);
        QFETCH(QByteArray, payload);
        QCOMPARE(frame->connId, connId);
        QCOMPARE(int(frame->reserved), reserved);
        QCOMPARE(int(frame->flags), flags);
        QCOMPARE(frame->payload, payload);
    }

    void openRoundTrip()
    {
        const auto frame = NRTunnelCodec::decode(NRTunnelCodec::encodeOpen(42, QStringLiteral("db.example"), 5432));
        QVERIFY(frame);
        QCOMPARE(frame->flags, NRTunnelCodec::kOpen);
        const auto target = NRTunnelCodec::parseOpenPayload(frame->payload);
        QVERIFY(target);
        QCOMPARE(target->host, QStringLiteral("db.example"));
        QCOMPARE(target->port, 5432);
    }

    void parseOpenPayload_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        QTest::newRow("port 22") << QByteArray("host\0" "22", 7) << true << QStringLiteral("host") << 22;
        QTest::newRow("port 65535") << QByteArray("10.0.0.1\0" "65535", 14) << true << QStringLiteral("10.0.0.1")
                                    << 65535;
        QTest::newRow("utf-8 host") << QStringLiteral("hôte").toUtf8() + QByteArray("\0" "1", 2) << true
                                    << QStringLiteral("hôte") << 1;
        QTest::newRow("port 0") << QByteArray("host\0" "0", 6) << false << QString() << 0;
        QTest::newRow("port 65536") << QByteArray("host\0" "65536", 10) << false << QString() << 0;
        QTest::newRow("negative port") << QByteArray("host\0" "-22", 8) << false << QString() << 0;
        QTest::newRow("empty host") << QByteArray("\0" "22", 3) << false << QString() << 0;
        QTest::newRow("no zero byte") << QByteArray("host22") << false << QString() << 0;
        QTest::newRow("letters") << QByteArray("host\0" "ssh", 8) << false << QString() << 0;
        QTest::newRow("no port") << QByteArray("host\0", 5) << false << QString() << 0;
        QTest::newRow("empty") << QByteArray() << false << QString() << 0;
    }

    void parseOpenPayload()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, valid);
        const auto target = NRTunnelCodec::parseOpenPayload(payload);
        QCOMPARE(target.has_value(), valid);
        if (!valid)
            return;
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(target->host, host);
        QCOMPARE(target->port, port);
    }
};

QTEST_GUILESS_MAIN(TestTunnelCodec)
#include "tst_tunnel_codec.moc"
