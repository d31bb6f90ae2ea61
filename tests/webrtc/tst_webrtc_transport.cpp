#include "NRWebRtcTestPair.h"
#include "NRWebRtcTransportTestAccess.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRIceServer.h"
#include "Norvik/Network/NRWebRtcTransport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Norvik::Core;
using namespace Norvik::Network;
using Access = NRWebRtcTransportTestAccess;

namespace {

constexpr int kConnectTimeoutMs = 30000;

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = static_cast<char>(gen.generate() & 0xFF);
    return out;
}

// A connected offerer and answerer whose inbound messages are collected.
struct Pair
{
    std::unique_ptr<NRWebRtcTransport> offerer = std::make_unique<NRWebRtcTransport>();
    std::unique_ptr<NRWebRtcTransport> answerer = std::make_unique<NRWebRtcTransport>();
    QList<QByteArray> atOfferer;
    QList<QByteArray> atAnswerer;

    Pair()
    {
        wireSignalling(offerer.get(), answerer.get());
        QObject::connect(offerer.get(), &NRWebRtcTransport::inputReceived,
                         [this](const QByteArray &b) { atOfferer.append(b); });
        QObject::connect(answerer.get(), &NRWebRtcTransport::inputReceived,
                         [this](const QByteArray &b) { atAnswerer.append(b); });
    }
    bool open() const
    {
        return offerer->isConnected() && answerer->isConnected() && Access::bothChannelsOpen(*offerer)
               && Access::bothChannelsOpen(*answerer) && offerer->isFrameChannelOpen() && answerer->isFrameChannelOpen();
    }
};

} // namespace

class TestWebRtcTransport : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_logPath;
    int m_logN = 0;

    // Starts a fresh log file so each case reads only its own records.
    void freshLog()
    {
        m_logPath = m_dir.filePath(QStringLiteral("log%1.jsonl").arg(++m_logN));
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
    }
    QList<QJsonObject> records(const QString &msg) const
    {
        QList<QJsonObject> out;
        QFile f(m_logPath);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("msg")).toString() == msg)
                out.append(o);
        }
        return out;
    }

    bool connectPair(Pair &pair)
    {
        pair.offerer->setIceServers({});
        pair.offerer->createAndSendOffer();
        return QTest::qWaitFor([&] { return pair.open(); }, kConnectTimeoutMs);
    }

    // A bare webrtcbin peer as offerer, so that the test chooses which
    // channels the answerer gets, when, and what message size is announced.
    struct RawOfferer
    {
        std::shared_ptr<NRGstWebRtcPeer> peer = std::make_shared<NRGstWebRtcPeer>(NRGstWebRtcPeer::Configuration{});
        QList<std::shared_ptr<NRGstDataChannel>> channels;
    };

    static void wireRaw(RawOfferer &raw, NRWebRtcTransport &answerer, QObject *context, const QByteArray &maxMessageSize)
    {
        std::weak_ptr<NRGstWebRtcPeer> weak = raw.peer;
        QPointer<NRWebRtcTransport> target(&answerer);
        raw.peer->onLocalDescription([context, target, maxMessageSize](QString sdp, QString) {
            if (!maxMessageSize.isEmpty()) {
                QStringList lines = sdp.split(QStringLiteral("\r\n"));
                lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("a=max-message-size:")); });
                const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("^a=sctp-port:.*")));
                lines.insert(at + 1, QStringLiteral("a=max-message-size:") + QString::fromLatin1(maxMessageSize));
                sdp = lines.join(QStringLiteral("\r\n"));
            }
            QMetaObject::invokeMethod(context, [target, sdp] { if (target) target->handleOffer(sdp); }, Qt::QueuedConnection);
        });
        raw.peer->onLocalCandidate([context, target](QString candidate, QString mid) {
            QMetaObject::invokeMethod(context, [target, candidate, mid] {
                if (target)
                    target->addRemoteIceCandidate(QJsonObject{{QStringLiteral("candidate"), candidate}, {QStringLiteral("sdpMid"), mid}});
            }, Qt::QueuedConnection);
        });
        QObject::connect(&answerer, &NRWebRtcTransport::answerReady, context, [weak](const QString &sdp) {
            if (auto p = weak.lock())
                p->setRemoteDescription(sdp, QStringLiteral("answer"));
        });
        QObject::connect(&answerer, &NRWebRtcTransport::iceCandidateReady, context, [weak](const QJsonObject &c) {
            if (auto p = weak.lock()) {
                try {
                    p->addRemoteCandidate(c.value(QStringLiteral("candidate")).toString(), c.value(QStringLiteral("sdpMid")).toString());
                } catch (const std::exception &) {
                }
            }
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        NRLogger::instance()->setMinLevel(NRLogLevel::Debug);
    }

    // The answerer keeps only the two named channels, one of each; the frames
    // channel counts as open only once it is, whatever the control channel
    // does; its message size is the one the peer announced; messages held
    // while paused come out in order, and what waits is bounded.
    void channelRulesAgainstABarePeer()
    {
        freshLog();
        NRWebRtcTransport answerer;
        RawOfferer raw;
        QObject context;
        wireRaw(raw, answerer, &context, "40000");
        QList<QPair<QByteArray, bool>> got;
        connect(&answerer, &NRWebRtcTransport::inputReceived, &context,
                [&got](const QByteArray &b, bool control) { got.append({b, control}); });
        QSignalSpy keyframes(&answerer, &NRWebRtcTransport::keyframeNeeded);
        auto control = raw.peer->createDataChannel(QStringLiteral("norvik-control"), true, std::nullopt);
        auto stray = raw.peer->createDataChannel(QStringLiteral("norvik-frames-extra"), true, std::nullopt);
        raw.peer->setLocalDescription(QStringLiteral("offer"));
        QVERIFY(QTest::qWaitFor([&] { return answerer.isReliableOpen() && control->isOpen(); }, kConnectTimeoutMs));
        // A second channel of a name already attached is closed as well.
        auto second = raw.peer->createDataChannel(QStringLiteral("norvik-control"), true, std::nullopt);
        QVERIFY(QTest::qWaitFor([&] { return records(QStringLiteral("WebRTC: unexpected DataChannel closed")).size() == 2; },
                                kConnectTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(keyframes.size() >= 1, kConnectTimeoutMs);
        QTest::qWait(200);
        QVERIFY(!answerer.isFrameChannelOpen());
        QVERIFY(!answerer.sendFrameBytes("x", 1));

        auto push = [&control](const QByteArray &bytes) {
            try {
                control->send(bytes);
                return true;
            } catch (const std::exception &e) {
                qWarning("send refused: %s", e.what());
                return false;
            }
        };
        // Held while paused, then delivered in order; beyond the bound dropped.
        answerer.setInboundPaused(true);
        QVERIFY(push("one"));
        QVERIFY(push("two"));
        QTest::qWait(300);
        QVERIFY(got.isEmpty());
        answerer.setInboundPaused(false);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(0), qMakePair(QByteArray("one"), true));
        QCOMPARE(got.at(1), qMakePair(QByteArray("two"), true));
        got.clear();
        answerer.setInboundPaused(true);
        const QByteArray block(30000, 'b');
        const int blocks = int(NRWebRtcTransport::kMaxPendingInboundBytes / block.size()) + 40;
        for (int i = 0; i < blocks; ++i)
            QVERIFY(push(block));
        QVERIFY(QTest::qWaitFor([&] {
            return !records(QStringLiteral("WebRTC: inbound messages not taken fast enough, dropping")).isEmpty()
                && control->bufferedAmount() == 0;
        }, kConnectTimeoutMs));
        QTest::qWait(300);
        answerer.setInboundPaused(false);
        QVERIFY(got.size() * block.size() <= NRWebRtcTransport::kMaxPendingInboundBytes);
        QVERIFY(got.size() >= blocks - 80);

        // The frames channel opens later: now it counts, with the announced size.
        auto frames = raw.peer->createDataChannel(QStringLiteral("norvik-frames"), false, 0);
        QVERIFY(QTest::qWaitFor([&] { return answerer.isFrameChannelOpen(); }, kConnectTimeoutMs));
        QCOMPARE(Access::chunkPayload(answerer), quint64(40000 - 9));
        QVERIFY(answerer.sendFrameBytes("x", 1));
        for (auto &c : {control, stray, second, frames})
            c->resetCallbacks();
        raw.peer->close();
    }

    // Released connections close on worker threads; the run ends after them.
    void cleanupTestCase() { QVERIFY(NRWebRtcTransport::waitForReleasedPeers(30000)); }

    void parseIceServers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<NRIceServer>>("expected");
        QTest::newRow("string url") << QByteArray(R"([{"urls":"stun:a:1"}])")
                                    << QList<NRIceServer>{{{QStringLiteral("stun:a:1")}, {}, {}}};
        QTest::newRow("array with non-string") << QByteArray(R"([{"urls":["turn:h",5,"turns:h"],"username":"u","credential":"c"}])")
                                               << QList<NRIceServer>{{{QStringLiteral("turn:h"), QString(), QStringLiteral("turns:h")},
                                                                      QStringLiteral("u"), QStringLiteral("c")}};
        QTest::newRow("wrong types") << QByteArray(R"([{"urls":7,"username":3,"credential":null}])")
                                     << QList<NRIceServer>{NRIceServer{}};
        QTest::newRow("non-objects skipped") << QByteArray(R"([1,"x",null,{"urls":"stun:b"},[]])")
                                             << QList<NRIceServer>{{{QStringLiteral("stun:b")}, {}, {}}};
        QTest::newRow("empty") << QByteArray("[]") << QList<NRIceServer>{};
    }
    void parseIceServers()
    {
        QFETCH(QByteArray, json);
        QFETCH(QList<NRIceServer>, expected);
        QCOMPARE(Norvik::Network::parseIceServers(QJsonDocument::fromJson(json).array()), expected);
    }

    // The relay conversion shows in its log record; the connection is torn down
    // before any relay is contacted.
    void turnServerConversion_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("hint dropped") << "turn:192.0.2.10:5349?transport=tcp" << "192.0.2.10" << 5349;
        QTest::newRow("tls default port") << "turns:192.0.2.10" << "192.0.2.10" << 3478;
        QTest::newRow("bracketed v6") << "turn:[::1]" << "[::1]" << 3478;
        QTest::newRow("no prefix") << "192.0.2.11:3479" << "192.0.2.11" << 3479;
        QTest::newRow("port out of range") << "turn:192.0.2.12:70000" << "192.0.2.12:70000" << 3478;
    }
    void turnServerConversion()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(int, port);
        freshLog();
        NRWebRtcTransport t;
        t.setIceServers({{{url}, QStringLiteral("user"), QStringLiteral("secret")}});
        t.createAndSendOffer();
        const QList<QJsonObject> added = records(QStringLiteral("WebRTC: added TURN server"));
        QCOMPARE(added.size(), 1);
        const QJsonObject ctx = added.first().value(QStringLiteral("ctx")).toObject();
        QCOMPARE(ctx.value(QStringLiteral("hostname")).toString(), host);
        QCOMPARE(ctx.value(QStringLiteral("port")).toInt(), port);
        QCOMPARE(ctx.value(QStringLiteral("username")).toString(), QStringLiteral("user"));
        QFile f(m_logPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("secret"));
    }

    void preloadOnce()
    {
        // The first construction in this process happened in an earlier case
        // or happens here; either way a second one does not preload again.
        freshLog();
        NRWebRtcTransport a;
        NRWebRtcTransport b;
        QVERIFY(records(QStringLiteral("WebRTC: GStreamer initialised and webrtcbin found (eager init)")).size() <= 1);
        QFile f(m_logPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("rtc::Preload"));
    }

    void heldCandidates()
    {
        freshLog();
        NRWebRtcTransport t;
        for (int i = 0; i < 257; ++i)
            t.addRemoteIceCandidate({{QStringLiteral("candidate"), QStringLiteral("candidate:%1 1 UDP 1 192.0.2.1 %2 typ host").arg(i).arg(1000 + i)},
                                     {QStringLiteral("sdpMid"), QStringLiteral("0")}});
        QCOMPARE(Access::pendingCandidates(t), 256);
        const auto dropped = records(QStringLiteral("WebRTC: dropping ICE candidate — buffer full"));
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(records(QStringLiteral("WebRTC: buffering ICE candidate (PeerConnection not yet created)")).size(), 256);

        // An answer with no connection is refused.
        QSignalSpy status(&t, &NRWebRtcTransport::statusChanged);
        t.handleAnswer(QStringLiteral("v=0\r\n"));
        QCOMPARE(records(QStringLiteral("WebRTC: received answer but no PeerConnection exists")).size(), 1);
        QCOMPARE(status.size(), 0);

        // A malformed offer fails the negotiation and nothing else.
        t.handleOffer(QStringLiteral("not an sdp"));
        QCOMPARE(records(QStringLiteral("WebRTC: handleOffer failed")).size(), 1);
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().first().toString(), QStringLiteral("failed"));
    }

    void sendsRefusedBeforeOpen()
    {
        freshLog();
        NRWebRtcTransport t;
        const QByteArray frame(100, 'x');
        for (int i = 0; i < 151; ++i)
            QVERIFY(!t.sendFrameBytes(frame.constData(), frame.size()));
        QVERIFY(!t.sendReliable(frame));
        QVERIFY(!t.isReliableOpen());
        QVERIFY(!t.isReliableBacklogged());
        const auto skips = records(QStringLiteral("WebRTC: DataChannel not open, skipping frame"));
        QCOMPARE(skips.size(), 2);
        QCOMPARE(skips.at(0).value(QStringLiteral("ctx")).toObject().value(QStringLiteral("skipCount")).toInt(), 1);
        QCOMPARE(skips.at(1).value(QStringLiteral("ctx")).toObject().value(QStringLiteral("skipCount")).toInt(), 151);
    }

    // Connection, both channels, every message form in both directions, and
    // the chunking boundaries at the negotiated size.
    void loopbackExchange()
    {
        freshLog();
        Pair pair;
        QSignalSpy keyframes(pair.answerer.get(), &NRWebRtcTransport::keyframeNeeded);
        QSignalSpy offererConnected(pair.offerer.get(), &NRWebRtcTransport::connected);
        QSignalSpy offererStatus(pair.offerer.get(), &NRWebRtcTransport::statusChanged);
        pair.offerer->setIceServers({});
        pair.offerer->createAndSendOffer();
        // Frames refused before the channel opens are counted and reported.
        const QByteArray early(10, 'e');
        for (int i = 0; i < 151; ++i)
            QVERIFY(!pair.offerer->sendFrameBytes(early.constData(), early.size()));
        QVERIFY(QTest::qWaitFor([&] { return pair.open(); }, kConnectTimeoutMs));
        QCOMPARE(offererConnected.size(), 1);
        QVERIFY(offererStatus.contains(QVariantList{QStringLiteral("connected")}));
        QVERIFY(keyframes.size() >= 1);

        // webrtcbin takes 65536 bytes whole. On the answerer the limit follows
        // the frames channel once it is attached, which may come after the
        // control channel opened.
        QVERIFY(QTest::qWaitFor([&] {
            return Access::chunkPayload(*pair.offerer) == 65527 && Access::chunkPayload(*pair.answerer) == 65527;
        }, kConnectTimeoutMs));
        QVERIFY(!records(QStringLiteral("WebRTC: DataChannel max message size negotiated")).isEmpty());

        // The frames channel is unordered (with retransmission, so that no
        // picture is lost below the transport), the control channel ordered.
        QVERIFY(!Access::framesChannel(*pair.answerer)->isOrdered());
        QCOMPARE(Access::framesChannel(*pair.answerer)->maxRetransmits(), -1);
        QVERIFY(Access::controlChannel(*pair.answerer)->isOrdered());
        QCOMPARE(Access::controlChannel(*pair.answerer)->maxRetransmits(), -1);

        const QByteArray full = randomBytes(5000, 1);
        const QByteArray region = randomBytes(3000, 2);
        const QByteArray large = randomBytes(300000, 3);
        const QByteArray exact = randomBytes(65527 - 1, 4); // with the type byte: exactly one payload
        const QByteArray over = randomBytes(65527, 5);      // with the type byte: one byte more

        // The frames channel may lose a message under load (loopback UDP
        // buffers overflow in a burst): each message is sent until it arrives
        // whole, which also shows that a lost chunk never yields a message.
        NRTestChunkReader reader;
        QList<QByteArray> complete;
        QList<QByteArray> raws;
        qsizetype consumed = 0;
        auto deliver = [&](const std::function<void()> &send, const QByteArray &expected) {
            for (int attempt = 0; attempt < 5; ++attempt) {
                send();
                const bool ok = QTest::qWaitFor([&] {
                    for (; consumed < pair.atOfferer.size(); ++consumed) {
                        raws.append(pair.atOfferer.at(consumed));
                        complete += reader.feed(pair.atOfferer.at(consumed));
                    }
                    return complete.contains(expected);
                }, 3000);
                if (ok)
                    return true;
            }
            return false;
        };
        QVERIFY(deliver([&] { pair.answerer->sendFullFrame(full); }, QByteArray(1, '\x00') + full));
        QVERIFY(deliver([&] { pair.answerer->sendRegionFrame(10, 20, 64, 48, region); },
                        QByteArray::fromHex("01000a001400400030") + region));
        QVERIFY(deliver([&] { pair.answerer->sendFullFrame(large); }, QByteArray(1, '\x00') + large));
        QVERIFY(deliver([&] { pair.answerer->sendFullFrame(exact); }, QByteArray(1, '\x00') + exact));
        QVERIFY(deliver([&] { pair.answerer->sendFullFrame(over); }, QByteArray(1, '\x00') + over));
        QCOMPARE(reader.malformed(), 0);
        for (const QByteArray &raw : std::as_const(raws))
            QVERIFY(raw.size() <= 65536);
        // 65527 payload bytes go out whole; one more gives chunks of 65536 and 10.
        QVERIFY(raws.contains(QByteArray(1, '\x00') + exact));
        const auto chunkOfSize = [&](qsizetype size, quint16 index) {
            return std::any_of(raws.cbegin(), raws.cend(), [&](const QByteArray &r) {
                const auto *p = reinterpret_cast<const uchar *>(r.constData());
                return r.size() == size && p[0] == 0xFE && qFromBigEndian<quint16>(p + 5) == index
                       && qFromBigEndian<quint16>(p + 7) == 2;
            });
        };
        QVERIFY(chunkOfSize(65536, 0));
        QVERIFY(chunkOfSize(10, 1));

        // Empty pictures send nothing.
        const quint32 idBefore = Access::nextFrameId(*pair.answerer);
        const qsizetype rawBefore = pair.atOfferer.size();
        pair.answerer->sendFullFrame({});
        pair.answerer->sendRegionFrame(0, 0, 1, 1, {});

        // The control channel is reliable: everything arrives, once, in order.
        const QByteArray controlToViewer = randomBytes(65536, 6);
        QVERIFY(pair.answerer->sendReliable(controlToViewer));
        QVERIFY(!pair.answerer->sendReliable(randomBytes(65537, 7)));
        QCOMPARE(records(QStringLiteral("WebRTC: message too large for the reliable channel")).size(), 1);
        const QByteArray input = randomBytes(34, 8);
        QVERIFY(pair.offerer->sendReliable(input));
        QVERIFY(pair.offerer->sendReliable(input + "2"));
        QVERIFY(pair.offerer->sendOnFrameChannel(QByteArray("\x10", 1) + input));
        const auto ready = records(QStringLiteral("WebRTC: DataChannel ready, beginning frame stream"));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("skippedFrames")).toInt(), 151);

        QVERIFY(QTest::qWaitFor([&] { return pair.atOfferer.size() > rawBefore; }, kConnectTimeoutMs));
        QVERIFY(QTest::qWaitFor([&] { return pair.atAnswerer.contains(input + "2"); }, kConnectTimeoutMs));
        QTest::qWait(50);
        QCOMPARE(pair.atOfferer.mid(rawBefore), QList<QByteArray>{controlToViewer});
        QList<QByteArray> reliableAtAnswerer = pair.atAnswerer;
        reliableAtAnswerer.removeAll(QByteArray("\x10", 1) + input); // came on the frames channel
        QCOMPARE(reliableAtAnswerer, (QList<QByteArray>{input, input + "2"}));
        QCOMPARE(Access::nextFrameId(*pair.answerer), idBefore);

        // A message of more than 65535 chunks is refused and uses up an identifier.
        Access::setChunkPayload(*pair.answerer, 1);
        const QByteArray tooMany(65536, 'c');
        QVERIFY(!pair.answerer->sendFrameBytes(tooMany.constData(), tooMany.size()));
        QCOMPARE(Access::nextFrameId(*pair.answerer), idBefore + 1);
        const auto capacity = records(QStringLiteral("WebRTC: message exceeds chunking capacity"));
        QCOMPARE(capacity.size(), 1);
        QCOMPARE(capacity.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("size")).toInt(), 65536);
    }

    // Pictures above 1 MiB of backlog are dropped, not queued; the drops are
    // logged thinned and the load is reported.
    void dropsAboveBufferLimit()
    {
        freshLog();
        Pair pair;
        QVERIFY(connectPair(pair));
        QSignalSpy load(pair.answerer.get(), &NRWebRtcTransport::bufferLoadChanged);
        const QByteArray picture = randomBytes(512 * 1024, 9);
        int refused = 0;
        int sent = 0;
        for (int i = 0; i < 200; ++i) {
            const quint64 before = Access::framesBuffered(*pair.answerer);
            const bool ok = pair.answerer->sendFrameBytes(picture.constData(), picture.size());
            if (ok) {
                ++sent;
            } else {
                ++refused;
                QVERIFY2(before > NRWebRtcTransport::kFrameBufferLimit || Access::framesBuffered(*pair.answerer) > NRWebRtcTransport::kFrameBufferLimit,
                         "a frame was refused below the limit");
            }
        }
        QVERIFY(refused > 0);
        QVERIFY(sent >= 2);
        const quint32 drops = Access::dropCount(*pair.answerer);
        QCOMPARE(drops, quint32(refused));
        const auto warns = records(QStringLiteral("WebRTC: DataChannel buffer full, dropping frame"));
        QCOMPARE(warns.size(), int((drops + 29) / 30));
        QCOMPARE(warns.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("dropCount")).toInt(), 1);
        QVERIFY(warns.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("buffered")).toDouble() > 1048576);
        QTRY_COMPARE(load.size(), 20);
        for (const QList<QVariant> &args : std::as_const(load)) {
            const double ratio = args.first().toDouble();
            QVERIFY(ratio >= 0.0 && ratio <= 1.0);
        }
        QVERIFY(std::any_of(load.cbegin(), load.cend(), [](const QList<QVariant> &a) { return a.first().toDouble() == 1.0; }));
        // Once the backlog drains, frames flow again, and the first one sent
        // after drops asks for a whole picture next, once.
        QVERIFY(QTest::qWaitFor([&] { return Access::framesBuffered(*pair.answerer) == 0; }, kConnectTimeoutMs));
        QSignalSpy keyframes(pair.answerer.get(), &NRWebRtcTransport::keyframeNeeded);
        QVERIFY(pair.answerer->sendFrameBytes(picture.constData(), picture.size()));
        QTRY_COMPARE(keyframes.size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return Access::framesBuffered(*pair.answerer) == 0; }, kConnectTimeoutMs));
        QVERIFY(pair.answerer->sendFrameBytes(picture.constData(), picture.size()));
        QTest::qWait(50);
        QCOMPARE(keyframes.size(), 1);
    }

    void earlyCandidatesAreHeld()
    {
        freshLog();
        NRWebRtcTransport offerer;
        NRWebRtcTransport answerer;
        QString offer;
        QList<QJsonObject> candidates;
        connect(&offerer, &NRWebRtcTransport::offerReady, [&](const QString &sdp) { offer = sdp; });
        connect(&offerer, &NRWebRtcTransport::iceCandidateReady, [&](const QJsonObject &c) { candidates.append(c); });
        connect(&answerer, &NRWebRtcTransport::answerReady, &offerer, &NRWebRtcTransport::handleAnswer);
        connect(&answerer, &NRWebRtcTransport::iceCandidateReady, &offerer, &NRWebRtcTransport::addRemoteIceCandidate);
        offerer.setIceServers({});
        offerer.createAndSendOffer();
        QVERIFY(QTest::qWaitFor([&] { return !offer.isEmpty() && !candidates.isEmpty(); }, kConnectTimeoutMs));
        QTest::qWait(100);
        // The end-of-candidates marker is ignored without a trace.
        candidates.append({{QStringLiteral("candidate"), QString()}, {QStringLiteral("sdpMid"), QStringLiteral("0")}});
        for (const QJsonObject &c : std::as_const(candidates))
            answerer.addRemoteIceCandidate(c);
        QCOMPARE(Access::pendingCandidates(answerer), candidates.size());
        // Later candidates go straight to the connection.
        connect(&offerer, &NRWebRtcTransport::iceCandidateReady, &answerer, &NRWebRtcTransport::addRemoteIceCandidate);
        answerer.handleOffer(offer);
        QCOMPARE(Access::pendingCandidates(answerer), 0);
        const auto drained = records(QStringLiteral("WebRTC: draining buffered ICE candidates"));
        QCOMPARE(drained.size(), 1);
        QCOMPARE(drained.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("count")).toInt(), candidates.size());
        QCOMPARE(records(QStringLiteral("WebRTC: added remote ICE candidate")).size(), candidates.size() - 1);
        QVERIFY(QTest::qWaitFor([&] { return offerer.isConnected() && answerer.isConnected() && Access::bothChannelsOpen(answerer); },
                                kConnectTimeoutMs));
    }

    // The state table driven directly, with a short grace.
    void stateTable()
    {
        enum { New = 0, Connecting = 1, Connected = 2, Disconnected = 3, Failed = 4, Closed = 5 };
        freshLog();
        NRWebRtcTransport t;
        Access::setGraceMs(t, 300);
        t.setIceServers({});
        t.createAndSendOffer(); // a connection that never connects: its state stays "new"
        QSignalSpy up(&t, &NRWebRtcTransport::connected);
        QSignalSpy down(&t, &NRWebRtcTransport::disconnected);
        QSignalSpy status(&t, &NRWebRtcTransport::statusChanged);

        Access::injectPeerState(t, Connecting);
        QCOMPARE(status.size(), 0);
        Access::injectPeerState(t, Connected);
        QVERIFY(t.isConnected());
        QCOMPARE(up.size(), 1);
        QCOMPARE(status.last().first().toString(), QStringLiteral("connected"));

        // Recovery within the grace: one more "connected", no "disconnected".
        Access::injectPeerState(t, Disconnected);
        QVERIFY(Access::graceRunning(t));
        QVERIFY(t.isConnected());
        Access::injectPeerState(t, Connected);
        QVERIFY(!Access::graceRunning(t));
        QCOMPARE(up.size(), 2);
        QTest::qWait(400);
        QCOMPARE(down.size(), 0);

        // No recovery: lost when the grace runs out.
        Access::injectPeerState(t, Disconnected);
        Access::injectPeerState(t, Failed); // restarts the grace
        QVERIFY(Access::graceRunning(t));
        QVERIFY(down.wait(5000));
        QCOMPARE(down.size(), 1);
        QVERIFY(!t.isConnected());
        QVERIFY(!t.isFrameChannelOpen());
        QCOMPARE(status.last().first().toString(), QStringLiteral("failed"));
        const auto expired = records(QStringLiteral("WebRTC: grace expired without recovery — declaring P2P disconnected"));
        QCOMPARE(expired.size(), 1);
        QCOMPARE(expired.first().value(QStringLiteral("ctx")).toObject().value(QStringLiteral("endState")).toInt(), New);

        // Closed: lost at once, grace stopped.
        Access::injectPeerState(t, Connected);
        Access::injectPeerState(t, Disconnected);
        Access::injectPeerState(t, Closed);
        QVERIFY(!Access::graceRunning(t));
        QCOMPARE(down.size(), 2);
        QVERIFY(!t.isConnected());
    }

    // A peer that goes away is reported by the other side: its channels close,
    // the grace starts and the loss is declared when it runs out.
    void peerLossReported_data()
    {
        QTest::addColumn<bool>("dropAnswerer");
        QTest::newRow("answerer goes") << true;
        QTest::newRow("offerer goes") << false;
    }
    void peerLossReported()
    {
        QFETCH(bool, dropAnswerer);
        freshLog();
        Pair pair;
        QVERIFY(connectPair(pair));
        NRWebRtcTransport *survivor = dropAnswerer ? pair.offerer.get() : pair.answerer.get();
        Access::setGraceMs(*survivor, 200);
        QSignalSpy down(survivor, &NRWebRtcTransport::disconnected);
        QSignalSpy drained(survivor, &NRWebRtcTransport::reliableSendDrained);
        QSignalSpy status(survivor, &NRWebRtcTransport::statusChanged);
        if (dropAnswerer)
            pair.answerer.reset();
        else
            pair.offerer.reset();
        QVERIFY(QTest::qWaitFor([&] { return down.size() == 1; }, kConnectTimeoutMs));
        QVERIFY(!survivor->isConnected());
        QVERIFY(!survivor->isFrameChannelOpen());
        QVERIFY(!survivor->isReliableOpen());
        QVERIFY(drained.size() >= 1);
        QCOMPARE(status.last().first().toString(), QStringLiteral("failed"));
        QVERIFY(!survivor->sendReliable("x"));
        QVERIFY(!survivor->sendOnFrameChannel("x"));
    }

    // Tearing down at every stage of a negotiation is safe.
    void teardownAnyTime_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("right after offer") << 0;
        QTest::newRow("after offer sent") << 1;
        QTest::newRow("while connecting") << 2;
        QTest::newRow("connected, traffic in flight") << 3;
    }
    void teardownAnyTime()
    {
        QFETCH(int, stage);
        auto pair = std::make_unique<Pair>();
        pair->offerer->createAndSendOffer();
        if (stage >= 1)
            QTest::qWait(20);
        if (stage >= 2)
            QVERIFY(QTest::qWaitFor([&] { return Access::hasPeerConnection(*pair->answerer); }, kConnectTimeoutMs));
        if (stage >= 3) {
            QVERIFY(QTest::qWaitFor([&] { return pair->open(); }, kConnectTimeoutMs));
            const QByteArray picture = randomBytes(200000, 10);
            for (int i = 0; i < 5; ++i) {
                pair->answerer->sendFullFrame(picture);
                pair->offerer->sendReliable(picture.left(60000));
            }
        }
        pair.reset();
        QTest::qWait(50); // let posted calls of the gone transports be discarded
    }

    // Reconnecting on the same transports: a new offer starts over.
    void renegotiateStartsOver()
    {
        freshLog();
        Pair pair;
        QVERIFY(connectPair(pair));
        QSignalSpy offererDown(pair.offerer.get(), &NRWebRtcTransport::disconnected);
        pair.offerer->createAndSendOffer();
        QVERIFY(!pair.offerer->isConnected());
        QCOMPARE(records(QStringLiteral("WebRTC: closing existing PeerConnection for re-creation")).size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return pair.open(); }, kConnectTimeoutMs));
        QVERIFY(pair.offerer->sendReliable("again"));
        QVERIFY(QTest::qWaitFor([&] { return pair.atAnswerer.contains("again"); }, kConnectTimeoutMs));
    }
};

QTEST_GUILESS_MAIN(TestWebRtcTransport)
#include "tst_webrtc_transport.moc"
