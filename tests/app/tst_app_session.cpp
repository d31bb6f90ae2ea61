// A keyed incoming session inside the program with a test technician on the
// reference relay: the pictures show the test's screen, the technician's requests reach the capture, chat lines and
// drawings reach the person at the PC (drawings fade 30 s after the last
// stroke), clipboard text goes both ways without coming
// back as an echo, and the technician's leaving ends the session on the PC.

#include "App/NRTesselApp.h"
#include "Capture/NRCaptureManager.h"
#include "NRTestPolicy.h"
#include "NRAppSessionFixture.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Receiver/NRSessionHandler.h"
#include "Viewer/NRFrameDecoder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <memory>

using Norvik::Core::NRConfig;
using Norvik::Network::NRWebSocket;
namespace NRFrameCodec = Norvik::Network::NRFrameCodec;
using namespace Norvik::Tessel;

namespace {
constexpr int kWaitMs = 20000;
constexpr int kExpiryMs = 61234; // found by its interval
} // namespace

class TestAppSession : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;
    std::unique_ptr<NRTesselApp> m_app;
    std::unique_ptr<NRWebSocket> m_technician;
    QByteArray m_key;
    std::atomic<quint32> m_sequence{1};
    QList<QByteArray> m_fromPc; // frames of the PC other than pictures and sound
    QList<QByteArray> m_pictures;

    void sendSealed(quint8 type, const QByteArray &payload)
    {
        m_technician->sendBinaryFrameUnthrottled(NRFrameCodec::encodeOrSealFrame(m_sequence, type, payload, m_key));
    }
    void sendText(const QJsonObject &message)
    {
        m_technician->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // Clipboard texts the PC sent, opened with the key.
    QStringList clipboardsFromPc() const
    {
        QStringList texts;
        for (const QByteArray &bytes : m_fromPc) {
            const auto f = NRFrameCodec::decodeFrame(bytes);
            if (!f || f->type != 17)
                continue;
            const auto plain = Norvik::Network::NRAesGcm::openSealedPayload(m_key, f->payload,
                                                                             bytes.left(NRFrameCodec::kHeaderSize));
            texts << (plain ? QString::fromUtf8(*plain) : QStringLiteral("<unopened>"));
        }
        return texts;
    }
    // Everything sent before has been handled once the PC answers a later request.
    void fence()
    {
        QSignalSpy preset(m_app->sessionHandler(), &Norvik::Agent::NRSessionHandler::qualityPresetReceived);
        sendText({{QStringLiteral("type"), QStringLiteral("QUALITY_PRESET")}, {QStringLiteral("preset"), QStringLiteral("balanced")}});
        QTRY_COMPARE_WITH_TIMEOUT(preset.size(), 1, kWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel Session Test"));
        // The technician who leaves at the end does not come back: a short
        // resume window ends the session soon after, where the default would
        // keep offering it to the PC for a minute.
        NRTestServer::Options options;
        options.extraArguments = {QStringLiteral("--relay-resume-window"), QStringLiteral("3000")};
        QVERIFY2(m_server.start(options), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        nrPutPolicy(QStringLiteral("network/connectionMode"), 1); // the relay carries everything here
        nrPutPolicy(QStringLiteral("permissions/allowClipboard"), true);

        NRConfig::instance()->setValue(QStringLiteral("audio.enabled"), false);
        m_app = std::make_unique<NRTesselApp>();
        NRTestServer::Device device;
        QVERIFY(NRAppSessionFixture::startAutoApprovingPc(
            m_server, m_admin, *m_app, QStringLiteral("session-messages-pc"), QStringLiteral("SES2222222"),
            [](NRTesselApp &app) {
                NRTesselApp::ReceiverTimings timings;
                timings.annotationExpiryMs = kExpiryMs;
                app.setReceiverTimings(timings);
                app.setFingerprintForTesting(QStringLiteral("fp-session-%1").arg(QCoreApplication::applicationPid()));
            },
            &device));
        m_technician = std::make_unique<NRWebSocket>();
        connect(m_technician.get(), &NRWebSocket::binaryFrameReceived, this, [this](const QByteArray &b) {
            if (b.size() >= 1 && quint8(b.at(0)) > 3 && quint8(b.at(0)) != 12)
                m_fromPc.append(b);
            else if (b.size() >= 14 && quint8(b.at(0)) <= 3)
                m_pictures.append(b);
        });
        const auto session = NRAppSessionFixture::startSession(m_server, m_admin, *m_app, device.id, *m_technician);
        QVERIFY(!session.id.isEmpty());
        m_key = QByteArray::fromHex(session.e2eKey.toLatin1());
    }

    void cleanupTestCase()
    {
        if (m_app)
            m_app->shutdown();
        m_app.reset();
        nrPutPolicy(QStringLiteral("network/connectionMode"), QVariant());
        nrPutPolicy(QStringLiteral("permissions/allowClipboard"), QVariant());
    }

    // The technician's pictures are this PC's screen: a window of one colour
    // on the test's X server comes out of the decoder in that colour.
    void picturesShowTheScreen()
    {
        QWidget window;
        window.setGeometry(0, 0, 1920, 1080);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(0x33, 0x66, 0xcc));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        m_app->captureManager()->requestKeyframe();
        Norvik::Hub::NRFrameDecoder decoder;
        const auto centre = [&]() -> QColor {
            for (qsizetype i = m_pictures.size() - 1; i >= 0; --i) {
                const auto f = NRFrameCodec::decodeFrame(m_pictures.at(i));
                if (!f || !(f->flags & 0x02) || (f->type != 0 && !(f->flags & 0x01)))
                    continue;
                const auto plain = Norvik::Network::NRAesGcm::openSealedPayload(m_key, f->payload, QByteArray());
                const auto picture = plain ? decoder.decode(*plain, f->type, f->flags & 0x01) : std::nullopt;
                if (picture)
                    return picture->image.pixelColor(picture->width / 2, picture->height / 2);
            }
            return {};
        };
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     const QColor c = centre();
                                     return c.isValid() && std::abs(c.red() - 0x33) < 12 && std::abs(c.green() - 0x66) < 12
                                         && std::abs(c.blue() - 0xcc) < 12;
                                 }()),
                                 kWaitMs);
    }

    void requestsReachTheCapture()
    {
        Norvik::Agent::NRCaptureManager *capture = m_app->captureManager();
        // The pictures counted as the preset lands: connected after the
        // program's own handler, this runs right after it.
        qint64 picturesAtPreset = -1;
        const QMetaObject::Connection counted = connect(
            m_app->sessionHandler(), &Norvik::Agent::NRSessionHandler::qualityPresetReceived, this,
            [&] { picturesAtPreset = capture->statistics().totalFrames; }, Qt::DirectConnection);
        sendText({{QStringLiteral("type"), QStringLiteral("QUALITY_PRESET")}, {QStringLiteral("preset"), QStringLiteral(" SPEED ")}});
        QTRY_COMPARE_WITH_TIMEOUT(capture->fps(), 15, kWaitMs);
        disconnect(counted);
        QCOMPARE(capture->resolutionScale(), 0.5);
        // The capture keeps stepping its JPEG quality with every relay
        // picture (up 1 for a small one, down 2 for a large one), so the
        // preset's 60 is only where those steps start: it may have moved
        // once for each picture since, and once more for a picture whose
        // step was under way as the preset landed. (The quality is read
        // before the count: a picture is counted before its step.)
        QVERIFY(picturesAtPreset >= 0);
        const int quality = capture->jpegQuality();
        const qint64 steps = capture->statistics().totalFrames - picturesAtPreset + 1;
        QVERIFY2(quality >= 60 - 2 * steps && quality <= 60 + steps,
                 qPrintable(QStringLiteral("quality %1 after %2 steps").arg(quality).arg(steps)));
        sendText({{QStringLiteral("type"), QStringLiteral("CODEC_REQUEST")}, {QStringLiteral("codec"), QStringLiteral("jpeg")}});
        QTRY_COMPARE_WITH_TIMEOUT(capture->preferredCodec(), Norvik::Capture::NRCodecType::JPEG, kWaitMs);
        sendText({{QStringLiteral("type"), QStringLiteral("PICTURE_CAPS")}, {QStringLiteral("regions"), true}});
        QTRY_VERIFY_WITH_TIMEOUT(capture->viewerDrawsRegions.load(), kWaitMs);
        sendText({{QStringLiteral("type"), QStringLiteral("PICTURE_CAPS")}, {QStringLiteral("regions"), false}});
        QTRY_VERIFY_WITH_TIMEOUT(!capture->viewerDrawsRegions.load(), kWaitMs);
    }

    // Sealed chat reaches the person; the same line in the clear does not, as
    // the session is keyed.
    void chatFromTheTechnician()
    {
        sendText({{QStringLiteral("type"), QStringLiteral("CHAT")}, {QStringLiteral("text"), QStringLiteral("plain line")}});
        sendSealed(9, R"({"type":"CHAT","text":"hello from the technician"})");
        QTRY_COMPARE_WITH_TIMEOUT(m_app->receiverChatMessages().size(), 1, kWaitMs);
        fence();
        QCOMPARE(m_app->receiverChatMessages().size(), 1);
        QVERIFY(QJsonDocument::fromVariant(m_app->receiverChatMessages().first()).toJson().contains("hello from the technician"));
    }

    // Each stroke restarts the expiry: the drawing goes a whole expiry after
    // the last stroke, all strokes together. (Read off the expiry timer, not
    // waited for: the session's own expiry is long here.)
    void annotationsFade()
    {
        QSignalSpy changed(m_app.get(), &NRTesselApp::receiverAnnotationChanged);
        const auto stroke = [this](int id) {
            sendSealed(10, QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("color"), QStringLiteral("#ff0000")}})
                               .toJson(QJsonDocument::Compact));
        };
        stroke(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->receiverAnnotationStrokes().size(), 1, kWaitMs);
        QTimer *expiry = nullptr;
        for (QTimer *t : m_app->findChildren<QTimer *>()) {
            if (t->isSingleShot() && t->interval() == kExpiryMs)
                expiry = t;
        }
        QVERIFY(expiry && expiry->isActive());
        QTest::qWait(1000);
        const int leftAfterFirst = expiry->remainingTime();
        stroke(1);
        stroke(2);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->receiverAnnotationStrokes().size(), 3, kWaitMs);
        QVERIFY2(expiry->remainingTime() > leftAfterFirst, "a stroke did not restart the expiry");
        expiry->start(50); // the expiry passes
        QTRY_COMPARE_WITH_TIMEOUT(m_app->receiverAnnotationStrokes().size(), 0, kWaitMs);
        QCOMPARE(changed.size(), 4);

        // A clear with nothing drawn changes nothing; after a stroke it clears.
        sendSealed(11, QByteArray());
        fence();
        QCOMPARE(changed.size(), 4);
        sendSealed(10, R"({"id":9})");
        QTRY_COMPARE_WITH_TIMEOUT(m_app->receiverAnnotationStrokes().size(), 1, kWaitMs);
        sendSealed(11, QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(m_app->receiverAnnotationStrokes().size(), 0, kWaitMs);
        QCOMPARE(changed.size(), 6);
    }

    // The technician's text lands in this PC's clipboard and is not sent back;
    // the person's next copy is.
    void clipboardBothWaysWithoutEcho()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        m_fromPc.clear();
        sendSealed(17, "from the technician");
        QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(), QStringLiteral("from the technician"), kWaitMs);
        fence();
        QTest::qWait(300); // a push would be read on a worker and sent by now
        QVERIFY2(clipboardsFromPc().isEmpty(), qPrintable(clipboardsFromPc().join(QLatin1Char('|'))));

        clipboard->setText(QStringLiteral("copied by the person"));
        QTRY_COMPARE_WITH_TIMEOUT(clipboardsFromPc(), QStringList{QStringLiteral("copied by the person")}, kWaitMs);
    }

    // The technician leaves: the PC's session ends, its capture stops and the
    // receiver is online again.
    void technicianLeaves()
    {
        QVERIFY(m_app->captureManager()->isCapturing());
        m_technician->disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->receiverState(), 2, kWaitMs);
        QVERIFY(!m_app->incomingSessionRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->captureManager()->isCapturing(), kWaitMs);
        QVERIFY(m_app->receiverChatMessages().isEmpty());
    }
};

QTEST_MAIN(TestAppSession)
#include "tst_app_session.moc"
