// The system-key hook under the test's X server: real key presses through
// XTest, caught only while the sending session's own window is active, and
// sent to the PC as input frames instead of reaching the local window.

#include "Viewer/NRCanvasRenderer.h"
#include "Viewer/NRInputSender.h"
#include "Viewer/NRSessionViewer.h"
#include "Viewer/NRSystemKeyHook.h"

#include "../common/NRTestServer.h"

#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Platform/NRXTestInput.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Norvik::Hub;
using Norvik::Network::NRWebSocket;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

// Upper bound for every wait on the relay, the server or the window system.
constexpr int kWaitMs = 15000;

// Records each key press that reaches the window; the x positions used below (0, 400, 800) with
// width 300 keep the windows from overlapping.
class KeyWindow : public QQuickWindow
{
public:
    explicit KeyWindow(const QString &title, int x)
    {
        setTitle(title);
        setGeometry(x, 0, 300, 200);
    }
    QList<int> pressed;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        pressed.append(e->key());
        QQuickWindow::keyPressEvent(e);
    }
};

// A viewer on the relay with its session window; the test reads its input
// frames as the PC.
struct Session
{
    // Connects as the technician; the viewer sends its input through this socket.
    std::unique_ptr<NRWebSocket> tech = std::make_unique<NRWebSocket>();
    // Connects as the agent, playing the PC that receives the input frames.
    std::unique_ptr<NRWebSocket> agent = std::make_unique<NRWebSocket>();
    std::unique_ptr<NRSessionViewer> viewer = std::make_unique<NRSessionViewer>();
    std::unique_ptr<KeyWindow> window;
    // Created as a child of the window's content item; attachExternalRenderer hands it to the
    // viewer in most rows.
    NRCanvasRenderer *canvas = nullptr;
    QList<QPair<quint32, quint8>> keys; // key, state of each input frame at the PC

    // The frame handler and the connected spies are set up before the sockets connect, and the
    // viewer attaches and starts only once both ends are up. Returns false if either socket does
    // not connect or the window is not exposed in time.
    bool open(const NRTestServer &server, const QString &admin, const NRTestServer::Device &device, int x)
    {
        tech->setAutoReconnect(false);
        agent->setAutoReconnect(false);
        window = std::make_unique<KeyWindow>(QStringLiteral("pc — Norvik Tessel"), x);
        canvas = new NRCanvasRenderer(window->contentItem());
        QObject::connect(agent.get(), &NRWebSocket::binaryFrameReceived, agent.get(), [this](const QByteArray &b) {
            const auto frame = Codec::decodeFrame(b);
            // Only frames of type 16 with a 7-byte payload count as key input; the first payload
            // byte is skipped and the remaining six are decoded.
            if (!frame || frame->type != 16 || frame->payload.size() != 7)
                return;
            const auto rec = Codec::decodeKeyInput(frame->payload.mid(1));
            if (rec)
                keys.append({rec->keyCode, rec->state});
        });
        const auto session = server.createSession(admin, device.id);
        // The admin creates the session, and approving it yields the token the agent connects
        // with.
        const QString agentToken = server.approve(device, session.id);
        QSignalSpy techUp(tech.get(), &NRWebSocket::connected);
        QSignalSpy agentUp(agent.get(), &NRWebSocket::connected);
        tech->connectToRelay(session.relayUrl, session.technicianToken, QStringLiteral("technician"));
        agent->connectToRelay(session.relayUrl, agentToken, QStringLiteral("agent"));
        if (!QTest::qWaitFor([&] { return techUp.size() == 1 && agentUp.size() == 1; }, kWaitMs))
            return false;
        viewer->attachRelay(tech.get());
        viewer->start();
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    // Everything the viewer sent before reached the PC.
    bool fence()
    {
        QSignalSpy in(agent.get(), &NRWebSocket::textMessageReceived);
        tech->sendTextMessage(QStringLiteral("{\"type\":\"FENCE\"}"));
        return QTest::qWaitFor([&] {
            for (const auto &args : in) {
                if (args.first().toString().contains(QLatin1String("FENCE")))
                    return true;
            }
            return false;
        }, kWaitMs);
    }
};

// Requests focus and waits until the window system reports the window active.
bool activate(QWindow *w)
{
    w->requestActivate();
    return QTest::qWaitForWindowActive(w, kWaitMs);
}

} // namespace

class TestSystemKeys : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    QString m_admin;
    NRTestServer::Device m_device;
    // Injects key events into the X server, so the hook sees them as real key presses.
    Norvik::Input::NRXTestInput m_xtest;

    // A press followed by a release with the same modifiers.
    void press(int key, int modifiers = 0)
    {
        m_xtest.injectKey(key, true, modifiers);
        m_xtest.injectKey(key, false, modifiers);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // XTest needs an X server, so other platforms skip the whole test.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the test's X server");
        QVERIFY(m_xtest.initialize());
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        m_device = m_server.registerDevice(m_admin, QStringLiteral("keys-pc"));
    }

    // Only a session window whose viewer has its canvas attached and an enabled sender catches
    // keys; with two sessions, only the later session's window does.
    void systemKeys_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("caught");
        QTest::newRow("session window active") << "session" << true;
        QTest::newRow("console window active") << "console" << false;
        QTest::newRow("own canvas only") << "own-canvas" << false;
        QTest::newRow("sender disabled") << "disabled" << false;
        QTest::newRow("two sessions, the earlier one's window") << "two-earlier" << false;
        QTest::newRow("two sessions, the later one's window") << "two-later" << true;
    }
    void systemKeys()
    {
        QFETCH(QString, situation);
        QFETCH(bool, caught);
        Session a;
        QVERIFY(a.open(m_server, m_admin, m_device, 0));
        // In the "own-canvas" row the viewer never gets the window's canvas.
        if (situation != QLatin1String("own-canvas"))
            a.viewer->attachExternalRenderer(a.canvas);
        KeyWindow console(QStringLiteral("Norvik Tessel v1.0"), 400);
        console.show();
        QVERIFY(QTest::qWaitForWindowExposed(&console));
        std::unique_ptr<Session> b;
        if (situation.startsWith(QLatin1String("two"))) {
            b = std::make_unique<Session>();
            QVERIFY(b->open(m_server, m_admin, m_device, 800));
            b->viewer->attachExternalRenderer(b->canvas);
        }
        if (situation == QLatin1String("disabled"))
            a.viewer->inputSender()->setEnabled(false);

        // The console row activates the console, "two-later" the second session's window, and
        // every other row the first session's window.
        KeyWindow *target = situation == QLatin1String("console") ? &console
                            : situation == QLatin1String("two-later") ? b->window.get()
                                                                       : a.window.get();
        QVERIFY(activate(target));
        // The grab follows the active window of the hook's owner.
        QTRY_COMPARE_WITH_TIMEOUT(NRSystemKeyHook::instance().isGrabbing(), caught, kWaitMs);
        // Escape is the desktop's only with Control (Ctrl+Esc).
        constexpr int kWireControl = 0x02;
        press(Qt::Key_Tab);
        press(Qt::Key_Escape, kWireControl);
        press(Qt::Key_Print);
        Session &sender = situation == QLatin1String("two-later") ? *b : a;
        QVERIFY(sender.fence());
        QTest::qWait(100);
        if (caught) {
            // Each caught press yields two frames, six for the three keys; the first Tab frame has
            // state 0 and the second has state 1.
            QTRY_COMPARE_WITH_TIMEOUT(sender.keys.size(), 6, kWaitMs);
            QCOMPARE(sender.keys.at(0), (QPair<quint32, quint8>{quint32(Qt::Key_Tab), 0}));
            QCOMPARE(sender.keys.at(1), (QPair<quint32, quint8>{quint32(Qt::Key_Tab), 1}));
            QCOMPARE(sender.keys.at(2).first, quint32(Qt::Key_Escape));
            QCOMPARE(sender.keys.at(4).first, quint32(Qt::Key_Print));
            // None of the caught keys reaches the active window.
            for (int k : {int(Qt::Key_Tab), int(Qt::Key_Escape), int(Qt::Key_Print)})
                QVERIFY(!target->pressed.contains(k));
            // A plain Escape stays the window's (it leaves full screen there).
            press(Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(target->pressed.contains(Qt::Key_Escape), kWaitMs);
            QVERIFY(sender.fence());
            // The plain Escape added no frame.
            QCOMPARE(sender.keys.size(), 6);
        } else {
            // Neither session received any frame, and the Control+Escape press reached the active
            // window instead.
            QVERIFY(a.keys.isEmpty());
            if (b)
                QVERIFY(b->keys.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(target->pressed.contains(Qt::Key_Escape), kWaitMs);
        }
        // An ordinary key is never caught.
        press(Qt::Key_A);
        QTRY_VERIFY_WITH_TIMEOUT(target->pressed.contains(Qt::Key_A), kWaitMs);

        // Detaching any hooked sender ends the catching.
        a.viewer->detachRelay();
        // Checked without waiting: detaching ends the grab and turns off interception at once.
        QVERIFY(!NRSystemKeyHook::instance().isGrabbing());
        QVERIFY(!a.viewer->inputSender()->interceptSystemKeys());
        // Both viewers stop before the sessions go out of scope.
        if (b)
            b->viewer->stop();
        a.viewer->stop();
    }
};

QTEST_MAIN(TestSystemKeys)
#include "tst_system_keys.moc"
