#include "NRWebRtcTestPair.h"
#include "NRWebRtcTransportTestAccess.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebRtcTransport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QNetworkInterface>

#include <algorithm>
#include <memory>

using namespace Norvik::Core;
using namespace Norvik::Network;
using Access = NRWebRtcTransportTestAccess;

namespace {

constexpr int kWaitMs = 30000;

// libnice leaves loopback out of its host candidates while the machine has
// another address, so the relay listens on that one; on a machine with only
// loopback it listens there.
QString hostAddress()
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    }
    return QStringLiteral("127.0.0.1");
}

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::AnyIPv4, 0);
    return socket.localPort();
}

// True once a STUN server answers a Binding Request on the port: the relay is
// up before the peers start gathering.
bool stunAnswers(const QString &address, quint16 port)
{
    QUdpSocket socket;
    const QByteArray request = QByteArray::fromHex("000100002112a442") + QByteArray(12, '\x07');
    for (int i = 0; i < 50; ++i) {
        socket.writeDatagram(request, QHostAddress(address), port);
        if (socket.waitForReadyRead(200))
            return true;
    }
    return false;
}

} // namespace

// The transport against other implementations: an independent WebRTC stack as
// answerer, and a real TURN relay.
class TestWebRtcInterop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { NRLogger::instance()->setMinLevel(NRLogLevel::Info); }

    // Released connections close on worker threads; the run ends after them.
    void cleanupTestCase() { QVERIFY(NRWebRtcTransport::waitForReleasedPeers(30000)); }

    // Debian's aiortc answers our offer; signalling goes over a pipe.
    void aiortcAnswerer()
    {
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(NR_SOURCE_DIR "/tests/webrtc/peers/aiortc_answerer.py")});
        QVERIFY2(peer.waitForStarted(), "cannot start /usr/bin/python3 (packages python3-aiortc)");

        QList<QJsonObject> fromPeer;
        QByteArray pending;
        connect(&peer, &QProcess::readyReadStandardOutput, [&] {
            pending += peer.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                fromPeer.append(QJsonDocument::fromJson(pending.left(nl)).object());
                pending.remove(0, nl + 1);
            }
        });
        auto seen = [&](const QString &type, const QString &label = {}) -> QJsonObject {
            for (const QJsonObject &o : std::as_const(fromPeer)) {
                if (o.value(QStringLiteral("type")).toString() == type
                    && (label.isEmpty() || o.value(QStringLiteral("label")).toString() == label))
                    return o;
            }
            return {};
        };

        NRWebRtcTransport offerer;
        QString offer;
        QJsonArray candidates;
        QList<QByteArray> received;
        connect(&offerer, &NRWebRtcTransport::offerReady, [&](const QString &sdp) { offer = sdp; });
        connect(&offerer, &NRWebRtcTransport::iceCandidateReady,
                [&](const QJsonObject &c) { candidates.append(c.value(QStringLiteral("candidate"))); });
        connect(&offerer, &NRWebRtcTransport::inputReceived, [&](const QByteArray &b) { received.append(b); });
        offerer.setIceServers({});
        offerer.createAndSendOffer();
        // aiortc does not take trickled candidates: the host candidates, which
        // come at once, travel with the offer.
        QVERIFY(QTest::qWaitFor([&] { return !offer.isEmpty() && !candidates.isEmpty(); }, kWaitMs));
        QTest::qWait(300);
        const QJsonObject offerMsg{{QStringLiteral("type"), QStringLiteral("offer")},
                                   {QStringLiteral("sdp"), offer},
                                   {QStringLiteral("candidates"), candidates}};
        peer.write(QJsonDocument(offerMsg).toJson(QJsonDocument::Compact) + '\n');

        QVERIFY(QTest::qWaitFor([&] { return !seen(QStringLiteral("answer")).isEmpty(); }, kWaitMs));
        offerer.handleAnswer(seen(QStringLiteral("answer")).value(QStringLiteral("sdp")).toString());
        QVERIFY(QTest::qWaitFor([&] { return offerer.isConnected() && Access::bothChannelsOpen(offerer); }, kWaitMs));
        QVERIFY(QTest::qWaitFor([&] {
            return !seen(QStringLiteral("channel"), QStringLiteral("norvik-frames")).isEmpty()
                   && !seen(QStringLiteral("channel"), QStringLiteral("norvik-control")).isEmpty();
        }, kWaitMs));

        // The peer sees the frames channel as unordered without retransmissions
        // and the control channel as reliable and ordered.
        const QJsonObject frames = seen(QStringLiteral("channel"), QStringLiteral("norvik-frames"));
        QCOMPARE(frames.value(QStringLiteral("ordered")).toBool(true), false);
        QVERIFY(frames.value(QStringLiteral("maxRetransmits")).isNull());
        const QJsonObject control = seen(QStringLiteral("channel"), QStringLiteral("norvik-control"));
        QCOMPARE(control.value(QStringLiteral("ordered")).toBool(false), true);
        QVERIFY(control.value(QStringLiteral("maxRetransmits")).isNull());

        // One message each way on each channel.
        const QByteArray toControl("to aiortc on control");
        const QByteArray toFrames = QByteArray(1, '\x00') + "to aiortc on frames";
        QVERIFY(offerer.sendReliable(toControl));
        QVERIFY(QTest::qWaitFor([&] {
            if (seen(QStringLiteral("message"), QStringLiteral("norvik-frames")).isEmpty())
                offerer.sendOnFrameChannel(toFrames); // unreliable: sent until seen
            return !seen(QStringLiteral("message"), QStringLiteral("norvik-frames")).isEmpty()
                   && !seen(QStringLiteral("message"), QStringLiteral("norvik-control")).isEmpty();
        }, kWaitMs));
        QCOMPARE(QByteArray::fromHex(seen(QStringLiteral("message"), QStringLiteral("norvik-control"))
                                         .value(QStringLiteral("hex")).toString().toLatin1()),
                 toControl);
        QCOMPARE(QByteArray::fromHex(seen(QStringLiteral("message"), QStringLiteral("norvik-frames"))
                                         .value(QStringLiteral("hex")).toString().toLatin1()),
                 toFrames);
        QVERIFY(QTest::qWaitFor([&] {
            return received.contains("from aiortc on norvik-control") && received.contains("from aiortc on norvik-frames");
        }, kWaitMs));
        // A text message comes out as its UTF-8 bytes.
        QVERIFY(QTest::qWaitFor([&] { return received.contains("text from aiortc on norvik-control"); }, kWaitMs));

        // Whole pictures of screen size, sent back to back as the capture
        // loop does: every one arrives whole at the independent peer (none is
        // abandoned below the transport for a late acknowledgement).
        QList<QByteArray> pictures;
        for (int i = 0; i < 10; ++i) {
            QByteArray jpeg(i < 3 ? 18000 : 60000, Qt::Uninitialized);
            for (qsizetype j = 0; j < jpeg.size(); ++j)
                jpeg[j] = char((j * 7 + i * 131) & 0xFF);
            pictures.append(QByteArray(1, '\x00') + jpeg);
            offerer.sendFullFrame(jpeg);
        }
        auto picturesSeen = [&] {
            QList<QByteArray> out;
            for (const QJsonObject &o : std::as_const(fromPeer)) {
                if (o.value(QStringLiteral("type")).toString() == QLatin1String("message")
                    && o.value(QStringLiteral("label")).toString() == QLatin1String("norvik-frames")) {
                    const QByteArray bytes = QByteArray::fromHex(o.value(QStringLiteral("hex")).toString().toLatin1());
                    if (bytes.size() > 1000)
                        out.append(bytes);
                }
            }
            return out;
        };
        QVERIFY2(QTest::qWaitFor([&] { return picturesSeen().size() == pictures.size(); }, 10000),
                 qPrintable(QStringLiteral("%1 of %2 pictures arrived").arg(picturesSeen().size()).arg(pictures.size())));
        // The channel is unordered: a picture may overtake the one before it
        // (seen under load), but each arrives whole and once.
        QList<QByteArray> arrived = picturesSeen();
        std::sort(arrived.begin(), arrived.end());
        std::sort(pictures.begin(), pictures.end());
        QCOMPARE(arrived, pictures);

        peer.write("{\"type\":\"bye\"}\n");
        QVERIFY(peer.waitForFinished(kWaitMs));
        QCOMPARE(peer.exitCode(), 0);
    }

    // Both ends restricted to relayed candidates through coturn on loopback.
    void turnRelayOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString address = hostAddress();
        const quint16 port = freeUdpPort();
        QProcess turn;
        turn.setProcessChannelMode(QProcess::MergedChannels);
        turn.setStandardOutputFile(dir.filePath(QStringLiteral("turn.log")));
        turn.start(QStringLiteral("turnserver"),
                   {QStringLiteral("-n"), QStringLiteral("--listening-ip=%1").arg(address), QStringLiteral("--relay-ip=%1").arg(address),
                    QStringLiteral("--listening-port=%1").arg(port), QStringLiteral("--min-port=%1").arg(50000),
                    QStringLiteral("--max-port=%1").arg(50999), QStringLiteral("--lt-cred-mech"),
                    QStringLiteral("--user=norvik:relay pass"), QStringLiteral("--realm=norvik.test"),
                    QStringLiteral("--no-tls"), QStringLiteral("--no-dtls"), QStringLiteral("--no-tcp"),
                    QStringLiteral("--allow-loopback-peers"), QStringLiteral("--no-cli"),
                    QStringLiteral("--pidfile=%1").arg(dir.filePath(QStringLiteral("turn.pid"))),
                    QStringLiteral("--log-file=stdout"), QStringLiteral("--simple-log")});
        QVERIFY2(turn.waitForStarted(), "cannot start turnserver (package coturn)");
        QVERIFY2(stunAnswers(address, port), "turnserver does not answer");

        const QList<NRIceServer> servers{
            {{QStringLiteral("turn:%1:%2?transport=udp").arg(address).arg(port)}, QStringLiteral("norvik"), QStringLiteral("relay pass")}};
        NRWebRtcTransport offerer;
        NRWebRtcTransport answerer;
        Access::setRelayOnly(offerer, true);
        Access::setRelayOnly(answerer, true);
        offerer.setIceServers(servers);
        answerer.setIceServers(servers);
        wireSignalling(&offerer, &answerer);
        QStringList localCandidates;
        auto collect = [&](const QJsonObject &c) { localCandidates.append(c.value(QStringLiteral("candidate")).toString()); };
        connect(&offerer, &NRWebRtcTransport::iceCandidateReady, collect);
        connect(&answerer, &NRWebRtcTransport::iceCandidateReady, collect);
        QByteArray got;
        connect(&answerer, &NRWebRtcTransport::inputReceived, [&](const QByteArray &b) { got = b; });
        offerer.createAndSendOffer();
        QVERIFY(QTest::qWaitFor([&] { return Access::bothChannelsOpen(offerer) && Access::bothChannelsOpen(answerer); }, kWaitMs));
        QVERIFY(offerer.sendReliable("through the relay"));
        QVERIFY(QTest::qWaitFor([&] { return got == "through the relay"; }, kWaitMs));
        QVERIFY(!localCandidates.isEmpty());
        for (const QString &c : std::as_const(localCandidates))
            QVERIFY2(c.contains(QLatin1String(" typ relay")), qPrintable(c));

        turn.terminate();
        QVERIFY(turn.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestWebRtcInterop)
#include "tst_webrtc_interop.moc"
