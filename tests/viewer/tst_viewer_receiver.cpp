// The technician's viewer against the program's real receiver on the
// reference relay: the viewer driven as the application drives it, the
// receiver's session handler injecting through XTest into a window under the
// test's X server. Peer-to-peer with the session key (offer and answer vouched
// for by it, input sealed on the control channel), the PC's refusal of a
// recording, and a relay-only session where everything takes the relay.

#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"
#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRInputSender.h"
#include "Viewer/NRSessionViewer.h"

#include "../common/NRInputRecorderWindow.h"
#include "../common/NRTestPolicy.h"
#include "../common/NRTestServer.h"

#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

using Norvik::Agent::NRSessionHandler;
using Norvik::Hub::NRSessionViewer;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRWebRtcTransport;
using Norvik::Network::NRWebSocket;
using Norvik::Tessel::NRSecuritySettings;

namespace {

constexpr int kWaitMs = 20000;

using Recorder = NRInputRecorderWindow;
const auto putPolicy = nrPutPolicy;

} // namespace

class TestViewerReceiver : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;
    Recorder m_window;

    struct Room
    {
        NRTestServer::Device device;
        NRTestServer::Session session;
        std::unique_ptr<NRRestClient> rest = std::make_unique<NRRestClient>();
        std::unique_ptr<NRWebSocket> pcRelay = std::make_unique<NRWebSocket>();
        std::unique_ptr<NRSessionHandler> handler;
        std::unique_ptr<NRWebSocket> techRelay = std::make_unique<NRWebSocket>();
        std::unique_ptr<NRSessionViewer> viewer = std::make_unique<NRSessionViewer>();
        QByteArray key;
    };

    // The application's order: key, relay connected, attach, start, signalling.
    std::unique_ptr<Room> openRoom(const QString &name)
    {
        auto r = std::make_unique<Room>();
        r->device = m_server.registerDevice(m_admin, name);
        r->rest->setBaseUrl(m_server.apiUrl());
        r->rest->setDeviceSecret(r->device.secret);
        r->handler = std::make_unique<NRSessionHandler>(r->rest.get(), r->pcRelay.get());
        r->handler->setDeviceId(r->device.id);
        r->handler->setInputTargetArea(QRect(0, 0, 1280, 1024));
        connect(r->pcRelay.get(), &NRWebSocket::textMessageReceived, r->handler.get(), &NRSessionHandler::onRelayTextMessage);
        connect(r->pcRelay.get(), &NRWebSocket::binaryFrameReceived, r->handler.get(), &NRSessionHandler::onRelayBinaryFrame);
        if (m_server.post(QStringLiteral("/devices/%1/approval-config").arg(r->device.id),
                          {{QStringLiteral("approvalMode"), QStringLiteral("auto")}},
                          {{"x-device-secret", r->device.secret.toUtf8()}}).status != 200)
            return nullptr;
        r->session = m_server.createSession(m_admin, r->device.id);
        r->key = QByteArray::fromHex(r->session.e2eKey.toLatin1());
        r->handler->setSessionKey(r->key);
        r->techRelay->setAutoReconnect(false);
        r->viewer->setE2eKey(r->key);
        QSignalSpy up(r->techRelay.get(), &NRWebSocket::connected);
        r->techRelay->connectToRelay(r->session.relayUrl, r->session.technicianToken, QStringLiteral("technician"));
        if (!(up.wait(kWaitMs) || up.size() == 1))
            return nullptr;
        r->viewer->attachRelay(r->techRelay.get());
        r->viewer->start();
        r->viewer->startSignaling(r->session.id);
        r->handler->startPolling();
        r->handler->onSessionInviteReady(r->session.id);
        if (!QTest::qWaitFor([&] { return r->handler->state() == NRSessionHandler::Active; }, kWaitMs))
            return nullptr;
        // Mouse positions map through the canvas of the PC's picture.
        auto *canvas = r->viewer->canvas();
        canvas->setSize(QSizeF(1280, 1024));
        QImage picture(1280, 1024, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        canvas->setImage(picture);
        QImage target(1280, 1024, QImage::Format_RGB32);
        QPainter painter(&target);
        canvas->paint(&painter); // the canvas shows the picture from now on
        return r;
    }

    void typeAndClick(Room &r, int key, const QString &text)
    {
        auto *input = r.viewer->inputSender();
        input->onKeyPress(key, 0);
        input->onKeyRelease(key, 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_window.typed, text, kWaitMs);
        input->onMousePress(320, 512, Qt::LeftButton);
        input->onMouseRelease(320, 512, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_window.presses.size(), 1, kWaitMs);
        QCOMPARE(m_window.presses.at(0), QPoint(320, 512));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_window.show();
        m_window.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        QVERIFY(QTest::qWaitForWindowActive(&m_window));
        m_window.setFocus();
    }
    void init()
    {
        putPolicy(QStringLiteral("permissions/allowInput"), true);
        putPolicy(QStringLiteral("permissions/allowRecording"), QVariant());
        putPolicy(QStringLiteral("network/connectionMode"), QVariant());
        m_window.typed.clear();
        m_window.presses.clear();
    }

    // Peer-to-peer under the session key: the receiver takes the viewer's
    // vouched offer and the viewer its vouched answer; input goes sealed over
    // the control channel and reaches the window.
    void peerToPeerWithTheSessionKey()
    {
        putPolicy(QStringLiteral("permissions/allowRecording"), false);
        auto r = openRoom(QStringLiteral("viewer-p2p-pc"));
        QVERIFY(r);
        QSignalSpy p2p(r->viewer.get(), &NRSessionViewer::p2pConnectedChanged);
        QTRY_VERIFY_WITH_TIMEOUT(r->viewer->isP2PConnected(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(r->viewer->transport()->isReliableOpen(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(r->handler->isP2PReady(), kWaitMs);
        QVERIFY(p2p.size() >= 1);
        typeAndClick(*r, Qt::Key_S, QStringLiteral("s"));

        // The PC refuses a recording its policy does not allow.
        QSignalSpy refused(r->viewer.get(), &NRSessionViewer::recordingRefusedByPc);
        r->viewer->setRecordedHere(true);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, kWaitMs);
        QCOMPARE(refused.first().first().toString(), QStringLiteral("recording-not-permitted"));

        r->viewer->stop();
        r->handler->endSession();
        r.reset();
        QVERIFY(NRWebRtcTransport::waitForReleasedPeers(10000));
    }

    // Relay only: no offer and no tunnel; input takes the relay, sealed.
    void relayOnly()
    {
        putPolicy(QStringLiteral("network/connectionMode"), 1);
        QVERIFY(NRSecuritySettings::isRelayOnly());
        auto r = openRoom(QStringLiteral("viewer-relay-pc"));
        QVERIFY(r);
        QVERIFY(!r->viewer->transport());
        QCOMPARE(r->viewer->openTcpTunnel(QStringLiteral("localhost"), 3389), ushort(0));
        typeAndClick(*r, Qt::Key_R, QStringLiteral("r"));
        QVERIFY(!r->viewer->isP2PConnected());
        r->viewer->stop();
        r->handler->endSession();
    }
};

QTEST_MAIN(TestViewerReceiver)
#include "tst_viewer_receiver.moc"
