// STUN messages: the published RFC 5769 sample messages, byte-exact Binding
// Requests, the parser's rejection rules and a Binding exchange with a
// loopback server.
#include "Norvik/Network/NRStunClient.h"

#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

using namespace Norvik::Network;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', "").replace('\n', ""));
}

const QString kRfcPassword = QStringLiteral("VOkJxbRl1RmTxUk/WvJxBt");
const QByteArray kRfcTransaction = hex("b7e7a701bc34d686fa87dfae");

// RFC 5769 section 2.1: SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME,
// MESSAGE-INTEGRITY, FINGERPRINT.
QByteArray rfcRequest()
{
    return hex("000100582112a442b7e7a701bc34d686fa87dfae"
               "802200105354554e20746573742063 6c69656e74"
               "002400046e0001ff"
               "80290008932ff9b151263b36"
               "000600096576746a3a68367659202020"
               "000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2"
               "80280004e57a3bcf");
}

// Section 2.2: IPv4 response, XOR-MAPPED-ADDRESS 192.0.2.1:32853.
QByteArray rfcIpv4Response()
{
    return hex("0101003c2112a442b7e7a701bc34d686fa87dfae"
               "8022000b7465737420766563746f7220"
               "002000080001a147e112a643"
               "000800142b91f599fd9e90c38c7489f92af9ba53f06be7d7"
               "80280004c07d4c96");
}

// Section 2.3: IPv6 response, 2001:db8:1234:5678:11:2233:4455:6677 port 32853.
QByteArray rfcIpv6Response()
{
    return hex("010100482112a442b7e7a701bc34d686fa87dfae"
               "8022000b7465737420766563746f7220"
               "002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d9"
               "00080014a382954e4be67bf11784c97c8292c275bfe3ed41"
               "80280004c8fb0b4c");
}

QByteArray withLength(QByteArray message, quint16 length)
{
    qToBigEndian<quint16>(length, message.data() + 2);
    return message;
}

QByteArray fingerprintBytes(const QByteArray &covered)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(NRStunClient::fingerprint(covered), out.data());
    return out;
}

} // namespace

class TestStun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rfcFingerprints_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("2.1 request") << rfcRequest();
        QTest::newRow("2.2 IPv4 response") << rfcIpv4Response();
        QTest::newRow("2.3 IPv6 response") << rfcIpv6Response();
    }

    void rfcFingerprints()
    {
        // The FINGERPRINT value is computed over everything before the
        // attribute, the header length already counting it.
        QFETCH(QByteArray, message);
        QCOMPARE(fingerprintBytes(message.left(message.size() - 8)), message.right(4));
    }

    void rfcMessagesParse_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("username");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("2.1 request") << rfcRequest() << 0x0001 << QByteArray("evtj:h6vY") << QString() << 0;
        QTest::newRow("2.2 IPv4 response") << rfcIpv4Response() << 0x0101 << QByteArray()
                                           << QStringLiteral("192.0.2.1") << 32853;
        QTest::newRow("2.3 IPv6 response") << rfcIpv6Response() << 0x0101 << QByteArray()
                                           << QStringLiteral("2001:db8:1234:5678:11:2233:4455:6677") << 32853;
    }

    void rfcMessagesParse()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, type);
        QFETCH(QByteArray, username);
        QFETCH(QString, address);
        QFETCH(int, port);
        const auto parsed = NRStunClient::parseMessage(message);
        QVERIFY(parsed);
        QCOMPARE(int(parsed->type), type);
        QCOMPARE(parsed->transactionId, kRfcTransaction);
        QCOMPARE(parsed->username, username);
        QVERIFY(parsed->hasFingerprint);
        QVERIFY(parsed->hasMessageIntegrity);
        QVERIFY(NRStunClient::verifyMessageIntegrity(message, *parsed, kRfcPassword.toUtf8()));
        QVERIFY(!NRStunClient::verifyMessageIntegrity(message, *parsed, "VOkJxbRl1RmTxUk/WvJxBT"));
        if (!address.isEmpty()) {
            QCOMPARE(parsed->mappedAddress, QHostAddress(address));
            QCOMPARE(int(parsed->mappedPort), port);
        }
    }

    void rfcRequestTamperDetected()
    {
        QByteArray message = rfcRequest();
        message[0x2C] = 0x7E; // PRIORITY value
        // The fingerprint no longer matches: not accepted as STUN at all.
        QVERIFY(!NRStunClient::parseMessage(message));
        // Recomputing the fingerprint does not help against the integrity key.
        message.replace(message.size() - 4, 4, fingerprintBytes(message.left(message.size() - 8)));
        const auto parsed = NRStunClient::parseMessage(message);
        QVERIFY(parsed);
        QVERIFY(!NRStunClient::verifyMessageIntegrity(message, *parsed, kRfcPassword.toUtf8()));
    }

    void buildBindingRequest_data()
    {
        QTest::addColumn<QByteArray>("transaction");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("no credentials") << kRfcTransaction << QString() << QString()
                                        << hex("000100082112a442b7e7a701bc34d686fa87dfae 80280004fdf6ae02");
        // The RFC 5769 sample's own inputs, built with this client's attribute
        // set (USERNAME zero-padded, MESSAGE-INTEGRITY, FINGERPRINT).
        QTest::newRow("rfc 5769 inputs")
            << kRfcTransaction << QStringLiteral("evtj:h6vY") << kRfcPassword
            << hex("000100302112a442b7e7a701bc34d686fa87dfae"
                   "000600096576746a3a68367659000000"
                   "000800140382c46e3e4c413a025ec8c449f2c7694ab9c08c"
                   "80280004d7f56696");
        QTest::newRow("5-byte username") << hex("0102030405060708090a0b0c") << QStringLiteral("abcde") << QString()
                                         << hex("000100142112a442 0102030405060708090a0b0c"
                                                "000600056162636465000000 80280004287a3ef0");
        QTest::newRow("short transaction id")
            << hex("b7e7") << QString() << QString()
            << hex("00010008 2112a442 b7e70000 00000000 00000000 80280004 00000000");
    }

    void buildBindingRequest()
    {
        QFETCH(QByteArray, transaction);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QByteArray, expected);
        QByteArray request = NRStunClient::buildBindingRequest(transaction, username, password);
        if (QByteArray(QTest::currentDataTag()) == "short transaction id") {
            // The id is zero-filled; the fingerprint follows from that.
            expected.replace(expected.size() - 4, 4, fingerprintBytes(expected.left(expected.size() - 8)));
        }
        QCOMPARE(request.toHex(' '), expected.toHex(' '));
        const auto parsed = NRStunClient::parseMessage(request);
        QVERIFY(parsed);
        QCOMPARE(parsed->username, username.toUtf8());
        QCOMPARE(parsed->hasMessageIntegrity, !password.isEmpty());
        if (!password.isEmpty())
            QVERIFY(NRStunClient::verifyMessageIntegrity(request, *parsed, password.toUtf8()));
    }

    void bindingResponseRoundTrip_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("ipv4") << QStringLiteral("192.0.2.1");
        QTest::newRow("ipv6") << QStringLiteral("2001:db8:1234:5678:11:2233:4455:6677");
    }

    void bindingResponseRoundTrip()
    {
        // Built from the RFC response's inputs, the XOR-MAPPED-ADDRESS value
        // must come out as in the sample.
        QFETCH(QString, address);
        const QByteArray response
            = NRStunClient::buildBindingResponse(kRfcTransaction, QHostAddress(address), 32853, kRfcPassword);
        const QByteArray sample = address.contains(':') ? rfcIpv6Response() : rfcIpv4Response();
        const int valueSize = address.contains(':') ? 20 : 8;
        QCOMPARE(response.mid(20, 4 + valueSize), sample.mid(36, 4 + valueSize));
        const auto parsed = NRStunClient::parseMessage(response);
        QVERIFY(parsed);
        QCOMPARE(parsed->type, NRStunClient::kBindingSuccess);
        QCOMPARE(parsed->mappedAddress, QHostAddress(address));
        QCOMPARE(parsed->mappedPort, quint16(32853));
        QVERIFY(NRStunClient::verifyMessageIntegrity(response, *parsed, kRfcPassword.toUtf8()));
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("message");
        const QByteArray good = rfcIpv4Response();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("19 bytes") << good.left(19);
        QTest::newRow("truncated") << good.left(good.size() - 1);
        QTest::newRow("extra byte") << good + '\0';
        QByteArray badCookie = good;
        badCookie[4] = 0x22;
        QTest::newRow("bad cookie") << badCookie;
        QByteArray topBits = good;
        topBits[0] = static_cast<char>(0x41);
        QTest::newRow("top bits set") << topBits;
        QTest::newRow("length not multiple of 4") << withLength(good, 0x3B);
        QTest::newRow("length beyond data") << withLength(good, 0x40);
        // An attribute announcing more bytes than remain.
        QTest::newRow("attribute overrun") << withLength(hex("000100082112a442b7e7a701bc34d686fa87dfae 00060010 41424344"), 8);
        QByteArray badFingerprint = good;
        badFingerprint[badFingerprint.size() - 1] = static_cast<char>(badFingerprint.back() ^ 1);
        QTest::newRow("wrong fingerprint") << badFingerprint;
        // FINGERPRINT followed by another attribute.
        QByteArray notLast = NRStunClient::buildBindingRequest(kRfcTransaction, {}, {});
        notLast.append(hex("00060004 61626364"));
        QTest::newRow("fingerprint not last") << withLength(notLast, notLast.size() - 20);
        QTest::newRow("short integrity")
            << withLength(hex("000100082112a442b7e7a701bc34d686fa87dfae 00080004 00000000"), 8);
        QTest::newRow("xor address bad family")
            << hex("01010008 2112a442 b7e7a701bc34d686fa87dfae 00200004 0003a147");
        QTest::newRow("ipv4 address too short")
            << hex("01010008 2112a442 b7e7a701bc34d686fa87dfae 00200004 0001a147");
        QTest::newRow("ipv6 address too short")
            << hex("0101000c 2112a442 b7e7a701bc34d686fa87dfae 00200008 0002a147 01020304");
    }

    void malformed()
    {
        QFETCH(QByteArray, message);
        QVERIFY(!NRStunClient::parseMessage(message));
    }

    void newTransactionId()
    {
        const QByteArray a = NRStunClient::newTransactionId();
        QCOMPARE(a.size(), 12);
        QVERIFY(a != NRStunClient::newTransactionId());
    }

    void bindingExchange()
    {
        // A loopback server that answers with the address it saw.
        QUdpSocket server;
        QVERIFY(server.bind(QHostAddress::LocalHost, 0));
        connect(&server, &QUdpSocket::readyRead, &server, [&server] {
            while (server.hasPendingDatagrams()) {
                QByteArray data(server.pendingDatagramSize(), Qt::Uninitialized);
                QHostAddress from;
                quint16 port = 0;
                server.readDatagram(data.data(), data.size(), &from, &port);
                const auto request = NRStunClient::parseMessage(data);
                if (!request || request->type != NRStunClient::kBindingRequest)
                    continue;
                // A stray answer with another transaction id comes first and must be ignored.
                server.writeDatagram(NRStunClient::buildBindingResponse(NRStunClient::newTransactionId(),
                                                                        QHostAddress("198.51.100.1"), 1, {}),
                                     from, port);
                server.writeDatagram(NRStunClient::buildBindingResponse(request->transactionId, from, port, {}), from,
                                     port);
            }
        });
        NRStunClient client;
        QSignalSpy results(&client, &NRStunClient::resultReady);
        QSignalSpy errors(&client, &NRStunClient::errorOccurred);
        QVERIFY(client.sendBindingRequest(QHostAddress::LocalHost, server.localPort()));
        QVERIFY(results.wait(5000));
        const auto result = results.first().first().value<NRStunResult>();
        QCOMPARE(result.mappedAddress, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(result.mappedPort != 0);
        QCOMPARE(result.serverPort, server.localPort());
        QCOMPARE(errors.count(), 0);
    }

    void keyedAnswerRequired()
    {
        // With a password set, an answer that is not keyed with it is
        // ignored even when its transaction id matches.
        QUdpSocket server;
        QVERIFY(server.bind(QHostAddress::LocalHost, 0));
        connect(&server, &QUdpSocket::readyRead, &server, [&server] {
            while (server.hasPendingDatagrams()) {
                QByteArray data(server.pendingDatagramSize(), Qt::Uninitialized);
                QHostAddress from;
                quint16 port = 0;
                server.readDatagram(data.data(), data.size(), &from, &port);
                const auto request = NRStunClient::parseMessage(data);
                if (!request || !request->hasMessageIntegrity
                    || !NRStunClient::verifyMessageIntegrity(data, *request, "secret"))
                    continue;
                QCOMPARE(request->username, QByteArray("user:me"));
                server.writeDatagram(NRStunClient::buildBindingResponse(request->transactionId,
                                                                        QHostAddress("198.51.100.7"), 7, {}),
                                     from, port);
                server.writeDatagram(NRStunClient::buildBindingResponse(request->transactionId,
                                                                        QHostAddress("198.51.100.8"), 8,
                                                                        QStringLiteral("guess")),
                                     from, port);
                server.writeDatagram(NRStunClient::buildBindingResponse(request->transactionId, from, port,
                                                                        QStringLiteral("secret")),
                                     from, port);
            }
        });
        NRStunClient client;
        client.setCredentials(QStringLiteral("user:me"), QStringLiteral("secret"));
        QSignalSpy results(&client, &NRStunClient::resultReady);
        QVERIFY(client.sendBindingRequest(QHostAddress::LocalHost, server.localPort()));
        QVERIFY(results.wait(5000));
        QCOMPARE(results.count(), 1);
        QCOMPARE(results.first().first().value<NRStunResult>().mappedAddress, QHostAddress(QHostAddress::LocalHost));
    }

    void bindingTimesOut()
    {
        // A server that never answers: four requests, then an error.
        QUdpSocket server;
        QVERIFY(server.bind(QHostAddress::LocalHost, 0));
        NRStunClient client;
        QSignalSpy errors(&client, &NRStunClient::errorOccurred);
        QVERIFY(client.sendBindingRequest(QHostAddress::LocalHost, server.localPort()));
        QVERIFY(errors.wait(10000));
        QCOMPARE(errors.first().first().toString(), QStringLiteral("STUN request timed out"));
        int requests = 0;
        while (server.hasPendingDatagrams()) {
            QByteArray data(server.pendingDatagramSize(), Qt::Uninitialized);
            server.readDatagram(data.data(), data.size());
            ++requests;
        }
        QCOMPARE(requests, NRStunClient::kMaxAttempts);
    }

    void constructibleByMetaObject()
    {
        QObject *object = NRStunClient::staticMetaObject.newInstance();
        QVERIFY(qobject_cast<NRStunClient *>(object));
        delete object;
    }
};

QTEST_GUILESS_MAIN(TestStun)
#include "tst_stun.moc"
