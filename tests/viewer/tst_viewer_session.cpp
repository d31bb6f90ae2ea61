// The viewer's side of the session on the reference relay, with the test as
// the PC's end: the PONG gate, signalling rounds and their one offer, control
// messages both ways, input records (sealed under the session key) and TCP
// tunnels carried over the relay to the PC's real tunnel agent.

#include "SideChannels/NRTcpTunnelAgent.h"
#include "SideChannels/NRTcpTunnelController.h"
#include "Security/NRSecuritySettings.h"
#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRInputSender.h"
#include "Viewer/NRSessionViewer.h"

#include "../common/NRTestLog.h"
#include "../common/NRTestServer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFingerprintMac.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRTunnelCodec.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace Norvik::Hub;
using Norvik::Network::NRWebSocket;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace Norvik::Hub {

// The viewer's timers, driven by hand.
struct NRSessionViewerTestAccess
{
    // Sets the ping, keep-alive and offer intervals to one hour (3600000 ms), so the viewer's own
    // timers never fire during a test. Each test then drives those timers itself through pingTick,
    // offerTimer and keepAlive. The Room constructor calls this before anything is started.
    static void quietTimers(NRSessionViewer &v)
    {
        v.m_pingIntervalMs = 3600000;
        v.m_keepAliveMs = 3600000;
        v.m_offerDelayMs = 3600000;
    }
    static void pingTick(NRSessionViewer &v) { v.onPingTick(); }
    static void offerTimer(NRSessionViewer &v) { v.onOfferTimer(); }
    static void keepAlive(NRSessionViewer &v) { v.onKeepAliveTick(); }
    static void signal(NRSessionViewer &v, const QJsonObject &m) { v.sendSignaling(m); }
    // Reads the viewer's internal counters and its queue directly, so a test can check the gate
    // without waiting on the wire. Here the gate counts as open when m_pongReceived is set,
    // whether by a PONG or by the hundred-PING fallback.
    static int pingCount(const NRSessionViewer &v) { return v.m_pingCount; }
    static bool gateOpen(const NRSessionViewer &v) { return v.m_pongReceived; }
    static int queued(const NRSessionViewer &v) { return int(v.m_signalingQueue.size()); }
};

} // namespace Norvik::Hub

using Access = Norvik::Hub::NRSessionViewerTestAccess;

namespace {

// One wait limit, used for relay round trips and log checks across every test; the offer waits use
// a longer 30 s limit.
constexpr int kWaitMs = 15000;

// Writes network/connectionMode into the user store: 1 means relay only, 0 allows peer-to-peer. It
// then syncs so the value is stored at once. init() calls this with true before every test, and
// tests that want a transport switch it off before opening their room.
void setRelayOnly(bool on)
{
    auto store = Norvik::Tessel::NRSecuritySettings::openUserStore();
    store->setValue(QStringLiteral("network/connectionMode"), on ? 1 : 0);
    store->sync();
}

// One session on the reference relay: the viewer on the technician's socket,
// the test on the agent's.
struct Room
{
    std::unique_ptr<NRWebSocket> tech = std::make_unique<NRWebSocket>();
    std::unique_ptr<NRWebSocket> agent = std::make_unique<NRWebSocket>();
    std::unique_ptr<NRSessionViewer> viewer = std::make_unique<NRSessionViewer>();
    NRTestServer::Session session;
    QString agentToken;
    QByteArray key;
    QList<QJsonObject> atAgent;
    QList<QByteArray> binaryAtAgent;

    Room()
    {
        tech->setAutoReconnect(false);
        agent->setAutoReconnect(false);
        Access::quietTimers(*viewer);
        // Keeps every JSON text the agent socket receives, except PEERS_UPDATED. The relay sends
        // those on its own, so dropping them lets gateOpensOnPong compare the exact list first,
        // second, FENCE.
        QObject::connect(agent.get(), &NRWebSocket::textMessageReceived, agent.get(), [this](const QString &t) {
            const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
            if (o.value(QStringLiteral("type")).toString() != QLatin1String("PEERS_UPDATED"))
                atAgent.append(o);
        });
        // Raw binary frames, kept in arrival order; inputRecords decodes and opens them
        // afterwards.
        QObject::connect(agent.get(), &NRWebSocket::binaryFrameReceived, agent.get(),
                         [this](const QByteArray &b) { binaryAtAgent.append(b); });
    }
    // A linear filter by "type". It is recomputed on each call, so it also sees messages that
    // arrived after an earlier call.
    QList<QJsonObject> ofType(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : atAgent) {
            if (o.value(QStringLiteral("type")).toString() == type)
                out.append(o);
        }
        return out;
    }
    bool joinTech()
    {
        // The spy is made before connecting. If connected is emitted before wait() starts, wait()
        // can time out even though size() is already 1, and the second check covers that case.
        QSignalSpy up(tech.get(), &NRWebSocket::connected);
        tech->connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
        return up.wait(kWaitMs) || up.size() == 1;
    }
    bool joinAgent()
    {
        QSignalSpy up(agent.get(), &NRWebSocket::connected);
        agent->connectToRelay(session.relayUrl, agentToken, QStringLiteral("agent"));
        return up.wait(kWaitMs) || up.size() == 1;
    }
    // Everything the viewer sent before this reached the agent.
    bool fence()
    {
        // Counts the FENCE messages seen so far, so a fence from an earlier call cannot satisfy
        // this one. The FENCE goes out on the same technician socket the viewer writes to, and the
        // relay passes it on in order.
        const int before = int(ofType(QStringLiteral("FENCE")).size());
        tech->sendTextMessage(QStringLiteral("{\"type\":\"FENCE\"}"));
        return QTest::qWaitFor([&] { return ofType(QStringLiteral("FENCE")).size() > before; }, kWaitMs);
    }
    void fromAgent(const QJsonObject &o)
    {
        // Sends one message as the PC and waits until some text arrives on the technician socket.
        // The result of the wait is ignored, so a timeout just returns, and the caller's next
        // check reports it.
        const int before = int(ofType(QStringLiteral("FENCE")).size());
        Q_UNUSED(before)
        QSignalSpy in(tech.get(), &NRWebSocket::textMessageReceived);
        agent->sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        (void)QTest::qWaitFor([&] { return !in.isEmpty(); }, kWaitMs);
    }
};

} // namespace

// Shares one reference relay, one admin token and one device registered in initTestCase. Each test
// opens its own session through newRoom or openRoom. The viewer's log file is kept so tests can
// check the exact lines it writes.
class TestViewerSession : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;
    NRTestServer::Device m_device;
    QTemporaryDir m_logDir;
    QString m_logPath;

    std::unique_ptr<Room> newRoom()
    {
        // Creates the session and approves it for the shared device, which yields the agent's
        // relay token. It also decodes the hex e2e key. No socket is connected yet, so a test can
        // choose when each end joins.
        auto room = std::make_unique<Room>();
        room->session = m_server.createSession(m_admin, m_device.id);
        room->agentToken = m_server.approve(m_device, room->session.id);
        room->key = QByteArray::fromHex(room->session.e2eKey.toLatin1());
        return room;
    }
    // Both ends on the relay, the viewer bound and started.
    std::unique_ptr<Room> openRoom()
    {
        // The viewer is attached and started before either end joins, so it sees its relay come
        // up. The result is null if either join fails, and callers check it with QVERIFY(room).
        auto room = newRoom();
        room->viewer->attachRelay(room->tech.get());
        room->viewer->start();
        if (!room->joinTech() || !room->joinAgent())
            return nullptr;
        return room;
    }
    // Gives the context objects of every log entry with exactly this message, in the order they
    // were written, read from the viewer.log file.
    QList<QJsonObject> logged(const QString &msg) const { return nrLogContexts(m_logPath, msg); }

private Q_SLOTS:
    void initTestCase()
    {
        // The log file is set before the server starts, so every viewer line from later tests
        // lands in it. A single device is registered here and reused by all sessions.
        QVERIFY(m_logDir.isValid());
        m_logPath = m_logDir.filePath(QStringLiteral("viewer.log"));
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_logPath));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_device = m_server.registerDevice(m_admin, QStringLiteral("viewer-session-pc"));
        QVERIFY(!m_device.id.isEmpty());
    }
    void init() { setRelayOnly(true); }

    // Signalling waits for PONG, which the relay gives once the PC is there;
    // then the queue goes out in order.
    void gateOpensOnPong()
    {
        // Only the technician joins at first, so the relay has no PC to answer with a PONG.
        auto room = newRoom();
        room->viewer->attachRelay(room->tech.get());
        QVERIFY(room->joinTech());
        room->viewer->startSignaling(room->session.id);
        // With the relay up but no PONG yet, both messages are held in the queue rather than sent.
        Access::signal(*room->viewer, {{QStringLiteral("type"), QStringLiteral("first")}});
        Access::signal(*room->viewer, {{QStringLiteral("type"), QStringLiteral("second")}});
        QCOMPARE(Access::queued(*room->viewer), 2);
        QVERIFY(!Access::gateOpen(*room->viewer));
        // The PC joining is what makes the relay send the PONG that opens the gate.
        QVERIFY(room->joinAgent());
        QTRY_VERIFY_WITH_TIMEOUT(Access::gateOpen(*room->viewer), kWaitMs);
        QVERIFY(room->fence());
        QStringList types;
        for (const QJsonObject &o : room->atAgent)
            types << o.value(QStringLiteral("type")).toString();
        // PEERS_UPDATED is filtered out by Room, so exactly these three arrive, in this order: the
        // queue flushed in order before the fence.
        QCOMPARE(types, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("FENCE")}));
        // last() takes the most recent flush entry in the log, which here reports both queued
        // messages.
        QCOMPARE(logged(QStringLiteral("Viewer: signaling queue flushed")).last().value(QStringLiteral("count")).toInt(), 2);
        // Open gate: at once.
        Access::signal(*room->viewer, {{QStringLiteral("type"), QStringLiteral("third")}});
        QTRY_COMPARE_WITH_TIMEOUT(room->ofType(QStringLiteral("third")).size(), 1, kWaitMs);
    }

    // Without PONG the gate opens after 100 PINGs counted with the relay up;
    // ticks while the relay is down count nothing.
    void hundredPingsOpenTheGate()
    {
        // The technician socket is not joined, so startSignaling runs with the relay down.
        auto room = newRoom();
        room->viewer->attachRelay(room->tech.get());
        room->viewer->startSignaling(room->session.id); // relay still down
        Access::signal(*room->viewer, {{QStringLiteral("type"), QStringLiteral("dropped")}});
        // While the relay is down, a message is dropped rather than queued, so the queue stays at
        // 0.
        QCOMPARE(Access::queued(*room->viewer), 0); // dropped while down
        // Ticks with the relay down leave the ping count at 0, even after 150 of them.
        for (int i = 0; i < 150; ++i)
            Access::pingTick(*room->viewer);
        QCOMPARE(Access::pingCount(*room->viewer), 0);
        QVERIFY(room->joinTech());
        Access::signal(*room->viewer, {{QStringLiteral("type"), QStringLiteral("held")}});
        // With the relay up, 100 ticks bring the count to exactly 100 and the gate still stays
        // shut. The following tick opens it and flushes the one held message, which the log
        // reports as queued 1.
        for (int i = 0; i < 100; ++i)
            Access::pingTick(*room->viewer);
        QCOMPARE(Access::pingCount(*room->viewer), 100);
        QVERIFY(!Access::gateOpen(*room->viewer));
        Access::pingTick(*room->viewer);
        QVERIFY(Access::gateOpen(*room->viewer));
        QCOMPARE(logged(QStringLiteral("Viewer: PONG not received after 100 PINGs — flushing signaling queue optimistically"))
                     .last().value(QStringLiteral("queued")).toInt(), 1);
        QCOMPARE(Access::queued(*room->viewer), 0);
    }

    // One offer per round, from the timer or PEERS_UPDATED, whichever is first;
    // with a session key it carries the MAC of its fingerprint lines. A new
    // round after detaching makes a new transport and a new offer.
    void oneOfferPerRound()
    {
        // Peer-to-peer is allowed here, so startSignaling builds a transport and a tunnel
        // controller.
        setRelayOnly(false);
        auto room = openRoom();
        QVERIFY(room);
        // The key is set before signalling starts, so the offer carries a fingerprintMac.
        room->viewer->setE2eKey(room->key);
        room->viewer->startSignaling(room->session.id);
        QVERIFY(room->viewer->transport());
        QVERIFY(room->viewer->tunnelController());
        // PEERS_UPDATED with both peers present and the offer timer both trigger in the same
        // round, yet exactly one offer arrives.
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("PEERS_UPDATED")}, {QStringLiteral("agent"), true},
                         {QStringLiteral("technician"), true}});
        Access::offerTimer(*room->viewer);
        QTRY_COMPARE_WITH_TIMEOUT(room->ofType(QStringLiteral("offer")).size(), 1, 30000);
        const QJsonObject offer = room->ofType(QStringLiteral("offer")).first();
        QCOMPARE(offer.value(QStringLiteral("sessionId")).toString(), room->session.id);
        const QString sdp = offer.value(QStringLiteral("sdp")).toString();
        // The MAC covers the fingerprint lines of the SDP and is checked with the same session key
        // the viewer holds.
        QVERIFY(Norvik::Network::NRFingerprintMac::verify(room->key, sdp, offer.value(QStringLiteral("fingerprintMac")).toString()));

        // An answer the key does not vouch for is refused.
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("answer")}, {QStringLiteral("sdp"), sdp}});
        QCOMPARE(logged(QStringLiteral("Viewer: SDP answer refused - its fingerprint is not vouched for by the session key")).size(), 1);

        // Detaching drops the transport but keeps the tunnel controller. Attaching again and
        // starting a new round replaces both, and the new round sends a second offer.
        auto *oldController = room->viewer->tunnelController();
        room->viewer->detachRelay();
        QVERIFY(!room->viewer->transport());
        QCOMPARE(room->viewer->tunnelController(), oldController); // detaching keeps it
        room->viewer->attachRelay(room->tech.get());
        room->viewer->startSignaling(room->session.id);
        QVERIFY(room->viewer->tunnelController() != oldController);
        Access::offerTimer(*room->viewer);
        QTRY_COMPARE_WITH_TIMEOUT(room->ofType(QStringLiteral("offer")).size(), 2, 30000);
        // Another timer tick and another PEERS_UPDATED in the same round add nothing. The fence
        // makes sure any third offer would already have arrived.
        Access::offerTimer(*room->viewer);
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("PEERS_UPDATED")}, {QStringLiteral("agent"), true}});
        QVERIFY(room->fence());
        QCOMPARE(room->ofType(QStringLiteral("offer")).size(), 2);
        room->viewer->stop();
        // Waits for the released peer connections to finish closing, so they do not carry over
        // into the next test.
        QVERIFY(Norvik::Network::NRWebRtcTransport::waitForReleasedPeers(10000));
    }

    // What the PC and relay say, and what the viewer makes of it.
    void relayTexts()
    {
        // Runs in relay-only mode, because only the text messages between the PC and the viewer
        // matter here.
        auto room = openRoom();
        QVERIFY(room);
        NRSessionViewer &v = *room->viewer;
        QSignalSpy shown(&v, &NRSessionViewer::recordingShownChanged);
        QSignalSpy refused(&v, &NRSessionViewer::recordingRefusedByPc);
        QSignalSpy blocked(&v, &NRSessionViewer::inputBlockedOnPc);
        QSignalSpy monitors(&v, &NRSessionViewer::monitorCountChanged);
        // A RECORDING_STATE marked "by":"controller" leaves serverRecording false.
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("RECORDING_STATE")}, {QStringLiteral("recording"), true},
                         {QStringLiteral("by"), QStringLiteral("controller")}});
        QCOMPARE(v.serverRecording(), false);
        // The same state sent twice emits recordingShownChanged only once.
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("RECORDING_STATE")}, {QStringLiteral("recording"), true}});
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("RECORDING_STATE")}, {QStringLiteral("recording"), true}});
        QCOMPARE(v.serverRecording(), true);
        QCOMPARE(shown.size(), 1);
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("RECORDING_STOPPED")}});
        QCOMPARE(v.serverRecording(), false);
        // RECORDING_REFUSED counts only while the technician is recording here, so at this point
        // no signal is emitted.
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("RECORDING_REFUSED")}, {QStringLiteral("reason"), QStringLiteral("no")}});
        QCOMPARE(refused.size(), 0);
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("INPUT_BLOCKED")}, {QStringLiteral("reason"), QStringLiteral("uac")}});
        QCOMPARE(blocked.size(), 1);
        QCOMPARE(blocked.first().first().toString(), QStringLiteral("uac"));
        // A repeated MONITOR_INFO with the same count gives a single monitorCountChanged.
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("MONITOR_INFO")}, {QStringLiteral("count"), 2}});
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("MONITOR_INFO")}, {QStringLiteral("count"), 2}});
        QCOMPARE(monitors.size(), 1);
        QCOMPARE(v.monitorCount(), 2);

        // The technician's recording goes out with "by":"controller".
        v.setRecordedHere(true);
        // Now that setRecordedHere(true) has been sent, the refusal is emitted. recordedHere stays
        // true afterwards.
        room->fromAgent({{QStringLiteral("type"), QStringLiteral("RECORDING_REFUSED")}, {QStringLiteral("reason"), QStringLiteral("no")}});
        QCOMPARE(refused.size(), 1);
        QVERIFY(v.recordedHere());
        // Control messages written.
        v.setQualityPreset(QStringLiteral("Balanced")); // current: nothing
        v.setQualityPreset(QStringLiteral("Ultra"));    // unknown: sent unchanged
        v.setMonitorIndex(1);
        v.requestKeyframe();
        v.requestKeyframe(); // within the second: held back
        Access::keepAlive(v);
        QVERIFY(room->fence());
        // atAgent holds only what the viewer sent, so the one RECORDING_STATE here is the one from
        // setRecordedHere. The PC's messages are not echoed back into it.
        QCOMPARE(room->ofType(QStringLiteral("RECORDING_STATE")).size(), 1);
        const QJsonObject rec = room->ofType(QStringLiteral("RECORDING_STATE")).first();
        QCOMPARE(rec.value(QStringLiteral("recording")).toBool(), true);
        QCOMPARE(rec.value(QStringLiteral("by")).toString(), QStringLiteral("controller"));
        QCOMPARE(room->ofType(QStringLiteral("QUALITY_PRESET")).size(), 1);
        QCOMPARE(room->ofType(QStringLiteral("QUALITY_PRESET")).first().value(QStringLiteral("preset")).toString(), QStringLiteral("Ultra"));
        QCOMPARE(room->ofType(QStringLiteral("MONITOR_SWITCH")).first().value(QStringLiteral("index")).toInt(), 1);
        QCOMPARE(room->ofType(QStringLiteral("KEYFRAME_REQUEST")).size(), 1);
        // Detaching forgets what the relay said about recording.
        v.detachRelay();
        QCOMPARE(v.serverRecording(), false);
    }

    // Input records as the PC reads them, sealed with the header as
    // associated data; enabled spares the special-key calls.
    void inputRecords_data()
    {
        // Each row lists the plain records the PC should read, in order.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("records"); // the plain payloads, concatenated
        // A key record is the byte 0x01 followed by the encoded {key, state, mods}. State 0 is
        // press and 1 is release. Going by the rows, shift is 1, ctrl 2 and alt 4, so ctrl+alt
        // gives 6 and ctrl+shift gives 3.
        const auto key = [](quint32 k, quint8 state, quint8 mods) {
            return QByteArray(1, '\x01') + Codec::encodeKeyInput({k, state, mods});
        };
        QTest::newRow("ctrl+alt press") << "press A ctrl+alt" << true << key(Qt::Key_A, 0, 6);
        // Pressing Ctrl+Shift+Esc sends nothing, while the release of that combination does go out
        // as a key record.
        QTest::newRow("ctrl+shift+esc press") << "press Esc ctrl+shift" << true << QByteArray();
        QTest::newRow("ctrl+shift+esc release") << "release Esc ctrl+shift" << true << key(Qt::Key_Escape, 1, 3);
        // A wheel record starts with the byte 0x00 instead of 0x01.
        QTest::newRow("wheel") << "wheel" << true
                               << QByteArray(1, '\0') + Codec::encodeMouseInput({0.0f, -1.0f, 0, 3});
        // When the sender is disabled, ordinary keys and the wheel send nothing. sendCtrlAltDel
        // still sends the press and the release of Delete, both with mods 6.
        QTest::newRow("disabled key") << "press A ctrl+alt" << false << QByteArray();
        QTest::newRow("disabled wheel") << "wheel" << false << QByteArray();
        QTest::newRow("disabled ctrl+alt+del") << "cad" << false
                                               << key(Qt::Key_Delete, 0, 6) + key(Qt::Key_Delete, 1, 6);
        // Alt goes down, then Tab goes down and up with mods 4. Alt is released last with mods 0,
        // because by then no modifier is held.
        QTest::newRow("alt+tab") << "special Alt+Tab" << true
                                 << key(Qt::Key_Alt, 0, 4) + key(Qt::Key_Tab, 0, 4) + key(Qt::Key_Tab, 1, 4)
                                        + key(Qt::Key_Alt, 1, 0);
        // A special key name that is not known sends nothing at all.
        QTest::newRow("unknown special key") << "special Hyper" << true << QByteArray();
        // Control, Shift, Alt and Meta are released in that order, each with mods 0.
        QTest::newRow("release modifiers") << "modifiers" << true
                                           << key(Qt::Key_Control, 1, 0) + key(Qt::Key_Shift, 1, 0) + key(Qt::Key_Alt, 1, 0)
                                                  + key(Qt::Key_Meta, 1, 0);
    }
    void inputRecords()
    {
        QFETCH(QString, action);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, records);
        auto room = openRoom();
        QVERIFY(room);
        // The key is set after the room is open but before any input, so every record is sealed
        // under it.
        room->viewer->setE2eKey(room->key);
        NRInputSender *sender = room->viewer->inputSender();
        sender->setEnabled(enabled);
        const int ctrlAlt = int(Qt::ControlModifier | Qt::AltModifier);
        const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
        if (action == QLatin1String("press A ctrl+alt"))
            sender->onKeyPress(Qt::Key_A, ctrlAlt);
        else if (action == QLatin1String("press Esc ctrl+shift"))
            sender->onKeyPress(Qt::Key_Escape, ctrlShift);
        else if (action == QLatin1String("release Esc ctrl+shift"))
            sender->onKeyRelease(Qt::Key_Escape, ctrlShift);
        else if (action == QLatin1String("wheel"))
            sender->onMouseWheel(10, 10, 0, -120);
        else if (action == QLatin1String("cad"))
            sender->sendCtrlAltDel();
        else if (action.startsWith(QLatin1String("special ")))
            sender->sendSpecialKey(action.mid(8));
        else if (action == QLatin1String("modifiers"))
            sender->releaseAllModifiers();
        // After the fence, every frame the viewer sent has arrived at the agent, so binaryAtAgent
        // holds the complete output.
        QVERIFY(room->fence());
        QByteArray opened;
        for (const QByteArray &frameBytes : std::as_const(room->binaryAtAgent)) {
            const auto frame = Codec::decodeFrame(frameBytes);
            QVERIFY(frame);
            // Every input frame must be of type 16, have timestamp 0 and have flag bit 0x02 set.
            QCOMPARE(int(frame->type), 16);
            QCOMPARE(frame->timestamp, 0u);
            QVERIFY(frame->flags & 0x02);
            const QByteArray &p = frame->payload;
            // The payload is a 12-byte nonce, then the ciphertext, then a 16-byte tag. For
            // example, a 40-byte payload holds 12 bytes of ciphertext (40 − 28). The frame header
            // is the associated data.
            const auto plain = Norvik::Network::NRAesGcm::decrypt(
                room->key, {p.left(12), p.mid(12, p.size() - 28), p.right(16)}, frameBytes.left(Codec::kHeaderSize));
            QVERIFY(plain);
            opened += *plain;
        }
        // Hex is compared so that a mismatch shows byte by byte.
        QCOMPARE(opened.toHex(), records.toHex());
    }

    // Relay only: no transport, no tunnel controller, no tunnel.
    void relayOnlyHasNoTunnels()
    {
        // init() left relay-only mode on, so neither startSignaling nor the offer timer builds a
        // transport.
        auto room = openRoom();
        QVERIFY(room);
        room->viewer->startSignaling(room->session.id);
        Access::offerTimer(*room->viewer);
        QVERIFY(!room->viewer->transport());
        QCOMPARE(room->viewer->openTcpTunnel(QStringLiteral("localhost"), 3389), ushort(0));
        // With no tunnel controller, openTcpTunnel returns port 0 and logs why.
        QVERIFY(!logged(QStringLiteral("openTcpTunnel: tunnel controller not initialized")).isEmpty());
        QVERIFY(room->fence());
        QVERIFY(room->ofType(QStringLiteral("offer")).isEmpty());
    }

    // A tunnel over the relay to the PC's real agent and a loopback echo
    // service; a frozen relay pauses reading, and once the relay is gone the
    // tunnel's unsendable bytes end it with an error.
    void tunnelOverTheRelay()
    {
        // Peer-to-peer is allowed so that startSignaling builds a tunnel controller. The test
        // never answers an offer, and the tunnel's bytes reach the agent socket over the relay.
        setRelayOnly(false);
        auto room = openRoom();
        QVERIFY(room);
        QTcpServer echo;
        QVERIFY(echo.listen(QHostAddress::LocalHost));
        // The echo service writes back every byte it reads on each connection it accepts.
        connect(&echo, &QTcpServer::newConnection, &echo, [&echo] {
            while (QTcpSocket *s = echo.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
        });
        Norvik::Agent::NRTcpTunnelAgent agent;
        // The agent is allowed only the echo service's port. Its replies skip the socket's
        // throttling.
        agent.setAllowedPorts({echo.serverPort()});
        connect(room->agent.get(), &NRWebSocket::binaryFrameReceived, &agent, &Norvik::Agent::NRTcpTunnelAgent::handleInboundFrame);
        connect(&agent, &Norvik::Agent::NRTcpTunnelAgent::sendFrame, room->agent.get(),
                [&room](const QByteArray &f) { room->agent->sendBinaryFrameUnthrottled(f); });

        room->viewer->startSignaling(room->session.id);
        QSignalSpy errors(room->viewer.get(), &NRSessionViewer::tcpTunnelError);
        // Even with spaces around the host name, the tunnel opens. The return value is the local
        // port to connect to, and 0 means failure.
        const ushort port = room->viewer->openTcpTunnel(QStringLiteral(" localhost "), echo.serverPort());
        QVERIFY(port != 0);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(kWaitMs));
        client.write("over the relay");
        // 14 is the length of "over the relay".
        QTRY_COMPARE_WITH_TIMEOUT(client.bytesAvailable(), qint64(14), kWaitMs);
        QCOMPARE(client.readAll(), QByteArray("over the relay"));

        // The relay stops reading: bytes pile up in the console's socket and
        // reading from the local client pauses instead of filling memory.
        NRTcpTunnelController *tunnels = room->viewer->tunnelController();
        // With the server paused, the loop writes 1 MiB blocks while under 4 MiB are waiting in
        // the client. It stops once the controller has turned reading off.
        m_server.pause();
        const QByteArray block(1 << 20, 'p');
        QVERIFY(QTest::qWaitFor([&] {
            if (client.bytesToWrite() < (4 << 20))
                client.write(block);
            return !tunnels->isReadingEnabled();
        }, kWaitMs));
        // Reading pauses only once the technician socket holds at least kRelayTunnelPauseBytes of
        // unsent data.
        QVERIFY(room->tech->pendingWriteBytes() >= NRSessionViewer::kRelayTunnelPauseBytes);
        m_server.resume();
        // Reading comes back after the server resumes and the backlog drains, which can take
        // longer than kWaitMs.
        QTRY_VERIFY_WITH_TIMEOUT(tunnels->isReadingEnabled(), 30000);

        // No path any more: the tunnel ends with an error instead of losing bytes.
        room->viewer->detachRelay();
        client.write("lost?");
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, kWaitMs);
        QVERIFY(client.waitForDisconnected(kWaitMs) || client.state() == QAbstractSocket::UnconnectedState);
        room->viewer->stop();
        QVERIFY(Norvik::Network::NRWebRtcTransport::waitForReleasedPeers(10000));
    }
};

QTEST_MAIN(TestViewerSession)
#include "tst_viewer_session.moc"
