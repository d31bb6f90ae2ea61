// The capture manager on the real X11 backend of the test's Xvfb screen: the
// pictures it emits, decoded and put together, show what is on the screen.
#include "Capture/NRCaptureManager.h"

#include "Norvik/Network/NRFrameCodec.h"

#include <QImage>
#include <QList>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <X11/Xlib.h>

using Norvik::Agent::NRCaptureManager;
using Norvik::Capture::NRCodecType;

namespace {

constexpr int kWaitMs = 20000;
const QSize kScreen(1920, 1080);

// A borderless window over the whole screen, drawn with plain X requests;
// `expected` mirrors what it shows.
class Painter
{
public:
    Painter()
        : expected(kScreen, QImage::Format_RGB32)
    {
        dpy = XOpenDisplay(nullptr);
        if (!dpy)
            return;
        const int screen = DefaultScreen(dpy);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = 0;
        win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(kScreen.width()), unsigned(kScreen.height()),
                            0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        XMapRaised(dpy, win);
        gc = XCreateGC(dpy, win, 0, nullptr);
        XSync(dpy, False);
        fill(QRect(QPoint(0, 0), kScreen), 0x000000);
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
        QPainter p(&expected);
        p.fillRect(r, QColor::fromRgb(colour));
    }
    void backdrop()
    {
        fill(QRect(0, 0, 960, 540), 0xC03030);
        fill(QRect(960, 0, 960, 540), 0x30C030);
        fill(QRect(0, 540, 960, 540), 0x3030C0);
        fill(QRect(960, 540, 960, 540), 0x806040);
    }

    Display *dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
    QImage expected;
};

// Mean absolute difference per colour channel.
double meanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 1e9;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); row += 2) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); col += 2)
            sum += qAbs(qRed(p[col]) - qRed(q[col])) + qAbs(qGreen(p[col]) - qGreen(q[col]))
                + qAbs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * (x.width() / 2) * (x.height() / 2));
}

// Puts the data-channel pictures together as a viewer would.
struct Canvas
{
    QImage image{kScreen, QImage::Format_RGB32};
    int keyframes = 0;
    int regions = 0;
    QList<QRect> regionRects;

    explicit Canvas(NRCaptureManager &m)
    {
        image.fill(Qt::magenta);
        QObject::connect(&m, &NRCaptureManager::jpegKeyframeReady, &ctx, [this](const QByteArray &jpeg) {
            image = QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
            ++keyframes;
        });
        QObject::connect(&m, &NRCaptureManager::jpegDirtyRegionReady, &ctx,
                         [this](int x, int y, int w, int h, const QByteArray &jpeg) {
                             const QImage part = QImage::fromData(jpeg, "JPEG");
                             QCOMPARE_EQ(part.size(), QSize(w, h));
                             QPainter(&image).drawImage(x, y, part);
                             ++regions;
                             regionRects.append(QRect(x, y, w, h));
                         });
    }
    QObject ctx;
};

} // namespace

class TestCaptureX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_painter = std::make_unique<Painter>();
        QVERIFY(m_painter->dpy);
        m_painter->backdrop();
    }
    void cleanupTestCase() { m_painter.reset(); }

    // A small square moving over the screen arrives as regions; the picture
    // they build matches the screen.
    void movingPatternSendsRegions()
    {
        NRCaptureManager m;
        m.setFps(30);
        m.setCodec(NRCodecType::JPEG);
        m.picturesOnDataChannel = true;
        m.viewerDrawsRegions = true;
        Canvas canvas(m);
        QVERIFY(m.start());
        QTRY_VERIFY_WITH_TIMEOUT(canvas.keyframes >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(meanDifference(canvas.image, m_painter->expected) < 3.0, kWaitMs);

        const int keyframesBefore = canvas.keyframes;
        for (int i = 0; i < 12; ++i) {
            m_painter->fill(QRect(100 + i * 40, 300, 48, 48), i % 2 ? 0xFFFF00 : 0x00FFFF);
            QTest::qWait(30);
        }
        QTRY_VERIFY_WITH_TIMEOUT(meanDifference(canvas.image, m_painter->expected) < 3.0 && canvas.regions > 0,
                                 kWaitMs);
        m.stop();
        QVERIFY(canvas.regions >= 1);
        // The regions cover the square's path and nothing far from it.
        for (const QRect &r : std::as_const(canvas.regionRects))
            QVERIFY2(r.intersects(QRect(90, 290, 12 * 40 + 70, 70)), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                             .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
        // A handful of small changes needs no whole picture, periodic ones aside.
        QVERIFY(canvas.keyframes - keyframesBefore <= 1);
        m_painter->backdrop();
    }

    // A change of the whole screen arrives as one whole picture.
    void fullScreenChangeSendsWholePicture()
    {
        NRCaptureManager m;
        m.setFps(30);
        m.setCodec(NRCodecType::JPEG);
        m.picturesOnDataChannel = true;
        m.viewerDrawsRegions = true;
        Canvas canvas(m);
        QVERIFY(m.start());
        QTRY_VERIFY_WITH_TIMEOUT(meanDifference(canvas.image, m_painter->expected) < 3.0, kWaitMs);
        const int keyframesBefore = canvas.keyframes;
        const int regionsBefore = canvas.regions;
        m_painter->fill(QRect(QPoint(0, 0), kScreen), 0x4080C0);
        m_painter->fill(QRect(500, 500, 300, 200), 0xF0F0F0);
        QTRY_VERIFY_WITH_TIMEOUT(canvas.keyframes > keyframesBefore
                                     && meanDifference(canvas.image, m_painter->expected) < 3.0,
                                 kWaitMs);
        m.stop();
        // The second fill may trail the first as a region; the whole screen did not.
        for (qsizetype i = regionsBefore; i < canvas.regionRects.size(); ++i)
            QVERIFY(canvas.regionRects.at(i).width() * canvas.regionRects.at(i).height() <= 300 * 200 * 2);
        m_painter->backdrop();
    }

    // The relay path sends session frames whose JPEG payload is the screen,
    // scaled when a scale is set.
    void relayFramesShowTheScreen_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("full size") << 1.0;
        QTest::newRow("half size") << 0.5;
    }
    void relayFramesShowTheScreen()
    {
        QFETCH(double, scale);
        NRCaptureManager m;
        m.setFps(15);
        m.setResolutionScale(scale);
        m.setCodec(NRCodecType::JPEG);
        QSignalSpy frames(&m, &NRCaptureManager::frameReady);
        QSignalSpy areas(&m, &NRCaptureManager::captureAreaChanged);
        QVERIFY(m.start());
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 1, kWaitMs);
        m_painter->fill(QRect(1200, 100, 400, 300), 0xFFFFFF);
        const QImage expected = m_painter->expected.scaled(int(1920 * scale), int(1080 * scale), Qt::IgnoreAspectRatio,
                                                           Qt::SmoothTransformation);
        auto lastMatches = [&]() {
            const auto f = Norvik::Network::NRFrameCodec::decodeFrame(frames.last().first().toByteArray());
            return f && f->type == 0 && meanDifference(QImage::fromData(f->payload, "JPEG"), expected) < 4.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastMatches(), kWaitMs);
        m.stop();
        QCOMPARE(areas.count(), 1);
        QCOMPARE(areas.first().first().toRect(), QRect(QPoint(0, 0), kScreen));
        const auto first = Norvik::Network::NRFrameCodec::decodeFrame(frames.first().first().toByteArray());
        QCOMPARE(first->flags, quint8(1));
        QCOMPARE(first->sequence, quint32(0));
        m_painter->backdrop();
    }

private:
    std::unique_ptr<Painter> m_painter;
};

QTEST_GUILESS_MAIN(TestCaptureX11)
#include "tst_capture_x11.moc"
