// The receiver's picture path inside the program, with a technician's real
// viewer on the reference relay: the hand-off to peer-to-peer over real WebRTC
// and back, each path beginning with a whole picture also on a still screen,
// and relay pacing while the relay does not read (the server paused).

#include "App/NRTesselApp.h"
#include "Capture/NRCaptureManager.h"
#include "NRAppSessionFixture.h"
#include "NRTestPolicy.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"
#include "Viewer/NRFrameDecoder.h"
#include "Viewer/NRSessionViewer.h"
#include "Norvik/Platform/NRIEncoder.h"
#include "Norvik/Platform/NRPlatformFactory.h"

#include <QtEndian>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

using Norvik::Core::NRConfig;
using Norvik::Hub::NRSessionViewer;
using Norvik::Network::NRWebRtcTransport;
using Norvik::Network::NRWebSocket;
namespace NRFrameCodec = Norvik::Network::NRFrameCodec;
using namespace Norvik::Tessel;

namespace Norvik::Network {
// The PC's side notices the lost peer after a grace meant for short network
// trouble; a short one here.
struct NRWebRtcTransportTestAccess
{
    static void setGraceMs(NRWebRtcTransport &t, int ms) { t.m_graceMs = ms; }
};
} // namespace Norvik::Network

namespace Norvik::Hub {
// The technician leaving the direct path: its peer connection goes, the relay stays.
struct NRSessionViewerTestAccess
{
    static void dropPeer(NRSessionViewer &v) { v.releaseTransport(); }
};
} // namespace Norvik::Hub

namespace {

constexpr int kWaitMs = NRAppSessionFixture::kWaitMs;

// The kind of a picture message on the frames channel: its type byte, also
// when the message came in chunks (the first chunk's slice begins with it).
int pictureKind(const QByteArray &message)
{
    if (message.isEmpty())
        return -1;
    if (quint8(message.at(0)) == 0xFE) {
        if (message.size() <= 9 || message.at(5) != 0 || message.at(6) != 0)
            return -1; // a later chunk
        return quint8(message.at(9));
    }
    return quint8(message.at(0));
}

bool isPicture(const QByteArray &frame)
{
    return frame.size() >= 14 && quint8(frame.at(0)) <= 3;
}

// The relay's rule for a decodable stream: a picture may follow a gap in the
// sequence only when it needs nothing before it.
bool standsAlone(const QByteArray &frame)
{
    return quint8(frame.at(0)) == 0 || (quint8(frame.at(13)) & 0x01) != 0;
}

quint32 sequenceOf(const QByteArray &frame)
{
    return qFromBigEndian<quint32>(frame.constData() + 1);
}

} // namespace

class TestAppPictures : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;
    int m_pcCount = 0;

    struct Room
    {
        std::unique_ptr<NRTesselApp> app = std::make_unique<NRTesselApp>();
        NRTestServer::Session session;
        std::unique_ptr<NRWebSocket> techRelay = std::make_unique<NRWebSocket>();
        std::unique_ptr<NRSessionViewer> viewer = std::make_unique<NRSessionViewer>();
        QList<QByteArray> relayFrames;
        QList<QByteArray> channelMessages;
        QByteArray key;

        ~Room()
        {
            viewer->stop();
            viewer.reset();
            if (app)
                app->shutdown();
        }
    };

    // A registered PC that approves by itself, in a session with the
    // technician's viewer as the program's console would drive it.
    std::unique_ptr<Room> openRoom(const QString &name)
    {
        auto r = std::make_unique<Room>();
        ++m_pcCount;
        const QString connectionId = QStringLiteral("PIC%1").arg(m_pcCount, 6, 10, QLatin1Char('2'))
                                         .replace(QLatin1Char('0'), QLatin1Char('Z'))
                                         .replace(QLatin1Char('1'), QLatin1Char('Y'));
        const QString fingerprint = QStringLiteral("fp-pictures-%1-%2").arg(QCoreApplication::applicationPid()).arg(m_pcCount);
        NRTestServer::Device device;
        if (!NRAppSessionFixture::startAutoApprovingPc(
                m_server, m_admin, *r->app, name, connectionId,
                [&](NRTesselApp &app) { app.setFingerprintForTesting(fingerprint); }, &device))
            return nullptr;
        Room *room = r.get();
        connect(r->techRelay.get(), &NRWebSocket::binaryFrameReceived, this, [room](const QByteArray &b) {
            if (isPicture(b))
                room->relayFrames.append(b);
        });
        r->session = NRAppSessionFixture::startSession(m_server, m_admin, *r->app, device.id, *r->techRelay,
                                                       [room](const NRTestServer::Session &session) {
                                                           room->key = QByteArray::fromHex(session.e2eKey.toLatin1());
                                                           room->viewer->setE2eKey(room->key);
                                                           room->viewer->attachRelay(room->techRelay.get());
                                                           room->viewer->start();
                                                           room->viewer->startSignaling(session.id);
                                                       });
        if (r->session.id.isEmpty())
            return nullptr;
        return r;
    }

    static void watchChannel(Room &r)
    {
        Room *room = &r;
        connect(r.viewer->transport(), &NRWebRtcTransport::inputReceived, r.viewer.get(),
                [room](const QByteArray &bytes, bool fromControlChannel) {
                    if (fromControlChannel)
                        return;
                    const int kind = pictureKind(bytes);
                    if (kind == 0 || kind == 1)
                        room->channelMessages.append(bytes);
                });
    }

    static int wholeOnChannel(const Room &r)
    {
        int n = 0;
        for (const QByteArray &m : r.channelMessages)
            n += pictureKind(m) == 0 ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel Pictures Test"));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
    }

    void init()
    {
        nrPutPolicy(QStringLiteral("network/connectionMode"), QVariant());
        // Pictures only: no sound source in the way.
        NRConfig::instance()->setValue(QStringLiteral("audio.enabled"), false);
    }

    // Peer-to-peer over real WebRTC on a still screen: the data channel begins
    // with a whole picture; a relay picture from a capture turn that began
    // before the switch (and may have spent the key frame asked for there) is
    // dropped and a whole picture asked for again. Back on the relay, the
    // first relay picture needs nothing before it.
    void handOffToPeerAndBack()
    {
        auto r = openRoom(QStringLiteral("pictures-p2p-pc"));
        QVERIFY(r);
        QTRY_VERIFY_WITH_TIMEOUT(r->viewer->transport(), kWaitMs);
        watchChannel(*r);
        QTRY_VERIFY_WITH_TIMEOUT(r->app->isP2PActive(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(r->app->captureManager()->picturesOnDataChannel.load(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!r->channelMessages.isEmpty(), kWaitMs);
        QCOMPARE(pictureKind(r->channelMessages.first()), 0);

        // The stale relay turn: a key frame the router can no longer send.
        const int whole = wholeOnChannel(*r);
        std::atomic<quint32> sequence{1};
        const QByteArray staleKey = NRFrameCodec::encodeFrame(sequence, 1, QByteArray(64, 'k'), 0x01);
        Q_EMIT r->app->captureManager()->frameReady(staleKey);
        QTRY_VERIFY_WITH_TIMEOUT(wholeOnChannel(*r) > whole, kWaitMs);
        QVERIFY(r->app->captureManager()->picturesOnDataChannel.load());

        // Back to the relay: the technician leaves the direct path.
        auto *pcTransport = r->app->sessionHandler()->findChild<NRWebRtcTransport *>();
        QVERIFY(pcTransport);
        Norvik::Network::NRWebRtcTransportTestAccess::setGraceMs(*pcTransport, 300);
        const qsizetype relayBefore = r->relayFrames.size();
        Norvik::Hub::NRSessionViewerTestAccess::dropPeer(*r->viewer);
        QTRY_VERIFY_WITH_TIMEOUT(!r->app->captureManager()->picturesOnDataChannel.load(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(r->relayFrames.size() > relayBefore, kWaitMs);
        QVERIFY2(standsAlone(r->relayFrames.at(relayBefore)), "the relay resumed with a picture that needs earlier ones");
        r.reset();
        QVERIFY(NRWebRtcTransport::waitForReleasedPeers(10000));
    }

    // The relay does not read (the server paused): the PC's relay socket backs
    // up, pictures are skipped instead of queued, and after a lost picture the
    // stream goes on only at a key frame; the technician decodes every picture
    // it gets. H.264 pictures of a real encoder go through the router; the
    // capture is stopped so that only they are on the way.
    void pacingWhileTheRelayStalls()
    {
        nrPutPolicy(QStringLiteral("network/connectionMode"), 1); // relay only
        auto r = openRoom(QStringLiteral("pictures-pacing-pc"));
        QVERIFY(r);
        NRTesselApp &app = *r->app;
        app.captureManager()->stop();
        auto encoder = Norvik::Platform::NRPlatformFactory::createEncoder(Norvik::Capture::NRCodecType::H264);
        if (!encoder || !encoder->initialize(Norvik::Capture::NRCodecType::H264, 320, 192, 30, 2000000))
            QSKIP("no H.264 encoder here");
        QTest::qWait(300); // pictures of the capture still on the way arrive first
        r->relayFrames.clear();

        std::atomic<quint32> sequence{1000};
        QImage noise(320, 192, QImage::Format_RGB32);
        // One picture through the router as the capture hands it on; gives its sequence.
        const auto emitPicture = [&](bool key) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.bits()), noise.sizeInBytes() / 4);
            const QByteArray encoded = encoder->encode(noise, key);
            const quint32 seq = sequence.load();
            Q_EMIT app.captureManager()->frameReady(NRFrameCodec::encodeFrame(sequence, 1, encoded, key ? 1 : 0));
            QTest::qWait(40); // within the socket's frame rate
            return seq;
        };
        emitPicture(true);
        for (int i = 0; i < 4; ++i)
            emitPicture(false);
        QTRY_COMPARE_WITH_TIMEOUT(r->relayFrames.size(), 5, kWaitMs);

        // Paused: other traffic of the session fills the socket past the limit.
        m_server.pause();
        NRWebSocket *socket = app.relaySocket();
        const QByteArray filler = NRFrameCodec::encodeFrame(sequence, 12, QByteArray(65536, 'a'));
        // Until the kernel's buffers are full too and the backlog stays.
        for (int sent = 0; sent < 1024 && socket->isConnected(); ++sent) {
            if (socket->pendingWriteBytes() >= 4 * 262144) {
                QTest::qWait(100);
                if (socket->pendingWriteBytes() >= 2 * 262144)
                    break;
            }
            socket->sendBinaryFrameUnthrottled(filler);
            QCoreApplication::processEvents();
        }
        QVERIFY(socket->pendingWriteBytes() >= 2 * 262144);
        const quint32 lost = emitPicture(false);
        QVERIFY(app.frameStats().awaitingKeyframe);
        const quint32 lostKey = emitPicture(true); // not queued behind the backlog either
        QVERIFY(app.frameStats().awaitingKeyframe);
        m_server.resume();
        QTRY_VERIFY_WITH_TIMEOUT(socket->pendingWriteBytes() < 262144, kWaitMs);

        // Drained: dependent pictures are held until a key frame.
        const quint32 held = emitPicture(false);
        QVERIFY(app.frameStats().awaitingKeyframe);
        const quint32 key = emitPicture(true);
        QVERIFY(!app.frameStats().awaitingKeyframe);
        const quint32 next = emitPicture(false);
        QTRY_VERIFY_WITH_TIMEOUT(!r->relayFrames.isEmpty() && sequenceOf(r->relayFrames.last()) == next, kWaitMs);

        QList<quint32> got;
        for (const QByteArray &f : std::as_const(r->relayFrames))
            got.append(sequenceOf(f));
        QVERIFY(!got.contains(lost));
        QVERIFY(!got.contains(lostKey));
        QVERIFY(!got.contains(held));
        QCOMPARE(got.mid(got.size() - 2), (QList<quint32>{key, next}));

        // The technician decodes each picture it got, in order.
        Norvik::Hub::NRFrameDecoder decoder;
        for (const QByteArray &f : std::as_const(r->relayFrames)) {
            const auto frame = NRFrameCodec::decodeFrame(f);
            QVERIFY(frame);
            QVERIFY2(decoder.decode(frame->payload, frame->type, frame->flags & 0x01),
                     qPrintable(QStringLiteral("picture %1").arg(frame->sequence)));
        }
        nrPutPolicy(QStringLiteral("network/connectionMode"), QVariant());
    }
};

QTEST_MAIN(TestAppPictures)
#include "tst_app_pictures.moc"
