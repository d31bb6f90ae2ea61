// The receiving PC's windows as the X server and a window manager (openbox)
// see them, in a keyed incoming session of the program's own receiver: each
// stands alone (no WM_TRANSIENT_FOR), stays above, the tool windows keep off
// the taskbar and refuse the input focus, the ink lets clicks through to the
// window beneath, and the desktop around the ink shows through, without a
// compositor and with one. The desktop spreads over two monitors (see
// CMakeLists.txt); the windows follow the one the session shows.

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "Capture/NRCaptureManager.h"
#include "NRAppSessionFixture.h"
#include "NRTestPolicy.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <memory>

using Norvik::Network::NRWebSocket;
using Norvik::Tessel::NRTesselApp;
namespace NRFrameCodec = Norvik::Network::NRFrameCodec;

namespace {

constexpr int kWaitMs = 30000;
const QColor kDesktop(0x33, 0x66, 0xcc);

// The desktop beneath: one colour, counting where the mouse went down.
class Beneath : public QRasterWindow
{
public:
    QList<QPoint> presses;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), kDesktop); }
    void mousePressEvent(QMouseEvent *e) override { presses.append(e->globalPosition().toPoint()); }
};

QString run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QString xprop(QWindow *window)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId())});
}

// The window that has the X input focus (XGetInputFocus).
QString inputFocus()
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();
}

bool nearColour(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 10 && qAbs(a.green() - b.green()) < 10 && qAbs(a.blue() - b.blue()) < 10;
}

} // namespace

class TestPromptWindowsX11 : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;
    std::unique_ptr<NRTesselApp> m_app;
    std::unique_ptr<NRWebSocket> m_technician;
    NRTestServer::Session m_session;
    QByteArray m_key;
    std::atomic<quint32> m_sequence{1};
    QProcess m_windowManager;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_stage;
    std::unique_ptr<Beneath> m_beneath;

    QQuickWindow *window(const char *name) const { return m_stage->property(name).value<QQuickWindow *>(); }

    void sendStroke(const QJsonObject &stroke)
    {
        m_technician->sendBinaryFrameUnthrottled(
            NRFrameCodec::encodeOrSealFrame(m_sequence, 10, QJsonDocument(stroke).toJson(QJsonDocument::Compact), m_key));
    }

    // A red line across the middle of the screen; the drawing fades 30 s
    // after the last stroke, so each case draws anew.
    void drawAcross()
    {
        sendStroke({{QStringLiteral("color"), QStringLiteral("#ff0000")},
                    {QStringLiteral("thickness"), 4},
                    {QStringLiteral("points"), QJsonArray{QJsonArray{0.25, 0.5}, QJsonArray{0.75, 0.5}}}});
        QTRY_VERIFY_WITH_TIMEOUT(window("overlay")->isVisible(), kWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel Prompt Windows Test"));
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(m_windowManager.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                     .contains(QLatin1String("window id")),
                                 kWaitMs);

        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        nrPutPolicy(QStringLiteral("network/connectionMode"), 1);
        Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("audio.enabled"), false);
        m_app = std::make_unique<NRTesselApp>();
        NRTestServer::Device device;
        QVERIFY(NRAppSessionFixture::startAutoApprovingPc(
            m_server, m_admin, *m_app, QStringLiteral("prompt-windows-pc"), QStringLiteral("WIN222222"),
            [](NRTesselApp &app) {
                app.setFingerprintForTesting(QStringLiteral("fp-windows-%1").arg(QCoreApplication::applicationPid()));
            },
            &device));
        m_technician = std::make_unique<NRWebSocket>();
        m_session = NRAppSessionFixture::startSession(m_server, m_admin, *m_app, device.id, *m_technician);
        QVERIFY(!m_session.id.isEmpty());
        m_key = QByteArray::fromHex(m_session.e2eKey.toLatin1());

        // The desktop the ink lies over.
        m_beneath = std::make_unique<Beneath>();
        m_beneath->setGeometry(QGuiApplication::primaryScreen()->geometry());
        m_beneath->setFlag(Qt::FramelessWindowHint);
        m_beneath->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_beneath.get()));
        m_beneath->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_beneath.get()));

        m_engine = std::make_unique<QQmlEngine>();
        Norvik::Tessel::publishToQml(m_engine.get(), {m_app.get(), nullptr, nullptr, nullptr});
        QQmlComponent component(m_engine.get());
        component.setData(R"(
            import QtQuick
            import "qrc:/Norvik/Tessel/qml"
            Item {
                property var toast: toastWindow
                property var notice: noticeWindow
                property var overlay: overlayWindow
                property var approval: approvalWindow
                ReceiverChatToast { id: toastWindow; message: "from the technician" }
                ReceiverRecordingNotice { id: noticeWindow }
                ReceiverAnnotationOverlay { id: overlayWindow }
                SessionApproval { id: approvalWindow }
            })",
                          QUrl(QStringLiteral("qrc:/stage.qml")));
        m_stage.reset(component.create());
        QVERIFY2(m_stage, qPrintable(component.errorString()));
    }

    void cleanupTestCase()
    {
        m_stage.reset();
        m_engine.reset();
        if (m_app)
            m_app->shutdown();
        m_app.reset();
        m_beneath.reset();
        m_windowManager.terminate();
        m_windowManager.waitForFinished(5000);
        nrPutPolicy(QStringLiteral("network/connectionMode"), QVariant());
    }

    // Toast, notice and ink come up without taking the focus from the
    // program that has it.
    void showWithoutTakingFocus()
    {
        const QString before = inputFocus();
        QVERIFY(!before.isEmpty());
        QMetaObject::invokeMethod(window("toast"), "show");
        QVERIFY(QTest::qWaitForWindowExposed(window("toast")));
        QCOMPARE(m_server.post(QStringLiteral("/test/sessions/%1/relay-recording").arg(m_session.id),
                               {{QStringLiteral("recording"), true}}, NRTestServer::bearer(m_admin))
                     .status,
                 200);
        QTRY_VERIFY_WITH_TIMEOUT(window("notice")->isVisible(), kWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(window("notice")));
        drawAcross();
        QVERIFY(QTest::qWaitForWindowExposed(window("overlay")));
        QTest::qWait(500);
        QCOMPARE(inputFocus(), before);
        QVERIFY(m_beneath->isActive());
    }

    void windowManagerFlags_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("tool");
        QTest::addColumn<bool>("noFocus");
        QTest::newRow("chat toast") << QByteArray("toast") << true << true;
        QTest::newRow("recording notice") << QByteArray("notice") << true << true;
        QTest::newRow("ink") << QByteArray("overlay") << true << true;
        QTest::newRow("approval") << QByteArray("approval") << false << false;
    }
    // Above everything, alone, off the taskbar and away from the focus as
    // each one should be.
    void windowManagerFlags()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, tool);
        QFETCH(bool, noFocus);
        QQuickWindow *w = window(name.constData());
        if (name == "approval") {
            w->setProperty("sessionId", QStringLiteral("flags-only"));
            w->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QString props;
        QTRY_VERIFY_WITH_TIMEOUT((props = xprop(w)).contains(QLatin1String("_NET_WM_STATE_ABOVE")), 5000);
        QVERIFY2(!props.contains(QLatin1String("WM_TRANSIENT_FOR")), qPrintable(props));
        QCOMPARE(props.contains(QLatin1String("_NET_WM_WINDOW_TYPE_UTILITY")), tool);
        QCOMPARE(props.contains(QLatin1String("Client accepts input or input focus: False")), noFocus);
        if (name == "approval")
            w->hide();
    }

    // A click on the ink reaches the window beneath.
    void clickThroughTheInk()
    {
        QQuickWindow *ink = window("overlay");
        drawAcross();
        const QPoint onInk = ink->geometry().topLeft() + QPoint(ink->width() / 2, ink->height() / 2);
        m_beneath->presses.clear();
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(onInk.x()), QString::number(onInk.y()),
                                        QStringLiteral("click"), QStringLiteral("1")});
        QTRY_COMPARE_WITH_TIMEOUT(m_beneath->presses.size(), 1, 5000);
        QCOMPARE(m_beneath->presses.first(), onInk);
    }

    void desktopAroundTheInk_data()
    {
        QTest::addColumn<bool>("compositor");
        QTest::newRow("no compositor") << false;
        QTest::newRow("xcompmgr") << true;
    }
    // The screen as a capture reads it: the desktop's colour everywhere
    // but on the ink and the badge.
    void desktopAroundTheInk()
    {
        QFETCH(bool, compositor);
        QProcess composite;
        if (compositor) {
            if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
                QFAIL("xcompmgr is not installed (scripts/install-deps.sh)");
            composite.start(QStringLiteral("xcompmgr"), {});
            QVERIFY(composite.waitForStarted());
            QTest::qWait(1000);
        }
        QQuickWindow *ink = window("overlay");
        drawAcross();
        const auto grabbed = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
        const QPoint inkAt = ink->geometry().topLeft() + QPoint(ink->width() / 2, ink->height() / 2);
        const QPoint bareAt = ink->geometry().topLeft() + QPoint(ink->width() / 8, ink->height() * 3 / 4);
        QImage screen;
        QTRY_VERIFY2_WITH_TIMEOUT(([&] {
                                      screen = grabbed();
                                      return nearColour(screen.pixelColor(bareAt), kDesktop)
                                          && screen.pixelColor(inkAt).red() > 180;
                                  }()),
                                  qPrintable(QStringLiteral("desktop %1, ink %2")
                                                 .arg(screen.pixelColor(bareAt).name(), screen.pixelColor(inkAt).name())),
                                  10000);
        QVERIFY2(nearColour(screen.pixelColor(ink->geometry().topLeft() + QPoint(5, 5)), kDesktop),
                 qPrintable(screen.pixelColor(ink->geometry().topLeft() + QPoint(5, 5)).name()));
        if (compositor) {
            composite.terminate();
            composite.waitForFinished(5000);
        }
    }

    // Toast, notice and ink sit on the monitor that the session shows, in
    // the desktop's coordinates; an index past the last monitor (one
    // unplugged during the session) takes the last.
    void followTheCaptureMonitor()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens.at(0)->geometry(), QRect(0, 0, 1920, 1080));
        QCOMPARE(screens.at(1)->geometry(), QRect(1920, 0, 1280, 1024));
        QQuickWindow *toast = window("toast");
        QQuickWindow *notice = window("notice");
        QQuickWindow *ink = window("overlay");
        QMetaObject::invokeMethod(toast, "show");
        // A recording that starts anew shows the notice whatever came before.
        for (const bool recording : {false, true}) {
            QCOMPARE(m_server.post(QStringLiteral("/test/sessions/%1/relay-recording").arg(m_session.id),
                                   {{QStringLiteral("recording"), recording}}, NRTestServer::bearer(m_admin))
                         .status,
                     200);
            QTRY_COMPARE_WITH_TIMEOUT(notice->isVisible(), recording, kWaitMs);
        }
        drawAcross();

        QString seen;
        const auto placedOn = [&](const QRect &s) {
            const QPoint toastAt(s.x() + s.width() - toast->width() - 24, s.y() + s.height() - toast->height() - 72);
            const QPoint noticeAt(s.x() + qRound((s.width() - notice->width()) / 2.0), s.y() + 12);
            seen.clear();
            QDebug(&seen) << "toast" << toast->geometry() << "wanted at" << toastAt << "notice" << notice->geometry()
                          << "wanted at" << noticeAt << "ink" << ink->geometry() << "wanted" << s;
            return toast->position() == toastAt && notice->position() == noticeAt && ink->geometry() == s;
        };
        Norvik::Agent::NRCaptureManager *capture = m_app->captureManager();
        QVERIFY(capture);
        const auto back = qScopeGuard([capture] { capture->setMonitorIndex(0); });
        for (const int index : {1, 2}) {
            capture->setMonitorIndex(index);
            QCOMPARE(m_app->receiverCaptureMonitor(), index);
            // The window system confirms the moves later.
            QTRY_VERIFY2_WITH_TIMEOUT(placedOn(screens.at(1)->geometry()), qPrintable(seen), 10000);
        }
        capture->setMonitorIndex(0);
        QTRY_VERIFY2_WITH_TIMEOUT(placedOn(screens.at(0)->geometry()), qPrintable(seen), 10000);
    }
};

QTEST_MAIN(TestPromptWindowsX11)
#include "tst_prompt_windows_x11.moc"
