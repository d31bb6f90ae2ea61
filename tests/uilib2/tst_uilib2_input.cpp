// The gallery of the second half of the Norvik.Ui controls under this test's
// display, worked as a person works it: controls found through the UI driver,
// pointer and keys from xdotool, and what the controls report read from the
// gallery's event lines.

#include "NRUiDriver.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QTest>

namespace {

const QString kApplication = QStringLiteral("Norvik Ui Gallery");
const QString kButton = QStringLiteral("push button");

QJsonObject galleryEvent(const QString &name, const QJsonArray &args = {})
{
    return QJsonObject{{QStringLiteral("event"), name}, {QStringLiteral("args"), args}};
}

QPoint centre(const QJsonObject &control)
{
    return {control.value(QStringLiteral("x")).toInt() + control.value(QStringLiteral("width")).toInt() / 2,
            control.value(QStringLiteral("y")).toInt() + control.value(QStringLiteral("height")).toInt() / 2};
}

// xdotool with its chained commands, for presses that the driver has no word for.
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A press at `from`, moves in steps to `to`, a release there.
bool drag(QPoint from, QPoint to)
{
    QStringList arguments{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                          QStringLiteral("mousedown"), QStringLiteral("1")};
    constexpr int kSteps = 6;
    for (int step = 1; step <= kSteps; ++step) {
        const QPoint at = from + (to - from) * step / kSteps;
        arguments << QStringLiteral("sleep") << QStringLiteral("0.03") << QStringLiteral("mousemove")
                  << QString::number(at.x()) << QString::number(at.y());
    }
    arguments << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mouseup") << QStringLiteral("1");
    return xdotool(arguments);
}

class Gallery
{
public:
    ~Gallery()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    void start()
    {
        QProcessEnvironment env = NRUiDriver::accessibilityEnvironment();
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(NR_UILIB2_GALLERY), {QStringLiteral("--language"), QStringLiteral("en")});
    }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

    // Where the next event will be.
    qsizetype mark()
    {
        read();
        return m_events.size();
    }
    // The next event after `cursor`, waiting for it; the toolbar's own
    // timer reports only when asked for (`withToolbar`).
    QJsonObject next(qsizetype &cursor, bool withToolbar = false, int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            read();
            while (cursor < m_events.size()) {
                const QJsonObject found = m_events.at(cursor++);
                if (withToolbar || found.value(QStringLiteral("event")).toString() != QStringLiteral("userInteracting"))
                    return found;
            }
            if (deadline.hasExpired())
                return {};
            QTest::qWait(50);
        }
    }

    // The latest event of that name so far.
    QJsonObject last(const QString &name)
    {
        read();
        for (qsizetype i = m_events.size() - 1; i >= 0; --i) {
            if (m_events.at(i).value(QStringLiteral("event")).toString() == name)
                return m_events.at(i);
        }
        return {};
    }

    QProcess m_process;

private:
    void read()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QJsonObject line = QJsonDocument::fromJson(m_buffer.left(end)).object();
            m_buffer.remove(0, end + 1);
            if (!line.isEmpty())
                m_events.append(line);
        }
    }

    QByteArray m_buffer;
    QList<QJsonObject> m_events;
};

} // namespace

class TestUiLib2Input : public QObject
{
    Q_OBJECT

private:
    QJsonObject control(const QString &role, const QString &name)
    {
        const QJsonObject found = m_driver.find(role, name);
        if (found.isEmpty())
            qWarning("%s \"%s\" not found: %s\n%s", qPrintable(role), qPrintable(name),
                     qPrintable(m_driver.lastError()), qPrintable(m_driver.tree()));
        return found;
    }
    bool click(const QString &role, const QString &name)
    {
        const QJsonObject found = control(role, name);
        return !found.isEmpty() && clickAt(centre(found));
    }
    // The driver waits for the pointer to move: a second click on the same
    // point is moved by a pixel.
    bool clickAt(QPoint at)
    {
        if (at == m_lastClick)
            at += QPoint(1, 1);
        m_lastClick = at;
        return m_driver.clickAt(at.x(), at.y());
    }
    // A click on the gallery's marker: every event before it has been handled.
    void expectMarker(qsizetype &cursor)
    {
        QVERIFY(click(kButton, QStringLiteral("Marker")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("marker")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QVERIFY(m_driver.setApplication(kApplication));
        m_gallery.start();
        QVERIFY2(m_gallery.m_process.waitForStarted(), qPrintable(m_gallery.m_process.errorString()));
        QVERIFY2(!m_driver.find(QStringLiteral("frame"), QStringLiteral("Norvik.Ui gallery"), 60000).isEmpty(),
                 qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_gallery.errors()));
        QVERIFY(!control(kButton, QStringLiteral("Marker")).isEmpty());
    }

    // Sort headers report asc, then desc; a row click selects and reports;
    // a double click reports the click first.
    void tableSortAndSelection()
    {
        qsizetype cursor = m_gallery.mark();
        QVERIFY(click(QStringLiteral("table column header"), QStringLiteral("Name")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("sortChanged"), {"name", "asc"}));
        QVERIFY(click(QStringLiteral("table column header"), QStringLiteral("Name")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("sortChanged"), {"name", "desc"}));
        QVERIFY(click(QStringLiteral("table column header"), QStringLiteral("Address")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("sortChanged"), {"ip", "asc"}));
        QVERIFY(click(QStringLiteral("table column header"), QStringLiteral("Name")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("sortChanged"), {"name", "asc"}));

        // By name ascending: Build server, Front office, Lab printer host, Reception desk.
        const QJsonObject row = m_driver.findMatching(QStringLiteral("list item"), QStringLiteral("^Front office,"));
        QVERIFY2(!row.isEmpty(), qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_driver.tree()));
        QVERIFY(clickAt(centre(row)));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("rowClicked"), {1, 1}));

        const QJsonObject other =
            m_driver.findMatching(QStringLiteral("list item"), QStringLiteral("^Reception desk,"));
        QVERIFY(!other.isEmpty());
        QTest::qWait(600); // apart from the click above: no double click across rows
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(centre(other).x()),
                         QString::number(centre(other).y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                         QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("rowClicked"), {3, 3}));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("rowDoubleClicked"), {3}));
        expectMarker(cursor);
    }

    // Next and a page number navigate; an ellipsis and the current page do nothing.
    void pagination()
    {
        qsizetype cursor = m_gallery.mark();
        QVERIFY(click(kButton, QStringLiteral("Next \u203A")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("pageChanged"), {2, 2}));
        QVERIFY(click(kButton, QStringLiteral("5")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("pageChanged"), {5, 5}));
        QVERIFY(click(kButton, QStringLiteral("5")));
        const QJsonArray ellipses = m_driver.findAll(kButton, QStringLiteral("\u2026"));
        QCOMPARE(ellipses.size(), 2);
        const QPoint at = centre(ellipses.at(0).toObject());
        QVERIFY(clickAt(at));
        expectMarker(cursor);
        QVERIFY(click(kButton, QStringLiteral("\u2039 Prev")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("pageChanged"), {4, 4}));
    }

    // Keys report their codes; Ctrl is a toggle; a sideways drag scrolls the
    // row and presses nothing.
    void specialKeys()
    {
        qsizetype cursor = m_gallery.mark();
        QVERIFY(click(kButton, QStringLiteral("Ctrl")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("modifierToggled"), {0x01000021}));
        QVERIFY(click(kButton, QStringLiteral("Esc")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("specialKeyPressed"), {0x01000000}));
        QVERIFY(click(kButton, QStringLiteral("Space")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("specialKeyPressed"), {0x20}));

        // The row runs past the bar's right end: a drag to the left from a
        // key brings later keys in.
        const QJsonObject right = control(kButton, QStringLiteral("Right"));
        QVERIFY(!right.isEmpty());
        const QPoint from = centre(right);
        QVERIFY(drag(from, from - QPoint(300, 0)));
        expectMarker(cursor);
        QTRY_VERIFY_WITH_TIMEOUT(control(kButton, QStringLiteral("Right")).value(QStringLiteral("x")).toInt()
                                     < right.value(QStringLiteral("x")).toInt() - 100,
                                 5000);
    }

    // Return accepts and leaves the dialog open; a click on the card does
    // nothing; the scrim and Escape close it, closed() after shown went false.
    void dialog()
    {
        qsizetype cursor = m_gallery.mark();
        QVERIFY(click(kButton, QStringLiteral("Open dialog")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("shown"), {true}));
        QVERIFY(m_driver.key({QStringLiteral("Return")}));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("accepted"), {true}));

        const QJsonObject body = control(QStringLiteral("label"),
                                         QStringLiteral("The device leaves the organisation and its sessions end."));
        QVERIFY(!body.isEmpty());
        QVERIFY(clickAt(centre(body)));
        // The marker lies under the scrim: a click there closes the dialog.
        const QJsonObject marker = control(kButton, QStringLiteral("Marker"));
        QVERIFY(clickAt(centre(marker) + QPoint(0, 6)));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("shown"), {false}));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("closed"), {false}));
        expectMarker(cursor);

        QVERIFY(click(kButton, QStringLiteral("Open dialog")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("shown"), {true}));
        QVERIFY(m_driver.key({QStringLiteral("Escape")}));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("shown"), {false}));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("closed"), {false}));

        QVERIFY(click(kButton, QStringLiteral("Open dialog")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("shown"), {true}));
        QVERIFY(click(kButton, QStringLiteral("Close")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("shown"), {false}));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("closed"), {false}));
        expectMarker(cursor);
    }

    // The toggle collapses the bar; resting on a row then shows its label as a
    // tip; expanded, a row click reports its index and path.
    void sidebar()
    {
        qsizetype cursor = m_gallery.mark();
        QVERIFY(click(kButton, QStringLiteral("Collapse sidebar")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("collapsedChanged"), {true}));
        const QJsonObject row = control(kButton, QStringLiteral("Devices"));
        QVERIFY(!row.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(control(kButton, QStringLiteral("Devices")).value(QStringLiteral("width")).toInt()
                                     == 64,
                                 5000);
        QVERIFY(m_driver.moveTo(centre(row).x() - 20, centre(row).y()));
        QVERIFY(m_driver.moveTo(centre(row).x() - 10, centre(row).y()));
        const QJsonObject tip = m_driver.find(QStringLiteral("tool tip"), QStringLiteral("Devices"), 10000);
        QVERIFY2(!tip.isEmpty(), qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_driver.tree()));
        // Beside the bar, not over it.
        QVERIFY(tip.value(QStringLiteral("x")).toInt() >= row.value(QStringLiteral("x")).toInt() + 64);

        QVERIFY(click(kButton, QStringLiteral("Expand sidebar")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("collapsedChanged"), {false}));
        QVERIFY(m_driver.waitGone(QStringLiteral("tool tip"), QStringLiteral("Devices")));
        QVERIFY(click(kButton, QStringLiteral("Sessions")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("itemClicked"), {2, "/sessions"}));
        expectMarker(cursor);
    }

    // Held shown by its owner, the bar takes an upward swipe of more than
    // 20 px from its bottom strip as a touch, and one of 20 px as nothing.
    void toolbarSwipe()
    {
        qsizetype cursor = m_gallery.mark();
        QVERIFY(click(kButton, QStringLiteral("Hold toolbar")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("forceVisible"), {true}));
        // The bar's own timer has run out (3000 ms after it was made).
        QTRY_COMPARE_WITH_TIMEOUT(m_gallery.last(QStringLiteral("userInteracting")),
                                  galleryEvent(QStringLiteral("userInteracting"), {false}), 10000);
        cursor = m_gallery.mark();

        const QJsonObject end = control(kButton, QStringLiteral("End"));
        QVERIFY(!end.isEmpty());
        // The strip: the bar's bottom 24 px; the bar is 56 high around the button's middle.
        const QPoint strip(centre(end).x() - 260, centre(end).y() + 18);
        QVERIFY(drag(strip, strip - QPoint(0, 20)));
        QVERIFY(click(kButton, QStringLiteral("Marker")));
        QCOMPARE(m_gallery.next(cursor, true), galleryEvent(QStringLiteral("marker")));
        QVERIFY(drag(strip, strip - QPoint(0, 40)));
        QCOMPARE(m_gallery.next(cursor, true), galleryEvent(QStringLiteral("userInteracting"), {true}));

        // The buttons work through the panel's touch area.
        QVERIFY(click(kButton, QStringLiteral("Settings")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("settingsRequested")));
        QVERIFY(click(kButton, QStringLiteral("Show KB")));
        QCOMPARE(m_gallery.next(cursor), galleryEvent(QStringLiteral("keyboardToggled")));
        QVERIFY(!control(kButton, QStringLiteral("Hide KB")).isEmpty());
    }

    void cleanupTestCase()
    {
        const QString errors = m_gallery.errors();
        QVERIFY2(!errors.contains(QStringLiteral("qml:")) && !errors.contains(QStringLiteral("QML")),
                 qPrintable(errors));
    }

private:
    NRUiDriver m_driver;
    Gallery m_gallery;
    QPoint m_lastClick;
};

QTEST_MAIN(TestUiLib2Input)
#include "tst_uilib2_input.moc"
