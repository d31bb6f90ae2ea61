// Keyboard and pointer input of the gateway display item, as the reference
// gateway receives it, with the item below a window toolbar.
#include "NRGuacPeer.h"

#include "Norvik/Network/NRGuacClient.h"
#include "Norvik/Ui/NRGuacViewer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QWheelEvent>

using Norvik::Network::NRGuacClient;
using Norvik::Ui::NRGuacViewer;

namespace {

// Drives a gateway display item with synthetic Qt events and checks the exact instructions a peer
// gateway receives. Each data row is a list of text actions, and run turns each one into a mouse,
// key, wheel, focus or viewer call. After the actions, receivedSinceMarker sends a numbered marker
// through the same client and returns only what arrived since the previous marker, so each row
// sees only its own traffic. The viewer sits kToolbar pixels below the window's top edge, under a
// focusable strip, so every item coordinate is shifted by that height before the event goes to the
// window.
constexpr int kToolbar = 36;

// Builds the key instruction a row expects: the keysym in decimal, then 1 for a press or 0 for a
// release.
QString key(int keysym, bool pressed)
{
    return QString::fromUtf8(Norvik::Network::encodeGuacInstruction(
        QStringLiteral("key"), {QString::number(keysym), pressed ? QStringLiteral("1") : QStringLiteral("0")}));
}

// Builds the mouse instruction a row expects: canvas x, canvas y and the button mask. For example,
// mouse(10, 20, 4) is the right button held at canvas point (10, 20).
QString mouse(int x, int y, int mask)
{
    return QString::fromUtf8(Norvik::Network::encodeGuacInstruction(
        QStringLiteral("mouse"), {QString::number(x), QString::number(y), QString::number(mask)}));
}

} // namespace

class TestGuacInput : public QObject
{
    Q_OBJECT

    NRGuacPeer m_peer;
    // Owned here and deleted in cleanupTestCase. The viewer and m_other are children of its
    // content item, so they are deleted with it.
    QQuickWindow *m_window = nullptr;
    NRGuacViewer *m_viewer = nullptr;
    // A focusable strip over the toolbar area; the focusaway action gives it focus to pull focus
    // off the viewer.
    QQuickItem *m_other = nullptr;
    NRGuacClient m_client;
    // receivedSinceMarker increments this before each send, so the first marker sent is mark-1.
    int m_marker = 0;
    // Buttons the synthetic mouse currently holds. A Qt mouse event carries the whole held set,
    // not just the button that changed.
    Qt::MouseButtons m_held;

    // Item coordinates to window coordinates: the item sits below the toolbar.
    QPointF inWindow(QPointF p) const { return p + QPointF(0, kToolbar); }

    // Builds one mouse event at item point at and sends it to the window, which delivers it to the
    // item under that point.
    void mouseEvent(QEvent::Type type, Qt::MouseButton button, QPointF at)
    {
        // The held set is updated before the event is built. A press then lists its own button
        // among the held buttons, and a release lists the set without it: a right press reports
        // RightButton, and its release reports none.
        if (type == QEvent::MouseButtonPress)
            m_held |= button;
        else if (type == QEvent::MouseButtonRelease)
            m_held &= ~button;
        const QPointF w = inWindow(at);
        // The window coordinates serve as both the local and the scene position because the event
        // is sent to the window itself.
        QMouseEvent ev(type, w, w, m_window->mapToGlobal(w), button, m_held, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window, &ev);
    }
    // The window delivers the key event to the item with active focus. An empty text means no
    // character, as for a lone Control press.
    void keyEvent(QEvent::Type type, int k, Qt::KeyboardModifiers mods, const QString &text)
    {
        QKeyEvent ev(type, k, mods, text);
        QCoreApplication::sendEvent(m_window, &ev);
    }
    // Sends a wheel event at the fixed item point (5, 5), carrying the held buttons. The rows
    // expect the resulting mouse instructions at the last moved position, not at this point.
    void wheel(QPoint angle)
    {
        const QPointF w = inWindow(QPointF(5, 5));
        QWheelEvent ev(w, m_window->mapToGlobal(w), QPoint(), angle, m_held, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_window, &ev);
    }

    // Everything the gateway received between the last two markers.
    QStringList receivedSinceMarker()
    {
        // Numbering makes each marker unique, so both ends of the slice can be found in the peer's
        // log.
        const QString marker = QStringLiteral("mark-%1").arg(++m_marker);
        m_client.sendInstruction(marker);
        const QString wire = QString::fromUtf8(Norvik::Network::encodeGuacInstruction(marker));
        QStringList all;
        // Polls the peer for up to 20 seconds. On a timeout a one-entry list is returned, so the
        // row's comparison fails with a readable entry.
        if (!QTest::qWaitFor([&] { return (all = m_peer.messages()).contains(wire); }, 20000))
            return {QStringLiteral("(the marker never arrived)")};
        const QString previous = QString::fromUtf8(
            Norvik::Network::encodeGuacInstruction(QStringLiteral("mark-%1").arg(m_marker - 1)));
        // If the previous marker is absent, lastIndexOf gives -1 and the slice starts at index 0.
        // This happens on the very first call, where mark-0 was never sent, so everything the
        // connection received before then is discarded.
        const qsizetype from = all.lastIndexOf(previous) + 1;
        QStringList out = all.mid(from, all.indexOf(wire) - from);
        // Keep-alive no-ops can arrive at any time, so they are dropped and rows compare only
        // input.
        out.removeAll(QStringLiteral("3.nop;"));
        return out;
    }

    // Parses one space-separated action. p.at assumes the action has every field its verb reads.
    void run(const QString &action)
    {
        const QStringList p = action.split(QLatin1Char(' '));
        // L, R and M give the left, right and middle buttons. Any other letter, such as B in the
        // data, gives the back button.
        const auto button = [](const QString &b) {
            return b == QLatin1String("L") ? Qt::LeftButton : b == QLatin1String("R") ? Qt::RightButton
                 : b == QLatin1String("M") ? Qt::MiddleButton : Qt::BackButton;
        };
        // C adds Control and S adds Shift. Any other string, such as "-", gives no modifiers.
        const auto mods = [](const QString &m) {
            Qt::KeyboardModifiers out;
            if (m.contains(QLatin1Char('C')))
                out |= Qt::ControlModifier;
            if (m.contains(QLatin1Char('S')))
                out |= Qt::ShiftModifier;
            return out;
        };
        const QString &verb = p.at(0);
        if (verb == QLatin1String("press") || verb == QLatin1String("release"))
            mouseEvent(verb == QLatin1String("press") ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease,
                       button(p.at(1)), QPointF(p.at(2).toDouble(), p.at(3).toDouble()));
        else if (verb == QLatin1String("move"))
            mouseEvent(QEvent::MouseMove, Qt::NoButton, QPointF(p.at(1).toDouble(), p.at(2).toDouble()));
        else if (verb == QLatin1String("wheel"))
            wheel(QPoint(p.at(1).toInt(), p.at(2).toInt()));
        else if (verb == QLatin1String("kdown") || verb == QLatin1String("kup"))
            // kdown <Qt key, hex> <modifiers C/S/-> <text as code points, hex, or ->
            keyEvent(verb == QLatin1String("kdown") ? QEvent::KeyPress : QEvent::KeyRelease, p.at(1).toInt(nullptr, 16),
                     mods(p.at(2)), p.at(3) == QLatin1String("-") ? QString() : QString(QChar(p.at(3).toInt(nullptr, 16))));
        else if (verb == QLatin1String("readonly"))
            m_viewer->setReadOnly(p.at(1) == QLatin1String("on"));
        else if (verb == QLatin1String("focusaway"))
            m_other->forceActiveFocus();
        else if (verb == QLatin1String("cad"))
            m_viewer->sendCtrlAltDel();
        else if (verb == QLatin1String("special"))
            m_viewer->sendSpecialKey(p.at(1).toInt(nullptr, 16));
        else
            QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any window is created. The software renderer lets the window be exposed
        // without a GPU.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QVERIFY2(m_peer.start(), qPrintable(m_peer.server.output()));
        // The canvas is 200 x 100; the item shows it stretched over 400 x 200.
        m_peer.configure({{QStringLiteral("script"),
                           QJsonArray{NRGuacPeer::send("4.size,1.0,3.200,3.100;")}}});
        m_window = new QQuickWindow;
        // The height is the viewer's 200 plus the toolbar, so the viewer fills the whole area
        // below the strip.
        m_window->resize(400, 200 + kToolbar);
        m_other = new QQuickItem(m_window->contentItem());
        m_other->setSize(QSizeF(400, kToolbar));
        m_viewer = new NRGuacViewer(m_window->contentItem());
        m_viewer->setY(kToolbar);
        m_viewer->setSize(QSizeF(400, 200));
        m_viewer->setClient(&m_client);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_client.connectToDevice(m_peer.server.baseUrl(), m_peer.token, m_peer.deviceId, QStringLiteral("rdp"), 200,
                                 100, 96, {}, {}, {}, {}, {}, {});
        // Once the canvas width is 200, the size instruction has been applied, and the 2:1
        // item-to-canvas mapping holds for every row.
        QTRY_COMPARE_WITH_TIMEOUT(m_viewer->canvasWidth(), 200, 20000);
        // Drains the connection's opening traffic before any row runs.
        receivedSinceMarker();
    }

    void cleanupTestCase()
    {
        // The client is detached while the viewer still exists. Deleting the window then deletes
        // the viewer, and m_client, a member, outlives both.
        m_viewer->setClient(nullptr);
        delete m_window;
    }

    void init()
    {
        // A previous row may have left read-only on or focus on m_other.
        m_viewer->setReadOnly(false);
        m_viewer->forceActiveFocus();
        // The viewer releases held buttons itself when read-only starts, so the local set is
        // cleared rather than carried into the next row.
        m_held = {};
        // Each row starts from a pointer hovering at a known place.
        mouseEvent(QEvent::MouseMove, Qt::NoButton, QPointF(2, 2));
        mouseEvent(QEvent::MouseMove, Qt::NoButton, QPointF(3, 3));
        // Drains the two hover moves, so a row's expected list holds only its own actions.
        receivedSinceMarker();
    }

    void input_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("expected");
        // A plain letter's keysym is its character code: 97 for 'a', the text 0x61 in the action.
        const int a = 'a';
        QTest::newRow("a") << QStringList{"kdown 41 - 61", "kup 41 - 61"} << QStringList{key(a, true), key(a, false)};
        // Control is sent as its own keysym. With Control held, the letter is sent as lowercase
        // 99, taken from the Qt key and not from the control character 0x03 in the text.
        QTest::newRow("ctrl+c") << QStringList{"kdown 1000021 C -", "kdown 43 C 3", "kup 43 C 3", "kup 1000021 - -"}
                                << QStringList{key(0xFFE3, true), key(99, true), key(99, false), key(0xFFE3, false)};
        // With Shift held as well, the uppercase 67 is sent. No separate modifier keysyms appear
        // because this row has no modifier key events.
        QTest::newRow("ctrl+shift+c") << QStringList{"kdown 43 CS 3", "kup 43 CS 3"} << QStringList{key(67, true), key(67, false)};
        // A Latin-1 code point is sent as the keysym itself: 0xE9 for é.
        QTest::newRow("e acute") << QStringList{"kdown 0 - e9", "kup 0 - e9"} << QStringList{key(0xE9, true), key(0xE9, false)};
        // Higher code points are offset by 0x1000000: U+0436 gives 0x1000436.
        QTest::newRow("cyrillic") << QStringList{"kdown 0 - 436", "kup 0 - 436"}
                                  << QStringList{key(0x1000436, true), key(0x1000436, false)};
        // The release sends the keysym recorded at the press, even though Shift and the text 'B'
        // arrived with it.
        QTest::newRow("release as pressed") << QStringList{"kdown 41 - 61", "kup 41 S 42"}
                                            << QStringList{key(a, true), key(a, false)};
        // Shift with Tab reaches Qt as Backtab, 0x1000002, which sends nothing here. Only Shift's
        // press and release reach the gateway.
        QTest::newRow("shift+tab") << QStringList{"kdown 1000020 S -", "kdown 1000002 S -", "kup 1000002 S -", "kup 1000020 - -"}
                                   << QStringList{key(0xFFE1, true), key(0xFFE1, false)};
        // F12 and Escape go out as their own keysyms; Escape's text 0x1b is not used.
        QTest::newRow("F12 and escape") << QStringList{"kdown 100003b - -", "kdown 1000000 - 1b", "kup 1000000 - 1b", "kup 100003b - -"}
                                        << QStringList{key(0xFFC9, true), key(0xFF1B, true), key(0xFF1B, false), key(0xFFC9, false)};
        // A Qt key with no text and no keysym of its own sends nothing at all.
        QTest::newRow("no keysym") << QStringList{"kdown 1000008 - -", "kup 1000008 - -"} << QStringList{};
        // Item positions map onto the canvas (halved here), truncated.
        QTest::newRow("right click") << QStringList{"press R 21.4 40.9", "release R 21.4 40.9"}
                                     << QStringList{mouse(10, 20, 4), mouse(10, 20, 0)};
        // Right click: 21.4 and 40.9 halve to 10.7 and 20.45 and truncate to (10, 20). Drag: 399
        // and 199 halve and truncate to (199, 99), the canvas's last column and row. A move with
        // left held carries mask 1.
        QTest::newRow("drag") << QStringList{"press L 0 0", "move 399 199", "release L 399 199"}
                              << QStringList{mouse(0, 0, 1), mouse(199, 99, 1), mouse(199, 99, 0)};
        // Wheel down adds 16 to the held right button's 4, giving 20. The mask then drops back to
        // 4 while right is still held.
        QTest::newRow("wheel down, right held") << QStringList{"move 200 100", "press R 200 100", "wheel 0 -120", "release R 200 100"}
                                                << QStringList{mouse(100, 50, 0), mouse(100, 50, 4), mouse(100, 50, 20),
                                                               mouse(100, 50, 4), mouse(100, 50, 0)};
        // Each wheel step is sent as a press and release of a wheel bit, 8 for up and 16 for down,
        // at the last pointer position.
        QTest::newRow("wheel up") << QStringList{"move 20 20", "wheel 0 120"}
                                  << QStringList{mouse(10, 10, 0), mouse(10, 10, 8), mouse(10, 10, 0)};
        // A horizontal delta is reported as a downward step, mask 16.
        QTest::newRow("wheel sideways scrolls down") << QStringList{"move 20 20", "wheel 120 0"}
                                                     << QStringList{mouse(10, 10, 0), mouse(10, 10, 16), mouse(10, 10, 0)};
        // The back button has no bit, so its press and release each send only the position with
        // mask 0.
        QTest::newRow("back button unreported") << QStringList{"press B 10 10", "release B 10 10"}
                                                << QStringList{mouse(5, 5, 0), mouse(5, 5, 0)};
        // cad presses Control, Alt and Delete in that order and releases them in reverse.
        QTest::newRow("ctrl+alt+del") << QStringList{"cad"}
                                      << QStringList{key(0xFFE3, true), key(0xFFE9, true), key(0xFFFF, true),
                                                     key(0xFFFF, false), key(0xFFE9, false), key(0xFFE3, false)};
        // sendSpecialKey takes a keysym directly and sends its press and then its release.
        QTest::newRow("special key") << QStringList{"special ff63"} << QStringList{key(0xFF63, true), key(0xFF63, false)};
        // While read-only, every action kind sends nothing, including cad and special.
        QTest::newRow("read-only sends nothing") << QStringList{"readonly on", "kdown 41 - 61", "press L 4 4", "move 8 8", "wheel 0 120", "cad", "special ff63"}
                                                 << QStringList{};
        // Held keys and buttons are let go when read-only starts or focus leaves.
        QTest::newRow("read-only releases held") << QStringList{"move 40 40", "kdown 41 - 61", "kdown 1000020 S -", "press L 40 40", "readonly on", "kup 41 - 61"}
                                                 << QStringList{mouse(20, 20, 0), key(a, true), key(0xFFE1, true), mouse(20, 20, 1),
                                                                key(a, false), key(0xFFE1, false), mouse(20, 20, 0)};
        // Moving focus to m_other releases the held key, so the later kup adds nothing.
        QTest::newRow("focus loss releases held") << QStringList{"kdown 41 - 61", "focusaway", "kup 41 - 61"}
                                                  << QStringList{key(a, true), key(a, false)};
    }
    void input()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, expected);
        for (const QString &action : actions)
            run(action);
        // Collects everything the row caused.
        QStringList got = receivedSinceMarker();
        // In this row the two key releases sit at indexes 4 and 5, so both lists are sorted over
        // that range. std::min keeps the end inside a shorter got list.
        if (QTest::currentDataTag() == QByteArray("read-only releases held")) {
            // Releases come in the order keys were remembered, which is not fixed.
            std::sort(got.begin() + 4, got.begin() + std::min<qsizetype>(6, got.size()));
            std::sort(expected.begin() + 4, expected.begin() + 6);
        }
        QCOMPARE(got, expected);
    }
};

QTEST_MAIN(TestGuacInput)
#include "tst_guac_input.moc"
