// The receiver's relay road against the reference server and relay on
// loopback, with a technician peer written here: joining, the PING/PONG gate on
// signalling, offer/answer/candidates between real WebRTC transports, the
// binary framings on the relay socket and the data channels, and remote input
// reaching a Qt window under the test's X server.

#include "Receiver/NRRecordingStateMessage.h"
#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"
#include "SideChannels/NRTcpTunnelAgent.h"

#include "../common/NRInputRecorderWindow.h"
#include "../common/NRTestPolicy.h"
#include "../common/NRTestServer.h"

#include "Norvik/Network/NRFingerprintMac.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRReplayGuard.h"
#include "NRInputRecords.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRTunnelCodec.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Platform/NRIInputInjector.h"

#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRWebRtcTransport;
using Norvik::Network::NRWebSocket;
using Norvik::Tessel::NRSecuritySettings;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

using Recorder = NRInputRecorderWindow;

// Counts input instead of injecting it. Every mouse move, button, wheel and key call adds one to
// calls. Text, target area and lifecycle calls do nothing. Tests read calls > 0 as "the input
// reached the injector", and nothing touches the desktop.
class RecordingInjector : public Norvik::Input::NRIInputInjector
{
public:
    // Counts mouse and key injections only; injectText leaves it unchanged.
    int calls = 0;
    bool initialize() override { return true; }
    void injectMouseMove(float, float) override { ++calls; }
    void injectMouseButton(float, float, quint8, bool) override { ++calls; }
    void injectMouseWheel(float, float, int) override { ++calls; }
    void injectKey(int, bool, int) override { ++calls; }
    void injectText(const QString &) override {}
    void shutdown() override {}
    void setTargetArea(const QRect &) override {}
    bool isForegroundElevated() const override { return false; }
};

// One sequence counter shared by plainFrame and sealedFrame and handed to the codec on every
// encode, so frames built by either helper, anywhere in the run, draw on the same counter.
std::atomic<quint32> g_sequence{1};

// Builds an unsealed frame of the given type. Whenever the handler holds a session key, the keyed
// rows and tests expect such frames to be refused.
QByteArray plainFrame(quint8 type, const QByteArray &payload)
{
    return Codec::encodeFrame(g_sequence, type, payload);
}

// Seals the payload under key. Only frames sealed under the handler's current key are expected to
// get through, as the wrong-key rows show.
QByteArray sealedFrame(quint8 type, const QByteArray &payload, const QByteArray &key)
{
    return Codec::sealFrame(g_sequence, type, payload, key);
}

// Returns a copy with the lowest bit of one byte flipped. The frame is taken by value, so a frame
// reused across several data rows stays intact for the other rows.
QByteArray flipBit(QByteArray bytes, int index)
{
    bytes[index] = char(bytes.at(index) ^ 0x01);
    return bytes;
}

// Session key used throughout to seal frames and to MAC the fingerprints of offers and answers.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// A second key of the same length. Frames sealed under it, and MACs computed with it, must fail
// when checked against kKey.
const QByteArray kOtherKey(32, '\x5a');

// Serialises a JSON object as compact UTF-8 text, the form of every signalling message the
// technician sends in these tests.
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

namespace Norvik::Agent {

// Runs against one test server for the whole run and one visible window that real injected input
// lands in. Helpers build rooms and drive both ends of a room. Several tests set or read handler
// members directly (m_state, m_pingTimer, m_signalingQueue, m_inputInjector) to reach states that
// are hard to produce from outside.
class TestNRRelayJoin : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // Admin token from the server, needed to register devices and to create sessions.
    QString m_admin;
    // Records the presses and typed text that injected input produces. initTestCase shows and
    // focuses it, and init clears its records before each test.
    Recorder m_window;

    // One receiver and the technician's end of its relay room.
    struct Room
    {
        // Registered device whose id and secret the REST client, the handler and the approval
        // request use.
        NRTestServer::Device device;
        // Session created for the device; it supplies the id, relay URL and technician token used
        // to join.
        NRTestServer::Session session;
        std::unique_ptr<NRRestClient> rest;
        std::unique_ptr<NRWebSocket> relay;
        // The handler holds raw pointers to rest and relay. Members are destroyed in reverse
        // order, so the handler goes before the objects it points to.
        std::unique_ptr<NRSessionHandler> handler;
        // The technician's relay socket, built without auto-reconnect so a dropped connection
        // stays dropped.
        std::unique_ptr<NRWebSocket> technician;
        // Every JSON text message the technician receives, in arrival order, except PEERS_UPDATED
        // presence notices.
        QList<QJsonObject> techMessages;
        // Raw binary frames the technician receives; screenTunnelOverRelay decodes tunnel replies
        // from these.
        QList<QByteArray> techBinary;

        // Filters techMessages by an exact, case-sensitive match on the type field, keeping
        // arrival order.
        QList<QJsonObject> ofType(const QString &type) const
        {
            QList<QJsonObject> out;
            for (const QJsonObject &m : techMessages) {
                if (m.value(QStringLiteral("type")).toString() == type)
                    out.append(m);
            }
            return out;
        }
    };

    // Writes a policy value. init resets allowInput, allowClipboard and connectionMode before each
    // test; tests that change other keys restore them themselves.
    static void putPolicy(const QString &key, const QVariant &value) { nrPutPolicy(key, value); }

    // Builds a room in a fixed order: register the device, wire the REST client and handler, route
    // relay text and binary into the handler, set the approval config, wire the technician socket,
    // and create the session last. Everything listening is in place before the session exists.
    // Returns nullptr when the approval request does not answer 200, which callers catch with
    // QVERIFY(r).
    std::unique_ptr<Room> makeRoom(const QString &name)
    {
        auto r = std::make_unique<Room>();
        r->device = m_server.registerDevice(m_admin, name);
        r->rest = std::make_unique<NRRestClient>();
        r->rest->setBaseUrl(m_server.apiUrl());
        r->rest->setDeviceSecret(r->device.secret);
        r->relay = std::make_unique<NRWebSocket>();
        r->handler = std::make_unique<NRSessionHandler>(r->rest.get(), r->relay.get());
        r->handler->setDeviceId(r->device.id);
        // Input coordinates are fractions of this area. A click at 0.25, 0.5 lands at 320, 512,
        // which is what the first test checks.
        r->handler->setInputTargetArea(QRect(0, 0, 1280, 1024));
        // The lambdas capture this raw pointer. It stays valid because the Room lives on the heap
        // behind the unique_ptr. The connections use the technician socket as their context, so
        // they end with it.
        Room *room = r.get();
        QObject::connect(r->relay.get(), &NRWebSocket::textMessageReceived, r->handler.get(),
                         &NRSessionHandler::onRelayTextMessage);
        QObject::connect(r->relay.get(), &NRWebSocket::binaryFrameReceived, r->handler.get(),
                         &NRSessionHandler::onRelayBinaryFrame);
        // Sets the device's approval mode to auto, authenticated with the device secret, before
        // any session for it exists.
        const auto reply = m_server.post(QStringLiteral("/devices/%1/approval-config").arg(r->device.id),
                                         {{QStringLiteral("approvalMode"), QStringLiteral("auto")}},
                                         {{"x-device-secret", r->device.secret.toUtf8()}});
        if (reply.status != 200)
            return nullptr;
        r->technician = std::make_unique<NRWebSocket>();
        r->technician->setAutoReconnect(false);
        QObject::connect(r->technician.get(), &NRWebSocket::textMessageReceived, r->technician.get(),
                         [room](const QString &text) {
                             // The relay's presence notices are not the receiver's.
                             const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
                             // Presence notices are dropped so tests can count and order the
                             // receiver's messages exactly. For example, signallingWaitsForPong
                             // expects exactly two.
                             if (m.value(QStringLiteral("type")).toString() != QLatin1String("PEERS_UPDATED"))
                                 room->techMessages.append(m);
                         });
        QObject::connect(r->technician.get(), &NRWebSocket::binaryFrameReceived, r->technician.get(),
                         [room](const QByteArray &b) { room->techBinary.append(b); });
        // Created only after both sockets are wired, so no early message goes unrecorded.
        r->session = m_server.createSession(m_admin, r->device.id);
        return r;
    }

    // Connects the technician with its token and role, then waits for the connected signal.
    void joinTechnician(Room &r)
    {
        QSignalSpy up(r.technician.get(), &NRWebSocket::connected);
        r.technician->connectToRelay(r.session.relayUrl, r.session.technicianToken, QStringLiteral("technician"));
        QTRY_COMPARE(up.size(), 1);
    }

    // Starts polling, hands over the invite, and waits up to 15 s for the handler to reach Active.
    void joinReceiver(Room &r)
    {
        r.handler->startPolling();
        r.handler->onSessionInviteReady(r.session.id);
        QTRY_COMPARE_WITH_TIMEOUT(r.handler->state(), NRSessionHandler::Active, 15000);
    }

    // Reads the handler's PONG flag while holding the handler's signalling mutex, since QTRY polls
    // it while the handler may be updating it.
    static bool pongReceived(NRSessionHandler &h)
    {
        QMutexLocker lock(&h.m_signalingMutex);
        return h.m_pongReceived;
    }

    // A message after the ones under test; once its effect shows, everything
    // before it on the same socket has been handled.
    static void fence(Room &r)
    {
        // A fresh spy on each call, so the count starts at zero. The fence relies on the relay and
        // handler keeping the order of one socket's messages: when the codec request takes effect,
        // every earlier message on that socket has been handled.
        QSignalSpy codec(r.handler.get(), &NRSessionHandler::codecChangeRequested);
        r.technician->sendTextMessage(QStringLiteral("{\"type\":\"CODEC_REQUEST\",\"codec\":\"fence\"}"));
        QTRY_COMPARE(codec.size(), 1);
    }

    // The technician's end of a keyed session: offers carry the fingerprint MAC
    // (or a forged one), answers are checked the same way.
    struct KeyedTechnician
    {
        // The technician's own WebRTC transport, which makes the offers.
        NRWebRtcTransport transport;
        // Empty means the offer carries the MAC computed under the key. Any other value except "-"
        // is sent verbatim as the MAC.
        QString macOverride; // "-": no MAC at all
        // Every answer received, whether or not its MAC verified.
        QList<QJsonObject> answers;
        // Answers whose MAC verified under the key and were passed to the transport.
        int answersVouched = 0;
    };

    // Wires the transport both ways. Offers and candidates go out through the technician socket,
    // and answers and candidates come back in. An answer is always recorded, but it reaches
    // handleAnswer only when its fingerprintMac verifies under key. The lambdas hold raw pointers
    // to r and t, so both must outlive the transport's signals. The incoming handler uses the
    // transport as its context.
    void wireTechnician(Room &r, KeyedTechnician &t, const QByteArray &key)
    {
        Room *room = &r;
        KeyedTechnician *tech = &t;
        connect(&t.transport, &NRWebRtcTransport::offerReady, this, [room, tech, key](const QString &sdp) {
            QJsonObject offer{{QStringLiteral("type"), QStringLiteral("offer")}, {QStringLiteral("sdp"), sdp}};
            // Three cases: empty gives a real MAC, "-" gives no fingerprintMac field at all, and
            // anything else is inserted as given.
            if (tech->macOverride.isEmpty())
                offer.insert(QStringLiteral("fingerprintMac"), Norvik::Network::NRFingerprintMac::compute(key, sdp));
            else if (tech->macOverride != QLatin1String("-"))
                offer.insert(QStringLiteral("fingerprintMac"), tech->macOverride);
            room->technician->sendTextMessage(compact(offer));
        });
        connect(&t.transport, &NRWebRtcTransport::iceCandidateReady, this, [room](const QJsonObject &c) {
            room->technician->sendTextMessage(
                compact({{QStringLiteral("type"), QStringLiteral("ice-candidate")}, {QStringLiteral("candidate"), c}}));
        });
        connect(r.technician.get(), &NRWebSocket::textMessageReceived, &t.transport, [tech, key](const QString &text) {
            const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString type = m.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("answer")) {
                const QString sdp = m.value(QStringLiteral("sdp")).toString();
                tech->answers.append(m);
                if (Norvik::Network::NRFingerprintMac::verify(key, sdp, m.value(QStringLiteral("fingerprintMac")).toString())) {
                    ++tech->answersVouched;
                    tech->transport.handleAnswer(sdp);
                }
            } else if (type == QLatin1String("ice-candidate")) {
                tech->transport.addRemoteIceCandidate(m.value(QStringLiteral("candidate")).toObject());
            }
        });
    }

    // A MAC that decodes to 32 bytes, the size fingerprintMac checks for real ones, but is not
    // computed from any key. Its value alone, not its shape, must make it fail.
    static QString forgedMac()
    {
        return QString::fromLatin1(QByteArray(32, 'x').toBase64());
    }

private Q_SLOTS:
    // Starts the server and checks that the admin token is non-empty. The window must then be
    // exposed, active and focused before any test injects input into it.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
        m_window.show();
        m_window.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        QVERIFY(QTest::qWaitForWindowActive(&m_window));
        m_window.setFocus();
    }

    // Resets the policies other tests change (connectionMode is set to 1 by relayOnlyStaysOnRelay)
    // and clears the window's records, so each test compares typed and presses from nothing.
    void init()
    {
        putPolicy(QStringLiteral("permissions/allowInput"), true);
        putPolicy(QStringLiteral("permissions/allowClipboard"), true);
        putPolicy(QStringLiteral("network/connectionMode"), QVariant());
        m_window.typed.clear();
        m_window.presses.clear();
    }

    // The technician is in the room first: the first PING is answered, the
    // technician's offer gets an answer ahead of any candidate, the peers
    // connect, and input over the data channel reaches the window.
    void offerAnswerAndInputOverDataChannel()
    {
        auto r = makeRoom(QStringLiteral("p2p-pc"));
        QVERIFY(r);
        // The technician joins first, so the relay can answer the receiver's first PING right
        // away.
        joinTechnician(*r);
        // The spy is attached before the receiver joins, so an early p2pConnected is not missed.
        QSignalSpy p2pUp(r->handler.get(), &NRSessionHandler::p2pConnected);
        joinReceiver(*r);
        QTRY_VERIFY(pongReceived(*r->handler));
        // Once the PONG has come, the next ping tick clears the timer (see
        // signallingWaitsForPong); this waits for that.
        QTRY_VERIFY(!r->handler->m_pingTimer);

        // No session key is set yet, so these offers carry no MAC.
        NRWebRtcTransport tech;
        Room *room = r.get();
        connect(&tech, &NRWebRtcTransport::offerReady, this, [room](const QString &sdp) {
            room->technician->sendTextMessage(
                compact({{QStringLiteral("type"), QStringLiteral("offer")}, {QStringLiteral("sdp"), sdp}}));
        });
        connect(&tech, &NRWebRtcTransport::iceCandidateReady, this, [room](const QJsonObject &c) {
            room->technician->sendTextMessage(
                compact({{QStringLiteral("type"), QStringLiteral("ice-candidate")}, {QStringLiteral("candidate"), c}}));
        });
        // The lambda captures tech by reference; using tech as the context ends the connection
        // when tech goes out of scope.
        connect(r->technician.get(), &NRWebSocket::textMessageReceived, &tech, [&tech](const QString &text) {
            const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString type = m.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("answer"))
                tech.handleAnswer(m.value(QStringLiteral("sdp")).toString());
            else if (type == QLatin1String("ice-candidate"))
                tech.addRemoteIceCandidate(m.value(QStringLiteral("candidate")).toObject());
        });
        tech.createAndSendOffer();
        // Real ICE and DTLS on loopback, hence the 20 s limits.
        QTRY_COMPARE_WITH_TIMEOUT(p2pUp.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(tech.isReliableOpen(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(r->handler->isP2PReady(), 20000);

        // Signalling order as the technician saw it: the answer first.
        QList<QString> order;
        // techMessages holds only the receiver's messages, so its first entry shows what the
        // receiver sent first.
        for (const QJsonObject &m : std::as_const(r->techMessages))
            order.append(m.value(QStringLiteral("type")).toString());
        QVERIFY(order.contains(QStringLiteral("answer")));
        // The answer must precede every candidate the receiver sent.
        QCOMPARE(order.first(), QStringLiteral("answer"));
        // The receiver stamps its answer with the session id.
        QCOMPARE(r->ofType(QStringLiteral("answer")).first().value(QStringLiteral("sessionId")).toString(),
                 r->session.id);
        QTRY_VERIFY(!r->ofType(QStringLiteral("p2p-status")).isEmpty());
        const QJsonObject status = r->ofType(QStringLiteral("p2p-status")).first();
        // The status payload is exactly {connected: true}, with no reason field.
        QCOMPARE(status.value(QStringLiteral("payload")).toObject(),
                 QJsonObject({{QStringLiteral("connected"), true}}));
        // Each candidate the receiver relays must carry its sdpMid.
        for (const QJsonObject &c : r->ofType(QStringLiteral("ice-candidate")))
            QVERIFY(c.value(QStringLiteral("candidate")).toObject().contains(QStringLiteral("sdpMid")));

        // Input over the data channel: a session frame, then JSON; with a
        // session key only sealed frames get through.
        QVERIFY(tech.sendReliable(plainFrame(16, mouseRecord(0.25f, 0.5f, 1, 0))));
        QVERIFY(tech.sendReliable(plainFrame(16, mouseRecord(0.25f, 0.5f, 1, 1))));
        QTRY_COMPARE(m_window.presses.size(), 1);
        // Worked number: on the 1280x1024 target area, 0.25 and 0.5 give 320, 512.
        QCOMPARE(m_window.presses.at(0), QPoint(320, 512));
        // From here on, plain frames and JSON input are expected to be refused on the data
        // channel.
        r->handler->setSessionKey(kKey);
        QVERIFY(tech.sendReliable(plainFrame(16, keyRecord(Qt::Key_Q, 0))));
        QVERIFY(tech.sendReliable(plainFrame(16, keyRecord(Qt::Key_Q, 1))));
        QVERIFY(tech.sendReliable(sealedFrame(16, keyRecord(Qt::Key_S, 0), kKey)));
        QVERIFY(tech.sendReliable(sealedFrame(16, keyRecord(Qt::Key_S, 1), kKey)));
        QVERIFY(tech.sendReliable(R"({"type":"KEYBOARD","event":"DOWN","key":"KeyJ"})"));
        QVERIFY(tech.sendReliable(R"({"type":"KEYBOARD","event":"UP","key":"KeyJ"})"));
        fence(*r);
        // Only "s" is typed. The plain Q frames and the JSON J events were dropped once the key
        // was set, and the earlier click typed nothing.
        QTRY_COMPARE(m_window.typed, QStringLiteral("s"));

        // Losing the relay ends the session.
        QSignalSpy ended(r->handler.get(), &NRSessionHandler::sessionEnded);
        r->technician->sendTextMessage(QStringLiteral("{\"type\":\"PEER_DISCONNECTED\"}"));
        r->relay->disconnect();
        QTRY_COMPARE(r->handler->state(), NRSessionHandler::Idle);
        QVERIFY(!r->handler->hasInputInjector());
        QVERIFY(!r->handler->isP2PReady());
        // Exactly one sessionEnded, although both the disconnect notice and the loss of the relay
        // socket happened.
        QCOMPARE(ended.size(), 1);
    }

    // A keyed session cannot be entered or driven by whoever carries the
    // signalling: plain input on every path is refused, an offer not vouched
    // for by the key replaces nothing, a recorded sealed keystroke sent again
    // is dropped, and renegotiation is limited to one per interval.
    void keyedSessionRefusesRelayTakeover()
    {
        auto r = makeRoom(QStringLiteral("keyed-pc"));
        QVERIFY(r);
        joinTechnician(*r);
        joinReceiver(*r);
        // The key is set before any transport exists, so the technician's first offer must already
        // carry a valid MAC; wireTechnician computes it.
        r->handler->setSessionKey(kKey);
        QTRY_VERIFY(pongReceived(*r->handler));

        KeyedTechnician tech;
        wireTechnician(*r, tech, kKey);
        QSignalSpy p2pUp(r->handler.get(), &NRSessionHandler::p2pConnected);
        tech.transport.createAndSendOffer();
        QTRY_COMPARE_WITH_TIMEOUT(p2pUp.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(tech.transport.isReliableOpen() && tech.transport.isFrameChannelOpen(), 20000);
        // Exactly one answer arrived, and its MAC verified under the same key.
        QCOMPARE(tech.answersVouched, 1);

        // Plain input on every path: nothing moves, nothing is typed.
        const QPoint pointer = QCursor::pos();
        QVERIFY(tech.transport.sendReliable(R"({"type":"MOUSE","event":"MOVE","x":0.9,"y":0.9})"));
        QVERIFY(tech.transport.sendReliable(R"({"type":"KEYBOARD","event":"DOWN","key":"KeyJ"})"));
        QVERIFY(tech.transport.sendReliable(R"({"type":"KEYBOARD","event":"UP","key":"KeyJ"})"));
        QVERIFY(tech.transport.sendReliable(plainFrame(16, mouseRecord(0.8f, 0.8f, 1, 0))));
        QVERIFY(tech.transport.sendReliable(plainFrame(16, mouseRecord(0.8f, 0.8f, 1, 1))));
        // Covers the frames channel as well as the reliable channel.
        QVERIFY(tech.transport.sendOnFrameChannel(plainFrame(16, keyRecord(Qt::Key_P, 0))));
        // Covers the relay paths too: JSON text and a plain binary frame.
        r->technician->sendTextMessage(QStringLiteral(R"({"type":"MOUSE","event":"MOVE","x":0.7,"y":0.7})"));
        r->technician->sendBinaryFrame(plainFrame(16, keyRecord(Qt::Key_R, 0)));
        // A sealed keystroke behind them shows they were all handled.
        QVERIFY(tech.transport.sendReliable(sealedFrame(16, keyRecord(Qt::Key_A, 0), kKey)));
        QVERIFY(tech.transport.sendReliable(sealedFrame(16, keyRecord(Qt::Key_A, 1), kKey)));
        fence(*r);
        // Only "a" is typed. Every plain message before the sealed pair was dropped.
        QTRY_COMPARE(m_window.typed, QStringLiteral("a"));
        QCOMPARE(QCursor::pos(), pointer);
        QVERIFY(m_window.presses.isEmpty());

        // Offers the key does not vouch for: nothing is replaced and the
        // running connection still carries input.
        QSignalSpy p2pDown(r->handler.get(), &NRSessionHandler::p2pDisconnected);
        QTest::qWait(2100); // past the renegotiation interval, so only the MAC decides
        for (const QString &mac : {QStringLiteral("-"), forgedMac()}) {
            // Reuses the SDP text of the receiver's first answer as the offer body. What the test
            // varies is the missing or forged MAC.
            const QString sdp = tech.answers.first().value(QStringLiteral("sdp")).toString();
            QJsonObject offer{{QStringLiteral("type"), QStringLiteral("offer")}, {QStringLiteral("sdp"), sdp}};
            if (mac != QLatin1String("-"))
                offer.insert(QStringLiteral("fingerprintMac"), mac);
            r->technician->sendTextMessage(compact(offer));
        }
        fence(*r);
        // Neither offer drew an answer, so the running connection was not replaced.
        QCOMPARE(tech.answers.size(), 1);
        const QByteArray keystrokeDown = sealedFrame(16, keyRecord(Qt::Key_B, 0), kKey);
        const QByteArray keystrokeUp = sealedFrame(16, keyRecord(Qt::Key_B, 1), kKey);
        QVERIFY(tech.transport.sendReliable(keystrokeDown));
        QVERIFY(tech.transport.sendReliable(keystrokeUp));
        // The existing connection still carries sealed input after the refused offers.
        QTRY_COMPARE(m_window.typed, QStringLiteral("ab"));

        // A recorded sealed keystroke sent again on its own path is dropped:
        // the control channel, the frames channel, the relay.
        QVERIFY(tech.transport.sendReliable(keystrokeDown));
        QVERIFY(tech.transport.sendReliable(keystrokeUp));
        const QByteArray framesDown = sealedFrame(16, keyRecord(Qt::Key_C, 0), kKey);
        const QByteArray framesUp = sealedFrame(16, keyRecord(Qt::Key_C, 1), kKey);
        QVERIFY(tech.transport.sendOnFrameChannel(framesDown));
        QVERIFY(tech.transport.sendOnFrameChannel(framesUp));
        // A fresh pair on the frames channel is accepted once; the identical pair that follows
        // must be dropped.
        QTRY_COMPARE(m_window.typed, QStringLiteral("abc"));
        QVERIFY(tech.transport.sendOnFrameChannel(framesDown));
        QVERIFY(tech.transport.sendOnFrameChannel(framesUp));
        const QByteArray relayDown = sealedFrame(16, keyRecord(Qt::Key_E, 0), kKey);
        const QByteArray relayUp = sealedFrame(16, keyRecord(Qt::Key_E, 1), kKey);
        // A fresh pair over the relay is accepted once; the repeat after it must be dropped.
        r->technician->sendBinaryFrame(relayDown);
        r->technician->sendBinaryFrame(relayUp);
        QTRY_COMPARE(m_window.typed, QStringLiteral("abce"));
        r->technician->sendBinaryFrame(relayDown);
        r->technician->sendBinaryFrame(relayUp);
        fence(*r);
        QTest::qWait(200);
        // After the fence and a 200 ms wait, the text is unchanged, so none of the repeats got
        // through.
        QCOMPARE(m_window.typed, QStringLiteral("abce"));
        // The forged offers and the replays never brought the peer connection down.
        QCOMPARE(p2pDown.size(), 0);

        // A valid re-offer: the first within the interval after a taken one is
        // refused, one after it is answered.
        tech.transport.createAndSendOffer();
        QTRY_COMPARE_WITH_TIMEOUT(tech.answers.size(), 2, 20000);
        QCOMPARE(tech.answersVouched, 2);
        // Sent right after one was taken, so it falls inside the interval. The 300 ms wait shows
        // it stays unanswered.
        tech.transport.createAndSendOffer();
        fence(*r);
        QTest::qWait(300);
        QCOMPARE(tech.answers.size(), 2);
        // Waits past the interval; the next valid offer is answered again.
        QTest::qWait(2100);
        tech.transport.createAndSendOffer();
        QTRY_COMPARE_WITH_TIMEOUT(tech.answers.size(), 3, 20000);
        QCOMPARE(tech.answersVouched, 3);
        // The renegotiated connection must reopen its reliable channel before the last keystroke.
        QTRY_VERIFY_WITH_TIMEOUT(tech.transport.isReliableOpen(), 20000);
        QVERIFY(tech.transport.sendReliable(sealedFrame(16, keyRecord(Qt::Key_D, 0), kKey)));
        QVERIFY(tech.transport.sendReliable(sealedFrame(16, keyRecord(Qt::Key_D, 1), kKey)));
        // The final keystroke travels over the renegotiated connection, and the typed text reaches
        // "abced".
        QTRY_COMPARE_WITH_TIMEOUT(m_window.typed, QStringLiteral("abced"), 10000);
    }

    // Sequence records of sealed frames: ordered paths take only a number
    // above the highest, the unordered one a 1024-wide window; both wrap.
    void replayGuard_data()
    {
        // false selects Ordered mode and true selects Window mode. Each sequence has its expected
        // accept result at the same index.
        QTest::addColumn<bool>("window");
        QTest::addColumn<QList<quint32>>("sequences");
        QTest::addColumn<QList<bool>>("accepted");
        using L = QList<quint32>;
        using B = QList<bool>;
        // Trace: 5 and 6 are new highs; the second 6 is a repeat; 4 is below; 9 is a new high; 7
        // is below 9.
        QTest::newRow("ordered") << false << L{5, 6, 6, 4, 9, 7} << B{true, true, false, false, true, false};
        // Trace: the counter passes 0xFFFFFFFF to 0 and 1, all accepted as rising. 0xFFFFFFFF is
        // then behind 1 and is refused.
        QTest::newRow("ordered wrap") << false << L{0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1, 0xFFFFFFFFu}
                                      << B{true, true, true, true, false};
        // Trace: 98 and 99 fit under 100; repeats of 98 and 100 are refused; 2000 jumps ahead. 977
        // is 1023 behind and accepted, 976 is 1024 behind and refused, and 1500 is inside the
        // window.
        QTest::newRow("window") << true << L{100, 98, 99, 98, 101, 100, 2000, 977, 976, 1500}
                                << B{true, true, true, false, true, false, true, true, false, true};
        // Trace: 3 is 19 ahead of 0xFFFFFFF0 across the wrap. 0xFFFFFFF5 is 14 behind 3 and
        // accepted once, then refused as a repeat. 2 is one behind 3 and accepted.
        QTest::newRow("window wrap") << true << L{0xFFFFFFF0u, 3, 0xFFFFFFF5u, 0xFFFFFFF5u, 2}
                                     << B{true, true, true, false, true};
    }

    void replayGuard()
    {
        QFETCH(bool, window);
        QFETCH(QList<quint32>, sequences);
        QFETCH(QList<bool>, accepted);
        Norvik::Network::NRReplayGuard guard(window ? Norvik::Network::NRReplayGuard::Mode::Window
                                                    : Norvik::Network::NRReplayGuard::Mode::Ordered);
        // All values go through one guard in order. The failure message gives the index of the
        // entry that disagreed.
        for (int i = 0; i < sequences.size(); ++i)
            QVERIFY2(guard.accept(sequences.at(i)) == accepted.at(i), qPrintable(QString::number(i)));
    }

    // The MAC covers the fingerprint lines only, in order and exactly.
    void fingerprintMac()
    {
        namespace Mac = Norvik::Network::NRFingerprintMac;
        const QString sdp = QStringLiteral("v=0\r\na=fingerprint:sha-256 AA:BB\r\nm=application 9\r\n"
                                           "a=setup:actpass\r\na=fingerprint:sha-1 CC\r\n");
        // Only the two fingerprint lines are covered, in SDP order and each ending in CRLF. The
        // version, media and setup lines are left out.
        QCOMPARE(Mac::coveredText(sdp), QByteArray("a=fingerprint:sha-256 AA:BB\r\na=fingerprint:sha-1 CC\r\n"));
        const QString mac = Mac::compute(kKey, sdp);
        QCOMPARE(QByteArray::fromBase64(mac.toLatin1()).size(), 32);
        QVERIFY(Mac::verify(kKey, sdp, mac));
        QString other = sdp;
        // Changing a line outside the covered text keeps the MAC valid.
        QVERIFY(Mac::verify(kKey, other.replace(QStringLiteral("actpass"), QStringLiteral("active")), mac));
        other = sdp;
        // A one-character change in a fingerprint breaks it.
        QVERIFY(!Mac::verify(kKey, other.replace(QStringLiteral("AA:BB"), QStringLiteral("AA:BC")), mac));
        // An added fingerprint line, even one written in upper case, also makes verify fail.
        QVERIFY(!Mac::verify(kKey, sdp + QStringLiteral("A=FINGERPRINT:sha-256 DD\r\n"), mac));
        QVERIFY(!Mac::verify(kOtherKey, sdp, mac));
        // An empty MAC never verifies.
        QVERIFY(!Mac::verify(kKey, sdp, QString()));
        QVERIFY(Mac::compute(kKey, QStringLiteral("v=0\r\n")).isEmpty());
        QVERIFY(!Mac::verify(kKey, QStringLiteral("v=0\r\n"), Mac::compute(kKey, QStringLiteral("v=0\r\n"))));
    }

    // The receiver is alone in the room: the relay keeps its PINGs waiting, so
    // signalling is held in order until the technician arrives and the PONG
    // comes.
    void signallingWaitsForPong()
    {
        auto r = makeRoom(QStringLiteral("pong-pc"));
        QVERIFY(r);
        r->handler->setPingIntervalMs(3600 * 1000); // ticks are driven by hand
        // The receiver joins with no technician present, so no PONG can come yet.
        joinReceiver(*r);
        QVERIFY(!pongReceived(*r->handler));
        // Calls the handler's slots directly. With no PONG yet, the answer and the candidate are
        // queued rather than sent.
        r->handler->onWebRtcAnswerReady(QStringLiteral("v=0 answer"));
        const QJsonObject candidate{{QStringLiteral("candidate"), QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 9 typ host")},
                                    {QStringLiteral("sdpMid"), QStringLiteral("0")}};
        r->handler->onWebRtcIceCandidateReady(candidate);
        QCOMPARE(r->handler->m_signalingQueue.size(), 2);
        // A manual tick sends a PING and counts it; the counter reads 1.
        r->handler->pingTickNow();
        QCOMPARE(*r->handler->m_pingCounter, 1);

        joinTechnician(*r);
        QTRY_VERIFY(pongReceived(*r->handler));
        // The held messages arrive in the order they were queued, each stamped with the session
        // id.
        QTRY_COMPARE(r->techMessages.size(), 2);
        QCOMPARE(r->techMessages.at(0),
                 QJsonObject({{QStringLiteral("type"), QStringLiteral("answer")},
                              {QStringLiteral("sessionId"), r->session.id},
                              {QStringLiteral("sdp"), QStringLiteral("v=0 answer")}}));
        QCOMPARE(r->techMessages.at(1),
                 QJsonObject({{QStringLiteral("type"), QStringLiteral("ice-candidate")},
                              {QStringLiteral("sessionId"), r->session.id},
                              {QStringLiteral("candidate"), candidate}}));
        QVERIFY(r->handler->m_signalingQueue.isEmpty());

        // The next tick ends the PINGs; a second PONG changes nothing.
        QVERIFY(r->handler->m_pingTimer);
        // The first tick after the PONG stops the timer.
        r->handler->pingTickNow();
        QVERIFY(!r->handler->m_pingTimer);
        // A second PONG fed straight in changes nothing: the next message still goes out at once.
        r->handler->onRelayTextMessage(QStringLiteral("{\"type\":\"PONG\"}"));
        r->handler->sendP2PStatus(QStringLiteral("failed"));
        QTRY_COMPARE(r->techMessages.size(), 3);
        // The failed status is sent directly with payload {connected: false, reason: "failed"}.
        QCOMPARE(r->techMessages.at(2).value(QStringLiteral("payload")).toObject(),
                 QJsonObject({{QStringLiteral("connected"), false}, {QStringLiteral("reason"), QStringLiteral("failed")}}));
    }

    // No PONG ever: on the tick after the 100th timed PING the queue goes out anyway, and
    // later messages are sent at once.
    void forcedFlushAfterHundredPings()
    {
        auto r = makeRoom(QStringLiteral("flush-pc"));
        QVERIFY(r);
        r->handler->setPingIntervalMs(3600 * 1000);
        joinReceiver(*r);
        // The answer is queued, because no technician and no PONG exist.
        r->handler->onWebRtcAnswerReady(QStringLiteral("answer-sdp"));
        // The 100th timed PING still waits one more tick for its PONG.
        for (int i = 0; i < 100; ++i)
            r->handler->pingTickNow();
        // After 100 timed PINGs the counter is 100, and the answer is still queued.
        QCOMPARE(*r->handler->m_pingCounter, 100);
        QVERIFY(!pongReceived(*r->handler));
        QCOMPARE(r->handler->m_signalingQueue.size(), 1);
        // The 101st tick forces the flush. The flag reads as if a PONG had come, the queue empties
        // and the timer is cleared.
        r->handler->pingTickNow();
        QVERIFY(pongReceived(*r->handler));
        QVERIFY(r->handler->m_signalingQueue.isEmpty());
        QVERIFY(!r->handler->m_pingTimer);
        // After the forced flush, messages skip the queue.
        r->handler->sendP2PStatus(QStringLiteral("connected"));
        QVERIFY(r->handler->m_signalingQueue.isEmpty());
        // The relay held both for the technician, in order.
        joinTechnician(*r);
        QTRY_COMPARE(r->techMessages.size(), 2);
        QCOMPARE(r->techMessages.at(0).value(QStringLiteral("type")).toString(), QStringLiteral("answer"));
        QCOMPARE(r->techMessages.at(1).value(QStringLiteral("type")).toString(), QStringLiteral("p2p-status"));
    }

    // A tick while the relay socket is down sends nothing and does not count.
    void pingTicksNeedConnectedRelay()
    {
        NRWebSocket relay;
        // The relay socket is never connected, and there is no REST client.
        NRSessionHandler h(nullptr, &relay);
        h.setPingIntervalMs(3600 * 1000);
        // Forced to Connecting so onRelayConnected moves to Active and starts the ping timer.
        h.m_state = NRSessionHandler::Connecting;
        h.onRelayConnected();
        QCOMPARE(h.state(), NRSessionHandler::Active);
        QVERIFY(h.m_pingTimer);
        // 150 ticks, more than the 100 that force a flush in the previous test. None count, so the
        // timer stays and no flush is forced.
        for (int i = 0; i < 150; ++i)
            h.pingTickNow();
        QCOMPARE(*h.m_pingCounter, 0);
        QVERIFY(h.m_pingTimer);
        QVERIFY(!pongReceived(h));
        // Ending the session clears the timer and the injector and returns the handler to Idle.
        h.endSession();
        QCOMPARE(h.state(), NRSessionHandler::Idle);
        QVERIFY(!h.m_pingTimer);
        QVERIFY(!h.hasInputInjector());
    }

    // Relay-only policy: no transport, the offer is refused, nothing p2p.
    void relayOnlyStaysOnRelay()
    {
        // A connectionMode of 1 makes isRelayOnly true; init clears it for the next test.
        putPolicy(QStringLiteral("network/connectionMode"), 1);
        QVERIFY(NRSecuritySettings::isRelayOnly());
        auto r = makeRoom(QStringLiteral("relay-only-pc"));
        QVERIFY(r);
        joinTechnician(*r);
        joinReceiver(*r);
        // Under this policy the handler has no WebRTC transport at all.
        QVERIFY(!r->handler->m_webRtc);
        r->technician->sendTextMessage(QStringLiteral("{\"type\":\"offer\",\"sdp\":\"v=0\"}"));
        // After the fence the minimal offer has been handled: no answer, no p2p-status, no P2P.
        fence(*r);
        QVERIFY(!r->handler->isP2PReady());
        QVERIFY(r->ofType(QStringLiteral("p2p-status")).isEmpty());
        QVERIFY(r->ofType(QStringLiteral("answer")).isEmpty());
    }

    // What the technician sends over the relay, with and without a session key.
    void relayMessages_data()
    {
        // A non-empty binary is sent as a relay frame; otherwise the text is sent.
        QTest::addColumn<QByteArray>("binary");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("key");
        // injected: whether the counting injector saw any call. The three ints are the expected
        // counts of the clipboard, chat and annotation signals.
        QTest::addColumn<bool>("injected");
        QTest::addColumn<int>("clipboard");
        QTest::addColumn<int>("chat");
        QTest::addColumn<int>("annotation");

        const QByteArray click = mouseRecord(0.5f, 0.5f, 1, 0);
        // Built once and reused by several rows. Only the untouched copy under the matching key is
        // expected to inject.
        const QByteArray sealedClick = sealedFrame(16, click, kKey);
        const QByteArray none;
        QTest::newRow("plain input") << plainFrame(16, click) << QString() << none << true << 0 << 0 << 0;
        QTest::newRow("plain input, keyed") << plainFrame(16, click) << QString() << kKey << false << 0 << 0 << 0;
        QTest::newRow("sealed input") << sealedClick << QString() << kKey << true << 0 << 0 << 0;
        QTest::newRow("sealed input, wrong key") << sealedClick << QString() << kOtherKey << false << 0 << 0 << 0;
        // Every single-bit change, whether in the header, the sequence, the ciphertext or the tag,
        // must get the sealed frame refused.
        QTest::newRow("sealed input, reserved header byte changed")
            << flipBit(sealedClick, 17) << QString() << kKey << false << 0 << 0 << 0;
        QTest::newRow("sealed input, sequence changed") << flipBit(sealedClick, 2) << QString() << kKey << false << 0 << 0 << 0;
        QTest::newRow("sealed input, ciphertext bit") << flipBit(sealedClick, 18 + 14) << QString() << kKey << false << 0
                                                      << 0 << 0;
        QTest::newRow("sealed input, tag bit") << flipBit(sealedClick, sealedClick.size() - 1) << QString() << kKey
                                               << false << 0 << 0 << 0;
        QTest::newRow("sealed frame too small")
            << plainFrame(16, QByteArray(27, '\0')).replace(13, 1, QByteArray(1, '\x02')) << QString() << kKey << false
            << 0 << 0 << 0;
        // Over the relay, spare bytes after an input frame still inject. This differs from the
        // data channels, where dataChannelExactLength requires the exact length.
        QTest::newRow("input frame with spare bytes") << (plainFrame(16, click) + "xyz") << QString() << none << true
                                                      << 0 << 0 << 0;
        QTest::newRow("json mouse") << none << R"({"type":"MOUSE","event":"DOWN","x":0.5,"y":0.5})" << none << true
                                    << 0 << 0 << 0;
        QTest::newRow("json mouse, keyed") << none << R"({"type":"MOUSE","event":"DOWN","x":0.5,"y":0.5})" << kKey
                                           << false << 0 << 0 << 0;
        QTest::newRow("json keyboard, keyed") << none << R"({"type":"KEYBOARD","event":"DOWN","key":"KeyA"})" << kKey
                                              << false << 0 << 0 << 0;
        // A JSON clipboard message signals even with empty text. The keyed row below refuses it.
        QTest::newRow("json clipboard") << none << R"({"type":"CLIPBOARD","text":""})" << none << false << 1 << 0 << 0;
        QTest::newRow("json clipboard, keyed") << none << R"({"type":"CLIPBOARD","text":"x"})" << kKey << false << 0
                                               << 0 << 0;
        QTest::newRow("json chat") << none << R"({"type":"CHAT","text":"hello"})" << none << false << 0 << 1 << 0;
        QTest::newRow("json chat, keyed") << none << R"({"type":"CHAT","text":"hello"})" << kKey << false << 0 << 0 << 0;
        QTest::newRow("plain clipboard frame") << plainFrame(17, "copied") << QString() << none << false << 1 << 0 << 0;
        QTest::newRow("plain clipboard frame, keyed") << plainFrame(17, "copied") << QString() << kKey << false << 0
                                                      << 0 << 0;
        QTest::newRow("sealed clipboard frame") << sealedFrame(17, "copied", kKey) << QString() << kKey << false << 1
                                                << 0 << 0;
        QTest::newRow("plain chat frame, keyed") << plainFrame(9, R"({"message":"hi"})") << QString() << kKey << false
                                                 << 0 << 0 << 0;
        QTest::newRow("sealed chat frame") << sealedFrame(9, R"({"message":"hi"})", kKey) << QString() << kKey << false
                                           << 0 << 1 << 0;
        // A bare type byte followed by a payload, with no frame header. Such messages count only
        // when no key is set (see the rows that follow).
        QTest::newRow("raw chat, keyed") << QByteArray("\x09{\"text\":\"yo\"}") << QString() << kKey << false << 0 << 0
                                         << 0;
        QTest::newRow("sealed chat frame without key") << sealedFrame(9, R"({"text":"hi"})", kKey) << QString() << none
                                                       << false << 0 << 0 << 0;
        // Drawings on the PC's screen speak for the technician: keyed, only sealed ones count.
        QTest::newRow("plain annotation") << plainFrame(10, "strokes") << QString() << none << false << 0 << 0 << 1;
        QTest::newRow("plain annotation, keyed") << plainFrame(10, "strokes") << QString() << kKey << false << 0 << 0 << 0;
        QTest::newRow("plain annotation clear, keyed") << plainFrame(11, "") << QString() << kKey << false << 0 << 0 << 0;
        QTest::newRow("sealed annotation") << sealedFrame(10, "strokes", kKey) << QString() << kKey << false << 0 << 0 << 1;
        QTest::newRow("sealed annotation clear") << sealedFrame(11, "", kKey) << QString() << kKey << false << 0 << 0 << 1;
        QTest::newRow("raw annotation, keyed") << QByteArray("\x0a" "ab") << QString() << kKey << false << 0 << 0 << 0;
        QTest::newRow("raw annotation clear, keyed") << QByteArray(1, '\x0b') << QString() << kKey << false << 0 << 0 << 0;
        QTest::newRow("raw annotation clear") << QByteArray(1, '\x0b') << QString() << none << false << 0 << 0 << 1;
        QTest::newRow("raw annotation") << QByteArray("\x0a" "ab") << QString() << none << false << 0 << 0 << 1;
        QTest::newRow("raw chat") << QByteArray("\x09{\"text\":\"yo\"}") << QString() << none << false << 0 << 1 << 0;
        // The type byte alone, with no payload, produces nothing.
        QTest::newRow("raw one byte chat") << QByteArray(1, '\x09') << QString() << none << false << 0 << 0 << 0;
        QTest::newRow("redirect message") << QByteArray::fromHex("0021000000") << QString() << none << false << 0 << 0 << 0;
    }

    void relayMessages()
    {
        QFETCH(QByteArray, binary);
        QFETCH(QString, text);
        QFETCH(QByteArray, key);
        QFETCH(bool, injected);
        QFETCH(int, clipboard);
        QFETCH(int, chat);
        QFETCH(int, annotation);

        // The first row builds a room that later rows, recordingRefusedOverRelay and
        // screenTunnelOverRelay reuse. cleanupTestCase releases it.
        if (!m_shared) {
            m_shared = makeRoom(QStringLiteral("frames-pc"));
            QVERIFY(m_shared);
            joinTechnician(*m_shared);
            joinReceiver(*m_shared);
        }
        Room &r = *m_shared;
        QCOMPARE(r.handler->state(), NRSessionHandler::Active);
        // Each row installs a fresh counting injector in the handler, so calls starts at zero.
        auto injector = std::make_unique<RecordingInjector>();
        RecordingInjector *rec = injector.get();
        r.handler->m_inputInjector = std::move(injector);
        // Sets the row's key; the rows marked none set an empty key.
        r.handler->setSessionKey(key);
        QSignalSpy clip(r.handler.get(), &NRSessionHandler::clipboardReceived);
        QSignalSpy chats(r.handler.get(), &NRSessionHandler::chatMessageReceived);
        QSignalSpy notes(r.handler.get(), &NRSessionHandler::annotationReceived);
        if (!binary.isEmpty())
            r.technician->sendBinaryFrame(binary);
        else
            r.technician->sendTextMessage(text);
        // The fence ensures the row's message has been handled before the counts are read.
        fence(r);
        QCOMPARE(rec->calls > 0, injected);
        QCOMPARE(clip.size(), clipboard);
        QCOMPARE(chats.size(), chat);
        QCOMPARE(notes.size(), annotation);
    }

    // On a data channel an input frame and a tunnel frame share the first
    // byte; only the exact length makes it a session frame.
    void dataChannelExactLength()
    {
        // A bare handler with no REST client or relay, forced to Active, so its data-channel entry
        // point can be called directly.
        NRSessionHandler h(nullptr, nullptr);
        h.m_state = NRSessionHandler::Active;
        auto injector = std::make_unique<RecordingInjector>();
        RecordingInjector *rec = injector.get();
        h.m_inputInjector = std::move(injector);
        // With a tunnel agent present, a first byte shared by both kinds of frame has two possible
        // readings.
        h.ensureTunnelAgent();
        const QByteArray frame = plainFrame(16, mouseRecord(0.1f, 0.1f, 1, 0));
        // Five bytes too long: not injected.
        h.onWebRtcInputReceived(frame + "spare");
        QCOMPARE(rec->calls, 0);
        // One byte short: not injected.
        h.onWebRtcInputReceived(frame.left(frame.size() - 1));
        QCOMPARE(rec->calls, 0);
        // The exact length is injected, once.
        h.onWebRtcInputReceived(frame);
        QCOMPARE(rec->calls, 1);
        // JSON on a data channel does not depend on the handler's state.
        h.m_state = NRSessionHandler::Connecting;
        h.onWebRtcInputReceived(R"({"type":"MOUSE","event":"MOVE","x":0.2,"y":0.2})");
        QCOMPARE(rec->calls, 2);
        // Left Idle before the handler goes out of scope.
        h.m_state = NRSessionHandler::Idle;
    }

    // Random bytes and texts through every inbound door: no crash and nothing
    // injected.
    void inboundFuzz()
    {
        NRSessionHandler h(nullptr, nullptr);
        h.m_state = NRSessionHandler::Active;
        auto injector = std::make_unique<RecordingInjector>();
        RecordingInjector *rec = injector.get();
        h.m_inputInjector = std::move(injector);
        h.ensureTunnelAgent();
        // Fixed seed, so every run feeds the same bytes.
        QRandomGenerator rng(1234);
        // Seeds: a plain input frame, a sealed key frame, a short raw byte string, and JSON mouse
        // input without coordinates.
        const QByteArray seeds[] = {plainFrame(16, mouseRecord(0.5f, 0.5f, 1, 0)), sealedFrame(16, keyRecord(65, 0), kKey),
                                    QByteArray("\x10\x01\x00\x00\x00\x01\x00\x16", 8),
                                    QByteArray(R"({"type":"MOUSE","event":"DOWN"})")};
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes;
            // Every third round is pure noise of 0 to 63 random bytes.
            if (round % 3 == 0) {
                bytes.resize(int(rng.bounded(64)));
                for (auto &c : bytes)
                    c = char(rng.bounded(256));
            } else {
                // Mutations of well-formed messages: cut short, bytes changed.
                bytes = seeds[rng.bounded(4)];
                // Cuts the seed to a random length from 0 up to its full size, then flips one bit
                // of a random byte if anything remains.
                bytes.truncate(int(rng.bounded(bytes.size() + 1)));
                if (!bytes.isEmpty()) {
                    const int at = int(rng.bounded(bytes.size()));
                    bytes[at] = char(bytes.at(at) ^ (1 << rng.bounded(8)));
                }
            }
            // Odd rounds run with the session key, even rounds without one.
            h.setSessionKey(round % 2 ? kKey : QByteArray());
            const int before = rec->calls;
            // The same bytes pass through all three inbound doors: relay binary, data channel and
            // relay text.
            h.onRelayBinaryFrame(bytes);
            h.onWebRtcInputReceived(bytes);
            h.onRelayTextMessage(QString::fromUtf8(bytes));
            // Mutations may stay well-formed; pure noise must never inject.
            if (round % 3 == 0)
                QCOMPARE(rec->calls, before);
        }
        // Left Idle before the handler goes out of scope.
        h.m_state = NRSessionHandler::Idle;
    }

    // Remote input over the relay moves the real pointer and types into the
    // window: a plain click without a key, sealed keys with one.
    void relayInputDrivesWindow()
    {
        auto r = makeRoom(QStringLiteral("window-pc"));
        QVERIFY(r);
        joinTechnician(*r);
        joinReceiver(*r);
        // No key is set yet, so a plain click is accepted over the relay.
        r->technician->sendBinaryFrame(plainFrame(16, mouseRecord(0.75f, 0.25f, 1, 0)));
        r->technician->sendBinaryFrame(plainFrame(16, mouseRecord(0.75f, 0.25f, 1, 1)));
        QTRY_COMPARE(m_window.presses.size(), 1);
        // Worked number: 0.75 × 1280 = 960 and 0.25 × 1024 = 256.
        QCOMPARE(m_window.presses.at(0), QPoint(960, 256));
        r->handler->setSessionKey(kKey);
        // Sealed O and K presses, each followed by its release.
        for (int key : {Qt::Key_O, Qt::Key_K}) {
            r->technician->sendBinaryFrame(sealedFrame(16, keyRecord(key, 0), kKey));
            r->technician->sendBinaryFrame(sealedFrame(16, keyRecord(key, 1), kKey));
        }
        // Sealed under another key: refused.
        r->technician->sendBinaryFrame(sealedFrame(16, keyRecord(Qt::Key_X, 0), kOtherKey));
        r->technician->sendBinaryFrame(sealedFrame(16, keyRecord(Qt::Key_X, 1), kOtherKey));
        fence(*r);
        QTRY_COMPARE(m_window.typed, QStringLiteral("ok"));
        // Waits a little longer to show that the X frames do not arrive late.
        QTest::qWait(100);
        QCOMPARE(m_window.typed, QStringLiteral("ok"));
    }

    void recordingStateMessages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("byController");
        // In these rows, valid needs the type exactly RECORDING_STATE or RECORDING_STOPPED.
        // recording is true only for a JSON boolean on RECORDING_STATE, and byController only for
        // the lowercase "controller". A RECORDING_STOPPED message reports neither, whatever its
        // fields say.
        QTest::newRow("by controller") << R"({"type":"RECORDING_STATE","recording":true,"by":"controller"})" << true
                                       << true << true;
        QTest::newRow("no by") << R"({"type":"RECORDING_STATE","recording":true})" << true << true << false;
        QTest::newRow("by Controller") << R"({"type":"RECORDING_STATE","recording":true,"by":"Controller"})" << true
                                       << true << false;
        QTest::newRow("recording as text") << R"({"type":"RECORDING_STATE","recording":"true"})" << true << false
                                           << false;
        QTest::newRow("stopped") << R"({"type":"RECORDING_STOPPED","recording":true,"by":"controller"})" << true
                                 << false << false;
        QTest::newRow("other") << R"({"type":"recording_state","recording":true})" << false << false << false;
    }

    void recordingStateMessages()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(bool, recording);
        QFETCH(bool, byController);
        // Parses the row's text as a JSON object and compares each flag with the row.
        const auto parsed = parseRecordingStateMessage(QJsonDocument::fromJson(text.toUtf8()).object());
        QCOMPARE(parsed.valid, valid);
        QCOMPARE(parsed.recording, recording);
        QCOMPARE(parsed.byController, byController);
    }

    // A controller recording against the policy is told so; the signal comes
    // first, in any state.
    void recordingRefusedOverRelay()
    {
        if (!m_shared) {
            m_shared = makeRoom(QStringLiteral("frames-pc"));
            QVERIFY(m_shared);
            joinTechnician(*m_shared);
            joinReceiver(*m_shared);
        }
        Room &r = *m_shared;
        // Forbids recording for this test; the policy is cleared again at the end.
        putPolicy(QStringLiteral("permissions/allowRecording"), false);
        QSignalSpy state(r.handler.get(), &NRSessionHandler::recordingStateReceived);
        // The shared room holds messages from earlier tests, so they are cleared before counting.
        r.techMessages.clear();
        r.technician->sendTextMessage(QStringLiteral(R"({"type":"RECORDING_STATE","recording":true,"by":"controller"})"));
        QTRY_COMPARE(r.ofType(QStringLiteral("RECORDING_REFUSED")).size(), 1);
        // The recording signal is emitted even for the refused message.
        QCOMPARE(state.size(), 1);
        QCOMPARE(r.ofType(QStringLiteral("RECORDING_REFUSED")).first().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("recording-not-permitted"));
        // Without "by": "controller" the signal still comes, but no refusal is sent.
        r.technician->sendTextMessage(QStringLiteral(R"({"type":"RECORDING_STATE","recording":true})"));
        fence(r);
        QCOMPARE(state.size(), 2);
        QCOMPARE(r.ofType(QStringLiteral("RECORDING_REFUSED")).size(), 1);
        // init does not reset this key, so the test clears it itself.
        putPolicy(QStringLiteral("permissions/allowRecording"), QVariant());
    }

    // Candidates that arrive before a transport exists are held, 64 at most.
    void candidatesHeldBeforeTransport()
    {
        // A handler with no transport, so candidates can only be held.
        NRSessionHandler h(nullptr, nullptr);
        // Sends 65 numbered candidates.
        for (int i = 0; i < 65; ++i)
            h.onRelayTextMessage(compact({{QStringLiteral("type"), QStringLiteral("ice-candidate")},
                                          {QStringLiteral("candidate"),
                                           QJsonObject{{QStringLiteral("candidate"), QString::number(i)},
                                                       {QStringLiteral("sdpMid"), QStringLiteral("0")}}}}));
        // An empty candidate object, sent after the cap is already reached.
        h.onRelayTextMessage(QStringLiteral(R"({"type":"ice-candidate","candidate":{}})"));
        QCOMPARE(h.m_heldIceCandidates.size(), 64);
        // The last held candidate is "63", so the first 64 are kept and later ones are not held.
        QCOMPARE(h.m_heldIceCandidates.last().value(QStringLiteral("candidate")).toString(), QStringLiteral("63"));
    }

    // Without a peer-to-peer path the screen session's tunnel frames travel
    // over the relay both ways, sharing the socket with session frames.
    void screenTunnelOverRelay()
    {
        namespace Tunnel = Norvik::Network::NRTunnelCodec;
        // Local echo server on any free port; each accepted socket writes back whatever it reads.
        QTcpServer echo;
        QVERIFY(echo.listen(QHostAddress::LocalHost));
        connect(&echo, &QTcpServer::newConnection, &echo, [&echo] {
            while (QTcpSocket *s = echo.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
        });
        if (!m_shared) {
            m_shared = makeRoom(QStringLiteral("frames-pc"));
            QVERIFY(m_shared);
            joinTechnician(*m_shared);
            joinReceiver(*m_shared);
        }
        Room &r = *m_shared;
        // The session's tunnel set allows only the echo server's port.
        r.handler->m_sessionTunnelPorts = QSet<int>{int(echo.serverPort())};
        // Applying the port set creates the tunnel agent, which the next line checks.
        r.handler->applyTunnelPorts();
        QVERIFY(r.handler->m_tunnelAgent);
        // Clears earlier frames so only this test's replies are decoded.
        r.techBinary.clear();
        // Opens connection 3 to the echo port, then sends data on it.
        r.technician->sendBinaryFrame(Tunnel::encodeOpen(3, QStringLiteral("127.0.0.1"), echo.serverPort()));
        r.technician->sendBinaryFrame(Tunnel::encodeData(3, "over the relay"));
        QByteArray echoed;
        // The echo may come back in several frames. Each poll rebuilds the text from scratch out
        // of every data frame for connection 3.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     echoed.clear();
                                     for (const QByteArray &b : std::as_const(r.techBinary)) {
                                         const auto f = Tunnel::decode(b);
                                         if (f && f->connId == 3 && f->flags == Tunnel::kData)
                                             echoed += f->payload;
                                     }
                                     return echoed == "over the relay";
                                 }()),
                                 10000);
        // A port outside the session's set is refused with an ERROR frame.
        r.technician->sendBinaryFrame(Tunnel::encodeOpen(4, QStringLiteral("127.0.0.1"), 9));
        QTRY_VERIFY(std::any_of(r.techBinary.cbegin(), r.techBinary.cend(), [](const QByteArray &b) {
            const auto f = Tunnel::decode(b);
            return f && f->connId == 4 && f->flags == Tunnel::kError;
        }));
        // Clears the port set and applies it again, so the shared room has no tunnel ports for any
        // later test.
        r.handler->m_sessionTunnelPorts.reset();
        r.handler->applyTunnelPorts();
    }

    // Releases the shared room at the end of the run.
    void cleanupTestCase() { m_shared.reset(); }

private:
    // Room shared by relayMessages, recordingRefusedOverRelay and screenTunnelOverRelay; whichever
    // runs first creates it.
    std::unique_ptr<Room> m_shared;
};

} // namespace Norvik::Agent

// Creates the application and runs each private slot as a test. The moc include supplies the
// Q_OBJECT code for a class defined in this .cpp file.
QTEST_MAIN(Norvik::Agent::TestNRRelayJoin)
#include "tst_relay_join.moc"
