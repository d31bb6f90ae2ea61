// Screen capture against the test's own X server: a window covering the
// screen is painted with known colours through a second connection, then
// captured and compared pixel by pixel.
#include "Norvik/Platform/NRPlatformFactory.h"
#include "Norvik/Platform/NRXImageCapture.h"
#include "Norvik/Platform/NRXShmCapture.h"
#include "Norvik/Platform/NRXTestInput.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <QProcess>
#include <QRegion>
#include <QTest>

#include <X11/Xlib.h>

using Norvik::Capture::NRICaptureBackend;
using Norvik::Capture::NRXImageCapture;
using Norvik::Capture::NRXShmCapture;
using Norvik::Platform::NRXMonitorInfo;

namespace {

// A borderless window over the whole screen, drawn with plain X requests.
class Painter
{
public:
    Painter()
    {
        dpy = XOpenDisplay(nullptr);
        if (!dpy)
            return;
        const int screen = DefaultScreen(dpy);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = 0;
        win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(DisplayWidth(dpy, screen)),
                            unsigned(DisplayHeight(dpy, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attrs);
        XMapRaised(dpy, win);
        gc = XCreateGC(dpy, win, 0, nullptr);
        XSync(dpy, False);
    }
    ~Painter()
    {
        if (dpy) {
            XFreeGC(dpy, gc);
            XDestroyWindow(dpy, win);
            XCloseDisplay(dpy);
        }
    }
    void fill(const QRect &r, QRgb colour)
    {
        XSetForeground(dpy, gc, colour & 0xFFFFFF);
        XFillRectangle(dpy, win, gc, r.x(), r.y(), unsigned(r.width()), unsigned(r.height()));
        XSync(dpy, False);
    }
    // Four quadrants and a few marks, so that offsets and swapped channels show.
    void drawPattern()
    {
        fill(QRect(0, 0, 960, 540), 0xFF0000);
        fill(QRect(960, 0, 960, 540), 0x00FF00);
        fill(QRect(0, 540, 960, 540), 0x0000FF);
        fill(QRect(960, 540, 960, 540), 0x804020);
        fill(QRect(10, 20, 30, 40), 0xFFFFFF);
        fill(QRect(1900, 1070, 20, 10), 0x123456);
    }
    static QRgb patternAt(int x, int y)
    {
        if (QRect(10, 20, 30, 40).contains(x, y))
            return 0xFFFFFF;
        if (QRect(1900, 1070, 20, 10).contains(x, y))
            return 0x123456;
        if (y < 540)
            return x < 960 ? 0xFF0000 : 0x00FF00;
        return x < 960 ? 0x0000FF : 0x804020;
    }

    Display *dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
};

// Compares a picture with the pattern as seen from origin (desktop coords),
// on a grid plus the edges; returns the first mismatch as text.
QString comparePattern(const QImage &img, QPoint origin)
{
    auto check = [&](int x, int y) -> QString {
        const QRgb got = img.pixel(x, y);
        const QRgb want = 0xFF000000u | Painter::patternAt(origin.x() + x, origin.y() + y);
        if (got != want)
            return QStringLiteral("pixel %1,%2: got %3 want %4").arg(x).arg(y).arg(got, 8, 16).arg(want, 8, 16);
        return {};
    };
    for (int y = 0; y < img.height(); y += 7) {
        for (int x = 0; x < img.width(); x += 5) {
            if (QString e = check(x, y); !e.isEmpty())
                return e;
        }
    }
    for (int x = 0; x < img.width(); ++x) {
        if (QString e = check(x, img.height() - 1); !e.isEmpty())
            return e;
    }
    for (int y = 0; y < img.height(); ++y) {
        if (QString e = check(img.width() - 1, y); !e.isEmpty())
            return e;
    }
    return {};
}

// Captures until a picture arrives (the first one after a change); the
// screen is static, so time-outs end quickly.
QImage captureUntilPicture(NRICaptureBackend &cap, int index, QList<QRect> *rects = nullptr)
{
    for (int i = 0; i < 50; ++i) {
        QList<QRect> r;
        QImage img = cap.captureFrameWithDirtyRects(index, r);
        if (!img.isNull()) {
            if (rects)
                *rects = r;
            return img;
        }
    }
    return {};
}

// A real two-monitor X server: Xorg with the dummy video driver, its second
// output enabled beside the first. Empty when Xorg cannot run here.
class TwoMonitorServer
{
public:
    bool start(QString *why)
    {
        if (!QFile::exists(QStringLiteral("/usr/lib/xorg/modules/drivers/dummy_drv.so"))) {
            *why = QStringLiteral("Xorg dummy driver not installed");
            return false;
        }
        if (!m_dir.isValid())
            return false;
        QFile conf(m_dir.filePath(QStringLiteral("xorg.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write("Section \"Device\"\n Identifier \"dummy\"\n Driver \"dummy\"\n VideoRam 256000\nEndSection\n"
                   "Section \"Monitor\"\n Identifier \"mon\"\n HorizSync 5.0 - 1000.0\n VertRefresh 5.0 - 200.0\nEndSection\n"
                   "Section \"Screen\"\n Identifier \"screen\"\n Device \"dummy\"\n Monitor \"mon\"\n DefaultDepth 24\n"
                   " SubSection \"Display\"\n  Depth 24\n  Virtual 3200 1080\n EndSubSection\nEndSection\n");
        conf.close();
        int n = 320;
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            ++n;
        display = ":" + QByteArray::number(n);
        m_server.start(QStringLiteral("Xorg"), {QString::fromLatin1(display), QStringLiteral("-config"), conf.fileName(),
                                                QStringLiteral("-logfile"), m_dir.filePath(QStringLiteral("xorg.log")),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                QStringLiteral("-noreset")});
        if (!m_server.waitForStarted()) {
            *why = QStringLiteral("Xorg not installed");
            return false;
        }
        for (int i = 0; i < 200 && m_server.state() == QProcess::Running
                        && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n));
             ++i)
            QTest::qWait(25);
        if (m_server.state() != QProcess::Running) {
            *why = QStringLiteral("Xorg did not start: ") + QString::fromLocal8Bit(m_server.readAllStandardError().right(300));
            return false;
        }
        // DUMMY1 (1280x1024, primary) at the left, DUMMY0 (1920x1080) right of it.
        return xrandr({"--addmode", "DUMMY1", "1280x1024"}) && xrandr({"--addmode", "DUMMY1", "1024x768"})
               && xrandr({"--fb", "3200x1080", "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "1280x0",
                          "--output", "DUMMY1", "--mode", "1280x1024", "--pos", "0x0", "--primary"});
    }
    bool xrandr(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xrandr"), args);
        return p.waitForFinished() && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    ~TwoMonitorServer()
    {
        if (m_server.state() == QProcess::Running) {
            m_server.terminate();
            m_server.waitForFinished();
        }
    }

    QByteArray display;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
};

class FakeLayoutShm : public NRXShmCapture
{
public:
    QList<NRXMonitorInfo> layout;

protected:
    QList<NRXMonitorInfo> readMonitors() override { return layout; }
};

class FakeLayoutImage : public NRXImageCapture
{
public:
    QList<NRXMonitorInfo> layout;

protected:
    QList<NRXMonitorInfo> readMonitors() override { return layout; }
};

NRXMonitorInfo mon(const QString &name, QRect g, bool primary)
{
    NRXMonitorInfo m;
    m.name = name;
    m.geometry = g;
    m.primary = primary;
    return m;
}

QPoint pointerOn(Display *dpy)
{
    Window root = 0;
    Window child = 0;
    int rx = -1;
    int ry = -1;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return QPoint(rx, ry);
}

QRegion regionOf(const QList<QRect> &rects)
{
    QRegion r;
    for (const QRect &rect : rects)
        r |= rect;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(QList<NRXMonitorInfo>)

class TestXCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_painter.dpy, "no X display");
        m_painter.drawPattern();
    }

    void factoryPicksBackend()
    {
        auto primary = Norvik::Platform::NRPlatformFactory::createCaptureBackend(false);
        QVERIFY(dynamic_cast<NRXShmCapture *>(primary.get()));
        auto fallback = Norvik::Platform::NRPlatformFactory::createCaptureBackend(true);
        QVERIFY(dynamic_cast<NRXImageCapture *>(fallback.get()));
    }

    void shmWholeScreenPixels()
    {
        NRXShmCapture cap;
        QVERIFY(cap.initialize());
        QVERIFY(cap.initialize()); // a second call keeps what it found
        QCOMPARE(cap.monitorCount(), 1);
        QCOMPARE(cap.monitorGeometry(0), QRect(0, 0, 1920, 1080));
        QCOMPARE(cap.monitorSize(0), QSize(1920, 1080));

        // The first capture after initialize is the whole monitor.
        QList<QRect> rects{QRect(1, 2, 3, 4)};
        const QImage img = cap.captureFrameWithDirtyRects(0, rects);
        QVERIFY(!img.isNull());
        QCOMPARE(img.format(), QImage::Format_ARGB32);
        QCOMPARE(img.size(), QSize(1920, 1080));
        QCOMPARE(regionOf(rects), QRegion(0, 0, 1920, 1080));
        const QString mismatch = comparePattern(img, QPoint(0, 0));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void shmDamageAndTimeout()
    {
        NRXShmCapture cap;
        QVERIFY(cap.initialize());
        QVERIFY(!cap.captureFrame(0).isNull());
        QVERIFY(!cap.lastCaptureTimedOut());

        // Nothing changed: a time-out, not a failure.
        QList<QRect> rects{QRect(0, 0, 5, 5)};
        QVERIFY(cap.captureFrameWithDirtyRects(0, rects).isNull());
        QVERIFY(cap.lastCaptureTimedOut());
        QVERIFY(rects.isEmpty());

        const QRect changed(300, 200, 50, 40);
        m_painter.fill(changed, 0x00FFFF);
        const QImage img = captureUntilPicture(cap, 0, &rects);
        QVERIFY(!img.isNull());
        QVERIFY(!cap.lastCaptureTimedOut());
        QRegion reported;
        for (const QRect &r : rects)
            reported |= r;
        QCOMPARE(reported, QRegion(changed));
        QCOMPARE(img.pixel(300, 200), 0xFF00FFFFu);
        QCOMPARE(img.pixel(349, 239), 0xFF00FFFFu);
        QCOMPARE(img.pixel(350, 240), 0xFF000000u | Painter::patternAt(350, 240));

        // A picture the caller still holds is not changed by later captures.
        m_painter.fill(changed, Painter::patternAt(300, 200));
        const QImage after = captureUntilPicture(cap, 0);
        QVERIFY(!after.isNull());
        QCOMPARE(img.pixel(300, 200), 0xFF00FFFFu);
        QCOMPARE(after.pixel(300, 200), 0xFF000000u | Painter::patternAt(300, 200));
        QVERIFY(comparePattern(after, QPoint(0, 0)).isEmpty());
    }

    // Pictures kept by the caller while later ones are captured (as an
    // encoder does) each show the screen as it was at their capture.
    void shmHeldPicturesStayTrue()
    {
        NRXShmCapture cap;
        QVERIFY(cap.initialize());
        QVERIFY(!captureUntilPicture(cap, 0).isNull());
        const QList<QPair<QRect, QRgb>> steps{{QRect(100, 100, 50, 50), 0x111111}, {QRect(200, 100, 50, 50), 0x222222},
                                              {QRect(100, 100, 50, 50), 0x333333}, {QRect(300, 300, 10, 10), 0x444444},
                                              {QRect(200, 100, 50, 50), 0x555555}, {QRect(120, 120, 100, 10), 0x666666}};
        QList<QImage> held;
        QList<int> stepOf;
        for (int i = 0; i < steps.size(); ++i) {
            m_painter.fill(steps[i].first, steps[i].second);
            held.append(captureUntilPicture(cap, 0));
            stepOf.append(i);
            QVERIFY(!held.last().isNull());
            if (i == 3) { // let go of some, so that their buffers are reused
                held.removeFirst();
                stepOf.removeFirst();
                held.removeFirst();
                stepOf.removeFirst();
            }
        }
        auto expectedAt = [&](QPoint p, int upTo) {
            QRgb c = Painter::patternAt(p.x(), p.y());
            for (int i = 0; i <= upTo; ++i) {
                if (steps[i].first.contains(p))
                    c = steps[i].second;
            }
            return 0xFF000000u | c;
        };
        const QList<QPoint> probes{{101, 101}, {149, 149}, {201, 101}, {305, 305}, {125, 125}, {219, 125}, {500, 500}};
        for (int h = 0; h < held.size(); ++h) {
            for (const QPoint &p : probes)
                QCOMPARE(held[h].pixel(p), expectedAt(p, stepOf[h]));
        }
        for (const auto &step : steps)
            m_painter.fill(step.first, Painter::patternAt(step.first.x(), step.first.y()));
    }

    void shmOutOfRangeAndLifecycle()
    {
        NRXShmCapture cap;
        QVERIFY(cap.captureFrame(0).isNull()); // before initialize
        QVERIFY(!cap.lastCaptureTimedOut());
        QCOMPARE(cap.monitorCount(), 0);
        QVERIFY(cap.initialize());
        const int n = cap.monitorCount();
        QCOMPARE(cap.monitorSize(n), QSize(0, 0));
        QVERIFY(cap.monitorGeometry(n).isEmpty());
        QVERIFY(cap.monitorGeometry(-1).isEmpty());
        QTest::ignoreMessage(QtWarningMsg, "[NRXShmCapture] Invalid monitor index -1");
        QVERIFY(cap.captureFrame(-1).isNull());
        QVERIFY(!cap.lastCaptureTimedOut());
        QList<QRect> rects{QRect(0, 0, 1, 1)};
        QVERIFY(cap.captureFrameWithDirtyRects(n, rects).isNull());
        QVERIFY(rects.isEmpty());
        cap.shutdown();
        QVERIFY(cap.captureFrame(0).isNull());
        QCOMPARE(cap.monitorCount(), 0);
        QVERIFY(cap.initialize()); // starts afresh
        QVERIFY(!captureUntilPicture(cap, 0).isNull());
    }

    void shmRandrChangeIsAccessLost()
    {
        NRXShmCapture cap;
        QVERIFY(cap.initialize());
        QVERIFY(!cap.captureFrame(0).isNull());
        // Making the output primary is a configuration change the test server
        // announces (it cannot switch modes).
        QCOMPARE(QProcess::execute(QStringLiteral("xrandr"),
                                   {QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--primary")}),
                 0);
        QList<QRect> rects;
        QImage img;
        bool sawLoss = false;
        for (int i = 0; i < 50 && !sawLoss; ++i) {
            img = cap.captureFrameWithDirtyRects(0, rects);
            sawLoss = img.isNull() && !cap.lastCaptureTimedOut();
        }
        QVERIFY(sawLoss);
        // Taken up again at the next capture, with the whole monitor as new.
        img = cap.captureFrameWithDirtyRects(0, rects);
        QVERIFY(!img.isNull());
        QCOMPARE(regionOf(rects), QRegion(0, 0, 1920, 1080));
        QVERIFY(comparePattern(img, QPoint(0, 0)).isEmpty());
    }

    // Monitor geometry, order, pixels and a mode change on a real server
    // with two monitors.
    void shmRealTwoMonitors()
    {
        TwoMonitorServer server;
        QString why;
        if (!server.start(&why))
            QSKIP(qPrintable(why.isEmpty() ? QStringLiteral("no two-monitor X server") : why));
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", server.display);
        auto restore = qScopeGuard([&] { qputenv("DISPLAY", display); });
        Painter painter;
        QVERIFY(painter.dpy);
        painter.fill(QRect(0, 0, 1280, 1080), 0x3366CC);
        painter.fill(QRect(1280, 0, 1920, 1080), 0xCC6633);
        painter.fill(QRect(1290, 10, 20, 20), 0x00FF00);
        painter.fill(QRect(1270, 1014, 10, 10), 0xFFFF00);

        NRXShmCapture cap;
        QVERIFY(cap.initialize());
        QCOMPARE(cap.monitorCount(), 2);
        QCOMPARE(cap.monitorGeometry(0), QRect(0, 0, 1280, 1024)); // the primary first
        QCOMPARE(cap.monitorGeometry(1), QRect(1280, 0, 1920, 1080));
        const QImage left = captureUntilPicture(cap, 0);
        const QImage right = captureUntilPicture(cap, 1);
        QCOMPARE(left.size(), QSize(1280, 1024));
        QCOMPARE(right.size(), QSize(1920, 1080));
        QCOMPARE(left.pixel(0, 0), 0xFF3366CCu);
        QCOMPARE(left.pixel(1275, 1019), 0xFFFFFF00u);
        QCOMPARE(right.pixel(0, 0), 0xFFCC6633u);
        QCOMPARE(right.pixel(15, 15), 0xFF00FF00u);
        QCOMPARE(right.pixel(1919, 1079), 0xFFCC6633u);

        // Damage on the right monitor only reaches that monitor.
        painter.fill(QRect(1380, 100, 40, 30), 0xFFFFFF);
        QList<QRect> rects;
        QVERIFY(!captureUntilPicture(cap, 1, &rects).isNull());
        QCOMPARE(regionOf(rects), QRegion(100, 100, 40, 30));
        QVERIFY(cap.captureFrameWithDirtyRects(0, rects).isNull());
        QVERIFY(cap.lastCaptureTimedOut());

        // A mode change: access lost, then the monitor at its new size.
        QVERIFY(server.xrandr({"--output", "DUMMY1", "--mode", "1024x768"}));
        QImage img;
        bool sawLoss = false;
        for (int i = 0; i < 50 && !sawLoss; ++i) {
            img = cap.captureFrameWithDirtyRects(0, rects);
            sawLoss = img.isNull() && !cap.lastCaptureTimedOut();
        }
        QVERIFY(sawLoss);
        img = cap.captureFrameWithDirtyRects(0, rects);
        QCOMPARE(img.size(), QSize(1024, 768));
        QCOMPARE(cap.monitorSize(0), QSize(1024, 768));
        QCOMPARE(img.pixel(0, 0), 0xFF3366CCu);
        QCOMPARE(regionOf(rects), QRegion(0, 0, 1024, 768));
        img = captureUntilPicture(cap, 1);
        QCOMPARE(img.size(), QSize(1920, 1080));

        // The fallback keeps the server's order and captures from the right offset.
        NRXImageCapture fallback;
        QVERIFY(fallback.initialize());
        QCOMPARE(fallback.monitorCount(), 2);
        for (int i = 0; i < 2; ++i) {
            const QImage pic = fallback.captureFrame(i);
            QCOMPARE(pic.size(), fallback.monitorSize(i));
            const bool isRight = fallback.monitorGeometry(i).x() == 1280;
            QCOMPARE(pic.pixel(15, 15), isRight ? 0xFF00FF00u : 0xFF3366CCu);
        }

        // Input fractions of the right monitor land on its pixels.
        Norvik::Input::NRXTestInput input;
        QVERIFY(input.initialize());
        input.setTargetArea(QRect(1280, 0, 1920, 1080));
        input.injectMouseMove(0.0f, 0.0f);
        QTRY_COMPARE(pointerOn(painter.dpy), QPoint(1280, 0));
        input.injectMouseMove(0.5f, 1.0f);
        QTRY_COMPARE(pointerOn(painter.dpy), QPoint(2240, 1079));
    }

    void shmMonitorOrder_data()
    {
        QTest::addColumn<QList<NRXMonitorInfo>>("layout");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("primary right of another")
            << QList<NRXMonitorInfo>{mon("L", {0, 0, 960, 1080}, false), mon("R", {960, 0, 960, 1080}, true)}
            << QStringList{"R", "L"};
        QTest::newRow("no primary: by left, then top")
            << QList<NRXMonitorInfo>{mon("C", {960, 0, 960, 540}, false), mon("B", {0, 540, 960, 540}, false),
                                     mon("A", {0, 0, 960, 540}, false)}
            << QStringList{"A", "B", "C"};
        QTest::newRow("outside the screen is left out")
            << QList<NRXMonitorInfo>{mon("P", {0, 0, 1920, 1080}, true), mon("X", {1920, 0, 1280, 1024}, false)}
            << QStringList{"P"};
        QTest::newRow("empty is left out")
            << QList<NRXMonitorInfo>{mon("E", {0, 0, 0, 0}, true), mon("Q", {0, 0, 640, 480}, false)}
            << QStringList{"Q"};
    }

    // Monitor selection with layouts the test server cannot show, and the
    // pixels of each selected monitor from the real screen.
    void shmMonitorOrder()
    {
        QFETCH(QList<NRXMonitorInfo>, layout);
        QFETCH(QStringList, order);
        FakeLayoutShm cap;
        cap.layout = layout;
        QVERIFY(cap.initialize());
        QCOMPARE(cap.monitorCount(), order.size());
        for (int i = 0; i < order.size(); ++i) {
            QRect expected;
            for (const NRXMonitorInfo &m : layout) {
                if (m.name == order.at(i))
                    expected = m.geometry;
            }
            QCOMPARE(cap.monitorGeometry(i), expected);
            QCOMPARE(cap.monitorSize(i), expected.size());
            const QImage img = captureUntilPicture(cap, i);
            QCOMPARE(img.size(), expected.size());
            const QString mismatch = comparePattern(img, expected.topLeft());
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
    }

    void shmDamageSplitsAcrossMonitors()
    {
        FakeLayoutShm cap;
        cap.layout = {mon("L", {0, 0, 960, 1080}, true), mon("R", {960, 0, 960, 1080}, false)};
        QVERIFY(cap.initialize());
        QVERIFY(!captureUntilPicture(cap, 0).isNull());
        QVERIFY(!captureUntilPicture(cap, 1).isNull());

        // One rectangle over the seam is reported to each monitor in its own coordinates.
        m_painter.fill(QRect(900, 100, 120, 30), 0xFF00FF);
        QList<QRect> left;
        QList<QRect> right;
        QVERIFY(!captureUntilPicture(cap, 0, &left).isNull());
        QVERIFY(!captureUntilPicture(cap, 1, &right).isNull());
        QCOMPARE(regionOf(left), QRegion(900, 100, 60, 30));
        QCOMPARE(regionOf(right), QRegion(0, 100, 60, 30));
        m_painter.fill(QRect(900, 100, 120, 30), Painter::patternAt(900, 100));
        m_painter.fill(QRect(960, 100, 60, 30), Painter::patternAt(960, 100));
    }

    void ximagePixels()
    {
        NRXImageCapture cap;
        QVERIFY(cap.captureFrame(0).isNull());
        QVERIFY(cap.initialize());
        QCOMPARE(cap.monitorCount(), 1);
        QCOMPARE(cap.monitorSize(1), QSize(-1, -1));
        QVERIFY(cap.monitorGeometry(1).isEmpty());
        QList<QRect> rects{QRect(0, 0, 9, 9)};
        const QImage img = cap.captureFrameWithDirtyRects(0, rects);
        QVERIFY(rects.isEmpty());
        QVERIFY(!cap.lastCaptureTimedOut());
        QCOMPARE(img.format(), QImage::Format_ARGB32);
        QCOMPARE(img.size(), QSize(1920, 1080));
        const QString mismatch = comparePattern(img, QPoint(0, 0));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // No waiting for change: a static screen still gives a picture.
        QVERIFY(!cap.captureFrame(0).isNull());
        QVERIFY(!cap.lastCaptureTimedOut());
        cap.shutdown();
        QVERIFY(cap.captureFrame(0).isNull());
    }

    void ximageKeepsServerOrder()
    {
        FakeLayoutImage cap;
        cap.layout = {mon("L", {0, 0, 960, 1080}, false), mon("R", {960, 0, 960, 1080}, true)};
        QVERIFY(cap.initialize());
        QCOMPARE(cap.monitorGeometry(0), QRect(0, 0, 960, 1080));
        const QImage right = cap.captureFrame(1);
        QCOMPARE(right.size(), QSize(960, 1080));
        QVERIFY(comparePattern(right, QPoint(960, 0)).isEmpty());
    }

    void ximageFailureIsNullImage()
    {
        // A monitor beyond the screen cannot be read: a null picture and a log line, no crash.
        FakeLayoutImage cap;
        cap.layout = {mon("X", {1800, 0, 400, 300}, true)};
        QVERIFY(cap.initialize());
        QVERIFY(cap.captureFrame(0).isNull());
    }

    // The X server going away (the session ended) fails captures and drops
    // input instead of ending the process, as Xlib would by default.
    void serverGoneIsFailureNotExit()
    {
        int n = 300;
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            ++n;
        QProcess server;
        server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp")});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY(QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)));
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":" + QByteArray::number(n));
        NRXShmCapture shm;
        NRXImageCapture image;
        Norvik::Input::NRXTestInput input;
        const bool ok = shm.initialize() && image.initialize() && input.initialize();
        qputenv("DISPLAY", display);
        QVERIFY(ok);
        QVERIFY(!captureUntilPicture(shm, 0).isNull());

        server.terminate();
        QVERIFY(server.waitForFinished());
        QList<QRect> rects;
        QImage img;
        for (int i = 0; i < 3; ++i) {
            img = shm.captureFrameWithDirtyRects(0, rects);
            QVERIFY(img.isNull());
            QVERIFY(!shm.lastCaptureTimedOut());
        }
        QVERIFY(image.captureFrame(0).isNull());
        input.injectMouseMove(0.5f, 0.5f);
        input.injectKey(Qt::Key_A, true, 1);
        input.injectText(QStringLiteral("ü"));
        shm.shutdown();
        image.shutdown();
        input.shutdown();
    }

private:
    Painter m_painter;
};

QTEST_GUILESS_MAIN(TestXCapture)
#include "tst_xcapture.moc"
