// The built program's window under this test's display with a window manager
// and against the reference server, worked as a person works it through the
// UI driver and xdotool: no decorations, moved by a drag on its title bar, the
// language switched from the bar, closed with a fade while the program keeps
// running, and shown again, opaque, by a second launch.

#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

namespace {

// Window title the UI driver is pointed at in initTestCase, so its find and press calls look
// inside this program.
const QString kApplication = QStringLiteral("Norvik Tessel");
// Compared for exact equality with screenshot pixels, so any change to the dark theme's page
// colour has to be made here too.
const QColor kDarkPageBg(0x09, 0x09, 0x0B);
const QColor kDarkSurface(0x18, 0x18, 0x1B);

// Runs a helper program and returns its standard output, or an empty string if it has not finished
// within 20 s, which includes a program that fails to start.
QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(20000))
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The program's one top-level window, by its process.
QString windowOf(qint64 pid)
{
    // With --onlyvisible only mapped windows match, so the result goes empty once the window is
    // unmapped; when several ids are printed, the first one is used.
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
        .value(0);
}

QString xwininfo(const QString &id)
{
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
}

QString field(const QString &info, const QString &name)
{
    // Takes the first whitespace-free token after "name:". If the label is absent the result is
    // empty, and toInt then gives 0.
    return QRegularExpression(QRegularExpression::escape(name) + QStringLiteral(":\\s*(\\S+)"))
        .match(info)
        .captured(1);
}

QRect geometryOf(const QString &id)
{
    const QString info = xwininfo(id);
    return QRect(field(info, QStringLiteral("Absolute upper-left X")).toInt(),
                 field(info, QStringLiteral("Absolute upper-left Y")).toInt(), field(info, QStringLiteral("Width")).toInt(),
                 field(info, QStringLiteral("Height")).toInt());
}

// True only if xdotool finishes within 20 s and exits with code 0.
bool xdotool(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    return process.waitForFinished(20000) && process.exitCode() == 0;
}

void storeEnglish()
{
    // The configuration tree is wiped before the file is written, so the program always starts in
    // English and its button reads "Switch language (EN)".
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir(home).removeRecursively();
    QDir().mkpath(home + QStringLiteral("/Norvik"));
    QFile conf(home + QStringLiteral("/Norvik/Tessel.conf"));
    if (conf.open(QIODevice::WriteOnly))
        conf.write("[ui]\nlanguage=en\n");
}

} // namespace

// The server and the driver are started once in initTestCase and shared by the whole test.
class TestFrameProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QVERIFY(m_driver.setApplication(kApplication));
    }

    void frameOfTheProgram()
    {
        storeEnglish();
        NRUiProgram program(m_server.baseUrl());
        program.start();
        QVERIFY2(program.m_process.waitForStarted(), qPrintable(program.m_process.errorString()));
        // Waits up to 90 s, which covers the program's start-up and its first fade in.
        const QJsonObject language = m_driver.find(QStringLiteral("push button"), QStringLiteral("Switch language (EN)"),
                                                   90000);
        QVERIFY2(!language.isEmpty(), qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_driver.tree()
                                                 + QLatin1Char('\n') + QString::fromUtf8(program.output())));
        QString window;
        // The assignment inside the retried condition keeps the last id found, which the later
        // xprop and xwininfo calls use.
        QTRY_VERIFY_WITH_TIMEOUT(!(window = windowOf(program.m_process.processId())).isEmpty(), 20000);

        // No decorations: flags with the decorations bit, decorations none.
        const QString hints = run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_MOTIF_WM_HINTS")});
        const QStringList values = hints.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        QVERIFY2(values.size() >= 3, qPrintable(hints));
        // Bit 0x2 of the flags word says the decorations field is valid, and that field, the third
        // value, must be 0.
        QVERIFY2(values[0].trimmed().toUInt(nullptr, 16) & 0x2, qPrintable(hints));
        QCOMPARE(values[2].trimmed().toUInt(nullptr, 16), 0u);

        // Opaque at the end of the fade in.
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("xprop"), {QStringLiteral("-id"), window,
                                                               QStringLiteral("_NET_WM_WINDOW_OPACITY")})
                                     .contains(QStringLiteral("4294967295")),
                                 10000);

        // A drag on the title bar's empty middle moves the window.
        const QRect before = geometryOf(window);
        // A width above 300 keeps the grab point, 160 px from the left edge, inside the window.
        QVERIFY(before.width() > 300);
        const QPoint grab(before.x() + 160, before.y() + 22);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(grab.x()),
                         QString::number(grab.y())}));
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        // The drag runs in eight steps of (15, 10), ending 120 px right and 80 px down. The check
        // below expects exactly that offset.
        for (int i = 1; i <= 8; ++i) {
            xdotool({QStringLiteral("mousemove"), QString::number(grab.x() + 15 * i), QString::number(grab.y() + 10 * i)});
            QTest::qWait(40);
        }
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(geometryOf(window).topLeft(), before.topLeft() + QPoint(120, 80), 10000);

        // The title bar as drawn: the surface colour across it, the page below.
        const QRect moved = geometryOf(window);
        // Only the top 44 px are grabbed, so this shot holds the title bar but not the page below
        // it.
        QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, moved.x(), moved.y(), moved.width(), 44).toImage();
        QCOMPARE(shot.pixelColor(140, 6), kDarkSurface);
        QVERIFY(shot.save(nrScreenshotFolder() + QStringLiteral("/program-titlebar-dark-en.png")));

        // The language button switches the language; its name follows.
        QVERIFY2(m_driver.press(QStringLiteral("push button"), QStringLiteral("Switch language (EN)")),
                 qPrintable(m_driver.lastError()));
        const QJsonObject korean = m_driver.findMatching(QStringLiteral("push button"), QStringLiteral("\\(KO\\)$"), 20000);
        QVERIFY2(!korean.isEmpty(), qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_driver.tree()));
        // A name ending in "(KO)" that is not the English text shows the label itself was
        // translated, not just its language code.
        QVERIFY(korean.value(QStringLiteral("name")).toString() != QStringLiteral("Switch language (KO)"));
        QVERIFY2(m_driver.press(QStringLiteral("push button"), korean.value(QStringLiteral("name")).toString()),
                 qPrintable(m_driver.lastError()));
        // Pressing the Korean-named button has to bring the English label back.
        QVERIFY(!m_driver.find(QStringLiteral("push button"), QStringLiteral("Switch language (EN)"), 20000).isEmpty());

        // Close: a fade, then the window is unmapped; the program keeps running.
        QVERIFY2(m_driver.press(QStringLiteral("push button"), QStringLiteral("Close window")),
                 qPrintable(m_driver.lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(windowOf(program.m_process.processId()).isEmpty(), 10000);
        // After the window is gone, the test waits a further second so a delayed exit would show
        // up as a stopped process.
        QTest::qWait(1000);
        QCOMPARE(program.m_process.state(), QProcess::Running);

        // A second launch shows it again, opaque.
        NRUiProgram second(m_server.baseUrl());
        second.start();
        // The second instance has to finish on its own and exit with 0. The window looked for
        // below belongs to the first process.
        QVERIFY(second.m_process.waitForFinished(60000));
        QCOMPARE(second.m_process.exitCode(), 0);
        QString shown;
        QTRY_VERIFY_WITH_TIMEOUT(!(shown = windowOf(program.m_process.processId())).isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(field(xwininfo(shown), QStringLiteral("Map State")), QStringLiteral("IsViewable"),
                                  10000);
        const QString opacity =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), shown, QStringLiteral("_NET_WM_WINDOW_OPACITY")});
        // The opacity property may either be absent or set to full opacity; both count as opaque.
        QVERIFY2(opacity.contains(QStringLiteral("not found")) || opacity.contains(QStringLiteral("4294967295")),
                 qPrintable(opacity));
        const QRect again = geometryOf(shown);
        // The grab is retried until both the title bar surface at (140, 6) and the page at (4, 50)
        // are drawn, since painting can lag behind mapping.
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = QGuiApplication::primaryScreen()->grabWindow(0, again.x(), again.y(), again.width(), again.height())
                        .toImage(),
             shot.pixelColor(140, 6) == kDarkSurface && shot.pixelColor(4, 50) == kDarkPageBg),
            10000);
        // Checked last so that warnings from the whole session are counted, including the language
        // switch and the re-show.
        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

private:
    NRTestServer m_server;
    NRUiDriver m_driver;
};

// The screen grabs need a GUI application, and QTEST_MAIN creates one here because the file
// includes QtGui headers.
QTEST_MAIN(TestFrameProgram)
#include "tst_frame_program.moc"
