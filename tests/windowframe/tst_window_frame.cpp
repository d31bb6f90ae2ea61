// Frameless windows on the test's X server with a window manager (openbox):
// the helper's drag, resize, maximise, full-screen and minimise against what
// the X server shows (xwininfo, xprop), its active state following the focus
// as xdotool moves it, and a test window with title bar, resize handles and
// background worked with the real pointer.

#include "App/NRQmlPublication.h"

#include "Norvik/Ui/NRFramelessHelper.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using Norvik::Ui::NRFramelessHelper;

namespace {

// Starts the program and waits up to 20 s for it to finish, then returns its standard output
// decoded in the local 8-bit encoding. If the program cannot start or runs too long, the result is
// an empty string. The exit code and standard error are not looked at, so callers see a failure
// only as output that does not match and rely on QTRY to try again.
QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(20000))
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool windowManagerRunning()
{
    // An EWMH window manager puts _NET_SUPPORTING_WM_CHECK on the root window, and xprop then
    // prints "window id # ..." for it. Before openbox sets the property, that text is absent and
    // the check is false.
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains(QStringLiteral("window id #"));
}

// The window as the X server has it: absolute position, size, map state.
struct XWindowInfo
{
    QRect geometry;
    // The map state as xwininfo prints it, such as IsViewable or IsUnMapped.
    QString mapState;
};

// Reads each field from xwininfo's text as the first non-space token after "Name:". For example,
// "Absolute upper-left X:  100" gives 100. A field that is missing captures an empty string, and
// toInt turns that into 0, so a failed call shows up as an empty rectangle at the origin.
XWindowInfo xwininfo(WId id)
{
    const QString out = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
    const auto field = [&out](const QString &name) {
        const QRegularExpression re(QRegularExpression::escape(name) + QStringLiteral(":\\s*(\\S+)"));
        return re.match(out).captured(1);
    };
    XWindowInfo info;
    // Absolute coordinates are used, so the position is relative to the root window, not to a
    // frame parent.
    info.geometry = QRect(field(QStringLiteral("Absolute upper-left X")).toInt(),
                          field(QStringLiteral("Absolute upper-left Y")).toInt(), field(QStringLiteral("Width")).toInt(),
                          field(QStringLiteral("Height")).toInt());
    info.mapState = field(QStringLiteral("Map State"));
    return info;
}

// The place the X server reports, as opposed to window->geometry(), which is what Qt has asked
// for. The tests compare both, because the window manager may still move the window after Qt's
// request.
QRect xGeometry(QWindow *window)
{
    return xwininfo(window->winId()).geometry;
}

QString wmState(QWindow *window)
{
    // The window manager sets the ICCCM WM_STATE property, and xprop prints it as "window state:
    // Normal" or "Iconic". Until the property exists the capture is empty, so callers wait with
    // QTRY.
    const QString out = run(QStringLiteral("xprop"),
                            {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("WM_STATE")});
    return QRegularExpression(QStringLiteral("window state:\\s*(\\S+)")).match(out).captured(1);
}

bool xdotool(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    // True only when xdotool finishes within 20 s with exit code 0. Its output is thrown away.
    return process.waitForFinished(20000) && process.exitCode() == 0;
}

// A press, a move in steps and a release with the real pointer.
bool pointerDrag(QPoint from, QPoint to)
{
    // With --sync, xdotool waits until the pointer has really reached `from`, so the press lands
    // at that point.
    if (!xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(from.x()),
                  QString::number(from.y())})
        || !xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
        return false;
    // Eight moves 30 ms apart give the application a series of motion events instead of one jump.
    // The results of these moves are not checked; the return value covers only the first move, the
    // press and the release.
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
        // The offset is multiplied before it is divided, so rounding happens once. For example,
        // from (750, 220) to (870, 290), step 4 gives (120, 70) * 4 / 8 = (60, 35), which puts the
        // pointer at (810, 255).
        const QPoint p = from + (to - from) * i / kSteps;
        xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        QTest::qWait(30);
    }
    return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// The window manager may pull a window that is mostly off the screen
// further in, never further out: the shown rectangle has the asked size and
// lies between the asked place and the screen's origin.
bool betweenAreaAnd(const QRect &shown, const QRect &asked)
{
    // Both ends are inclusive, and the order of a and b does not matter. An asked x of -960 allows
    // a shown x from -960 to 0, and an asked x of 1879 allows 0 to 1879.
    const auto within = [](int value, int a, int b) { return value >= std::min(a, b) && value <= std::max(a, b); };
    return shown.size() == asked.size() && within(shown.x(), asked.x(), 0) && within(shown.y(), asked.y(), 0);
}

// A frameless Quick window at a known place, mapped and placed by the WM.
std::unique_ptr<QQuickWindow> framelessWindow(const QRect &geometry)
{
    auto window = std::make_unique<QQuickWindow>();
    // Qt::Window together with FramelessWindowHint gives a top-level window that asks the window
    // manager for no decorations.
    window->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setColor(Qt::darkGray);
    window->setGeometry(geometry);
    window->show();
    // qWaitForWindowExposed gives up after its default timeout, and the caller then gets nullptr,
    // which it checks with QVERIFY.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    // The geometry is asked for again after mapping, because the window manager may pick its own
    // place when it maps a window. Callers then wait with QTRY until the X server reports the
    // asked rectangle.
    window->setGeometry(geometry);
    return window;
}

} // namespace

// One openbox instance serves every test function. Each function makes its own windows and helpers
// on the stack, so nothing carries over from one function to the next except the window manager.
class TestWindowFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // --sm-disable keeps openbox from connecting to a session manager.
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(m_windowManager.waitForStarted(), qPrintable(m_windowManager.errorString()));
        // waitForStarted only proves that the program was launched, so the test also waits up to
        // 20 s until openbox has claimed the root property.
        QTRY_VERIFY_WITH_TIMEOUT(windowManagerRunning(), 20000);
        // The window manager announces the work area; Qt reads it as the
        // screen's available geometry.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1920, 1080),
                                  10000);
    }

    void cleanupTestCase()
    {
        // terminate asks openbox to quit, and the test waits up to 5 s for it to do so.
        m_windowManager.terminate();
        m_windowManager.waitForFinished(5000);
    }

    // Setters store and notify only on a change; the defaults.
    void properties()
    {
        NRFramelessHelper helper;
        QCOMPARE(helper.fullscreen(), false);
        QCOMPARE(helper.resizable(), true);
        QCOMPARE(helper.minimumSize(), QSize(480, 320));
        QVERIFY(helper.maximizeButtonRect().isNull());
        QVERIFY(helper.controlsRect().isNull());
        QCOMPARE(helper.titleBarHeight(), 44);

        QSignalSpy resizable(&helper, &NRFramelessHelper::resizableChanged);
        QSignalSpy minimum(&helper, &NRFramelessHelper::minimumSizeChanged);
        QSignalSpy maximizeRect(&helper, &NRFramelessHelper::maximizeButtonRectChanged);
        QSignalSpy controls(&helper, &NRFramelessHelper::controlsRectChanged);
        QSignalSpy height(&helper, &NRFramelessHelper::titleBarHeightChanged);
        // Each setter is called twice with the same value. The spies then expect one signal each,
        // which shows that the second, identical call does not notify.
        for (int round = 0; round < 2; ++round) {
            helper.setResizable(false);
            helper.setMinimumSize(QSize(800, 560));
            helper.setMaximizeButtonRect(QRect(900, 4, 36, 36));
            helper.setControlsRect(QRect(700, 0, 300, 44));
            helper.setTitleBarHeight(40);
        }
        QCOMPARE(resizable.size(), 1);
        QCOMPARE(minimum.size(), 1);
        QCOMPARE(maximizeRect.size(), 1);
        QCOMPARE(controls.size(), 1);
        QCOMPARE(height.size(), 1);
        // A zero rectangle is the null rectangle: no change.
        helper.setMaximizeButtonRect(QRect());
        helper.setMaximizeButtonRect(QRect(0, 0, 0, 0));
        QCOMPARE(maximizeRect.size(), 2);
        // Any coordinate counts.
        helper.setControlsRect(QRect(701, 0, 300, 44));
        QCOMPARE(controls.size(), 2);
    }

    // Unattached, or attached to something that is no window: active, and
    // every operation does nothing.
    void unattached()
    {
        // A real window exists but the helper is never attached to it. Installing nullptr or a
        // plain QObject must emit nothing, must leave windowActive true, and must make every later
        // call a no-op on this window.
        auto window = framelessWindow(QRect(200, 150, 800, 500));
        QVERIFY(window);
        NRFramelessHelper helper;
        QSignalSpy active(&helper, &NRFramelessHelper::windowActiveChanged);
        QObject notAWindow;
        helper.install(nullptr);
        helper.install(&notAWindow);
        QCOMPARE(active.size(), 0);
        QVERIFY(helper.windowActive());
        helper.toggleMaximize();
        helper.enterFullscreen();
        helper.startDrag(300, 160);
        helper.updateDrag(600, 400);
        helper.startResize(10, 1000, 650);
        helper.updateResize(1200, 800);
        helper.minimize();
        helper.closeWindow();
        // The pause lets any asynchronous change from the window manager arrive before the X
        // geometry and visibility are checked.
        QTest::qWait(300);
        QCOMPARE(helper.fullscreen(), false);
        QCOMPARE(window->windowStates(), Qt::WindowNoState);
        QCOMPARE(xGeometry(window.get()), QRect(200, 150, 800, 500));
        QVERIFY(window->isVisible());
    }

    void drag_data()
    {
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QPoint>("expected");
        // Worked numbers: the grab is offset (50, 10) from the window's origin, so (650, 410)
        // gives (600, 400). The left limit is 40 - 1000 = -960. The right and bottom limits leave
        // 41 px: 1920 - 41 = 1879 and 1080 - 41 = 1039. The top is clamped to 0, so y = -500 - 10
        // = -510 becomes 0.
        QTest::addColumn<bool>("placedAsAsked");
        // Window 1000 x 600 at (100, 100), grabbed at (150, 110); the
        // available area is 1920 x 1080 at the origin, so x stays within
        // -960 .. 1879. openbox keeps more than 40 px of a window on the
        // screen itself: past that it only pulls the window further in.
        QTest::newRow("inside") << QPoint(650, 410) << QPoint(600, 400) << true;
        QTest::newRow("far left keeps 40 px") << QPoint(-3000, 410) << QPoint(-960, 400) << false;
        QTest::newRow("far right keeps 40 px") << QPoint(5000, 410) << QPoint(1879, 400) << false;
        QTest::newRow("above the top") << QPoint(650, -500) << QPoint(600, 0) << true;
        QTest::newRow("below the bottom keeps 40 px") << QPoint(650, 3000) << QPoint(600, 1039) << false;
        QTest::newRow("corner") << QPoint(-3000, 3000) << QPoint(-960, 1039) << false;
    }
    void drag()
    {
        QFETCH(QPoint, to);
        QFETCH(QPoint, expected);
        QFETCH(bool, placedAsAsked);
        auto window = framelessWindow(QRect(100, 100, 1000, 600));
        QVERIFY(window);
        // The test waits for the X server to confirm the start place before the helper reads any
        // geometry.
        QTRY_COMPARE(xGeometry(window.get()), QRect(100, 100, 1000, 600));
        NRFramelessHelper helper;
        helper.install(window.get());
        helper.startDrag(150, 110);
        // An intermediate move comes before the final one. The expected values are derived from
        // the grab point and the last pointer point alone.
        helper.updateDrag(400, 300);
        helper.updateDrag(to.x(), to.y());
        // What the helper asks of the window system.
        QCOMPARE(window->position(), expected);
        if (placedAsAsked)
            QTRY_COMPARE(xGeometry(window.get()), QRect(expected, QSize(1000, 600)));
        else
            QTRY_VERIFY(betweenAreaAnd(xGeometry(window.get()), QRect(expected, QSize(1000, 600))));
        // After the end, moves are ignored.
        helper.endDrag();
        // The position is read after endDrag, because the window manager may already have adjusted
        // it. After that, a further update must leave it unchanged.
        const QPoint settled = window->position();
        helper.updateDrag(650, 410);
        QCOMPARE(window->position(), settled);
    }

    void resize_data()
    {
        QTest::addColumn<QRect>("start");
        // The edge value is a set of bits, as these rows use it: 1 is left, 2 right, 4 top and 8
        // bottom. The corners are sums, such as 5 for top-left and 10 for bottom-right.
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<bool>("placedAsAsked");
        const QRect start(300, 200, 800, 500);
        QTest::newRow("right") << start << 2 << QPoint(100, 0) << QRect(300, 200, 900, 500) << true;
        QTest::newRow("bottom") << start << 8 << QPoint(0, 50) << QRect(300, 200, 800, 550) << true;
        QTest::newRow("left") << start << 1 << QPoint(-100, 0) << QRect(200, 200, 900, 500) << true;
        QTest::newRow("top") << start << 4 << QPoint(0, -50) << QRect(300, 150, 800, 550) << true;
        // Moving the top-left corner by (50, 30) moves the left edge to 350 and the top to 230,
        // while the right edge (1100) and bottom (700) stay. That gives a size of 750 x 470.
        QTest::newRow("top-left 5") << start << 5 << QPoint(50, 30) << QRect(350, 230, 750, 470) << true;
        QTest::newRow("top-right 6") << start << 6 << QPoint(50, 30) << QRect(300, 230, 850, 470) << true;
        QTest::newRow("bottom-left 9") << start << 9 << QPoint(50, 30) << QRect(350, 200, 750, 530) << true;
        QTest::newRow("bottom-right 10") << start << 10 << QPoint(100, 50) << QRect(300, 200, 900, 550) << true;
        // The minimum keeps the left (top) edge, also when that edge is dragged.
        QTest::newRow("right under minimum") << start << 2 << QPoint(-500, 0) << QRect(300, 200, 480, 500) << true;
        // The left edge is dragged to 800, which leaves a width of 300. The width is raised to 480
        // from that left edge, so the right edge ends at 1280.
        QTest::newRow("left past minimum") << start << 1 << QPoint(500, 0) << QRect(800, 200, 480, 500) << true;
        QTest::newRow("top past minimum") << start << 4 << QPoint(0, 400) << QRect(300, 600, 800, 320) << true;
        // The clamps to the available area, after the minimum.
        QTest::newRow("top above the area") << start << 4 << QPoint(0, -500) << QRect(300, 0, 800, 700) << true;
        QTest::newRow("bottom below the area") << start << 8 << QPoint(0, 1000) << QRect(300, 200, 800, 880) << true;
        QTest::newRow("left off the area") << start << 1 << QPoint(-1000, 0) << QRect(-700, 200, 1800, 500) << true;
        // Almost all off the left: the left clamp undoes the minimum width.
        QTest::newRow("clamp undoes minimum") << QRect(-700, 200, 800, 500) << 2 << QPoint(-400, 0)
                                              << QRect(-440, 200, 220, 500) << false;
    }
    void resize()
    {
        QFETCH(QRect, start);
        QFETCH(int, edge);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        QFETCH(bool, placedAsAsked);
        auto window = framelessWindow(start);
        QVERIFY(window);
        QTRY_COMPARE(xGeometry(window.get()), start);
        NRFramelessHelper helper;
        helper.install(window.get());
        // All rows grab the window's centre. Only the pointer's movement relative to the grab
        // matters for the expected rectangle.
        const QPoint grab(start.center());
        helper.startResize(edge, grab.x(), grab.y());
        // The half step is an intermediate update. Integer division does not affect the result,
        // because the expected rectangle comes from the full delta.
        helper.updateResize(grab.x() + delta.x() / 2, grab.y() + delta.y() / 2);
        helper.updateResize(grab.x() + delta.x(), grab.y() + delta.y());
        QCOMPARE(window->geometry(), expected);
        if (placedAsAsked)
            QTRY_COMPARE(xGeometry(window.get()), expected);
        else
            QTRY_VERIFY(betweenAreaAnd(xGeometry(window.get()), expected));
        // After endResize, moving the pointer back to the grab point must not change the geometry
        // that has settled.
        helper.endResize();
        const QRect settled = window->geometry();
        helper.updateResize(grab.x(), grab.y());
        QCOMPARE(window->geometry(), settled);
    }

    // Not resizable: resizes are ignored, drags are not.
    void notResizable()
    {
        const QRect start(300, 200, 800, 500);
        auto window = framelessWindow(start);
        QVERIFY(window);
        NRFramelessHelper helper;
        helper.install(window.get());
        // Resizing is turned off after install. The test then expects the resize to be ignored but
        // a drag by (100, 50) from (400, 210) to move the window from (300, 200) to (400, 250).
        helper.setResizable(false);
        helper.startResize(10, 1000, 600);
        helper.updateResize(1100, 700);
        QCOMPARE(window->geometry(), start);
        helper.startDrag(400, 210);
        helper.updateDrag(500, 260);
        QCOMPARE(window->position(), QPoint(400, 250));
    }

    void maximizeRoundTrip()
    {
        const QRect start(250, 180, 900, 560);
        auto window = framelessWindow(start);
        QVERIFY(window);
        QTRY_COMPARE(xGeometry(window.get()), start);
        NRFramelessHelper helper;
        helper.install(window.get());
        // The first toggle maximises the window, and the second must bring back both the X
        // geometry from before and the normal state.
        helper.toggleMaximize();
        // The window manager gives a maximised window the work area.
        QTRY_COMPARE(xGeometry(window.get()), QRect(0, 0, 1920, 1080));
        QTRY_VERIFY(window->windowStates() & Qt::WindowMaximized);
        helper.toggleMaximize();
        QTRY_COMPARE(xGeometry(window.get()), start);
        QTRY_COMPARE(window->windowStates(), Qt::WindowNoState);
    }

    void fullscreenRoundTrip_data()
    {
        QTest::addColumn<bool>("maximizedFirst");
        QTest::addColumn<bool>("toggle");
        // The rows cover entering and leaving full screen with the separate calls, with the
        // toggle, and starting from a maximised window.
        QTest::newRow("normal, enter/exit") << false << false;
        QTest::newRow("normal, toggle") << false << true;
        QTest::newRow("maximised first") << true << false;
    }
    void fullscreenRoundTrip()
    {
        QFETCH(bool, maximizedFirst);
        QFETCH(bool, toggle);
        const QRect start(250, 180, 900, 560);
        auto window = framelessWindow(start);
        QVERIFY(window);
        QTRY_COMPARE(xGeometry(window.get()), start);
        NRFramelessHelper helper;
        helper.install(window.get());
        QRect saved = start;
        if (maximizedFirst) {
            helper.toggleMaximize();
            QTRY_COMPARE(xGeometry(window.get()), QRect(0, 0, 1920, 1080));
            // The test waits until Qt's geometry is also the full area, so the geometry saved on
            // entering full screen is the maximised one.
            QTRY_COMPARE(window->geometry(), QRect(0, 0, 1920, 1080));
            // Leaving full screen after being maximised is expected to give the area's rectangle
            // in the normal state, not the maximised state again.
            saved = QRect(0, 0, 1920, 1080);
        }
        QSignalSpy changed(&helper, &NRFramelessHelper::fullscreenChanged);
        toggle ? helper.toggleFullscreen() : helper.enterFullscreen();
        QCOMPARE(helper.fullscreen(), true);
        // The signal fires once, at the call itself, before the window system confirms the change.
        // That is why the count is compared without waiting.
        QCOMPARE(changed.size(), 1);
        QTRY_VERIFY(window->windowStates() & Qt::WindowFullScreen);
        QTRY_COMPARE(xGeometry(window.get()), QRect(0, 0, 1920, 1080));
        // Entering again does nothing; drags and resizes are ignored.
        helper.enterFullscreen();
        QCOMPARE(changed.size(), 1);
        helper.startDrag(100, 10);
        helper.updateDrag(400, 300);
        helper.startResize(10, 1900, 1070);
        helper.updateResize(1000, 700);
        // The pause gives any move or resize that wrongly got through time to reach the X server
        // before the geometry is checked.
        QTest::qWait(200);
        QCOMPARE(xGeometry(window.get()), QRect(0, 0, 1920, 1080));

        toggle ? helper.toggleFullscreen() : helper.exitFullscreen();
        QCOMPARE(helper.fullscreen(), false);
        QCOMPARE(changed.size(), 2);
        // Back in the normal state with the geometry saved at entry.
        QTRY_COMPARE(xGeometry(window.get()), saved);
        QTRY_COMPARE(window->windowStates(), Qt::WindowNoState);
        // Calling exit when the window is not in full screen emits nothing.
        helper.exitFullscreen();
        QCOMPARE(changed.size(), 2);
    }

    void minimize()
    {
        auto window = framelessWindow(QRect(250, 180, 900, 560));
        QVERIFY(window);
        // Waiting for Normal first ensures the window manager manages the window before the
        // minimise is asked for.
        QTRY_COMPARE(wmState(window.get()), QStringLiteral("Normal"));
        NRFramelessHelper helper;
        helper.install(window.get());
        helper.minimize();
        QTRY_COMPARE(wmState(window.get()), QStringLiteral("Iconic"));
    }

    // windowActive follows the focus as another program (xdotool) moves it.
    void activeFollowsFocus()
    {
        auto first = framelessWindow(QRect(100, 100, 600, 400));
        auto second = framelessWindow(QRect(800, 300, 600, 400));
        QVERIFY(first && second);
        NRFramelessHelper firstHelper;
        NRFramelessHelper secondHelper;
        QSignalSpy installed(&firstHelper, &NRFramelessHelper::windowActiveChanged);
        firstHelper.install(first.get());
        secondHelper.install(second.get());
        // Installing on a real window is expected to emit windowActiveChanged exactly once.
        QCOMPARE(installed.size(), 1);
        QSignalSpy firstChanged(&firstHelper, &NRFramelessHelper::windowActiveChanged);
        QSignalSpy secondChanged(&secondHelper, &NRFramelessHelper::windowActiveChanged);

        for (int round = 0; round < 2; ++round) {
            // With --sync, xdotool waits until the window manager has really activated the window.
            // The helper's state is still awaited with QTRY.
            QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                             QString::number(first->winId())}));
            QTRY_VERIFY(firstHelper.windowActive());
            QTRY_VERIFY(!secondHelper.windowActive());
            QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                             QString::number(second->winId())}));
            QTRY_VERIFY(secondHelper.windowActive());
            QTRY_VERIFY(!firstHelper.windowActive());
        }
        // Over two rounds, each helper goes active, inactive, active, inactive, which is up to
        // four changes. That becomes three if the helper already had the state the first
        // activation gives, hence the lower bound of three.
        QVERIFY(firstChanged.size() >= 3);
        QVERIFY(secondChanged.size() >= 3);
        // A window that goes away leaves the helper unattached: active.
        first.reset();
        QVERIFY(firstHelper.windowActive());
    }

    // The test window with its title bar, handles and background, worked
    // with the real pointer.
    void titleBarAndHandles()
    {
        QQmlApplicationEngine engine;
        Norvik::Tessel::publishToQml(&engine, {});
        engine.load(QUrl::fromLocalFile(QStringLiteral(NR_SOURCE_DIR "/tests/windowframe/TestFramelessWindow.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setGeometry(300, 200, 900, 600);
        QTRY_COMPARE(xGeometry(window), QRect(300, 200, 900, 600));
        // The test waits until the window's opacity reaches 1.0 before the pointer works on it.
        QTRY_COMPARE(window->opacity(), 1.0);
        // No decorations: the Motif hints ask for none.
        const QString hints = run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                                            QStringLiteral("_MOTIF_WM_HINTS")});
        // The property must exist with a hex value. Its fields are not checked here.
        QVERIFY2(hints.contains(QStringLiteral("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x")), qPrintable(hints));

        // A drag on the bar's empty middle moves the window.
        QVERIFY(pointerDrag(QPoint(300 + 450, 200 + 20), QPoint(300 + 450 + 120, 200 + 20 + 70)));
        QTRY_COMPARE(xGeometry(window), QRect(420, 270, 900, 600));

        // The bottom-right handle resizes it; the top-left one moves both edges.
        QVERIFY(pointerDrag(QPoint(420 + 900 - 3, 270 + 600 - 3), QPoint(420 + 900 - 3 + 80, 270 + 600 - 3 + 60)));
        QTRY_COMPARE(xGeometry(window), QRect(420, 270, 980, 660));
        // Dragging 2 px inside the top-left corner by (50, 40) moves the left edge to 470 and the
        // top to 310 while the right and bottom edges stay. That gives 930 x 620.
        QVERIFY(pointerDrag(QPoint(420 + 2, 270 + 2), QPoint(420 + 2 + 50, 270 + 2 + 40)));
        QTRY_COMPARE(xGeometry(window), QRect(470, 310, 930, 620));

        // A double click on the bar maximises and restores (showMaximize is on).
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(470 + 465),
                         QStringLiteral("330")}));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QTRY_COMPARE(xGeometry(window), QRect(0, 0, 1920, 1080));
        QTest::qWait(500);
        // Once the window is maximised, its bar lies at the top of the screen, and (960, 20) is
        // that bar's middle. A double click there must restore the geometry from before
        // maximising.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("960"),
                         QStringLiteral("20")}));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QTRY_COMPARE(xGeometry(window), QRect(470, 310, 930, 620));

        // Without showMaximize a double click does nothing.
        QObject *bar = window->findChild<QObject *>(QStringLiteral("titleBar"));
        QVERIFY(bar);
        // The title bar is found by its objectName "titleBar", and its showMaximize property is
        // switched off from C++.
        bar->setProperty("showMaximize", false);
        QTest::qWait(500);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(470 + 465),
                         QStringLiteral("330")}));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        // Nothing is expected to happen here, so the test waits a fixed time and then compares
        // once instead of retrying.
        QTest::qWait(500);
        QCOMPARE(xGeometry(window), QRect(470, 310, 930, 620));
    }

    // The background animates only while its program is the active one.
    void backgroundStopsWhenAnotherProgramHasFocus()
    {
        QQmlApplicationEngine engine;
        Norvik::Tessel::publishToQml(&engine, {});
        engine.load(QUrl::fromLocalFile(QStringLiteral(NR_SOURCE_DIR "/tests/windowframe/TestFramelessWindow.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The QML object named "renderTimer" drives the animation, and its running property shows
        // whether it is animating.
        QObject *renderTimer = window->findChild<QObject *>(QStringLiteral("renderTimer"));
        QVERIFY(renderTimer);
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())}));
        // The test waits until Qt itself reports the application as active before checking the
        // timer.
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        QTRY_VERIFY(renderTimer->property("running").toBool());

        QProcess other;
        // -name sets xmessage's instance name, which xdotool's --classname search then finds.
        other.start(QStringLiteral("xmessage"), {QStringLiteral("-name"), QStringLiteral("otherprogram"),
                                                 QStringLiteral("another program")});
        QVERIFY(other.waitForStarted());
        QString otherId;
        // The assignment inside the condition stores the first window id that xdotool prints on
        // each try. value(0) gives an empty string while no window has been found yet, so the loop
        // retries for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!(otherId = run(QStringLiteral("xdotool"),
                                                 {QStringLiteral("search"), QStringLiteral("--classname"),
                                                  QStringLiteral("otherprogram")})
                                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                                .value(0))
                                      .isEmpty(),
                                 10000);
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), otherId}));
        // Activating another program's window must make the application inactive, and the timer is
        // expected to stop as a result.
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
        QTRY_VERIFY(!renderTimer->property("running").toBool());

        // Activating the test window again must start the timer again. The xmessage process is
        // killed only after that check.
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())}));
        QTRY_VERIFY(renderTimer->property("running").toBool());
        other.kill();
        other.waitForFinished();
    }

private:
    // The openbox process, started in initTestCase and terminated in cleanupTestCase.
    QProcess m_windowManager;
};

// QTEST_MAIN creates the application object and runs the private slots in the order they are
// declared.
QTEST_MAIN(TestWindowFrame)
#include "tst_window_frame.moc"
