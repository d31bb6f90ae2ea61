// Remote input through the session handler: binary input records and JSON
// MOUSE/KEYBOARD messages reach a Qt window under the test's X server through
// the real X11 injector; exact values the injector is handed are checked with
// a recording injector.

#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"

#include "Norvik/Network/NRFrameCodec.h"
#include "NRInputRecords.h"
#include "Norvik/Platform/NRIInputInjector.h"

#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <memory>

using Norvik::Tessel::NRSecuritySettings;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

struct MouseRecord
{
    bool press;
    QPoint global;
    Qt::MouseButton button;
};

class Recorder : public QWidget
{
public:
    Recorder()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(0, 0, 1280, 1024);
        setFocusPolicy(Qt::StrongFocus);
    }
    QString typed;
    QList<int> released;
    QList<MouseRecord> mouse;
    int wheel = 0;

    void clear()
    {
        typed.clear();
        released.clear();
        mouse.clear();
        wheel = 0;
    }

protected:
    void keyPressEvent(QKeyEvent *e) override { typed += e->text(); }
    void keyReleaseEvent(QKeyEvent *e) override
    {
        if (!e->isAutoRepeat())
            released.append(e->key());
    }
    void mousePressEvent(QMouseEvent *e) override { mouse.append({true, e->globalPosition().toPoint(), e->button()}); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        mouse.append({false, e->globalPosition().toPoint(), e->button()});
    }
    void wheelEvent(QWheelEvent *e) override { wheel += e->angleDelta().y(); }
};

// Records what the handler hands to the injector.
class RecordingInjector : public Norvik::Input::NRIInputInjector
{
public:
    struct Call
    {
        QString op;
        float x = 0;
        float y = 0;
        int value = 0; // button, wheel delta or key
        bool pressed = false;
        int modifiers = 0;
    };
    QList<Call> calls;
    bool elevated = false;

    bool initialize() override { return true; }
    void injectMouseMove(float x, float y) override { calls.append({QStringLiteral("move"), x, y}); }
    void injectMouseButton(float x, float y, quint8 button, bool pressed) override
    {
        calls.append({QStringLiteral("button"), x, y, button, pressed});
    }
    void injectMouseWheel(float x, float y, int delta) override
    {
        calls.append({QStringLiteral("wheel"), x, y, delta});
    }
    void injectKey(int key, bool pressed, int modifiers) override
    {
        calls.append({QStringLiteral("key"), 0, 0, key, pressed, modifiers});
    }
    void injectText(const QString &) override {}
    void shutdown() override {}
    void setTargetArea(const QRect &) override {}
    bool isForegroundElevated() const override { return elevated; }
};

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

namespace Norvik::Agent {

class TestNRRemoteInput : public QObject
{
    Q_OBJECT

    Recorder m_window;
    std::unique_ptr<NRSessionHandler> m_handler;
    // Input fractions refer to this part of the screen.
    const QRect m_area{200, 100, 800, 600};

    RecordingInjector *useRecorder()
    {
        auto injector = std::make_unique<RecordingInjector>();
        RecordingInjector *raw = injector.get();
        m_handler->m_inputInjector = std::move(injector);
        return raw;
    }

    static void setAllowInput(bool on)
    {
        auto store = NRSecuritySettings::openUserStore();
        store->setValue(QStringLiteral("permissions/allowInput"), on);
        store->sync();
    }

    void settle()
    {
        // Injected X events come back to the window through the X server.
        QTest::qWait(150);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_window.show();
        m_window.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        QVERIFY(QTest::qWaitForWindowActive(&m_window));
        m_window.setFocus();
    }

    void init()
    {
        setAllowInput(true);
        m_handler = std::make_unique<NRSessionHandler>(nullptr, nullptr);
        m_handler->setInputTargetArea(m_area);
        m_window.clear();
    }

    void cleanup() { m_handler.reset(); }

    void withoutInjectorNothingHappens()
    {
        QVERIFY(!m_handler->hasInputInjector());
        QSignalSpy presses(m_handler.get(), &NRSessionHandler::inputPressInjected);
        m_handler->handleInputFrame(mouseRecord(0.5f, 0.5f, 1, 0));
        m_handler->handleJsonInput(json(R"({"type":"MOUSE","event":"DOWN"})"));
        settle();
        QCOMPARE(presses.count(), 0);
        QVERIFY(m_window.mouse.isEmpty());
    }

    void binaryClickLandsOnCaptureArea_data()
    {
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("global");
        QTest::addColumn<int>("qtButton");
        QTest::newRow("left at centre") << 0.5f << 0.5f << 1 << QPoint(600, 400) << int(Qt::LeftButton);
        QTest::newRow("none is left") << 0.25f << 0.75f << 0 << QPoint(400, 550) << int(Qt::LeftButton);
        QTest::newRow("right at origin") << 0.0f << 0.0f << 2 << QPoint(200, 100) << int(Qt::RightButton);
        QTest::newRow("middle, far corner clamps inside")
            << 1.0f << 1.0f << 3 << QPoint(999, 699) << int(Qt::MiddleButton);
    }

    void binaryClickLandsOnCaptureArea()
    {
        QFETCH(float, x);
        QFETCH(float, y);
        QFETCH(int, button);
        QFETCH(QPoint, global);
        QFETCH(int, qtButton);
        QVERIFY(m_handler->createInputInjector());
        QSignalSpy presses(m_handler.get(), &NRSessionHandler::inputPressInjected);
        m_handler->handleInputFrame(mouseRecord(x, y, quint8(button), 0));
        m_handler->handleInputFrame(mouseRecord(x, y, quint8(button), 1));
        QTRY_COMPARE(m_window.mouse.size(), 2);
        QCOMPARE(presses.count(), 1);
        QVERIFY(presses.at(0).at(0).toLongLong() > 0);
        QVERIFY(m_window.mouse.at(0).press);
        QVERIFY(!m_window.mouse.at(1).press);
        for (const MouseRecord &r : m_window.mouse) {
            QCOMPARE(r.global, global);
            QCOMPARE(int(r.button), qtButton);
        }
    }

    void binaryKeysTypeWithModifiers()
    {
        QVERIFY(m_handler->createInputInjector());
        // Shift held in the record's modifier byte: a capital letter.
        m_handler->handleInputFrame(keyRecord(Qt::Key_A, 0, 0x01));
        m_handler->handleInputFrame(keyRecord(Qt::Key_A, 1, 0x01));
        // State 2 is a release too.
        m_handler->handleInputFrame(keyRecord(Qt::Key_B, 0));
        m_handler->handleInputFrame(keyRecord(Qt::Key_B, 2));
        m_handler->handleInputFrame(keyRecord(Qt::Key_1, 0));
        m_handler->handleInputFrame(keyRecord(Qt::Key_1, 1));
        QTRY_COMPARE(m_window.typed, QStringLiteral("Ab1"));
        QTRY_VERIFY(m_window.released.contains(Qt::Key_B));
    }

    void jsonInputDrivesTheWindow()
    {
        QVERIFY(m_handler->createInputInjector());
        m_handler->handleJsonInput(json(R"({"type":"KEYBOARD","event":"DOWN","key":"KeyZ"})"));
        m_handler->handleJsonInput(json(R"({"type":"KEYBOARD","event":"UP","key":"KeyZ"})"));
        // A JSON object inside a binary input frame takes the same road.
        m_handler->handleInputFrame(R"({"type":"KEYBOARD","event":"DOWN","key":"Digit7"})");
        m_handler->handleInputFrame(R"({"type":"KEYBOARD","event":"UP","key":"Digit7"})");
        m_handler->handleJsonInput(json(R"({"type":"MOUSE","event":"DOWN","button":"right","x":0.5,"y":0.25})"));
        m_handler->handleJsonInput(json(R"({"type":"MOUSE","event":"UP","button":"right","x":0.5,"y":0.25})"));
        QTRY_COMPARE(m_window.typed, QStringLiteral("z7"));
        QTRY_COMPARE(m_window.mouse.size(), 2);
        QCOMPARE(m_window.mouse.at(0).global, QPoint(600, 250));
        QCOMPARE(m_window.mouse.at(0).button, Qt::RightButton);
    }

    void binaryWheelKeepsThePointer()
    {
        QVERIFY(m_handler->createInputInjector());
        m_handler->handleInputFrame(mouseRecord(0.75f, 0.5f, 0, 2));
        QTRY_COMPARE(QCursor::pos(), QPoint(800, 400));
        // Two notches away from the user; x and y of a wheel record are
        // deltas, never a position.
        m_handler->handleInputFrame(mouseRecord(0.0f, 2.0f, 0, 3));
        QTRY_COMPARE(m_window.wheel, 240);
        QCOMPARE(QCursor::pos(), QPoint(800, 400));
    }

    void valuesHandedToInjector()
    {
        m_handler->createInputInjector();
        RecordingInjector *rec = useRecorder();
        m_handler->handleInputFrame(mouseRecord(0.0f, -1.5f, 0, 3));
        m_handler->handleJsonInput(json(R"({"type":"MOUSE","event":"SCROLL","x":0.1,"y":0.2,"deltaY":100.7})"));
        m_handler->handleJsonInput(json(R"({"type":"MOUSE","event":"DOWN"})"));
        m_handler->handleJsonInput(json(R"({"type":"MOUSE","event":"UP","button":"middle","x":1,"y":1})"));
        m_handler->handleJsonInput(json(R"({"type":"KEYBOARD","event":"DOWN","key":"KeyA"})"));
        m_handler->handleJsonInput(json(R"({"type":"KEYBOARD","event":"PRESS","key":"NumpadAdd"})"));
        m_handler->handleJsonInput(json(R"({"type":"KEYBOARD","event":"DOWN","key":"Numpad5"})"));
        m_handler->handleInputFrame(keyRecord(Qt::Key_Shift, 0, 0x0F));
        QCOMPARE(rec->calls.size(), 7);
        QCOMPARE(rec->calls.at(0).op, QStringLiteral("wheel"));
        QCOMPARE(rec->calls.at(0).value, -180);
        QCOMPARE(rec->calls.at(1).op, QStringLiteral("wheel"));
        QCOMPARE(rec->calls.at(1).value, -100);
        QCOMPARE(rec->calls.at(1).x, 0.1f);
        QCOMPARE(rec->calls.at(2).op, QStringLiteral("button"));
        QCOMPARE(rec->calls.at(2).value, 0);
        QVERIFY(rec->calls.at(2).pressed);
        QCOMPARE(rec->calls.at(2).x, 0.0f);
        QCOMPARE(rec->calls.at(2).y, 0.0f);
        QCOMPARE(rec->calls.at(3).value, 2);
        QVERIFY(!rec->calls.at(3).pressed);
        QCOMPARE(rec->calls.at(4).value, 65);
        QVERIFY(rec->calls.at(4).pressed);
        QCOMPARE(rec->calls.at(4).modifiers, 0);
        QCOMPARE(rec->calls.at(5).value, 107);
        QVERIFY(!rec->calls.at(5).pressed);
        QCOMPARE(rec->calls.at(6).value, int(Qt::Key_Shift));
        QCOMPARE(rec->calls.at(6).modifiers, 0x0F);
    }

    void malformedRecordsInjectNothing_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("kind only") << QByteArray(1, '\0');
        QTest::newRow("short key record") << keyRecord(Qt::Key_A, 0).left(6);
        QTest::newRow("short mouse record") << mouseRecord(0.5f, 0.5f, 1, 0).left(10);
        QTest::newRow("unknown kind") << (QByteArray(1, '\x02') + QByteArray(10, '\0'));
        QTest::newRow("unknown action") << mouseRecord(0.5f, 0.5f, 1, 9);
        QTest::newRow("broken json") << QByteArray(R"({"type":"MOUSE","event":"DOWN")");
        QTest::newRow("json array") << QByteArray("{]");
    }

    void malformedRecordsInjectNothing()
    {
        QFETCH(QByteArray, payload);
        m_handler->createInputInjector();
        RecordingInjector *rec = useRecorder();
        m_handler->handleInputFrame(payload);
        QVERIFY(rec->calls.isEmpty());
    }

    void domCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("key");
        QTest::newRow("KeyA") << "KeyA" << 65;
        QTest::newRow("KeyZ") << "KeyZ" << 90;
        QTest::newRow("keyA") << "keyA" << 0;
        QTest::newRow("Keya") << "Keya" << 0;
        QTest::newRow("Digit0") << "Digit0" << 48;
        QTest::newRow("Digit10") << "Digit10" << 0;
        QTest::newRow("F1") << "F1" << 0x1000030;
        QTest::newRow("F12") << "F12" << 0x100003B;
        QTest::newRow("F13") << "F13" << 0;
        QTest::newRow("F0") << "F0" << 0;
        QTest::newRow("F+1") << "F+1" << 0;
        QTest::newRow("f1") << "f1" << 0;
        QTest::newRow("Enter") << "Enter" << 0x1000004;
        QTest::newRow("NumpadEnter") << "NumpadEnter" << 0x1000005;
        QTest::newRow("ShiftRight") << "ShiftRight" << 0x1000020;
        QTest::newRow("MetaLeft") << "MetaLeft" << 0x1000022;
        QTest::newRow("PrintScreen") << "PrintScreen" << 0x1000009;
        QTest::newRow("Backquote") << "Backquote" << 96;
        QTest::newRow("NumpadDivide") << "NumpadDivide" << 111;
        QTest::newRow("Numpad5") << "Numpad5" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void domCodes()
    {
        QFETCH(QString, code);
        QFETCH(int, key);
        QCOMPARE(NRSessionHandler::domCodeToKeyCode(code), key);
    }

    void jsonInputWithInputOffIsDroppedButCountsAsActivity()
    {
        setAllowInput(false);
        m_handler->createInputInjector();
        RecordingInjector *rec = useRecorder();
        QTimer inactivity;
        inactivity.setSingleShot(true);
        inactivity.setTimerType(Qt::PreciseTimer);
        inactivity.start(600000);
        m_handler->m_inactivityTimer = &inactivity;
        QTest::qWait(20);
        const int before = inactivity.remainingTime();
        QTest::qWait(20);
        m_handler->handleJsonInput(json(R"({"type":"MOUSE","event":"DOWN"})"));
        const int after = inactivity.remainingTime();
        m_handler->m_inactivityTimer = nullptr;
        QVERIFY(rec->calls.isEmpty());
        QVERIFY2(after > before, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
    }

    void elevatedForegroundNoticeIsThrottled()
    {
        m_handler->createInputInjector();
        RecordingInjector *rec = useRecorder();
        rec->elevated = true;
        QSignalSpy refused(m_handler.get(), &NRSessionHandler::inputRefusedByForeground);
        QSignalSpy presses(m_handler.get(), &NRSessionHandler::inputPressInjected);
        m_handler->handleInputFrame(mouseRecord(0.5f, 0.5f, 1, 0));
        m_handler->handleInputFrame(keyRecord(Qt::Key_A, 0));
        m_handler->handleJsonInput(json(R"({"type":"KEYBOARD","event":"UP","key":"KeyA"})"));
        QCOMPARE(presses.count(), 1);
        QCOMPARE(refused.count(), 1);
        // The press still reached the injector.
        QCOMPARE(rec->calls.size(), 3);
    }

    void releasedInjectorStopsInput()
    {
        QVERIFY(m_handler->createInputInjector());
        m_handler->releaseInputInjector();
        QVERIFY(!m_handler->hasInputInjector());
        m_handler->handleInputFrame(mouseRecord(0.5f, 0.5f, 1, 0));
        settle();
        QVERIFY(m_window.mouse.isEmpty());
    }
};

} // namespace Norvik::Agent

QTEST_MAIN(Norvik::Agent::TestNRRemoteInput)
#include "tst_remote_input.moc"
