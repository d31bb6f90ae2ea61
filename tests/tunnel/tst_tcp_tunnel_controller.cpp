// The console end of the TCP tunnels: ids and ports, the one local client of a
// tunnel, frames from the PC, flow control, and the whole road to a loopback
// echo service through the PC's real tunnel agent.

#include "SideChannels/NRTcpTunnelAgent.h"
#include "SideChannels/NRTcpTunnelController.h"

#include "Norvik/Network/NRTunnelCodec.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using Norvik::Agent::NRTcpTunnelAgent;
using Norvik::Hub::NRTcpTunnelController;
namespace Codec = Norvik::Network::NRTunnelCodec;

namespace {

// Upper bound in milliseconds for every socket wait and QTRY poll below; the late-client check and
// the drain pause use their own shorter waits.
constexpr int kWaitMs = 10000;

// Frames the controller emits, decoded.
struct Sent
{
    // Records every sendFrame emission of the controller after decoding it. Frames that fail to
    // decode are dropped here, so tests comparing frames.size() count only decodable frames. The
    // controller is the connection's context, so the hookup lasts as long as the controller does.
    explicit Sent(NRTcpTunnelController &c)
    {
        QObject::connect(&c, &NRTcpTunnelController::sendFrame, &c, [this](const QByteArray &f) {
            if (const auto d = Codec::decode(f))
                frames.append(*d);
        });
    }
    // Matches flags exactly, so a frame carrying several flag bits is counted under none of the
    // single types.
    int count(quint8 type) const
    {
        int n = 0;
        for (const auto &f : frames)
            n += f.flags == type;
        return n;
    }
    // Concatenates, in arrival order, the payloads of DATA frames for one connection id, giving
    // the byte stream the controller forwarded for that tunnel.
    QByteArray data(quint32 id) const
    {
        QByteArray out;
        for (const auto &f : frames) {
            if (f.flags == Codec::kData && f.connId == id)
                out += f.payload;
        }
        return out;
    }
    QList<Norvik::Network::NRTunnelFrame> frames;
};

// Loopback server that writes back whatever each accepted socket reads, used as the far end when
// frames go through the real agent.
class EchoService : public QTcpServer
{
public:
    EchoService()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection on each newConnection signal, because one signal can
            // stand for several accepted sockets.
            while (QTcpSocket *s = nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
        });
    }
};

} // namespace

class TestTcpTunnelController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is invalid in exactly one way; 65536 is one past the 16-bit port range.
    void invalidArgumentsKeepTheIds_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("empty host") << QString() << 22;
        QTest::newRow("port 0") << QStringLiteral("localhost") << 0;
        QTest::newRow("port 65536") << QStringLiteral("localhost") << 65536;
    }
    void invalidArgumentsKeepTheIds()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        NRTcpTunnelController c;
        Sent sent(c);
        QSignalSpy errors(&c, &NRTcpTunnelController::tunnelError);
        QSignalSpy opened(&c, &NRTcpTunnelController::tunnelOpened);
        // openTunnel returns the local listening port; 0 means no tunnel was made.
        QCOMPARE(c.openTunnel(host, port), ushort(0));
        QCOMPARE(errors.size(), 1);
        // The error carries tunnel id 0 because no id was assigned.
        QCOMPARE(errors.first().at(0).toUInt(), 0u);
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Invalid remote host or port for TCP tunnel."));
        QVERIFY(sent.frames.isEmpty());
        const ushort first = c.openTunnel(QStringLiteral("localhost"), 3389);
        const ushort second = c.openTunnel(QStringLiteral("localhost"), 22);
        QVERIFY(first != 0 && second != 0 && first != second);
        // tunnelOpened carries the tunnel id first; the ids are 1 and 2 because the rejected open
        // consumed none.
        QCOMPARE(opened.first().at(0).toUInt(), 1u);
        QCOMPARE(opened.last().at(0).toUInt(), 2u);
        // The OPEN goes out at once, before any local client.
        QCOMPARE(sent.count(Codec::kOpen), 2);
        // The first frame is the OPEN of the first valid open, and its payload carries the
        // requested remote port, 3389.
        QCOMPARE(Codec::parseOpenPayload(sent.frames.first().payload)->port, 3389);
    }

    void oneClientPerTunnelAndCloseAfterIt()
    {
        NRTcpTunnelController c;
        Sent sent(c);
        QSignalSpy closed(&c, &NRTcpTunnelController::tunnelClosed);
        const ushort port = c.openTunnel(QStringLiteral("localhost"), 22);
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(first.waitForConnected(kWaitMs));
        // Waits until tunnel 1 is registered before a second client tries the same port.
        QTRY_VERIFY_WITH_TIMEOUT(c.hasTunnel(1), kWaitMs);
        QTcpSocket extra;
        extra.connectToHost(QHostAddress::LocalHost, port);
        // A second client on the same port is dropped, so its socket falls back to
        // UnconnectedState.
        QTRY_VERIFY_WITH_TIMEOUT(extra.state() == QAbstractSocket::UnconnectedState, kWaitMs);
        // The first client keeps working.
        first.write("hello");
        // Bytes from the local client leave as DATA frames with connId 1.
        QTRY_COMPARE_WITH_TIMEOUT(sent.data(1), QByteArray("hello"), kWaitMs);
        // Inbound DATA for id 1 is written to the local client: four bytes for "back".
        c.handleInboundFrame(Codec::encodeData(1, "back"));
        QTRY_COMPARE_WITH_TIMEOUT(first.bytesAvailable(), qint64(4), kWaitMs);
        // The client leaving yields exactly one CLOSE frame and one tunnelClosed, and the tunnel
        // is removed.
        first.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, kWaitMs);
        QCOMPARE(sent.count(Codec::kClose), 1);
        QVERIFY(!c.hasTunnel(1));
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, port);
        // After the close the port no longer serves: the connect either fails within 2 s or is
        // dropped at once.
        QVERIFY(!late.waitForConnected(2000) || late.waitForDisconnected(2000));
    }

    // The type byte is read bit by bit: DATA, ERROR, CLOSE, OPEN.
    void inboundFrames_data()
    {
        // The outcome column holds "closed", "error:" followed by the expected text, or "open" for
        // a tunnel that must survive.
        QTest::addColumn<quint8>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("outcome");
        // An ERROR with an empty payload is reported with fallback text instead of the empty
        // string.
        QTest::newRow("error, empty") << quint8(Codec::kError) << QByteArray() << "error:Remote reported tunnel error.";
        QTest::newRow("error, text") << quint8(Codec::kError) << QByteArray("port 22 not allowed on this device")
                                     << "error:port 22 not allowed on this device";
        QTest::newRow("close") << quint8(Codec::kClose) << QByteArray() << "closed";
        QTest::newRow("open from peer") << quint8(Codec::kOpen) << QByteArray() << "open";
        // With both CLOSE and ERROR bits set, the frame is treated as an error whose text is the
        // payload.
        QTest::newRow("close and error bits") << quint8(Codec::kClose | Codec::kError) << QByteArray("x") << "error:x";
        // A set DATA bit wins over CLOSE, so the tunnel stays open; a type with no known bit is
        // ignored.
        QTest::newRow("data and close bits") << quint8(Codec::kData | Codec::kClose) << QByteArray("x") << "open";
        QTest::newRow("no known bit") << quint8(0x40) << QByteArray() << "open";
    }
    void inboundFrames()
    {
        QFETCH(quint8, type);
        QFETCH(QByteArray, payload);
        QFETCH(QString, outcome);
        NRTcpTunnelController c;
        Sent sent(c);
        QSignalSpy closed(&c, &NRTcpTunnelController::tunnelClosed);
        QSignalSpy errors(&c, &NRTcpTunnelController::tunnelError);
        QVERIFY(c.openTunnel(QStringLiteral("localhost"), 22) != 0);
        const int before = sent.frames.size();
        // Built by hand from a header with the given type and payload length, so combined or
        // unknown type bits can be sent.
        c.handleInboundFrame(Codec::encodeHeader(1, type, quint32(payload.size())) + payload);
        // before is taken after the OPEN, so this checks that no inbound frame causes any reply.
        QCOMPARE(sent.frames.size(), before); // nothing is ever answered
        if (outcome == QLatin1String("closed")) {
            QCOMPARE(closed.size(), 1);
            QVERIFY(!c.hasTunnel(1));
        } else if (outcome.startsWith(QLatin1String("error:"))) {
            QCOMPARE(errors.size(), 1);
            // mid(6) strips the six-character "error:" prefix to leave the expected text.
            QCOMPARE(errors.first().at(1).toString(), outcome.mid(6));
            QVERIFY(!c.hasTunnel(1));
        } else {
            QVERIFY(c.hasTunnel(1));
            QVERIFY(closed.isEmpty() && errors.isEmpty());
        }
        // Unknown ids and bad frames change nothing.
        c.handleInboundFrame(Codec::encodeClose(77));
        // A byte string that does not decode as a frame; closeTunnel on the unknown id 77 must
        // stay silent too.
        c.handleInboundFrame(QByteArray("\x10garbage"));
        c.closeTunnel(77);
        QCOMPARE(sent.frames.size(), before);
    }

    // A service that speaks first (an SSH banner) may answer the OPEN before
    // the local program connects: its words wait for that program, in order;
    // a tunnel nobody connects to keeps no more than its limit.
    void serviceSpeaksFirst()
    {
        NRTcpTunnelController c;
        Sent sent(c);
        const ushort port = c.openTunnel(QStringLiteral("localhost"), 22);
        QVERIFY(port != 0);
        // DATA arrives for tunnel 1 while no local client exists yet, so the controller has to
        // hold it.
        c.handleInboundFrame(Codec::encodeData(1, QByteArray("SSH-2.0-Peer\r\n")));
        c.handleInboundFrame(Codec::encodeData(1, QByteArray("more ")));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(kWaitMs));
        QByteArray got;
        // readAll consumes what it returns, so got accumulates across polls; the exact comparison
        // proves both early chunks arrive whole and in order.
        QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll()) == QByteArray("SSH-2.0-Peer\r\nmore "), kWaitMs);
        // With the client connected, new DATA is appended after the held bytes rather than
        // overtaking them.
        c.handleInboundFrame(Codec::encodeData(1, QByteArray("after")));
        QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll()).endsWith("more after"), kWaitMs);
        QCOMPARE(sent.count(Codec::kClose), 0);

        // Each chunk is as large as one DATA payload may be.
        const QByteArray chunk(NRTcpTunnelController::kMaxDataPayload, 'x');
        QVERIFY(c.openTunnel(QStringLiteral("localhost"), 5900) != 0);
        // The loop sends chunks until the held total passes kMaxEarlyBytes. If the limit were 3
        // chunks, held would take the values 0, 1, 2 and 3 chunks, so 4 chunks are sent, one more
        // than the limit allows.
        for (qint64 held = 0; held <= NRTcpTunnelController::kMaxEarlyBytes; held += chunk.size())
            c.handleInboundFrame(Codec::encodeData(2, chunk));
        // Overflow drops only tunnel 2, whose CLOSE is the last frame sent; tunnel 1 stays.
        QVERIFY(!c.hasTunnel(2));
        QCOMPARE(sent.frames.last().flags, Codec::kClose);
        QCOMPARE(sent.frames.last().connId, quint32(2));
        QVERIFY(c.hasTunnel(1));
    }

    // With reading off, a client that sends and leaves gets its CLOSE only
    // after its bytes went out.
    void bytesDrainBeforeClose()
    {
        NRTcpTunnelController c;
        Sent sent(c);
        const ushort port = c.openTunnel(QStringLiteral("localhost"), 22);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(kWaitMs));
        // Only the OPEN has been sent at this point.
        QTRY_VERIFY_WITH_TIMEOUT(sent.frames.size() == 1 && c.hasTunnel(1), kWaitMs);
        // With reading off, the client's bytes and its disconnect pile up unforwarded.
        c.setReadingEnabled(false);
        client.write("last words");
        client.flush();
        client.disconnectFromHost();
        // The 300 ms pause gives the disconnect time to arrive; no CLOSE may appear while reading
        // is off.
        QTest::qWait(300);
        QCOMPARE(sent.count(Codec::kClose), 0);
        c.setReadingEnabled(true);
        // Re-enabling flushes the queued bytes first, then the CLOSE.
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(Codec::kClose), 1, kWaitMs);
        QCOMPARE(sent.data(1), QByteArray("last words"));
        QCOMPARE(sent.frames.last().flags, Codec::kClose);
    }

    // A tunnel whose bytes found no path ends with an error, not with a hole.
    void failedTunnelEnds()
    {
        NRTcpTunnelController c;
        QSignalSpy errors(&c, &NRTcpTunnelController::tunnelError);
        c.openTunnel(QStringLiteral("localhost"), 22);
        // failTunnel emits one tunnelError and removes the tunnel.
        c.failTunnel(1, QStringLiteral("no path"));
        QCOMPARE(errors.size(), 1);
        QVERIFY(!c.hasTunnel(1));
        // The id is now unknown, so a second failure emits nothing.
        c.failTunnel(1, QStringLiteral("again"));
        QCOMPARE(errors.size(), 1);
    }

    // Controller and the PC's agent wired back to back: a local client's bytes
    // reach a loopback echo service and come back; a refused port arrives as
    // the agent's ERROR text; " localhost " reaches the service.
    void throughTheRealAgent_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("allowed");
        // In the refused row, the host differs and the allowlist excludes the echo port.
        QTest::newRow("localhost") << QStringLiteral("localhost") << true;
        QTest::newRow("blanks around localhost") << QStringLiteral(" localhost ") << true;
        QTest::newRow("port not allowed") << QStringLiteral("127.0.0.1") << false;
    }
    void throughTheRealAgent()
    {
        QFETCH(QString, host);
        QFETCH(bool, allowed);
        EchoService echo;
        QVERIFY(echo.listen(QHostAddress::LocalHost));
        NRTcpTunnelController c;
        NRTcpTunnelAgent agent;
        // The agent allows either exactly the echo port or only port 22, which refuses the echo
        // port.
        agent.setAllowedPorts(allowed ? QSet<int>{echo.serverPort()} : QSet<int>{22});
        // Frames cross both ways through direct same-thread connections, so a refusal arrives
        // while openTunnel is still running.
        connect(&c, &NRTcpTunnelController::sendFrame, &agent, &NRTcpTunnelAgent::handleInboundFrame);
        connect(&agent, &NRTcpTunnelAgent::sendFrame, &c, &NRTcpTunnelController::handleInboundFrame);
        QSignalSpy errors(&c, &NRTcpTunnelController::tunnelError);
        const ushort port = c.openTunnel(host, echo.serverPort());
        QVERIFY(port != 0);
        if (!allowed) {
            // Checked right after openTunnel with no wait; this depends on the synchronous wiring
            // above.
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().at(1).toString(), QStringLiteral("port %1 not allowed on this device").arg(echo.serverPort()));
            return;
        }
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(kWaitMs));
        // The loop keeps calling readAll until at least as many bytes have returned, then the
        // exact comparison checks their order and content end to end.
        const QByteArray payload(200000, 'e');
        client.write(payload);
        QByteArray back;
        QVERIFY(QTest::qWaitFor([&] {
            back += client.readAll();
            return back.size() >= payload.size();
        }, kWaitMs));
        QCOMPARE(back, payload);
        QVERIFY(errors.isEmpty());
    }
};

// Runs without a GUI; the core event loop is enough for the sockets and the QTRY polls.
QTEST_GUILESS_MAIN(TestTcpTunnelController)
#include "tst_tcp_tunnel_controller.moc"
