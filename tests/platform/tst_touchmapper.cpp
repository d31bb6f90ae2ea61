// Gesture recognition of the touch mapper and the latches of the virtual
// keyboard. Timer-driven answers (single tap, long press) are awaited, not timed.
#include "Norvik/Platform/NRTouchMapper.h"
#include "Norvik/Platform/NRVirtualKeyboard.h"

#include <QSignalSpy>
#include <QTest>

using Norvik::Input::NRTouchEvent;
using Norvik::Input::NRTouchMapper;
using Norvik::Input::NRVirtualKeyboard;
using State = NRTouchMapper::GestureState;

namespace {

NRTouchEvent ev(quint8 kind, double x, double y, qint64 t, double dx = 0, double dy = 0, double scale = 1.0)
{
    NRTouchEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.dx = dx;
    e.dy = dy;
    e.scale = scale;
    e.timestampMs = t;
    return e;
}

// Every signal of the mapper, in order, as text.
class Trace : public QObject
{
public:
    explicit Trace(NRTouchMapper &m)
    {
        connect(&m, &NRTouchMapper::mouseMove, this,
                [this](double x, double y) { log << QStringLiteral("move %1 %2").arg(x).arg(y); });
        connect(&m, &NRTouchMapper::mouseClick, this, [this](Qt::MouseButton b, double x, double y) {
            log << QStringLiteral("click %1 %2 %3").arg(b == Qt::LeftButton ? "left" : "right").arg(x).arg(y);
        });
        connect(&m, &NRTouchMapper::mouseDoubleClick, this,
                [this](double x, double y) { log << QStringLiteral("double %1 %2").arg(x).arg(y); });
        connect(&m, &NRTouchMapper::mouseScroll, this, [this](int d, double x, double y) {
            log << QStringLiteral("scroll %1 %2 %3").arg(d).arg(x).arg(y);
        });
        connect(&m, &NRTouchMapper::keyPress, this, [this](int k, Qt::KeyboardModifiers mods) {
            log << QStringLiteral("press %1 %2").arg(k, 0, 16).arg(int(mods), 0, 16);
        });
        connect(&m, &NRTouchMapper::keyRelease, this, [this](int k, Qt::KeyboardModifiers mods) {
            log << QStringLiteral("release %1 %2").arg(k, 0, 16).arg(int(mods), 0, 16);
        });
    }
    QStringList log;
};

} // namespace

class TestTouchMapper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void singleTapClicksAfterTheWait()
    {
        NRTouchMapper m;
        Trace t(m);
        m.processTouchEvent(ev(0, 0.5, 0.5, 1000));
        m.processTouchEvent(ev(0, 0.5, 0.5, 1100));
        QVERIFY(t.log.isEmpty());
        QCOMPARE(m.gestureState(), State::AwaitingSecondTap);
        QTRY_COMPARE(t.log, QStringList{"click left 0.5 0.5"});
        QCOMPARE(m.gestureState(), State::Idle);
    }

    void doubleTap()
    {
        NRTouchMapper m;
        Trace t(m);
        m.processTouchEvent(ev(0, 0.5, 0.5, 0));
        m.processTouchEvent(ev(0, 0.5, 0.5, 100));
        m.processTouchEvent(ev(0, 0.505, 0.5, 200));
        QCOMPARE(t.log, QStringList{"double 0.505 0.5"});
        QCOMPARE(m.gestureState(), State::Idle);
        // No single click follows once the double-tap wait would have ended.
        QTest::qWait(NRTouchMapper::kDoubleTapMs + 100);
        QCOMPARE(t.log.size(), 1);
    }

    void secondTapElsewhereClicksFirstAndStartsContact()
    {
        NRTouchMapper m;
        Trace t(m);
        m.processTouchEvent(ev(0, 0.2, 0.2, 0));
        m.processTouchEvent(ev(0, 0.2, 0.2, 50));
        m.processTouchEvent(ev(0, 0.6, 0.6, 100));
        QCOMPARE(t.log, QStringList{"click left 0.2 0.2"});
        QCOMPARE(m.gestureState(), State::Pressed);
    }

    void longPressRightClicksAtStart()
    {
        NRTouchMapper m;
        m.setLongPressMs(200);
        Trace t(m);
        m.processTouchEvent(ev(0, 0.3, 0.4, 0));
        QTRY_COMPARE(t.log, QStringList{"click right 0.3 0.4"});
        QCOMPARE(m.gestureState(), State::Idle);
    }

    void slowReleaseIsNoTap()
    {
        NRTouchMapper m;
        Trace t(m);
        m.processTouchEvent(ev(0, 0.3, 0.4, 0));
        m.processTouchEvent(ev(0, 0.3, 0.4, 201));
        QCOMPARE(m.gestureState(), State::Idle);
        QTest::qWait(NRTouchMapper::kDoubleTapMs + 100);
        QVERIFY(t.log.isEmpty());
    }

    void dragMovesAndEndsWithoutClick()
    {
        NRTouchMapper m;
        Trace t(m);
        m.processTouchEvent(ev(0, 0.5, 0.5, 0));
        m.processTouchEvent(ev(5, 0.55, 0.5, 20, 0.05, 0.0));
        QCOMPARE(m.gestureState(), State::Dragging);
        m.processTouchEvent(ev(5, 0.98, 0.1, 40, 0.05, -0.2)); // clamped to the screen
        m.processTouchEvent(ev(6, 0.5, 0.5, 60, 0.0, 0.1));
        m.processTouchEvent(ev(0, 0.5, 0.5, 80));
        QCOMPARE(m.gestureState(), State::Idle);
        QCOMPARE(t.log, (QStringList{"move 0.6 0.5", "move 1 0", "scroll -12 0.5 0.5"}));
    }

    void smallPanStaysPressed()
    {
        NRTouchMapper m;
        Trace t(m);
        m.processTouchEvent(ev(0, 0.5, 0.5, 0));
        m.processTouchEvent(ev(5, 0.505, 0.5, 20, 0.005, 0.0));
        QCOMPARE(m.gestureState(), State::Pressed);
        QVERIFY(t.log.isEmpty());
    }

    void pinch_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("zoom in") << 1.1 << QStringList{"press 1000021 4000000", "scroll 120 0.5 0.5", "release 1000021 0"};
        QTest::newRow("zoom out") << 0.5 << QStringList{"press 1000021 4000000", "scroll -600 0.5 0.5", "release 1000021 0"};
        QTest::newRow("no change") << 1.0 << QStringList{};
        QTest::newRow("below one step") << 1.0005 << QStringList{};
    }

    void pinch()
    {
        QFETCH(double, scale);
        QFETCH(QStringList, expected);
        NRTouchMapper m;
        Trace t(m);
        m.processTouchEvent(ev(4, 0.5, 0.5, 0, 0, 0, scale));
        QCOMPARE(m.gestureState(), State::Pinching);
        QCOMPARE(t.log, expected);
        m.processTouchEvent(ev(0, 0.5, 0.5, 10)); // any other kind ends the pinch, dropped
        QCOMPARE(m.gestureState(), State::Idle);
        QCOMPARE(t.log, expected);
    }

    void secondaryTapAndTabSwitch()
    {
        NRTouchMapper m;
        Trace t(m);
        m.processTouchEvent(ev(3, 0.1, 0.2, 0));
        m.processTouchEvent(ev(7, 0.1, 0.2, 10));
        m.processTouchEvent(ev(1, 0.1, 0.2, 20)); // unused kinds
        m.processTouchEvent(ev(2, 0.1, 0.2, 30));
        m.processTouchEvent(ev(0, 0.1, 0.2, 40));
        m.processTouchEvent(ev(3, 0.3, 0.3, 50)); // while pressed
        QCOMPARE(t.log, (QStringList{"click right 0.1 0.2", "press 1000001 4000000", "release 1000001 4000000",
                                     "click right 0.3 0.3"}));
        QCOMPARE(m.gestureState(), State::Idle);
    }

    void settersClampAndNotifyOnce()
    {
        NRTouchMapper m;
        QSignalSpy sens(&m, &NRTouchMapper::sensitivityChanged);
        QSignalSpy tap(&m, &NRTouchMapper::tapThresholdMsChanged);
        QSignalSpy lp(&m, &NRTouchMapper::longPressMsChanged);
        m.setSensitivity(5.0);
        m.setSensitivity(2.0);
        QCOMPARE(m.sensitivity(), 2.0);
        QCOMPARE(sens.count(), 1);
        m.setTapThresholdMs(10);
        QCOMPARE(m.tapThresholdMs(), 50);
        m.setLongPressMs(5000);
        m.setLongPressMs(2000);
        QCOMPARE(m.longPressMs(), 2000);
        QCOMPARE(tap.count(), 1);
        QCOMPARE(lp.count(), 1);
        m.setProperty("sensitivity", 0.1);
        QCOMPARE(m.sensitivity(), 0.5);
    }

    void resetStopsPendingClick()
    {
        NRTouchMapper m;
        Trace t(m);
        m.processTouchEvent(ev(0, 0.5, 0.5, 0));
        m.processTouchEvent(ev(0, 0.5, 0.5, 100));
        m.reset();
        QCOMPARE(m.gestureState(), State::Idle);
        QTest::qWait(NRTouchMapper::kDoubleTapMs + 100);
        QVERIFY(t.log.isEmpty());
    }

    void keyboardLatches()
    {
        NRVirtualKeyboard kb;
        QSignalSpy mods(&kb, &NRVirtualKeyboard::modifierChanged);
        QSignalSpy keys(&kb, &NRVirtualKeyboard::specialKeyPressed);
        QSignalSpy text(&kb, &NRVirtualKeyboard::textInput);
        kb.toggleModifier(Qt::Key_Control);
        kb.toggleModifier(Qt::Key_A); // not a latch
        QVERIFY(kb.ctrlPressed());
        QCOMPARE(mods.count(), 1);
        kb.sendSpecialKey(Qt::Key_Tab);
        QCOMPARE(keys.count(), 1);
        QCOMPARE(keys.at(0).at(0).value<Qt::Key>(), Qt::Key_Tab);
        QCOMPARE(keys.at(0).at(1).value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers(Qt::ControlModifier));
        QVERIFY(!kb.ctrlPressed());
        QCOMPARE(mods.count(), 2);

        kb.toggleModifier(Qt::Key_Shift);
        kb.toggleModifier(Qt::Key_Alt);
        kb.commitText(QString());
        QVERIFY(text.isEmpty());
        QVERIFY(kb.shiftPressed() && kb.altPressed());
        kb.commitText(QStringLiteral("hé"));
        QCOMPARE(text.count(), 1);
        QCOMPARE(text.at(0).at(0).toString(), QStringLiteral("hé"));
        QVERIFY(!kb.shiftPressed() && !kb.altPressed());
        QCOMPARE(mods.count(), 5);
        // No latch set: no modifier signal.
        kb.sendSpecialKey(Qt::Key_Escape);
        QCOMPARE(mods.count(), 5);
        QCOMPARE(keys.at(1).at(1).value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers());
    }

    void keyboardProperties()
    {
        NRVirtualKeyboard kb;
        QSignalSpy vis(&kb, &NRVirtualKeyboard::visibleChanged);
        QSignalSpy mods(&kb, &NRVirtualKeyboard::modifierChanged);
        kb.setProperty("visible", true);
        kb.setProperty("visible", true);
        QCOMPARE(vis.count(), 1);
        QCOMPARE(vis.at(0).at(0).toBool(), true);
        kb.setProperty("altPressed", true);
        kb.setProperty("altPressed", true);
        QCOMPARE(mods.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTouchMapper)
#include "tst_touchmapper.moc"
