// The canvas item in a real Qt Quick window under the test's X server: what
// the window shows after whole pictures, regions and clear, in fit and fill
// mode, and the point mappings between the item and the picture.

#include "Viewer/NRCanvasRenderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

using Norvik::Hub::NRCanvasRenderer;

namespace {

// Every picture the tests build is RGB32, so pixels read back from it and from window grabs
// compare channel by channel in the same format.
QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Left half blue, right half green.
QImage halves(int w, int h)
{
    QImage image = solid(w, h, Qt::blue);
    QPainter p(&image);
    p.fillRect(w / 2, 0, w - w / 2, h, Qt::green);
    return image;
}

// Each channel may differ by up to 7, which absorbs rounding from scaling and scene-graph
// blending; alpha is not compared.
bool near(QRgb a, QColor b)
{
    // Colours named by Qt::GlobalColor convert implicitly to the QColor argument.
    return qAbs(qRed(a) - b.red()) < 8 && qAbs(qGreen(a) - b.green()) < 8 && qAbs(qBlue(a) - b.blue()) < 8;
}

} // namespace

class TestViewerCanvas : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fitShowsBars();
    void fillCropsTheExcess();
    void regionsLandInPlace();
    void regionBeforeRepaintPaintsOnNewPicture();
    void regionsAcrossRepaintsAccumulate();
    void regionOnFreshCanvasFails();
    void clearShowsBlack();
    void sizeAnnouncedOnlyWhenItChanges();
    void pointMappings_data();
    void pointMappings();
    void nothingDisplayedMapsToOrigin();

private:
    // Grabs what the window currently shows.
    QImage shown();
    QQuickWindow *m_window = nullptr;
    NRCanvasRenderer *m_canvas = nullptr;
};

// Failing here stops every test, since all of them but the mapping rows need a real window.
void TestViewerCanvas::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
}

// A fresh window and canvas for each test, so no picture, region or mode carries over from the
// test before.
void TestViewerCanvas::init()
{
    m_window = new QQuickWindow;
    m_window->setFlag(Qt::FramelessWindowHint);
    // Magenta never occurs in the test pictures, so any area the canvas left unpainted shows up as
    // magenta rather than as a bar or picture colour.
    m_window->setColor(Qt::magenta);
    m_window->resize(400, 400);
    m_canvas = new NRCanvasRenderer(m_window->contentItem());
    m_canvas->setSize(QSizeF(400, 400));
    m_window->show();
    // Grabs taken before the window is exposed would not show the canvas's output.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestViewerCanvas::cleanup()
{
    delete m_window; // deletes the canvas with its content item
    m_window = nullptr;
    // Both pointers are reset so the next init starts from null and no test can reach a deleted
    // object.
    m_canvas = nullptr;
}

QImage TestViewerCanvas::shown()
{
    // grabWindow renders the scene before returning, so a grab also makes the canvas take over any
    // picture or region set since the last one.
    return m_window->grabWindow().convertToFormat(QImage::Format_RGB32);
}

void TestViewerCanvas::fitShowsBars()
{
    // The spy exists before the first picture, so the announcement of the first size is counted.
    QSignalSpy source(m_canvas, &NRCanvasRenderer::sourceChanged);
    m_canvas->setImage(solid(400, 200, Qt::red));
    const QImage grab = shown();
    QCOMPARE(grab.size(), QSize(400, 400));
    // 400x200 fitted into 400x400 keeps scale 1 and is centred vertically at y = (400 - 200) / 2 =
    // 100, covering rows 100..299; rows 50 and 350 lie in the bars, rows 101 and 298 just inside
    // the picture.
    QVERIFY(near(grab.pixel(200, 50), Qt::black));
    QVERIFY(near(grab.pixel(200, 101), Qt::red));
    QVERIFY(near(grab.pixel(10, 298), Qt::red));
    QVERIFY(near(grab.pixel(200, 350), Qt::black));
    QVERIFY(source.count() >= 1);
    QCOMPARE(m_canvas->sourceWidth(), 400);
    QCOMPARE(m_canvas->sourceHeight(), 200);
}

void TestViewerCanvas::fillCropsTheExcess()
{
    // Mode 1 is fill; the comment below traces its placement.
    m_canvas->setDisplayMode(1);
    // 800x400 filled into 400x400: drawn at (-200, 0, 800, 400), so the
    // window shows picture columns 200..599, half blue and half green.
    m_canvas->setImage(halves(800, 400));
    const QImage grab = shown();
    QVERIFY(near(grab.pixel(5, 200), Qt::blue));
    QVERIFY(near(grab.pixel(190, 200), Qt::blue));
    QVERIFY(near(grab.pixel(210, 200), Qt::green));
    QVERIFY(near(grab.pixel(395, 5), Qt::green));
    // Fill scales by max(400 / 800, 400 / 400) = 1 and centres horizontally at x = (400 - 800) / 2
    // = -200, matching the rect checked here.
    QCOMPARE(m_canvas->frameRect(), QRectF(-200, 0, 800, 400));
    // Back to fit: bars above and below, both halves visible.
    m_canvas->setDisplayMode(0);
    // The blue/green boundary at picture column 400 now lands at window x = 200, so x = 50 and x =
    // 350 fall on either side of it.
    const QImage fit = shown();
    QVERIFY(near(fit.pixel(200, 50), Qt::black));
    QVERIFY(near(fit.pixel(50, 200), Qt::blue));
    QVERIFY(near(fit.pixel(350, 200), Qt::green));
}

void TestViewerCanvas::regionsLandInPlace()
{
    // A 400x400 picture in a 400x400 item is drawn 1:1, so region positions in the picture are
    // also window positions.
    m_canvas->setImage(solid(400, 400, Qt::gray));
    // The grab makes the canvas take over the picture first; a region on a canvas that never
    // showed one is refused, as regionOnFreshCanvasFails checks.
    shown();
    QVERIFY(m_canvas->drawRegion(solid(40, 20, Qt::red), QPoint(50, 60)));
    QVERIFY(m_canvas->drawRegion(solid(10, 10, Qt::blue), QPoint(300, 300)));
    const QImage grab = shown();
    // The 40x20 red region at (50, 60) covers x 50..89 and y 60..79, so (89, 79) is its last pixel
    // and (90, 80) and (49, 59) lie just outside.
    QVERIFY(near(grab.pixel(51, 61), Qt::red));
    QVERIFY(near(grab.pixel(89, 79), Qt::red));
    QVERIFY(near(grab.pixel(90, 80), Qt::gray));
    QVERIFY(near(grab.pixel(49, 59), Qt::gray));
    QVERIFY(near(grab.pixel(305, 305), Qt::blue));
    QVERIFY(near(grab.pixel(200, 200), Qt::gray));
}

void TestViewerCanvas::regionBeforeRepaintPaintsOnNewPicture()
{
    m_canvas->setImage(solid(400, 400, Qt::gray));
    shown();
    // No grab between the new picture and the region, so the region must be applied to the yellow
    // picture still pending, not to the gray one last shown.
    m_canvas->setImage(solid(400, 400, Qt::yellow));
    QVERIFY(m_canvas->drawRegion(solid(20, 20, Qt::red), QPoint(0, 0)));
    const QImage grab = shown();
    QVERIFY(near(grab.pixel(10, 10), Qt::red));
    QVERIFY(near(grab.pixel(200, 200), Qt::yellow));
}

// Each repaint redraws only the regions' area and the next pending copy is
// seeded from the picture shown before; a full redraw afterwards (the item
// resized, the mode switched) must still show every region ever drawn.
void TestViewerCanvas::regionsAcrossRepaintsAccumulate()
{
    m_canvas->setImage(solid(400, 400, Qt::gray));
    shown();
    // The cyan region at (15, 15) overlaps the red one at (10, 10), so red stays visible only in
    // the strip x, y 10..14.
    const QList<QPair<QPoint, QColor>> regions{{QPoint(10, 10), Qt::red},     {QPoint(200, 40), Qt::blue},
                                               {QPoint(60, 300), Qt::green},  {QPoint(300, 300), Qt::yellow},
                                               {QPoint(15, 15), Qt::cyan}};
    for (const auto &[at, color] : regions) {
        QVERIFY(m_canvas->drawRegion(solid(30, 30, color), at));
        const QImage grab = shown();
        // at + 20 is checked right after each draw, before any later region can cover that spot.
        QVERIFY(near(grab.pixel(at.x() + 20, at.y() + 20), color));
    }
    // With a square picture in a square item fill and fit give the same placement, so the switch
    // only forces a full redraw.
    m_canvas->setDisplayMode(1);
    m_canvas->setDisplayMode(0);
    m_canvas->setSize(QSizeF(200, 200)); // half size: every picture pixel pair in one
    const QImage small = shown();
    // At half size each window pixel is picture pixel times 2: (6, 6) is (12, 12), red only; (20,
    // 20) is (40, 40), cyan; (107, 27) is (214, 54), inside blue's 200..229 by 40..69; (37, 157)
    // is (74, 314), green; (157, 157) is (314, 314), yellow.
    QVERIFY(near(small.pixel(100, 100), Qt::gray));
    QVERIFY(near(small.pixel(6, 6), Qt::red));
    QVERIFY(near(small.pixel(20, 20), Qt::cyan));
    QVERIFY(near(small.pixel(107, 27), Qt::blue));
    QVERIFY(near(small.pixel(37, 157), Qt::green));
    QVERIFY(near(small.pixel(157, 157), Qt::yellow));
    m_canvas->setSize(QSizeF(400, 400));
    const QImage full = shown();
    QVERIFY(near(full.pixel(210, 50), Qt::blue));
    QVERIFY(near(full.pixel(12, 12), Qt::red));
    QVERIFY(near(full.pixel(40, 40), Qt::cyan));
    QVERIFY(near(full.pixel(150, 150), Qt::gray));
}

void TestViewerCanvas::regionOnFreshCanvasFails()
{
    // Before any picture the canvas refuses the region and keeps showing black.
    QVERIFY(!m_canvas->drawRegion(solid(20, 20, Qt::red), QPoint(0, 0)));
    const QImage grab = shown();
    QVERIFY(near(grab.pixel(10, 10), Qt::black));
}

void TestViewerCanvas::clearShowsBlack()
{
    m_canvas->setImage(solid(400, 400, Qt::red));
    // shown() is called before clear so the red picture is taken over and on screen first.
    QVERIFY(near(shown().pixel(200, 200), Qt::red));
    m_canvas->clear();
    const QImage grab = shown();
    QVERIFY(near(grab.pixel(200, 200), Qt::black));
    QCOMPARE(m_canvas->sourceWidth(), 0);
    // After clear a region is refused again, as on a fresh canvas.
    QVERIFY(!m_canvas->drawRegion(solid(20, 20, Qt::red), QPoint(0, 0)));
}

// What binds to the picture's size (the 1:1 layout, the ink's mapping) is
// evaluated again on each announcement: a stream of same-sized pictures and
// regions is drawn without one, a new size or a clear announces it.
void TestViewerCanvas::sizeAnnouncedOnlyWhenItChanges()
{
    QSignalSpy source(m_canvas, &NRCanvasRenderer::sourceChanged);
    QSignalSpy drawn(m_canvas, &NRCanvasRenderer::frameUpdated);
    m_canvas->setImage(solid(400, 200, Qt::red));
    shown();
    // Counts are read after a grab so the canvas has taken over each picture before they are
    // checked.
    QCOMPARE(source.count(), 1);
    m_canvas->setImage(solid(400, 200, Qt::blue));
    shown();
    QVERIFY(m_canvas->drawRegion(solid(20, 20, Qt::green), QPoint(10, 10)));
    const QImage grab = shown();
    // The region at (10, 10) of the 400x200 picture is drawn 100 rows down in the letterbox, so
    // its inside pixel (20, 20) shows at window (20, 120).
    QVERIFY(near(grab.pixel(20, 120), Qt::green));
    QVERIFY(near(grab.pixel(200, 200), Qt::blue));
    // Two whole pictures and one region give one frameUpdated each, while the size is announced
    // only once for both same-sized pictures.
    QCOMPARE(drawn.count(), 3);
    QCOMPARE(source.count(), 1);
    m_canvas->setImage(solid(300, 300, Qt::red));
    shown();
    QCOMPARE(source.count(), 2);
    QCOMPARE(m_canvas->sourceWidth(), 300);
    // Counts after clear are checked without a grab, and a second clear of an already empty canvas
    // announces nothing.
    m_canvas->clear();
    QCOMPARE(source.count(), 3);
    QCOMPARE(m_canvas->sourceWidth(), 0);
    m_canvas->clear();
    QCOMPARE(source.count(), 3);
}

void TestViewerCanvas::pointMappings_data()
{
    QTest::addColumn<QSizeF>("item");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QPointF>("local");
    QTest::addColumn<QPointF>("remote");
    QTest::addColumn<bool>("onFrame");

    // 400x200 letterboxed in 400x400: drawn at (0, 100, 400, 200).
    QTest::newRow("fit centre") << QSizeF(400, 400) << QSize(400, 200) << 0 << QPointF(200, 200)
                                << QPointF(0.5, 0.5) << true;
    // x = 100 / 400 = 0.25 and y = (50 - 100) / 200 = -0.25, which is reported as 0; the point
    // lies off the picture.
    QTest::newRow("fit in top bar") << QSizeF(400, 400) << QSize(400, 200) << 0 << QPointF(100, 50)
                                    << QPointF(0.25, 0.0) << false;
    // The picture's edges count as on it: both (0, 100) and (400, 300) are on the frame and map to
    // the corners 0 and 1.
    QTest::newRow("fit top edge") << QSizeF(400, 400) << QSize(400, 200) << 0 << QPointF(0, 100)
                                  << QPointF(0.0, 0.0) << true;
    QTest::newRow("fit bottom-right edge") << QSizeF(400, 400) << QSize(400, 200) << 0 << QPointF(400, 300)
                                           << QPointF(1.0, 1.0) << true;
    // 200x400 pillarboxed in 400x400: drawn at (100, 0, 200, 400).
    QTest::newRow("fit left of picture") << QSizeF(400, 400) << QSize(200, 400) << 0 << QPointF(20, 100)
                                         << QPointF(0.0, 0.25) << false;
    // 1920x1080 in 960x540 scales by 0.5 and fills the item exactly, so (480, 135) is (0.5, 0.25).
    QTest::newRow("fit scaled down") << QSizeF(960, 540) << QSize(1920, 1080) << 0 << QPointF(480, 135)
                                     << QPointF(0.5, 0.25) << true;
    // 1000x500 filled into 500x500: drawn at (-250, 0, 1000, 500).
    QTest::newRow("fill centre") << QSizeF(500, 500) << QSize(1000, 500) << 1 << QPointF(250, 250)
                                 << QPointF(0.5, 0.5) << true;
    // The item's left edge sits 250 pixels into the 1000-wide picture: 250 / 1000 = 0.25.
    QTest::newRow("fill left item edge") << QSizeF(500, 500) << QSize(1000, 500) << 1 << QPointF(0, 0)
                                         << QPointF(0.25, 0.0) << true;
    // Mode 7 lays out as fit: (200, 50) is x = 0.5 and y = (50 - 100) / 200 = -0.25, reported as 0
    // and off the frame.
    QTest::newRow("unknown mode fits") << QSizeF(400, 400) << QSize(400, 200) << 7 << QPointF(200, 50)
                                       << QPointF(0.5, 0.0) << false;
}

void TestViewerCanvas::pointMappings()
{
    QFETCH(QSizeF, item);
    QFETCH(QSize, picture);
    QFETCH(int, mode);
    QFETCH(QPointF, local);
    QFETCH(QPointF, remote);
    QFETCH(bool, onFrame);

    // No window here: the canvas is driven directly and painted into an image, which is enough for
    // the mappings.
    NRCanvasRenderer canvas;
    canvas.setSize(item);
    canvas.setDisplayMode(mode);
    canvas.setImage(solid(picture.width(), picture.height(), Qt::white));
    QImage target(item.toSize(), QImage::Format_RGB32);
    QPainter painter(&target);
    // The mappings use the picture only once paint has taken it over, so they are read after this
    // call.
    canvas.paint(&painter); // takes the picture over

    const QPointF got = canvas.remotePoint(local.x(), local.y());
    QVERIFY2(qAbs(got.x() - remote.x()) < 1e-6 && qAbs(got.y() - remote.y()) < 1e-6,
             qPrintable(QStringLiteral("%1,%2").arg(got.x()).arg(got.y())));
    const auto [u, v] = canvas.normalizedPoint(local.x(), local.y());
    // normalizedPoint must agree exactly with remotePoint.
    QCOMPARE(QPointF(u, v), got);
    QCOMPARE(canvas.isOnFrame(local.x(), local.y()), onFrame);
    // The inverse is checked only on the picture, where the forward mapping is not clamped and so
    // can be undone.
    if (onFrame) {
        const QPointF back = canvas.localPoint(remote.x(), remote.y());
        QVERIFY(qAbs(back.x() - local.x()) < 1e-3 && qAbs(back.y() - local.y()) < 1e-3);
    }
}

void TestViewerCanvas::nothingDisplayedMapsToOrigin()
{
    NRCanvasRenderer canvas;
    canvas.setSize(QSizeF(300, 300));
    // With no picture every point maps to (0, 0) and none is on the frame.
    QCOMPARE(canvas.remotePoint(150, 150), QPointF(0, 0));
    QVERIFY(!canvas.isOnFrame(150, 150));
    QCOMPARE(canvas.sourceWidth(), 0);
}

int main(int argc, char **argv)
{
    // The software scene graph: the same pixels on every machine, no GL needed.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    TestViewerCanvas test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_viewer_canvas.moc"
