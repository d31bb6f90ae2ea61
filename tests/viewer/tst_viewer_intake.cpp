// The viewer's picture intake fed by the real senders: JPEG and H.264 session
// frames (plain and sealed) from the program's encoders over the reference
// relay, chunked pictures and regions from a real WebRTC transport, and the
// viewer's answers at the far end (keyframe requests, picture capabilities).
// Painted pixels are compared with the source by PSNR.

#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRFrameDecoder.h"
#include "Viewer/NRQualityControl.h"
#include "Viewer/NRSessionRecorder.h"
#include "Viewer/NRSessionViewer.h"

#include "../common/NRTestServer.h"
#include "../encoding/nr_test_pictures.h"
#include "NRViewerMessages.h"
#include "NRWebRtcTestPair.h"

#include "Norvik/Encoding/NRFFmpegEncoder.h"
#include "Norvik/Encoding/NRTurboJpegEncoder.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebRtcTransport.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace Norvik::Hub;
using Norvik::Capture::NRCodecType;
using Norvik::Capture::NRFFmpegEncoder;
using Norvik::Capture::NRTurboJpegEncoder;
using Norvik::Network::NRWebRtcTransport;
using Norvik::Network::NRWebSocket;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

// Encodes the picture as one JPEG with the program's own encoder, at quality 80 unless told
// otherwise.
QByteArray jpegOf(const QImage &image, int quality = 80)
{
    NRTurboJpegEncoder encoder;
    encoder.initialize(NRCodecType::JPEG, image.width(), image.height(), 30, 0);
    encoder.setQuality(quality);
    return encoder.encode(image, true);
}

// The sealed payload is laid out as IV, ciphertext, then tag, so the tag ends the byte array; an
// encryption failure gives an empty array.
QByteArray seal(const QByteArray &key, const QByteArray &payload, quint32 counter)
{
    const auto sealed = Norvik::Network::NRAesGcm::encrypt(key, payload, counter);
    return sealed ? sealed->iv + sealed->ciphertext + sealed->tag : QByteArray();
}

// What the canvas shows at the picture's own size. Like the scene graph's
// backing image, each canvas paints into the same image every time: after
// regions only their area is redrawn.
QImage painted(NRCanvasRenderer *canvas, QSize size)
{
    // The images outlive each call and each test, so a canvas that only redraws regions leaves the
    // rest of the last painting in place.
    static QHash<NRCanvasRenderer *, QImage> targets;
    canvas->setSize(QSizeF(size));
    QImage &out = targets[canvas];
    // A new or resized target starts magenta, a colour the test pictures never use, so anything
    // the canvas leaves unpainted shows.
    if (out.size() != size) {
        out = QImage(size, QImage::Format_RGB32);
        out.fill(Qt::magenta);
    }
    {
        QPainter painter(&out);
        canvas->paint(&painter);
    }
    // A copy, so the next paint into the kept image cannot change a picture a test is still
    // comparing.
    return out.copy();
}

// One session on the reference relay: the viewer on the technician's socket,
// the test sending as the agent and reading what reaches it.
struct Room
{
    std::unique_ptr<NRWebSocket> tech = std::make_unique<NRWebSocket>();
    std::unique_ptr<NRWebSocket> agent = std::make_unique<NRWebSocket>();
    std::unique_ptr<NRSessionViewer> viewer = std::make_unique<NRSessionViewer>();
    QByteArray key;
    // Every JSON text message the agent socket received, in arrival order.
    QList<QJsonObject> atAgent;
    std::atomic<quint32> sequence{0};
    // The viewer reads both clocks through the lambdas set below, so a test moves time by changing
    // these fields; the tests use steadyMs for keyframe and capability spacing and epochMs for
    // latency, expiry and recording intervals.
    qint64 epochMs = 1765550000000;
    qint64 steadyMs = 0;
    int delivered = 0;

    Room()
    {
        tech->setAutoReconnect(false);
        agent->setAutoReconnect(false);
        viewer->setClocks([this] { return epochMs; }, [this] { return steadyMs; });
        // Runs on the agent socket's own context, so atAgent only grows while events are
        // processed, for instance inside qWaitFor.
        QObject::connect(agent.get(), &NRWebSocket::textMessageReceived, agent.get(), [this](const QString &t) {
            // The relay's presence notices are not the viewer's.
            const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
            if (o.value("type").toString() != QLatin1String("PEERS_UPDATED"))
                atAgent.append(o);
        });
    }
    // Counts received messages of one type; a JSON bool added to int counts 1 per match.
    int countAtAgent(const QString &type) const
    {
        int n = 0;
        for (const QJsonObject &o : atAgent)
            n += o.value("type").toString() == type;
        return n;
    }
    // Sends one binary message as the agent and waits until the viewer had it.
    bool deliver(const QByteArray &bytes)
    {
        // The spy is set up before sending so an arrival during the send is not missed.
        QSignalSpy in(tech.get(), &NRWebSocket::binaryFrameReceived);
        if (!agent->sendBinaryFrameUnthrottled(bytes))
            return false;
        // wait only sees emissions that happen while waiting; the size check accepts one that
        // already arrived.
        return in.wait(10000) || in.size() == 1;
    }
    // Everything the viewer sent before this reached the agent.
    bool fence()
    {
        // Counting the FENCE messages seen before sending makes each call wait for its own FENCE
        // rather than an earlier one.
        const int before = countAtAgent("FENCE");
        tech->sendTextMessage(QStringLiteral("{\"type\":\"FENCE\"}"));
        // Messages on the one socket arrive in order, so once this FENCE reaches the agent
        // everything the viewer sent earlier on it has arrived.
        return QTest::qWaitFor([&] { return countAtAgent("FENCE") > before; }, 10000);
    }
    QByteArray frame(quint8 type, const QByteArray &payload, quint8 flags = 1, quint32 timestamp = 0)
    {
        // flags defaults to 1; the tests add 2 to it for sealed payloads, giving 3.
        return Codec::encodeFrame(sequence, type, payload, flags, timestamp);
    }
};

} // namespace

class TestViewerIntake : public QObject
{
    Q_OBJECT

private:
    NRTestServer m_server;
    QString m_admin;
    NRTestServer::Device m_device;

    std::unique_ptr<Room> openRoom()
    {
        auto room = std::make_unique<Room>();
        // Each call opens a new session for the one registered device, so rooms never share a key
        // or relay session.
        const auto session = m_server.createSession(m_admin, m_device.id);
        const QString agentToken = m_server.approve(m_device, session.id);
        room->key = QByteArray::fromHex(session.e2eKey.toLatin1());
        // The viewer is attached and started before either socket connects, so nothing the agent
        // sends once connected can be missed.
        room->viewer->attachRelay(room->tech.get());
        room->viewer->start();
        QSignalSpy techUp(room->tech.get(), &NRWebSocket::connected);
        QSignalSpy agentUp(room->agent.get(), &NRWebSocket::connected);
        room->tech->connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
        room->agent->connectToRelay(session.relayUrl, agentToken, QStringLiteral("agent"));
        // A null room makes the caller's QVERIFY fail instead of sending into a half-connected
        // session.
        if (!QTest::qWaitFor([&] { return techUp.size() == 1 && agentUp.size() == 1; }, 15000))
            return nullptr;
        return room;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // On failure the server's output is shown as the message.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_device = m_server.registerDevice(m_admin, QStringLiteral("viewer-pc"));
        QVERIFY(!m_device.id.isEmpty());
    }

    void relayJpegPictures_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::newRow("plain") << false;
        QTest::newRow("sealed") << true;
    }

    void relayJpegPictures()
    {
        QFETCH(bool, sealed);
        auto room = openRoom();
        QVERIFY(room);
        // With a key set, sealed frames (flags 3) are opened with it.
        if (sealed)
            room->viewer->setE2eKey(room->key);
        // The session key is 32 bytes once decoded from hex.
        QCOMPARE(room->key.size(), 32);
        QSignalSpy resolution(room->viewer.get(), &NRSessionViewer::resolutionChanged);
        QSignalSpy first(room->viewer.get(), &NRSessionViewer::firstFrameReceived);

        // The viewer's own one-second tick may fall inside this test on a busy
        // machine: every tick's count adds up to the pictures shown.
        int counted = 0;
        connect(room->viewer.get(), &NRSessionViewer::metricsChanged, this,
                [&] { counted += room->viewer->fps(); });
        QImage last;
        // Two sizes, two pictures each: the size changes once after the first picture, so
        // resolutionChanged fires twice.
        const QList<QSize> sizes{QSize(320, 180), QSize(320, 180), QSize(640, 360), QSize(640, 360)};
        for (int i = 0; i < sizes.size(); ++i) {
            last = NRTestPictures::makeDesktopPicture(sizes[i].width(), sizes[i].height(), i);
            QByteArray payload = jpegOf(last);
            quint8 flags = 1;
            if (sealed) {
                // Each sealed picture uses its index as the counter, and the extra picture after
                // the loop uses 9, so no counter repeats.
                payload = seal(room->key, payload, quint32(i));
                flags |= 2;
            }
            QVERIFY(room->deliver(room->frame(0, payload, flags)));
            // Painting at the picture's own size compares 1:1 with the source.
            const QImage shown = painted(room->viewer->canvas(), last.size());
            QVERIFY2(NRTestPictures::psnr(last, shown) > 30.0, qPrintable(QString::number(NRTestPictures::psnr(last, shown))));
        }
        // frameWidth follows the last size, 640.
        QCOMPARE(resolution.size(), 2);
        QCOMPARE(room->viewer->frameWidth(), 640);
        QCOMPARE(first.size(), 1);
        QVERIFY(room->fence());
        // Once after the first whole picture, then not within 10 s.
        QCOMPARE(room->countAtAgent("PICTURE_CAPS"), 1);
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), 0);
        room->steadyMs += NRSessionViewer::kPictureCapsSpacingMs;
        // Moving the clock by the spacing lets the next whole picture send the capabilities again.
        QVERIFY(room->deliver(room->frame(0, sealed ? seal(room->key, jpegOf(last), 9) : jpegOf(last), sealed ? 3 : 1)));
        QVERIFY(room->fence());
        QCOMPARE(room->countAtAgent("PICTURE_CAPS"), 2);
        // atAgent.first() is the first capabilities message: it was sent after the first picture,
        // before any fence, and no keyframe request was sent.
        QCOMPARE(room->atAgent.first().value("regions").toBool(), true);
        // Regions never send it.
        room->steadyMs += NRSessionViewer::kPictureCapsSpacingMs;
        // A region taken straight from the data channel, after the spacing has passed again, still
        // sends no capabilities.
        room->viewer->onDataChannelMessage(NRViewerMessages::region(0, 0, 64, 32, jpegOf(last.copy(0, 0, 64, 32))));
        QVERIFY(room->fence());
        QCOMPARE(room->countAtAgent("PICTURE_CAPS"), 2);

        // Forces a last tick so pictures since the previous one are counted: four in the loop, one
        // after it and the region give 6.
        room->viewer->onMetricsUpdate();
        QCOMPARE(counted, 6);
    }

    void relayH264Pictures()
    {
        auto room = openRoom();
        QVERIFY(room);
        room->viewer->setE2eKey(room->key);
        NRFFmpegEncoder encoder;
        // 640x360 at 30 fps and 4000000 bit/s.
        QVERIFY(encoder.initialize(NRCodecType::H264, 640, 360, 30, 4000000));
        QImage source;
        for (int i = 0; i < 5; ++i) {
            source = NRTestPictures::makeDesktopPicture(640, 360, i);
            // The second argument is true only for the first picture, and only that frame carries
            // flag bit 1.
            const QByteArray packet = encoder.encode(source, i == 0);
            QVERIFY(!packet.isEmpty());
            // Every other picture sealed, as with a key set on the sender.
            const bool sealIt = i % 2 == 1;
            const quint8 flags = quint8((i == 0 ? 1 : 0) | (sealIt ? 2 : 0));
            QVERIFY(room->deliver(room->frame(1, sealIt ? seal(room->key, packet, quint32(i)) : packet, flags)));
        }
        const QImage shown = painted(room->viewer->canvas(), source.size());
        // Only the last of the five pictures is compared, so it depends on every earlier packet
        // having been decoded in order.
        QVERIFY2(NRTestPictures::psnr(source, shown) > 28.0, qPrintable(QString::number(NRTestPictures::psnr(source, shown))));
        QVERIFY(room->fence());
        // No keyframe request means every packet, plain or sealed, was accepted.
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), 0);
    }

    // What each kind of relay message does: painted or not, and whether the
    // far end is asked for a keyframe.
    void relayInputs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("paints");
        QTest::addColumn<int>("keyframeRequests");

        QTest::newRow("plain jpeg") << "jpeg" << false << true << 0;
        QTest::newRow("jpeg as codec 3") << "av1-jpeg" << false << true << 0;
        QTest::newRow("sealed, right key") << "sealed" << true << true << 0;
        // A sealed frame with no key set counts as undecodable and asks for a keyframe; one that
        // does not open under the key set is dropped without asking.
        QTest::newRow("sealed, no key set") << "sealed" << false << false << 1;
        QTest::newRow("sealed, wrong key") << "sealed-wrong" << true << false << 0;
        QTest::newRow("sealed, tag flipped") << "sealed-flip" << true << false << 0;
        // 27 bytes cannot hold a sealed payload: the viewer refuses those shorter than 28 bytes.
        QTest::newRow("sealed, under 28 bytes") << "sealed-short" << true << false << 0;
        QTest::newRow("not a jpeg") << "garbage" << false << false << 1;
        QTest::newRow("vp9") << "vp9" << false << false << 1;
        QTest::newRow("h264 junk") << "h264-junk" << false << false << 1;
        QTest::newRow("audio") << "audio" << false << false << 0;
        QTest::newRow("sealed audio, key set") << "audio-sealed" << true << false << 0;
        // With a key set, unsealed audio is not heard.
        QTest::newRow("plain audio, key set") << "audio" << true << false << 0;
        QTest::newRow("sealed audio, header changed") << "audio-sealed-header" << true << false << 0;
        QTest::newRow("chat frame") << "chat" << false << false << 0;
        QTest::newRow("not a session frame") << "noise" << false << false << 0;
        QTest::newRow("tunnel frame") << "tunnel" << false << false << 0;
    }

    void relayInputs()
    {
        QFETCH(QString, kind);
        QFETCH(bool, withKey);
        QFETCH(bool, paints);
        QFETCH(int, keyframeRequests);

        auto room = openRoom();
        QVERIFY(room);
        if (withKey)
            room->viewer->setE2eKey(room->key);
        QSignalSpy first(room->viewer.get(), &NRSessionViewer::firstFrameReceived);
        QSignalSpy audio(room->viewer.get(), &NRSessionViewer::audioFrameReceived);
        const QByteArray jpeg = jpegOf(NRTestPictures::makeDesktopPicture(160, 90));
        QByteArray bytes;
        if (kind == "jpeg")
            bytes = room->frame(0, jpeg);
        else if (kind == "av1-jpeg")
            bytes = room->frame(3, jpeg);
        else if (kind == "sealed")
            bytes = room->frame(0, seal(room->key, jpeg, 1), 3);
        else if (kind == "sealed-wrong")
            bytes = room->frame(0, seal(QByteArray(32, 'w'), jpeg, 1), 3);
        else if (kind == "sealed-flip") {
            QByteArray s = seal(room->key, jpeg, 1);
            // Flips one bit in the last byte, which is part of the tag seal appends at the end.
            s[s.size() - 1] = char(s.at(s.size() - 1) ^ 0x40);
            bytes = room->frame(0, s, 3);
        } else if (kind == "sealed-short")
            bytes = room->frame(0, QByteArray(27, 's'), 3);
        else if (kind == "garbage")
            bytes = room->frame(0, "this is not a jpeg");
        else if (kind == "vp9")
            bytes = room->frame(2, jpeg);
        else if (kind == "h264-junk")
            bytes = room->frame(1, QByteArray(500, '\x11'));
        else if (kind == "audio")
            bytes = room->frame(12, "opus", 0);
        else if (kind == "audio-sealed")
            bytes = Codec::sealFrame(room->sequence, 12, "opus", room->key);
        else if (kind == "audio-sealed-header") {
            // Audio is sealed with the header as associated data: a header
            // changed on the way (here its timestamp) does not open.
            bytes = Codec::sealFrame(room->sequence, 12, "opus", room->key);
            bytes[8] = char(bytes.at(8) ^ 0x01);
        }
        else if (kind == "chat")
            bytes = room->frame(9, jpeg, 0);
        else if (kind == "noise")
            bytes = QByteArray("\x05short");
        else if (kind == "tunnel")
            bytes = QByteArray::fromHex("10000000010000000568656c6c6f");
        // Every row is delivered and fenced the same way, so a row that paints nothing still has
        // all its answers counted.
        QVERIFY(room->deliver(bytes));
        QVERIFY(room->fence());
        QCOMPARE(first.size(), paints ? 1 : 0);
        // The canvas takes over a picture only when painted, so sourceWidth is read after this.
        painted(room->viewer->canvas(), {160, 90});
        QCOMPARE(room->viewer->canvas()->sourceWidth(), paints ? 160 : 0);
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), keyframeRequests);
        // Audio is heard when it is plain and no key is set, or sealed and opened with the key.
        const bool hears = (kind == "audio" && !withKey) || kind == "audio-sealed";
        QCOMPARE(audio.size(), hears ? 1 : 0);
        if (hears)
            QCOMPARE(audio.first().first().toByteArray(), QByteArray("opus"));
    }

    // A sealed audio frame recorded and sent again is heard once.
    void sealedAudioReplayRefused()
    {
        auto room = openRoom();
        QVERIFY(room);
        room->viewer->setE2eKey(room->key);
        QSignalSpy audio(room->viewer.get(), &NRSessionViewer::audioFrameReceived);
        const QByteArray first = Codec::sealFrame(room->sequence, 12, "one", room->key);
        const QByteArray second = Codec::sealFrame(room->sequence, 12, "two", room->key);
        QVERIFY(room->deliver(first));
        // The same sealed bytes delivered twice are opened only the first time; the fresh second
        // frame is still heard, so the refusal is per frame, not for everything after it.
        QVERIFY(room->deliver(first));
        QVERIFY(room->deliver(second));
        QVERIFY(room->fence());
        QCOMPARE(audio.size(), 2);
        QCOMPARE(audio.at(0).first().toByteArray(), QByteArray("one"));
        QCOMPARE(audio.at(1).first().toByteArray(), QByteArray("two"));
    }

    // A burst of undecodable pictures: one request per second of the
    // viewer's clock, and a refused send does not start the spacing.
    void keyframeRequestsAtMostOncePerSecond()
    {
        auto room = openRoom();
        QVERIFY(room);
        for (int i = 0; i < 10; ++i) {
            // Ten undecodable pictures at steady 0, 250, ..., 2250 ms.
            QVERIFY(room->deliver(room->frame(0, "broken")));
            room->steadyMs += 250;
        }
        QVERIFY(room->fence());
        // After the loop the clock stands at 10 x 250 = 2500 ms.
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), 3); // at 0, 1000 and 2000 ms
        room->viewer->requestKeyframe(); // 2500 ms: too soon
        room->steadyMs += 500;
        room->viewer->requestKeyframe(); // 3000 ms
        room->viewer->requestKeyframe();
        QVERIFY(room->fence());
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), 4);

        // Without a connected relay nothing is sent and the clock is left.
        room->tech->disconnect();
        room->steadyMs += 1000;
        room->viewer->requestKeyframe();
        // Only the socket's state is checked here; the request itself is sent nowhere.
        QVERIFY(!room->tech->isConnected());
    }

    void latencyFromTimestamps()
    {
        auto room = openRoom();
        QVERIFY(room);
        const QByteArray jpeg = jpegOf(NRTestPictures::makeDesktopPicture(160, 90));
        // The spy on the quality control is made before the first stamped frame, so the reduction
        // caused by the second one is counted.
        QSignalSpy reduced(room->viewer->qualityControl(), &NRQualityControl::qualityReduced);
        // The sender stamps its elapsed-ms capture clock.
        QVERIFY(room->deliver(room->frame(0, jpeg, 1, 70000)));
        // The first stamped frame sets the baseline, so its delay is 0.
        QCOMPARE(room->viewer->rttMs(), 0);
        room->epochMs += 333;
        QVERIFY(room->deliver(room->frame(0, jpeg, 1, 70033))); // 300 ms later than the best
        // 333 ms passed on the viewer's clock for 33 ms of stamps: 333 - 33 = 300.
        QCOMPARE(room->viewer->rttMs(), 300);
        // A 300 ms delay makes the quality control reduce once, down to 15 fps.
        QCOMPARE(reduced.size(), 1);
        QCOMPARE(room->viewer->qualityControl()->targetFps(), 15);
        room->epochMs += 5;
        QVERIFY(room->deliver(room->frame(0, jpeg, 1, 0))); // unstamped: unchanged
        QCOMPARE(room->viewer->rttMs(), 300);
        QVERIFY(room->deliver(room->frame(12, "opus", 0, 70100))); // every frame type samples
        // rttMs reports the latest sample, not the largest: 238 is below the 300 before it.
        QCOMPARE(room->viewer->rttMs(), 238); // 338 ms on the clock for 100 ms of stamps
        // start() begins a new baseline.
        room->viewer->start();
        QVERIFY(room->deliver(room->frame(0, jpeg, 1, 70101)));
        QCOMPARE(room->viewer->rttMs(), 0);
    }

    void recordsAtMostEveryHundredMs()
    {
        auto room = openRoom();
        QVERIFY(room);
        // Clears earlier recordings so the new file is the only one.
        QDir(NRSessionRecorder::recordingsDir()).removeRecursively();
        NRSessionRecorder recorder;
        QVERIFY(recorder.startRecording("s1", "pc"));
        room->viewer->setRecorder(&recorder);
        const QImage picture = NRTestPictures::makeDesktopPicture(320, 180);
        const QByteArray jpeg = jpegOf(picture);
        // Twelve pictures at epoch 0, 30, ..., 330 ms; one is recorded only once 100 ms have
        // passed since the last recorded one: 0, then 120, then 240, and 330 is only 90 ms after
        // that.
        for (int i = 0; i < 12; ++i) {
            QVERIFY(room->deliver(room->frame(0, jpeg)));
            room->epochMs += 30;
        }
        // Regions are never recorded.
        room->viewer->onDataChannelMessage(NRViewerMessages::region(0, 0, 160, 90, jpegOf(picture.copy(0, 0, 160, 90))));
        QCOMPARE(recorder.frameCount(), 3); // at 0, 120 and 240 ms
        recorder.stopRecording();
        QFile f(recorder.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        // The file starts with a 12-byte header whose int32 at offset 8 gives the length n of what
        // follows it; records start at 12 + n.
        const qint32 n = qFromLittleEndian<qint32>(all.constData() + 8);
        qint64 at = 12 + n;
        int records = 0;
        while (at + 12 <= all.size()) {
            // Each record has a 12-byte header with the JPEG's length as a little-endian int32 at
            // offset 8, followed by the JPEG.
            const qint32 len = qFromLittleEndian<qint32>(all.constData() + at + 8);
            QImage back;
            QVERIFY(back.loadFromData(all.mid(at + 12, len), "JPEG"));
            QVERIFY(NRTestPictures::psnr(picture, back) > 30.0);
            at += 12 + len;
            ++records;
        }
        QCOMPARE(records, 3);
        // The records must end exactly at the end of the file.
        QCOMPARE(at, all.size());
        // The recorder is a local declared after the room, so it is destroyed first; the viewer
        // lets go of it here.
        room->viewer->setRecorder(nullptr);
    }

    // Data-channel messages straight into the viewer: chunk losses and
    // regions without a picture ask for one keyframe each time.
    void dataChannelDropsAskForKeyframe()
    {
        auto room = openRoom();
        QVERIFY(room);
        const QImage picture = NRTestPictures::makeDesktopPicture(320, 180);
        const QByteArray jpeg = jpegOf(picture);
        NRSessionViewer *v = room->viewer.get();

        // A region before any whole picture.
        v->onDataChannelMessage(NRViewerMessages::region(0, 0, 160, 90, jpegOf(picture.copy(0, 0, 160, 90))));
        QVERIFY(room->fence());
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), 1);

        // 51 unfinished messages: the 51st evicts one; one request.
        room->steadyMs += 1000;
        // Chunk 0 of 2 for ids 1..51 leaves each message unfinished.
        for (quint32 id = 1; id <= 51; ++id)
            v->onDataChannelMessage(NRViewerMessages::chunk(id, 0, 2, "x"));
        QVERIFY(room->fence());
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), 2);

        // Expiry: noticed at the next data-channel message after 2000 ms.
        room->steadyMs += 1000;
        // Past 2000 ms since the unfinished messages arrived, so the next message finds them
        // expired.
        room->epochMs += 2001;
        QSignalSpy first(v, &NRSessionViewer::firstFrameReceived);
        // Whole data-channel pictures carry one leading zero byte before the JPEG, as
        // processDataChannelPicture also receives them.
        const QByteArray whole = QByteArray(1, '\0') + jpeg;
        // The second chunk arrives before the first; the picture is still put together and shown.
        v->onDataChannelMessage(NRViewerMessages::chunk(900, 1, 2, whole.mid(100)));
        v->onDataChannelMessage(NRViewerMessages::chunk(900, 0, 2, whole.left(100)));
        QCOMPARE(first.size(), 1);
        QVERIFY(room->fence());
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), 3);
        // The expired messages were dropped and message 900 was completed, so nothing is left
        // waiting.
        QCOMPARE(v->chunkTable().entryCount(), 0);

        // Hostile counts and sizes count as drops too.
        room->steadyMs += 1000;
        // A claimed count of 65535 chunks is dropped and asks for a keyframe.
        v->onDataChannelMessage(NRViewerMessages::chunk(901, 0, 65535, "x"));
        QVERIFY(room->fence());
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), 4);
        // Unknown and short messages are dropped quietly.
        v->onDataChannelMessage(QByteArray("\xFE\x01", 2));
        v->onDataChannelMessage(QByteArray("\x07zz", 3));
        v->onDataChannelMessage(QByteArray(1, '\0'));
        v->onDataChannelMessage(QByteArray("\x01short", 6));
        v->onDataChannelMessage(QByteArray("\x10tunnel", 7));
        v->onDataChannelMessage(QByteArray());
        QVERIFY(room->fence());
        // None of these quiet drops asked for a keyframe: the count is still 4.
        QCOMPARE(room->countAtAgent("KEYFRAME_REQUEST"), 4);
    }

    // Pictures and regions from the receiving side's own transport, split in
    // chunks on the frames channel, painted as the sender's screen.
    void chunkedPicturesFromRealTransport()
    {
        using namespace Norvik::Network;
        NRWebRtcTransport viewerSide;
        NRWebRtcTransport pcSide;
        wireSignalling(&viewerSide, &pcSide);
        NRSessionViewer viewer;
        // Every message on the viewer side's data channel goes straight into the viewer.
        QObject::connect(&viewerSide, &NRWebRtcTransport::inputReceived, &viewer,
                         &NRSessionViewer::onDataChannelMessage);
        QSignalSpy first(&viewer, &NRSessionViewer::firstFrameReceived);
        // The viewer side makes the offer; the two transports exchange signalling through
        // wireSignalling.
        viewerSide.createAndSendOffer();
        QVERIFY(QTest::qWaitFor([&] {
            return viewerSide.isConnected() && pcSide.isConnected() && viewerSide.isFrameChannelOpen()
                   && pcSide.isFrameChannelOpen();
        }, 30000));

        QImage screen = NRTestPictures::makeDesktopPicture(1280, 720, 0);
        const QByteArray big = jpegOf(screen, 95);
        // Quality 95 at 1280x720 gives over 3 x 65536 bytes, so the test guards that the picture
        // really travels in several chunks.
        QVERIFY2(big.size() > 3 * 65536, "the picture must need several chunks");
        pcSide.sendFullFrame(big);
        QVERIFY(QTest::qWaitFor([&] { return first.size() == 1; }, 15000));
        QVERIFY(NRTestPictures::psnr(screen, painted(viewer.canvas(), screen.size())) > 30.0);
        QCOMPARE(viewer.frameWidth(), 1280);

        // Two regions change the screen; both land in place on the picture.
        const QImage next = NRTestPictures::makeDesktopPicture(1280, 720, 3);
        QSignalSpy drawn(viewer.canvas(), &NRCanvasRenderer::frameUpdated);
        const QList<QRect> rects{QRect(100, 100, 400, 300), QRect(800, 200, 400, 300)};
        NRTurboJpegEncoder encoder;
        QVERIFY(encoder.initialize(NRCodecType::JPEG, 1280, 720, 30, 0));
        encoder.setQuality(90);
        for (const QRect &r : rects) {
            // Compresses only rectangle r out of the new picture's raw rows.
            const QByteArray region = encoder.compressRegion(next.constBits(), int(next.bytesPerLine()), 1280, 720,
                                                             r.x(), r.y(), r.width(), r.height());
            QVERIFY(!region.isEmpty());
            pcSide.sendRegionFrame(r.x(), r.y(), r.width(), r.height(), region);
            // The expected screen is updated the same way the regions should update the canvas.
            QPainter(&screen).drawImage(r.topLeft(), next.copy(r));
        }
        // Regions arrive asynchronously, so the screen is repainted until it matches or the wait
        // times out.
        QVERIFY(QTest::qWaitFor([&] {
            const QImage shown = painted(viewer.canvas(), screen.size());
            return NRTestPictures::psnr(screen, shown) > 30.0;
        }, 15000));
        QCOMPARE(viewer.chunkTable().entryCount(), 0);
    }

    void stopClearsTheCanvas()
    {
        NRSessionViewer viewer;
        viewer.start();
        // No relay or transport: the picture goes straight in with its leading zero byte.
        viewer.processDataChannelPicture(QByteArray(1, '\0') + jpegOf(NRTestPictures::makeDesktopPicture(64, 64)));
        const QImage shown = painted(viewer.canvas(), QSize(64, 64));
        QCOMPARE(viewer.canvas()->sourceWidth(), 64);
        viewer.stop();
        // The same kept target is painted again, so black here means the canvas painted over the
        // old picture.
        const QImage after = painted(viewer.canvas(), QSize(64, 64));
        QCOMPARE(after.pixel(32, 32), qRgb(0, 0, 0));
        QCOMPARE(viewer.canvas()->sourceWidth(), 0);
        viewer.stop(); // a second stop does nothing
        Q_UNUSED(shown);
    }

    void externalCanvasTakesPictures()
    {
        NRSessionViewer viewer;
        NRCanvasRenderer external;
        // Once attached, the external canvas is the one canvas() returns and the one pictures go
        // to.
        viewer.attachExternalRenderer(&external);
        QCOMPARE(viewer.canvas(), &external);
        viewer.processDataChannelPicture(QByteArray(1, '\0') + jpegOf(NRTestPictures::makeDesktopPicture(64, 48)));
        painted(&external, QSize(64, 48));
        QCOMPARE(external.sourceWidth(), 64);
    }
};

int main(int argc, char **argv)
{
    // No graphics API is chosen here: these tests paint canvases into images and need no window.
    QGuiApplication app(argc, argv);
    TestViewerIntake test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_viewer_intake.moc"
