// Input injection against the test's X server: a Qt window over the whole
// screen records what it receives; the pointer is also read back with
// XQueryPointer.
#include "Norvik/Platform/NRKeyCategory.h"
#include "Norvik/Platform/NRPlatformFactory.h"
#include "Norvik/Platform/NRXTestInput.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <X11/Xlib.h>

using Norvik::Input::NRKeyCategory;
using Norvik::Input::NRXTestInput;

namespace {

struct KeyRecord
{
    bool press;
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
};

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
        setGeometry(0, 0, 1920, 1080);
        setFocusPolicy(Qt::StrongFocus);
    }
    QList<KeyRecord> keys;
    QList<MouseRecord> mouse;
    int wheel = 0;
    int wheelEvents = 0;

    void clear()
    {
        keys.clear();
        mouse.clear();
        wheel = 0;
        wheelEvents = 0;
    }
    QString typed() const
    {
        QString s;
        for (const KeyRecord &k : keys) {
            if (k.press)
                s += k.text;
        }
        return s;
    }
    bool released(int key) const
    {
        for (const KeyRecord &k : keys) {
            if (!k.press && k.key == key)
                return true;
        }
        return false;
    }

protected:
    void keyPressEvent(QKeyEvent *e) override { keys.append({true, e->key(), e->modifiers(), e->text()}); }
    void keyReleaseEvent(QKeyEvent *e) override
    {
        if (!e->isAutoRepeat())
            keys.append({false, e->key(), e->modifiers(), e->text()});
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        mouse.append({true, e->globalPosition().toPoint(), e->button()});
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        mouse.append({false, e->globalPosition().toPoint(), e->button()});
    }
    void wheelEvent(QWheelEvent *e) override
    {
        wheel += e->angleDelta().y();
        ++wheelEvents;
    }
};

QPoint pointer()
{
    Display *dpy = XOpenDisplay(nullptr);
    Window root = 0;
    Window child = 0;
    int rx = -1;
    int ry = -1;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    XCloseDisplay(dpy);
    return QPoint(rx, ry);
}

// Any key still down on the server (a modifier left pressed) shows here.
int keysDown()
{
    Display *dpy = XOpenDisplay(nullptr);
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    XCloseDisplay(dpy);
    int n = 0;
    for (char c : keys)
        n += __builtin_popcount(static_cast<unsigned char>(c));
    return n;
}

} // namespace

class TestXTestInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_window.show();
        m_window.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        QVERIFY(QTest::qWaitForWindowActive(&m_window));
        m_window.setFocus();
    }

    void init() { m_window.clear(); }

    void factoryCreatesInjector()
    {
        auto injector = Norvik::Platform::NRPlatformFactory::createInputInjector();
        QVERIFY(dynamic_cast<NRXTestInput *>(injector.get()));
        QVERIFY(!injector->isForegroundElevated());
    }

    void clickLandsOnComputedPixel_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("expected");
        QTest::addColumn<int>("qtButton");
        QTest::newRow("top-left") << QRect() << 0.0f << 0.0f << 0 << QPoint(0, 0) << int(Qt::LeftButton);
        QTest::newRow("one is the last pixel") << QRect() << 1.0f << 1.0f << 0 << QPoint(1919, 1079) << int(Qt::LeftButton);
        QTest::newRow("quarter") << QRect() << 0.25f << 0.5f << 1 << QPoint(480, 540) << int(Qt::RightButton);
        QTest::newRow("clamped") << QRect() << -0.5f << 1.5f << 2 << QPoint(0, 1079) << int(Qt::MiddleButton);
        QTest::newRow("area centre") << QRect(100, 200, 800, 600) << 0.5f << 0.5f << 0 << QPoint(500, 500)
                                     << int(Qt::LeftButton);
        QTest::newRow("right half origin") << QRect(960, 0, 960, 1080) << 0.0f << 0.0f << 0 << QPoint(960, 0)
                                           << int(Qt::LeftButton);
        QTest::newRow("rounding halves up") << QRect(0, 0, 3, 3) << 0.5f << 0.5f << 0 << QPoint(2, 2)
                                            << int(Qt::LeftButton);
    }

    void clickLandsOnComputedPixel()
    {
        QFETCH(QRect, area);
        QFETCH(float, x);
        QFETCH(float, y);
        QFETCH(int, button);
        QFETCH(QPoint, expected);
        QFETCH(int, qtButton);
        NRXTestInput input;
        QVERIFY(input.initialize());
        input.setTargetArea(area);
        input.injectMouseButton(x, y, quint8(button), true);
        input.injectMouseButton(x, y, quint8(button), false);
        QTRY_COMPARE(m_window.mouse.size(), 2);
        QVERIFY(m_window.mouse.at(0).press);
        QCOMPARE(m_window.mouse.at(0).global, expected);
        QCOMPARE(int(m_window.mouse.at(0).button), qtButton);
        QVERIFY(!m_window.mouse.at(1).press);
        QCOMPARE(pointer(), expected);
    }

    void moveSetsPointer()
    {
        NRXTestInput input;
        QVERIFY(input.initialize());
        input.injectMouseMove(0.1f, 0.2f);
        QTRY_COMPARE(pointer(), QPoint(192, 216));
    }

    // Nothing is injected before initialize, after shutdown, or for an
    // unknown button: the first press the window sees is the valid one.
    void ignoredInjections()
    {
        NRXTestInput input;
        input.injectMouseButton(0.1f, 0.1f, 0, true);
        input.injectMouseButton(0.1f, 0.1f, 0, false);
        input.injectKey(Qt::Key_B, true, 0);
        input.injectKey(Qt::Key_B, false, 0);
        QVERIFY(input.initialize());
        QTest::ignoreMessage(QtWarningMsg, "[NRXTestInput] Unknown mouse button 3");
        input.injectMouseButton(0.2f, 0.2f, 3, true);
        input.shutdown();
        input.injectMouseButton(0.3f, 0.3f, 0, true);
        input.injectText(QStringLiteral("x"));
        QVERIFY(input.initialize());
        input.injectMouseButton(0.5f, 0.5f, 0, true);
        input.injectMouseButton(0.5f, 0.5f, 0, false);
        input.injectKey(Qt::Key_C, true, 0);
        input.injectKey(Qt::Key_C, false, 0);
        QTRY_COMPARE(m_window.mouse.size(), 2);
        QCOMPARE(m_window.mouse.at(0).global, QPoint(960, 540));
        QTRY_VERIFY(m_window.released(Qt::Key_C));
        QCOMPARE(m_window.keys.first().key, int(Qt::Key_C));
    }

    void wheelNotches_data()
    {
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<int>("expected");
        QTest::newRow("two notches away") << QList<int>{240} << 240;
        QTest::newRow("one notch towards") << QList<int>{-120} << -120;
        QTest::newRow("halves add up") << QList<int>{60, 60} << 120;
    }

    void wheelNotches()
    {
        QFETCH(QList<int>, deltas);
        QFETCH(int, expected);
        NRXTestInput input;
        QVERIFY(input.initialize());
        for (int delta : deltas)
            input.injectMouseWheel(0.5f, 0.5f, delta);
        QTRY_COMPARE(m_window.wheel, expected);
        QCOMPARE(m_window.wheelEvents, qAbs(expected) / 120);
    }

    void keysArriveAsQtKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expectedKey");
        QTest::addColumn<int>("expectedMods");
        QTest::addColumn<QString>("text");
        const int shift = int(Qt::ShiftModifier);
        const int ctrl = int(Qt::ControlModifier);
        const int alt = int(Qt::AltModifier);
        QTest::newRow("a") << int(Qt::Key_A) << 0 << int(Qt::Key_A) << 0 << "a";
        QTest::newRow("shift A") << int(Qt::Key_A) << 1 << int(Qt::Key_A) << shift << "A";
        QTest::newRow("ctrl A") << int(Qt::Key_A) << 2 << int(Qt::Key_A) << ctrl << "\x01";
        QTest::newRow("meta A") << int(Qt::Key_A) << 8 << int(Qt::Key_A) << int(Qt::MetaModifier) << "a";
        QTest::newRow("digit") << int(Qt::Key_7) << 0 << int(Qt::Key_7) << 0 << "7";
        QTest::newRow("F5") << int(Qt::Key_F5) << 0 << int(Qt::Key_F5) << 0 << "";
        QTest::newRow("alt shift left") << int(Qt::Key_Left) << 5 << int(Qt::Key_Left) << (alt | shift) << "";
        QTest::newRow("return") << int(Qt::Key_Return) << 0 << int(Qt::Key_Return) << 0 << "\r";
        QTest::newRow("enter as return") << int(Qt::Key_Enter) << 0 << int(Qt::Key_Return) << 0 << "\r";
        QTest::newRow("ctrl alt delete") << int(Qt::Key_Delete) << 6 << int(Qt::Key_Delete) << (ctrl | alt) << "\x7f";
        QTest::newRow("comma") << 0x2C << 0 << int(Qt::Key_Comma) << 0 << ",";
        QTest::newRow("shifted symbol gets shift") << 0x21 << 0 << int(Qt::Key_Exclam) << shift << "!";
        QTest::newRow("Latin-1 letter off the map") << 0xE9 << 0 << int(Qt::Key_Eacute) << 0 << QStringLiteral("é");
        QTest::newRow("keypad plus") << 107 << 0 << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << "+";
        QTest::newRow("keypad divide") << 111 << 0 << int(Qt::Key_Slash) << int(Qt::KeypadModifier) << "/";
    }

    void keysArriveAsQtKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, expectedKey);
        QFETCH(int, expectedMods);
        QFETCH(QString, text);
        NRXTestInput input;
        QVERIFY(input.initialize());
        input.injectKey(key, true, modifiers);
        input.injectKey(key, false, modifiers);
        QTRY_VERIFY(m_window.released(expectedKey));
        const KeyRecord *press = nullptr;
        for (const KeyRecord &k : std::as_const(m_window.keys)) {
            if (k.press && k.key == expectedKey)
                press = &k;
        }
        QVERIFY(press);
        QCOMPARE(int(press->mods), expectedMods);
        QCOMPARE(press->text, text);
        QTRY_COMPARE(keysDown(), 0);
    }

    void unmappedKeySendsOnlyModifiers()
    {
        NRXTestInput input;
        QVERIFY(input.initialize());
        QTest::ignoreMessage(QtDebugMsg, "[NRXTestInput] Unmapped Qt key (code withheld)");
        QTest::ignoreMessage(QtDebugMsg, "[NRXTestInput] Unmapped Qt key (code withheld)");
        input.injectKey(Qt::Key_Menu, true, 2);
        input.injectKey(Qt::Key_Menu, false, 2);
        QTRY_VERIFY(m_window.released(Qt::Key_Control));
        for (const KeyRecord &k : std::as_const(m_window.keys))
            QCOMPARE(k.key, int(Qt::Key_Control));
        QTRY_COMPARE(keysDown(), 0);
    }

    void unicodeTextArrivesWhole()
    {
        NRXTestInput input;
        QVERIFY(input.initialize());
        const QString text = QStringLiteral("Héllo, Wörld! ✓ 日本語 😀 ~");
        input.injectText(text);
        QTRY_COMPARE(m_window.typed(), text);
        // A second text reuses the spare keycodes for other characters.
        m_window.clear();
        const QString more = QStringLiteral("Ωμέγα ½ €");
        input.injectText(more);
        QTRY_COMPARE(m_window.typed(), more);
        QTRY_COMPARE(keysDown(), 0);
    }

    void classifyKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("name");
        QTest::newRow("A") << int(Qt::Key_A) << int(NRKeyCategory::Alphanumeric) << "alphanumeric";
        QTest::newRow("9") << int(Qt::Key_9) << int(NRKeyCategory::Alphanumeric) << "alphanumeric";
        QTest::newRow("space") << int(Qt::Key_Space) << int(NRKeyCategory::Whitespace) << "whitespace";
        QTest::newRow("F5") << int(Qt::Key_F5) << int(NRKeyCategory::Function) << "function";
        QTest::newRow("F35") << int(Qt::Key_F35) << int(NRKeyCategory::Function) << "function";
        QTest::newRow("comma") << 0x2C << int(NRKeyCategory::Punctuation) << "punctuation";
        QTest::newRow("tilde") << 0x7E << int(NRKeyCategory::Punctuation) << "punctuation";
        QTest::newRow("AltGr") << int(Qt::Key_AltGr) << int(NRKeyCategory::Modifier) << "modifier";
        QTest::newRow("Scroll Lock") << int(Qt::Key_ScrollLock) << int(NRKeyCategory::Modifier) << "modifier";
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(NRKeyCategory::System) << "system";
        QTest::newRow("SysReq") << int(Qt::Key_SysReq) << int(NRKeyCategory::System) << "system";
        QTest::newRow("Menu") << int(Qt::Key_Menu) << int(NRKeyCategory::System) << "system";
        QTest::newRow("Help") << int(Qt::Key_Help) << int(NRKeyCategory::System) << "system";
        QTest::newRow("Back") << int(Qt::Key_Back) << int(NRKeyCategory::System) << "system";
        QTest::newRow("Backtab") << int(Qt::Key_Backtab) << int(NRKeyCategory::Navigation) << "navigation";
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << int(NRKeyCategory::Navigation) << "navigation";
        QTest::newRow("Delete") << int(Qt::Key_Delete) << int(NRKeyCategory::Editing) << "editing";
        QTest::newRow("zero") << 0 << int(NRKeyCategory::Unknown) << "unknown";
        QTest::newRow("DEL char") << 0x7F << int(NRKeyCategory::Unknown) << "unknown";
        QTest::newRow("Latin-1") << 0xE9 << int(NRKeyCategory::Unknown) << "unknown";
    }

    void classifyKey()
    {
        QFETCH(int, key);
        QFETCH(int, category);
        QFETCH(QString, name);
        QCOMPARE(int(Norvik::Input::classifyKey(key)), category);
        QCOMPARE(QString::fromLatin1(Norvik::Input::keyCategoryName(NRKeyCategory(category))), name);
    }

    void keyCategoryNameOutOfRange()
    {
        QCOMPARE(QString::fromLatin1(Norvik::Input::keyCategoryName(NRKeyCategory(9))), QStringLiteral("unknown"));
    }

private:
    Recorder m_window;
};

QTEST_MAIN(TestXTestInput)
#include "tst_xtestinput.moc"
