// The receiving end of TCP tunnels against real loopback services: echo,
// refused and closing connections, OPEN checks, malformed frames, the two
// sources and the flow control of screen-session connections.
#include "SideChannels/NRTcpTunnelAgent.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRTunnelCodec.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Norvik::Agent::NRTcpTunnelAgent;
using Norvik::Core::NRLogger;
using Norvik::Core::NRLogLevel;
using Norvik::Network::NRTunnelFrame;
namespace Codec = Norvik::Network::NRTunnelCodec;
using Source = NRTcpTunnelAgent::Source;

namespace {

// The upper bound for every QTRY_ wait below; transfers of several hundred kilobytes through the
// agent can take a while on a loaded machine.
constexpr int kWaitMs = 20000;

// A loopback service the tunnel connects to.
class LocalService : public QObject
{
public:
    // Echo writes back whatever it reads. SendAndClose writes m_toSend and closes right after
    // accepting. Sink only records. Stalled neither reads nor writes until startReading.
    enum Mode { Echo, SendAndClose, Sink, Stalled };

    explicit LocalService(Mode mode, QByteArray toSend = {}) : m_mode(mode), m_toSend(std::move(toSend)) {}

    // The handler is connected before listening, so no connection is missed. Port 0 picks a free
    // port, which port() reads back.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection in one signal, since several may be queued.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++accepted;
                peers.append(s);
                if (m_mode == Stalled) {
                    // Takes a little and then nothing: TCP holds the sender back.
                    s->setReadBufferSize(4096);
                    continue;
                }
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    const QByteArray bytes = s->readAll();
                    // received collects the bytes from all peers in arrival order.
                    received += bytes;
                    if (m_mode == Echo)
                        s->write(bytes);
                });
                connect(s, &QTcpSocket::disconnected, this, [this] { ++peerClosed; });
                if (m_mode == SendAndClose) {
                    // Written and closed at once. disconnectFromHost closes only after the pending
                    // data has been written.
                    s->write(m_toSend);
                    s->disconnectFromHost();
                }
            }
        });
        return m_server.listen(address, 0);
    }
    int port() const { return m_server.serverPort(); }
    // A stalled service starts reading everything.
    void startReading()
    {
        // For each accepted socket, lifts the buffer limit, adds a reader and takes what is
        // already buffered right away.
        for (QTcpSocket *s : std::as_const(peers)) {
            s->setReadBufferSize(0);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { received += s->readAll(); });
            received += s->readAll();
        }
    }

    // accepted and peerClosed count across all connections; the tests poll them.
    int accepted = 0;
    int peerClosed = 0;
    QByteArray received;
    QList<QTcpSocket *> peers;

private:
    Mode m_mode;
    QByteArray m_toSend;
    QTcpServer m_server;
};

// Everything the agent sends and signals, in order.
struct Capture
{
    // screen and gateway hold decoded frames from sendFrame and sendGatewayFrame. events
    // interleaves frames and signals as text, so their order can be compared.
    QList<NRTunnelFrame> screen;
    QList<NRTunnelFrame> gateway;
    QStringList events;

    explicit Capture(NRTcpTunnelAgent &agent)
    {
        QObject::connect(&agent, &NRTcpTunnelAgent::sendFrame, [this](const QByteArray &f) { take(screen, "screen", f); });
        QObject::connect(&agent, &NRTcpTunnelAgent::sendGatewayFrame,
                         [this](const QByteArray &f) { take(gateway, "gateway", f); });
        QObject::connect(&agent, &NRTcpTunnelAgent::connectionOpened, [this](uint id, const QString &host, int port) {
            events << QStringLiteral("opened %1 %2 %3").arg(id).arg(host).arg(port);
        });
        QObject::connect(&agent, &NRTcpTunnelAgent::connectionClosed,
                         [this](uint id) { events << QStringLiteral("closed %1").arg(id); });
        QObject::connect(&agent, &NRTcpTunnelAgent::connectionError, [this](uint id, const QString &reason) {
            events << QStringLiteral("error %1 %2").arg(id).arg(reason);
        });
    }

    void take(QList<NRTunnelFrame> &list, const char *name, const QByteArray &bytes)
    {
        // Every frame the agent sends must decode; one that does not fails the current test
        // function.
        const auto frame = Codec::decode(bytes);
        QVERIFY2(frame, "the agent sent an undecodable frame");
        // The decoded payload plus the header must cover exactly the bytes sent, with nothing left
        // after the frame.
        QCOMPARE(frame->payload.size() + Codec::kHeaderSize, bytes.size());
        list.append(*frame);
        // The type is named by the exact flag value, so any combination of flags shows as ?.
        const char *kind = frame->flags == Codec::kData ? "DATA" : frame->flags == Codec::kClose ? "CLOSE"
                         : frame->flags == Codec::kError                              ? "ERROR"
                                                                                       : "?";
        // Produces entries such as "screen CLOSE 9".
        events << QStringLiteral("%1 %2 %3").arg(QLatin1String(name), QLatin1String(kind)).arg(frame->connId);
    }

    // Gateway selects the gateway list; any other source selects the screen list.
    QList<NRTunnelFrame> &of(Source s) { return s == Source::Gateway ? gateway : screen; }

    // Concatenates the DATA payloads sent for one id, in order. The result is the byte stream the
    // agent returned for that connection.
    QByteArray data(Source s, quint32 id)
    {
        QByteArray out;
        for (const NRTunnelFrame &f : of(s)) {
            if (f.connId == id && f.flags == Codec::kData)
                out += f.payload;
        }
        return out;
    }
    // Counts frames whose flags equal type exactly, for one id.
    int count(Source s, quint32 id, quint8 type)
    {
        int n = 0;
        for (const NRTunnelFrame &f : of(s))
            n += (f.connId == id && f.flags == type) ? 1 : 0;
        return n;
    }
    // Returns an empty optional when that source has sent nothing.
    std::optional<NRTunnelFrame> last(Source s)
    {
        if (of(s).isEmpty())
            return std::nullopt;
        return of(s).last();
    }
};

// Routes a frame to the agent's handler for the given source.
void feed(NRTcpTunnelAgent &agent, Source source, const QByteArray &frame)
{
    if (source == Source::Gateway)
        agent.handleGatewayFrame(frame);
    else
        agent.handleInboundFrame(frame);
}

// Wraps an arbitrary payload in an OPEN header, so the tests can send payloads encodeOpen would
// not build, such as one without a NUL or with a bad port.
QByteArray openPayloadFrame(quint32 connId, const QByteArray &payload)
{
    return Codec::encodeHeader(connId, Codec::kOpen, static_cast<quint32>(payload.size())) + payload;
}

// A generator seeded with 42 fills n/4 32-bit words, so the content repeats from run to run.
QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32 *>(out.data()), n / 4);
    return out;
}

} // namespace

class TestTcpTunnelAgent : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object. Each test function writes its log to its own file inside
    // it.
    QTemporaryDir m_dir;
    QString m_logPath;

    // Reads the log as one JSON object per line and keeps the records whose msg equals msg
    // exactly. A missing file yields an empty list, and a line that does not parse becomes an
    // empty object that never matches.
    QList<QJsonObject> logRecords(const QString &msg) const
    {
        QList<QJsonObject> out;
        QFile f(m_logPath);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.value(QStringLiteral("msg")).toString() == msg)
                out.append(record);
        }
        return out;
    }

private Q_SLOTS:
    // Qt Test calls init before each test function and each data row. Removing the old file makes
    // every log count start from zero, and Trace lets records of every level through.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_logPath = m_dir.filePath(QStringLiteral("%1.log").arg(QTest::currentTestFunction()));
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
        NRLogger::instance()->setMinLevel(NRLogLevel::Trace);
    }

    void defaults()
    {
        // The ports allowed when the owner sets none.
        QCOMPARE(NRTcpTunnelAgent::defaultAllowedPorts(), (QSet<int>{22, 23, 3389, 5900}));
    }

    // Bytes go both ways through a real echo service, in DATA frames of at most
    // 61440 bytes on the source that opened the tunnel; a CLOSE from the peer
    // ends the local connection.
    void echoRoundTrip_data()
    {
        // source is the side that sends the OPEN, and size is the number of bytes pushed through.
        QTest::addColumn<Source>("source");
        QTest::addColumn<int>("size");
        QTest::newRow("screen small") << Source::Screen << 5;
        QTest::newRow("gateway small") << Source::Gateway << 5;
        QTest::newRow("screen 300000 bytes") << Source::Screen << 300000;
        QTest::newRow("gateway 300000 bytes") << Source::Gateway << 300000;
    }
    void echoRoundTrip()
    {
        QFETCH(Source, source);
        QFETCH(int, size);
        LocalService service(LocalService::Echo);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        agent.setGatewayAllowedPorts({service.port()});
        Capture cap(agent);
        const Source other = source == Source::Screen ? Source::Gateway : Source::Screen;

        // An id with the top bit set, checking that it comes back unchanged in frames, signals and
        // the log's connId.
        const quint32 id = 0xA1B2C3D4;
        feed(agent, source, Codec::encodeOpen(id, QStringLiteral("127.0.0.1"), service.port()));
        // connectionOpened is emitted while the OPEN is handled, before the local connection is
        // up.
        QCOMPARE(cap.events.value(0), QStringLiteral("opened %1 127.0.0.1 %2").arg(id).arg(service.port()));
        // Bytes sent while the connection is still being set up are kept.
        const QByteArray bytes = randomBytes(size);
        // DATA goes out in 50000-byte frames straight after the OPEN, before any connect
        // completes; 300000 bytes make six frames.
        for (qsizetype at = 0; at < bytes.size(); at += 50000)
            feed(agent, source, Codec::encodeData(id, bytes.mid(at, 50000)));
        // Sizes are compared while polling, and the content once the sizes match.
        QTRY_COMPARE_WITH_TIMEOUT(cap.data(source, id).size(), bytes.size(), kWaitMs);
        QCOMPARE(cap.data(source, id), bytes);
        QCOMPARE(service.received, bytes);
        for (const NRTunnelFrame &f : cap.of(source)) {
            // Each returned DATA payload is non-empty and no larger than kMaxDataPayload.
            QVERIFY(f.payload.size() <= NRTcpTunnelAgent::kMaxDataPayload);
            QVERIFY(!f.payload.isEmpty());
        }
        QVERIFY(cap.of(other).isEmpty());
        QCOMPARE(logRecords(QStringLiteral("NRTcpTunnelAgent: tunnel connected")).size(), 1);
        // The log context names the source and holds the id as a JSON number. JSON numbers are
        // doubles, so the id is compared as one.
        const QJsonObject ctx = logRecords(QStringLiteral("NRTcpTunnelAgent: tunnel connected")).value(0).value(QStringLiteral("ctx")).toObject();
        QCOMPARE(ctx.value(QStringLiteral("source")).toString(),
                 source == Source::Screen ? QStringLiteral("screen") : QStringLiteral("gateway"));
        QCOMPARE(ctx.value(QStringLiteral("connId")).toDouble(), double(id));

        // CLOSE is handled synchronously, so the closed event is already there.
        feed(agent, source, Codec::encodeClose(id));
        QCOMPARE(cap.events.last(), QStringLiteral("closed %1").arg(id));
        QTRY_COMPARE_WITH_TIMEOUT(service.peerClosed, 1, kWaitMs);
        // No frame answers the peer's CLOSE, and the id is gone.
        const int sent = cap.of(source).size();
        // DATA for the ended id produces no frame, only the single log record checked below.
        feed(agent, source, Codec::encodeData(id, "late"));
        QCOMPARE(cap.of(source).size(), sent);
        QCOMPARE(logRecords(QStringLiteral("NRTcpTunnelAgent: DATA for unknown connId")).size(), 1);
    }

    // OPEN requests that are refused before any connection is made.
    void refusedOpen_data()
    {
        // reason is the ERROR payload. signalled says whether connectionError fires. The last two
        // columns give the expected log record and its level.
        QTest::addColumn<Source>("source");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QList<int>>("allowed");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<QString>("logMessage");
        QTest::addColumn<QString>("logLevel");

        const QString nonLoopback = QStringLiteral("NRTcpTunnelAgent: rejected non-loopback OPEN");
        const QString badPort = QStringLiteral("NRTcpTunnelAgent: rejected OPEN for a port this device does not allow");
        const QString malformed = QStringLiteral("NRTcpTunnelAgent: OPEN payload malformed");
        const QList<int> defaults{22, 23, 3389, 5900};
        // A payload is the host, a NUL and the decimal port. The explicit length keeps the NUL,
        // and the split literal stops \0 and 22 from being read as one octal escape.
        QTest::newRow("private address") << Source::Screen << QByteArray("10.0.0.5\0" "22", 11) << defaults
                                         << "non-loopback host rejected: 10.0.0.5" << true << nonLoopback << "ERROR";
        QTest::newRow("any address") << Source::Gateway << QByteArray("0.0.0.0\0" "3389", 12) << defaults
                                     << "non-loopback host rejected: 0.0.0.0" << true << nonLoopback << "ERROR";
        QTest::newRow("host name") << Source::Screen << QByteArray("example.com\0" "22", 14) << defaults
                                   << "non-loopback host rejected: example.com" << true << nonLoopback << "ERROR";
        // A name that merely ends in localhost is not loopback.
        QTest::newRow("name ending in localhost") << Source::Screen << QByteArray("evil.localhost\0" "22", 17) << defaults
                                                  << "non-loopback host rejected: evil.localhost" << true << nonLoopback << "ERROR";
        // The leading blank is kept in the ERROR text.
        QTest::newRow("host kept as received") << Source::Screen << QByteArray(" 10.0.0.5\0" "22", 12) << defaults
                                               << "non-loopback host rejected:  10.0.0.5" << true << nonLoopback << "ERROR";
        // localhost passes the host check, so the port check decides. Refusals for the host are
        // logged at ERROR, refusals for the port at WARN.
        QTest::newRow("port not in default set") << Source::Screen << QByteArray("localhost\0" "8080", 14) << defaults
                                                 << "port 8080 not allowed on this device" << true << badPort << "WARN";
        // An empty set refuses every port, even on 127.0.0.1.
        QTest::newRow("empty screen set") << Source::Screen << QByteArray("127.0.0.1\0" "22", 12) << QList<int>{}
                                          << "port 22 not allowed on this device" << true << badPort << "WARN";
        QTest::newRow("empty gateway set") << Source::Gateway << QByteArray("::1\0" "5900", 8) << QList<int>{}
                                           << "port 5900 not allowed on this device" << true << badPort << "WARN";
        // Malformed payloads still get an ERROR frame, but no connectionError signal.
        QTest::newRow("no NUL") << Source::Screen << QByteArray("localhost22") << defaults << "malformed OPEN payload"
                                << false << malformed << "WARN";
        QTest::newRow("empty host") << Source::Gateway << QByteArray("\0" "22", 3) << defaults << "malformed OPEN payload"
                                    << false << malformed << "WARN";
        // Ports outside 1 to 65535 and non-decimal text count as malformed, not as refused ports.
        QTest::newRow("port 0") << Source::Screen << QByteArray("localhost\0" "0", 11) << defaults
                                << "malformed OPEN payload" << false << malformed << "WARN";
        QTest::newRow("port 65536") << Source::Screen << QByteArray("localhost\0" "65536", 15) << defaults
                                    << "malformed OPEN payload" << false << malformed << "WARN";
        QTest::newRow("port not decimal") << Source::Screen << QByteArray("localhost\0" "0x16", 14) << defaults
                                          << "malformed OPEN payload" << false << malformed << "WARN";
        QTest::newRow("empty payload") << Source::Screen << QByteArray() << defaults << "malformed OPEN payload" << false
                                       << malformed << "WARN";
    }
    void refusedOpen()
    {
        QFETCH(Source, source);
        QFETCH(QByteArray, payload);
        QFETCH(QList<int>, allowed);
        QFETCH(QString, reason);
        QFETCH(bool, signalled);
        QFETCH(QString, logMessage);
        QFETCH(QString, logLevel);

        NRTcpTunnelAgent agent;
        // The row's list becomes the port set of the source under test.
        const QSet<int> set(allowed.begin(), allowed.end());
        if (source == Source::Gateway)
            agent.setGatewayAllowedPorts(set);
        else
            agent.setAllowedPorts(set);
        Capture cap(agent);
        feed(agent, source, openPayloadFrame(7, payload));

        // Exactly one frame comes back: an ERROR with id 7 carrying the reason.
        QCOMPARE(cap.of(source).size(), 1);
        QCOMPARE(cap.of(source).first().connId, 7u);
        QCOMPARE(cap.of(source).first().flags, Codec::kError);
        QCOMPARE(QString::fromUtf8(cap.of(source).first().payload), reason);
        QCOMPARE(cap.of(source == Source::Screen ? Source::Gateway : Source::Screen).size(), 0);
        const QString errorEvent = QStringLiteral("error 7 ") + reason;
        QCOMPARE(cap.events.contains(errorEvent), signalled);
        QVERIFY(!cap.events.join(QLatin1Char('\n')).contains(QStringLiteral("opened")));
        // No QTcpSocket was created under the agent, so no connection was attempted.
        QVERIFY(agent.findChildren<QTcpSocket *>().isEmpty());

        const auto records = logRecords(logMessage);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("level")).toString(), logLevel);
        QCOMPARE(records.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("connId")).toInt(), 7);
        QCOMPARE(records.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("source")).toString(),
                 source == Source::Screen ? QStringLiteral("screen") : QStringLiteral("gateway"));
    }

    // Every loopback spelling passes the check; the connection goes to the
    // loopback address it names, and the signal keeps the host as received.
    void loopbackSpellings_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("localhost") << QStringLiteral("localhost");
        QTest::newRow("capitals") << QStringLiteral("LOCALHOST");
        QTest::newRow("127.1.2.3") << QStringLiteral("127.1.2.3");
        QTest::newRow("::1") << QStringLiteral("::1");
    }
    void loopbackSpellings()
    {
        QFETCH(QString, host);
        LocalService service(LocalService::Echo);
        // Listening on Any lets both the IPv4 and the IPv6 loopback reach the service.
        QVERIFY(service.listen(QHostAddress::Any));
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        Capture cap(agent);
        feed(agent, Source::Screen, Codec::encodeOpen(3, host, service.port()));
        // The signal shows the host as received, for example LOCALHOST in capitals.
        QCOMPARE(cap.events.value(0), QStringLiteral("opened 3 %1 %2").arg(host).arg(service.port()));
        feed(agent, Source::Screen, Codec::encodeData(3, "ping"));
        // The echoed ping shows that the connection reached the service.
        QTRY_COMPARE_WITH_TIMEOUT(cap.data(Source::Screen, 3), QByteArray("ping"), kWaitMs);
    }

    // Blanks around "localhost" pass the check, and the connection goes to
    // 127.0.0.1, not to the resolver with the blanks.
    void loopbackWithBlanksReachesTheService()
    {
        LocalService service(LocalService::Echo);
        // LocalHost is IPv4 only, so the echo below shows that the connection went to 127.0.0.1.
        QVERIFY(service.listen(QHostAddress::LocalHost));
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        Capture cap(agent);
        feed(agent, Source::Screen, Codec::encodeOpen(4, QStringLiteral("  localhost "), service.port()));
        // The signal keeps the host with its blanks.
        QCOMPARE(cap.events.value(0), QStringLiteral("opened 4   localhost  %1").arg(service.port()));
        feed(agent, Source::Screen, Codec::encodeData(4, "blank"));
        QTRY_COMPARE_WITH_TIMEOUT(cap.data(Source::Screen, 4), QByteArray("blank"), kWaitMs);
        QCOMPARE(cap.count(Source::Screen, 4, Codec::kError), 0);
        QVERIFY(logRecords(QStringLiteral("NRTcpTunnelAgent: rejected non-loopback OPEN")).isEmpty());
    }

    // Nothing listens: the opened connection ends with CLOSE, not ERROR.
    void refusedLocalPort()
    {
        // A port that was free a moment ago. The probe stops listening at the end of the block, so
        // the connection is refused.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({port});
        Capture cap(agent);
        feed(agent, Source::Screen, Codec::encodeOpen(9, QStringLiteral("127.0.0.1"), port));
        QTRY_VERIFY_WITH_TIMEOUT(cap.events.contains(QStringLiteral("closed 9")), kWaitMs);
        // The exact sequence is opened, one CLOSE frame on screen, then closed, with no ERROR
        // frame and no connectionError.
        QCOMPARE(cap.events, (QStringList{QStringLiteral("opened 9 127.0.0.1 %1").arg(port), QStringLiteral("screen CLOSE 9"),
                                          QStringLiteral("closed 9")}));
        const auto records = logRecords(QStringLiteral("NRTcpTunnelAgent: socket error"));
        QCOMPARE(records.size(), 1);
        // The socket error is logged with a non-empty reason, whatever its wording.
        QVERIFY(!records.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("reason")).toString().isEmpty());
    }

    // A second OPEN for a live id is refused and ends the live connection too.
    void duplicateOpen()
    {
        LocalService service(LocalService::Echo);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        Capture cap(agent);
        feed(agent, Source::Screen, Codec::encodeOpen(5, QStringLiteral("localhost"), service.port()));
        // Waits until the first connection is accepted, so the second OPEN meets a live id.
        QTRY_COMPARE_WITH_TIMEOUT(service.accepted, 1, kWaitMs);
        feed(agent, Source::Screen, Codec::encodeOpen(5, QStringLiteral("localhost"), service.port()));
        // The only frame is the ERROR answering the second OPEN.
        QCOMPARE(cap.screen.size(), 1);
        QCOMPARE(cap.screen.first().flags, Codec::kError);
        QCOMPARE(cap.screen.first().payload, QByteArray("connId in use"));
        // The first connection's local socket is closed as well.
        QTRY_COMPARE_WITH_TIMEOUT(service.peerClosed, 1, kWaitMs);
        // The first connection ends without a connectionClosed signal.
        QCOMPARE(cap.events.filter(QStringLiteral("closed")).size(), 0);
        QCOMPARE(logRecords(QStringLiteral("NRTcpTunnelAgent: duplicate OPEN for live connId")).size(), 1);
        // The id is now free, so this DATA is logged as unknown.
        feed(agent, Source::Screen, Codec::encodeData(5, "x"));
        QCOMPARE(logRecords(QStringLiteral("NRTcpTunnelAgent: DATA for unknown connId")).size(), 1);
        // The second OPEN never reached the service.
        QCOMPARE(service.accepted, 1);
    }

    // The same id on both sources names two connections.
    void sourcesAreIndependent()
    {
        LocalService service(LocalService::Echo);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        agent.setGatewayAllowedPorts({service.port()});
        Capture cap(agent);
        feed(agent, Source::Screen, Codec::encodeOpen(1, QStringLiteral("localhost"), service.port()));
        feed(agent, Source::Gateway, Codec::encodeOpen(1, QStringLiteral("localhost"), service.port()));
        QVERIFY(cap.screen.isEmpty() && cap.gateway.isEmpty()); // no "connId in use"
        feed(agent, Source::Screen, Codec::encodeData(1, "screen"));
        feed(agent, Source::Gateway, Codec::encodeData(1, "gateway"));
        QTRY_COMPARE_WITH_TIMEOUT(cap.data(Source::Screen, 1), QByteArray("screen"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(cap.data(Source::Gateway, 1), QByteArray("gateway"), kWaitMs);

        // Closes only the screen connection with id 1.
        feed(agent, Source::Screen, Codec::encodeClose(1));
        QTRY_COMPARE_WITH_TIMEOUT(service.peerClosed, 1, kWaitMs);
        feed(agent, Source::Gateway, Codec::encodeData(1, "+more"));
        // Gateway id 1 still echoes after the screen id 1 has gone.
        QTRY_COMPARE_WITH_TIMEOUT(cap.data(Source::Gateway, 1), QByteArray("gateway+more"), kWaitMs);
        QCOMPARE(cap.data(Source::Screen, 1), QByteArray("screen"));

        // closeAll of one source leaves the other and sends nothing.
        feed(agent, Source::Screen, Codec::encodeOpen(2, QStringLiteral("localhost"), service.port()));
        // Three accepts in all: screen 1, gateway 1 and screen 2.
        QTRY_COMPARE_WITH_TIMEOUT(service.accepted, 3, kWaitMs);
        const QStringList before = cap.events;
        // closeAll(Gateway) ends gateway id 1 without frames or signals.
        agent.closeAll(Source::Gateway);
        QCOMPARE(cap.events, before);
        // The second local close is gateway id 1, after screen id 1 earlier.
        QTRY_COMPARE_WITH_TIMEOUT(service.peerClosed, 2, kWaitMs);
        feed(agent, Source::Screen, Codec::encodeData(2, "still here"));
        QTRY_COMPARE_WITH_TIMEOUT(cap.data(Source::Screen, 2), QByteArray("still here"), kWaitMs);
        feed(agent, Source::Gateway, Codec::encodeData(1, "gone"));
        // This function's log is fresh, so the one record comes from this gateway DATA.
        QCOMPARE(logRecords(QStringLiteral("NRTcpTunnelAgent: DATA for unknown connId")).size(), 1);
    }

    // Bytes that are not a tunnel frame, and frames without a known type bit,
    // are logged and answered with nothing.
    void malformedFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("message");
        const QByteArray close1 = Codec::encodeClose(1);
        QTest::newRow("empty") << QByteArray() << QStringLiteral("NRTcpTunnelAgent: dropped malformed tunnel frame");
        // The header cut short by one byte.
        QTest::newRow("short header") << close1.left(11) << QStringLiteral("NRTcpTunnelAgent: dropped malformed tunnel frame");
        // The first byte is replaced, so the marker no longer matches.
        QTest::newRow("wrong marker") << QByteArray(1, '\x11') + close1.mid(1)
                                      << QStringLiteral("NRTcpTunnelAgent: dropped malformed tunnel frame");
        // The header declares 5 payload bytes but only 4 follow.
        QTest::newRow("length beyond bytes") << Codec::encodeHeader(1, Codec::kData, 5) + "abcd"
                                             << QStringLiteral("NRTcpTunnelAgent: dropped malformed tunnel frame");
        // The largest possible length with no payload present.
        QTest::newRow("huge length") << Codec::encodeHeader(1, Codec::kData, 0xFFFFFFFFu)
                                     << QStringLiteral("NRTcpTunnelAgent: dropped malformed tunnel frame");
        // A type byte of 0, or one with only high bits set, is an unknown type rather than a
        // malformed frame.
        QTest::newRow("type 0") << Codec::encodeHeader(1, 0, 0) << QStringLiteral("NRTcpTunnelAgent: unknown frame flags");
        QTest::newRow("type 0x10") << Codec::encodeHeader(1, 0x10, 0) << QStringLiteral("NRTcpTunnelAgent: unknown frame flags");
        QTest::newRow("type 0xF0") << Codec::encodeHeader(1, 0xF0, 0) << QStringLiteral("NRTcpTunnelAgent: unknown frame flags");
    }
    void malformedFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, message);
        NRTcpTunnelAgent agent;
        Capture cap(agent);
        // The same frame goes to both handlers; each logs once, giving two records.
        agent.handleInboundFrame(frame);
        agent.handleGatewayFrame(frame);
        QVERIFY(cap.screen.isEmpty());
        QVERIFY(cap.gateway.isEmpty());
        QVERIFY(cap.events.isEmpty());
        const auto records = logRecords(message);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).value(QStringLiteral("level")).toString(), QStringLiteral("WARN"));
        const QJsonObject ctx = records.at(1).value(QStringLiteral("ctx")).toObject();
        QCOMPARE(ctx.value(QStringLiteral("source")).toString(), QStringLiteral("gateway"));
        // Malformed-frame records carry the frame size. Unknown-flags records carry the type byte
        // at offset 7, the byte patched in lowestTypeBitDecides.
        if (message.contains(QStringLiteral("malformed")))
            QCOMPARE(ctx.value(QStringLiteral("bytes")).toInt(), int(frame.size()));
        else
            QCOMPARE(ctx.value(QStringLiteral("flags")).toInt(), int(quint8(frame.at(7))));
    }

    // A type byte with several known bits is handled by the lowest of them.
    void lowestTypeBitDecides()
    {
        LocalService service(LocalService::Echo);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        Capture cap(agent);
        QByteArray open = Codec::encodeOpen(6, QStringLiteral("localhost"), service.port());
        open[7] = char(Codec::kOpen | Codec::kClose | Codec::kError); // OPEN wins
        agent.handleInboundFrame(open);
        // Compares only the "opened 6" prefix of the event.
        QCOMPARE(cap.events.value(0).left(8), QStringLiteral("opened 6"));
        QByteArray data = Codec::encodeData(6, "hi");
        data[7] = char(Codec::kData | Codec::kClose); // DATA wins
        agent.handleInboundFrame(data);
        QTRY_COMPARE_WITH_TIMEOUT(cap.data(Source::Screen, 6), QByteArray("hi"), kWaitMs);
        // Built as an ERROR with text, then its type byte changed to CLOSE plus ERROR.
        QByteArray close = Codec::encodeError(6, QStringLiteral("ignored"));
        close[7] = char(Codec::kClose | Codec::kError); // CLOSE wins: no reason logged
        agent.handleInboundFrame(close);
        QCOMPARE(cap.events.last(), QStringLiteral("closed 6"));
        // No ERROR log record, which shows the CLOSE path was taken.
        QVERIFY(logRecords(QStringLiteral("NRTcpTunnelAgent: remote ERROR, treating as CLOSE")).isEmpty());
    }

    // ERROR from the peer ends the connection like CLOSE; its text is logged.
    void remoteError_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("with text") << QStringLiteral("viewer gave up");
        QTest::newRow("empty") << QString();
    }
    void remoteError()
    {
        QFETCH(QString, reason);
        LocalService service(LocalService::Echo);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        // Only gateway ports are allowed, so only the gateway OPEN succeeds.
        agent.setGatewayAllowedPorts({service.port()});
        Capture cap(agent);
        agent.handleGatewayFrame(Codec::encodeOpen(8, QStringLiteral("localhost"), service.port()));
        QTRY_COMPARE_WITH_TIMEOUT(service.accepted, 1, kWaitMs);
        agent.handleGatewayFrame(Codec::encodeError(8, reason));
        // The peer's ERROR ends the connection synchronously, just like CLOSE.
        QCOMPARE(cap.events.last(), QStringLiteral("closed 8"));
        // No frame answers the peer's ERROR.
        QVERIFY(cap.gateway.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(service.peerClosed, 1, kWaitMs);
        const auto records = logRecords(QStringLiteral("NRTcpTunnelAgent: remote ERROR, treating as CLOSE"));
        // An empty reason logs nothing.
        QCOMPARE(records.size(), reason.isEmpty() ? 0 : 1);
        if (!reason.isEmpty())
            QCOMPARE(records.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("reason")).toString(), reason);
        // An id without a connection changes nothing.
        agent.handleGatewayFrame(Codec::encodeClose(99));
        QCOMPARE(cap.events.last(), QStringLiteral("closed 8"));
    }

    // What the peer sent right before its CLOSE still reaches the local service,
    // also when the connection was not up yet.
    void closeAfterDataDeliversTheData_data()
    {
        QTest::addColumn<bool>("waitForConnection");
        QTest::newRow("connected") << true;
        QTest::newRow("still connecting") << false;
    }
    void closeAfterDataDeliversTheData()
    {
        QFETCH(bool, waitForConnection);
        // Sink records everything, so the delivered bytes can be compared.
        LocalService service(LocalService::Sink);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        Capture cap(agent);
        agent.handleInboundFrame(Codec::encodeOpen(11, QStringLiteral("127.0.0.1"), service.port()));
        // In the still-connecting row, all the DATA and the CLOSE arrive before the socket has
        // connected.
        if (waitForConnection)
            QTRY_COMPARE_WITH_TIMEOUT(service.accepted, 1, kWaitMs);
        // 400000 bytes in 61440-byte frames make six full frames and one of 31360 bytes.
        const QByteArray bytes = randomBytes(400000);
        for (qsizetype at = 0; at < bytes.size(); at += 61440)
            agent.handleInboundFrame(Codec::encodeData(11, bytes.mid(at, 61440)));
        // The CLOSE comes straight after the data, yet every byte must still be written before the
        // local side closes.
        agent.handleInboundFrame(Codec::encodeClose(11));
        QCOMPARE(cap.events.last(), QStringLiteral("closed 11"));
        QTRY_COMPARE_WITH_TIMEOUT(service.peerClosed, 1, kWaitMs);
        QCOMPARE(service.received.size(), bytes.size());
        QCOMPARE(service.received, bytes);
        // The sockets are deleted once they have flushed and closed.
        QTRY_VERIFY_WITH_TIMEOUT(agent.findChildren<QTcpSocket *>().isEmpty(), kWaitMs);
    }

    // The local service sends and closes at once: every byte goes out before
    // the CLOSE. Screen reading off holds the screen connection (and its CLOSE)
    // back while the gateway connection runs on.
    void flowControl()
    {
        const QByteArray bytes = randomBytes(600000);
        LocalService service(LocalService::SendAndClose, bytes);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        agent.setGatewayAllowedPorts({service.port()});
        Capture cap(agent);

        // Screen reading is turned off before the OPEN. The second call changes nothing.
        agent.setScreenReadingEnabled(false);
        agent.setScreenReadingEnabled(false); // no change, no effect
        agent.handleInboundFrame(Codec::encodeOpen(1, QStringLiteral("localhost"), service.port()));
        // The screen connection is accepted before the gateway OPEN, so both fetch the same 600000
        // bytes.
        QTRY_COMPARE_WITH_TIMEOUT(service.accepted, 1, kWaitMs);
        agent.handleGatewayFrame(Codec::encodeOpen(1, QStringLiteral("localhost"), service.port()));
        // The gateway connection runs to its CLOSE while the screen one is held.
        QTRY_COMPARE_WITH_TIMEOUT(cap.count(Source::Gateway, 1, Codec::kClose), 1, kWaitMs);
        QCOMPARE(cap.data(Source::Gateway, 1), bytes);
        QCOMPARE(cap.gateway.last().flags, Codec::kClose);

        // The screen socket has filled its bounded buffer and sent nothing.
        QTcpSocket *screenSocket = nullptr;
        // Polls for a child socket whose buffered bytes have reached kReadBufferSize, returning
        // the first such socket.
        QTRY_VERIFY_WITH_TIMEOUT((screenSocket = [&]() -> QTcpSocket * {
                                     for (QTcpSocket *s : agent.findChildren<QTcpSocket *>())
                                         if (s->bytesAvailable() >= NRTcpTunnelAgent::kReadBufferSize)
                                             return s;
                                     return nullptr;
                                 }()) != nullptr,
                                 kWaitMs);
        // Exactly the buffer size: with reading off, the socket buffers no more than its bound.
        QCOMPARE(screenSocket->bytesAvailable(), NRTcpTunnelAgent::kReadBufferSize);
        QVERIFY(cap.screen.isEmpty());

        // Turning reading on drains the buffer and the rest from the kernel, then sends the CLOSE.
        agent.setScreenReadingEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(cap.count(Source::Screen, 1, Codec::kClose), 1, kWaitMs);
        QCOMPARE(cap.data(Source::Screen, 1), bytes);
        QCOMPARE(cap.screen.last().flags, Codec::kClose);
        for (const NRTunnelFrame &f : std::as_const(cap.screen))
            QVERIFY(f.payload.size() <= NRTcpTunnelAgent::kMaxDataPayload);
        // Both connections with id 1, screen and gateway, have closed.
        QCOMPARE(cap.events.filter(QStringLiteral("closed 1")).size(), 2);
    }

    // A local close that arrives while reading is off sends its CLOSE only
    // after the held bytes, once reading resumes.
    void closeWaitsForHeldBytes()
    {
        LocalService service(LocalService::SendAndClose, QByteArray("short reply"));
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        Capture cap(agent);
        agent.setScreenReadingEnabled(false);
        agent.handleInboundFrame(Codec::encodeOpen(2, QStringLiteral("localhost"), service.port()));
        // Waits until the local side has closed while the socket, with its 11 held bytes, is still
        // a child of the agent.
        QTRY_VERIFY_WITH_TIMEOUT(!agent.findChildren<QTcpSocket *>().isEmpty()
                                     && agent.findChildren<QTcpSocket *>().first()->state() == QAbstractSocket::UnconnectedState,
                                 kWaitMs);
        // Nothing is sent yet, although the service has already closed.
        QVERIFY(cap.screen.isEmpty());
        agent.setScreenReadingEnabled(true);
        // Turning reading on sends DATA, then CLOSE, then closed, in that order. mid(1) skips the
        // opened event.
        QCOMPARE(cap.events.mid(1), (QStringList{QStringLiteral("screen DATA 2"), QStringLiteral("screen CLOSE 2"),
                                                 QStringLiteral("closed 2")}));
        QCOMPARE(cap.data(Source::Screen, 2), QByteArray("short reply"));
    }

    // Resuming stops as soon as the owner turns reading off again.
    void resumeStopsWhenTurnedOffAgain()
    {
        const QByteArray bytes = randomBytes(100000);
        LocalService service(LocalService::SendAndClose, bytes);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        Capture cap(agent);
        agent.setScreenReadingEnabled(false);
        agent.handleInboundFrame(Codec::encodeOpen(1, QStringLiteral("localhost"), service.port()));
        // Two screen connections, each receiving the same 100000 bytes.
        agent.handleInboundFrame(Codec::encodeOpen(2, QStringLiteral("localhost"), service.port()));
        // Waits until each socket holds all 100000 bytes, so nothing is left for the kernel to
        // deliver.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            const auto sockets = agent.findChildren<QTcpSocket *>();
            return sockets.size() == 2 && sockets.at(0)->bytesAvailable() == bytes.size()
                && sockets.at(1)->bytesAvailable() == bytes.size();
        }(), kWaitMs);
        // The owner's back-pressure: every frame sent fills the transport.
        auto brake = std::make_unique<QObject>();
        // Turns reading off from inside sendFrame, as an owner whose transport has just filled.
        connect(&agent, &NRTcpTunnelAgent::sendFrame, brake.get(), [&agent] { agent.setScreenReadingEnabled(false); });
        agent.setScreenReadingEnabled(true);
        // Only one frame goes out, a full kMaxDataPayload, because resuming stops as soon as that
        // emission turns reading off.
        QCOMPARE(cap.screen.size(), 1);
        QCOMPARE(qint64(cap.screen.first().payload.size()), NRTcpTunnelAgent::kMaxDataPayload);
        // Resuming again sends exactly one more frame, two in all.
        agent.setScreenReadingEnabled(true);
        const auto dataFrames = [&cap] {
            return cap.count(Source::Screen, 1, Codec::kData) + cap.count(Source::Screen, 2, Codec::kData);
        };
        QCOMPARE(dataFrames(), 2);
        // Without the brake the rest drains, each connection ending in CLOSE.
        brake.reset();
        agent.setScreenReadingEnabled(true);
        // Both connections drain and end in CLOSE.
        QTRY_COMPARE_WITH_TIMEOUT(cap.events.filter(QStringLiteral("closed")).size(), 2, kWaitMs);
        QCOMPARE(cap.data(Source::Screen, 1), bytes);
        QCOMPARE(cap.data(Source::Screen, 2), bytes);
    }

    // New port sets judge later OPENs only.
    void portSetChangeKeepsOpenConnections()
    {
        LocalService service(LocalService::Echo);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        agent.setAllowedPorts({service.port()});
        Capture cap(agent);
        agent.handleInboundFrame(Codec::encodeOpen(1, QStringLiteral("localhost"), service.port()));
        // An empty set refuses new OPENs only.
        agent.setAllowedPorts({});
        agent.handleInboundFrame(Codec::encodeOpen(2, QStringLiteral("localhost"), service.port()));
        // The new OPEN is refused under the new, empty set.
        QCOMPARE(cap.count(Source::Screen, 2, Codec::kError), 1);
        agent.handleInboundFrame(Codec::encodeData(1, "open"));
        // The connection opened earlier still echoes.
        QTRY_COMPARE_WITH_TIMEOUT(cap.data(Source::Screen, 1), QByteArray("open"), kWaitMs);
    }

    // Destroying the agent drops every connection without frames.
    // A local service that does not read: the peer is asked to pause once the
    // tunnel holds the pause mark, what waits stays bounded, and everything
    // arrives once the service reads again.
    void slowLocalServicePausesThePeer()
    {
        LocalService service(LocalService::Stalled);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        Capture capture(agent);
        agent.setAllowedPorts({service.port()});
        QSignalSpy paused(&agent, &NRTcpTunnelAgent::peerReadingPaused);
        agent.handleInboundFrame(Codec::encodeOpen(1, QStringLiteral("127.0.0.1"), quint16(service.port())));
        QTRY_COMPARE_WITH_TIMEOUT(service.accepted, 1, kWaitMs);
        // The single socket the agent created for id 1.
        const auto sockets = agent.findChildren<QTcpSocket *>();
        QCOMPARE(sockets.size(), 1);

        // The peer sends as long as it is not asked to stop.
        QByteArray sent;
        // Each pass sends one full-size frame and runs events so the socket can write. The loop
        // stops when the pause is signalled, or after 4000 frames.
        for (int i = 0; i < 4000 && paused.isEmpty(); ++i) {
            QByteArray chunk(int(NRTcpTunnelAgent::kMaxDataPayload), char('a' + i % 26));
            sent += chunk;
            agent.handleInboundFrame(Codec::encodeData(1, chunk));
            QCoreApplication::processEvents();
        }
        QCOMPARE(paused.size(), 1);
        // peerReadingPaused carries the source and true for pausing.
        QCOMPARE(paused.first().at(0).value<Source>(), Source::Screen);
        QCOMPARE(paused.first().at(1).toBool(), true);
        QVERIFY(agent.isPeerReadingPaused(Source::Screen));
        // The socket's bytesToWrite stays within the pause mark plus one frame, because the frame
        // that crossed the mark was already queued.
        QVERIFY(sockets.first()->bytesToWrite() <= NRTcpTunnelAgent::kPeerPauseBytes + NRTcpTunnelAgent::kMaxDataPayload);

        // Once the service reads, the queue drains and the second signal carries false.
        service.startReading();
        QTRY_COMPARE_WITH_TIMEOUT(paused.size(), 2, kWaitMs);
        QCOMPARE(paused.last().at(1).toBool(), false);
        QVERIFY(!agent.isPeerReadingPaused(Source::Screen));
        const QByteArray more(100000, 'z');
        sent += more;
        agent.handleInboundFrame(Codec::encodeData(1, more));
        // Every byte, including those sent before the pause, arrives in order.
        QTRY_COMPARE_WITH_TIMEOUT(service.received.size(), sent.size(), kWaitMs);
        QVERIFY(service.received == sent);
        // No ERROR was sent for this connection.
        QCOMPARE(capture.count(Source::Screen, 1, Codec::kError), 0);
    }

    // A peer that goes on sending after the pause gets its connection ended
    // with an ERROR, not an ever-growing buffer.
    void peerIgnoringThePauseIsCut()
    {
        LocalService service(LocalService::Stalled);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        Capture capture(agent);
        agent.setGatewayAllowedPorts({service.port()});
        agent.handleGatewayFrame(Codec::encodeOpen(2, QStringLiteral("127.0.0.1"), quint16(service.port())));
        QTRY_COMPARE_WITH_TIMEOUT(service.accepted, 1, kWaitMs);
        const QByteArray chunk(int(NRTcpTunnelAgent::kMaxDataPayload), 'q');
        // The peer goes on sending past the pause until an ERROR comes back, or 4000 frames have
        // been sent.
        for (int i = 0; i < 4000 && capture.count(Source::Gateway, 2, Codec::kError) == 0; ++i) {
            agent.handleGatewayFrame(Codec::encodeData(2, chunk));
            QCoreApplication::processEvents();
        }
        QCOMPARE(capture.count(Source::Gateway, 2, Codec::kError), 1);
        // The last gateway frame is that ERROR, with its text.
        QCOMPARE(QString::fromUtf8(capture.last(Source::Gateway)->payload), QStringLiteral("local service is not reading"));
        // The pause state is cleared once the connection is cut.
        QVERIFY(!agent.isPeerReadingPaused(Source::Gateway));
        // The cut connection's socket is removed.
        QTRY_VERIFY(agent.findChildren<QTcpSocket *>().isEmpty());
    }

    // At most 64 connections per source; the 65th OPEN gets an ERROR, the
    // other source is not affected, and a freed place can be used again.
    void connectionsPerPeerAreCapped()
    {
        LocalService service(LocalService::Echo);
        QVERIFY(service.listen());
        NRTcpTunnelAgent agent;
        Capture capture(agent);
        agent.setAllowedPorts({service.port()});
        agent.setGatewayAllowedPorts({service.port()});
        const quint16 port = quint16(service.port());
        // 65 OPENs on the screen source; only id 65 must be refused.
        for (quint32 id = 1; id <= 65; ++id)
            agent.handleInboundFrame(Codec::encodeOpen(id, QStringLiteral("127.0.0.1"), port));
        QCOMPARE(capture.count(Source::Screen, 65, Codec::kError), 1);
        QVERIFY(QString::fromUtf8(capture.last(Source::Screen)->payload).startsWith(QLatin1String("too many open")));
        for (quint32 id = 1; id <= 64; ++id)
            QCOMPARE(capture.count(Source::Screen, id, Codec::kError), 0);
        // The gateway has its own count, so its first OPEN is accepted.
        agent.handleGatewayFrame(Codec::encodeOpen(1, QStringLiteral("127.0.0.1"), port));
        QCOMPARE(capture.count(Source::Gateway, 1, Codec::kError), 0);
        // Closing id 7 frees one place, which id 66 then takes.
        agent.handleInboundFrame(Codec::encodeClose(7));
        agent.handleInboundFrame(Codec::encodeOpen(66, QStringLiteral("127.0.0.1"), port));
        QCOMPARE(capture.count(Source::Screen, 66, Codec::kError), 0);
        agent.handleInboundFrame(Codec::encodeData(66, "still works"));
        QTRY_VERIFY_WITH_TIMEOUT(capture.data(Source::Screen, 66) == "still works", kWaitMs);
    }

    // Destroying the agent while one connection is open on each source emits nothing further, and
    // both local connections close.
    void destructionDropsEverything()
    {
        LocalService service(LocalService::Echo);
        QVERIFY(service.listen());
        // Held by a unique_ptr so it can be destroyed in the middle of the test.
        auto agent = std::make_unique<NRTcpTunnelAgent>();
        agent->setAllowedPorts({service.port()});
        agent->setGatewayAllowedPorts({service.port()});
        Capture cap(*agent);
        agent->handleInboundFrame(Codec::encodeOpen(1, QStringLiteral("localhost"), service.port()));
        agent->handleGatewayFrame(Codec::encodeOpen(2, QStringLiteral("localhost"), service.port()));
        QTRY_COMPARE_WITH_TIMEOUT(service.accepted, 2, kWaitMs);
        const QStringList before = cap.events;
        // Capture's lambdas have no context object, so they stay connected until this point.
        agent.reset();
        QCOMPARE(cap.events, before);
        QTRY_COMPARE_WITH_TIMEOUT(service.peerClosed, 2, kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestTcpTunnelAgent)
#include "tst_tcp_tunnel_agent.moc"
