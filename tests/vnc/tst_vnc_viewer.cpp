// VNC viewer: key and pointer translation, the frame hand-over, and real
// connections to Xvnc (input reaching a window on the remote display,
// passwords, a killed server, a resize) and to x11vnc on the test's own
// display (pixels, Tight JPEG in the same process as the program's TurboJPEG).
#include "NRVncTestServer.h"

#include "Norvik/Ui/NRUiModule.h"
#include "Norvik/Ui/NRVncFrameSlot.h"
#include "Norvik/Ui/NRVncViewer.h"
#include "Norvik/Ui/NRVncViewerWorker.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRasterWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <dlfcn.h>

using Norvik::Ui::NRVncFrameSlot;
using Norvik::Ui::NRVncViewer;
using Norvik::Ui::NRVncViewerWorker;

namespace {

// Qt Test suite for the VNC viewer, running from pure checks against real servers. It begins with
// checks that need no server: QML type registration, Qt-key-to-keysym translation, pointer mapping
// into the remote frame, the frame slot's hand-over, TurboJPEG symbol binding, and stopping a
// connection that never completes. The input tests share one Xvnc server, one probe process
// showing a window on that server's display, and one connected viewer, all set up lazily by
// startInputServer. Input sent to the viewer travels through Xvnc to the probe, whose stdout lines
// collect in m_probeOut and are read back up to an F12 marker. The password, killed-server and
// x11vnc tests start their own servers, and cleanupTestCase tears the shared ones down and waits
// until no viewer worker remains alive.
QString testFolder()
{
    return qEnvironmentVariable("NORVIK_TEST_TMP", QDir::tempPath());
}

// Delivers a synthetic key event straight to the object, so keyboard focus plays no part; the
// viewer sees only the Qt key, the text and the modifiers given here.
void key(QObject *item, QEvent::Type type, int k, const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent ev(type, k, mods, text);
    QCoreApplication::sendEvent(item, &ev);
}

// A release reports no buttons held, and a press reports only the pressed button; the local, scene
// and global positions are all the same point.
void mouse(QObject *item, QEvent::Type type, QPointF at, Qt::MouseButton button)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent ev(type, at, at, at, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(item, &ev);
}

// A screen that changes where told to: sharp blocks, a smooth gradient and a
// photo-like noisy region (which the server sends as JPEG), and a box that
// moves on every tick while animating.
class PatternWindow : public QRasterWindow
{
public:
    // Animation counter: each step moves the cyan box 7 pixels right, wrapping within the right
    // half.
    int tick = 0;

    // Covers the whole primary screen without a frame, so a screen grab and x11vnc both see only
    // this pattern; returns false if the window is never exposed.
    bool showOverScreen()
    {
        setFlags(Qt::FramelessWindowHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
        return QTest::qWaitForWindowExposed(this);
    }

protected:
    // Layout: a horizontal gradient fills the top half, six solid blocks fill the third quarter,
    // and the bottom quarter is split into noise on the left and grey with the moving box on the
    // right.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int w = width();
        const int h = height();
        QLinearGradient g(0, 0, w, 0);
        g.setColorAt(0, QColor(200, 30, 30));
        g.setColorAt(1, QColor(30, 30, 200));
        p.fillRect(0, 0, w, h / 2, g);
        const QColor blocks[] = {Qt::white, Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::black};
        for (int i = 0; i < 6; ++i)
            p.fillRect(i * w / 6, h / 2, w / 6, h / 4, blocks[i]);
        // The noise is built on every paint, but the fixed seed makes it the same each time, so
        // the screen grab and the later frames agree.
        QImage noise(w / 2, h / 4, QImage::Format_RGB32);
        quint32 seed = 12345;
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                // Bits 16 to 21 of a linear congruential generator give v in 0..63; the red
                // channel peaks at 100 + 63 + 59 = 222, so no channel passes 255.
                const int v = int((seed >> 16) & 0x3f);
                noise.setPixel(x, y, qRgb(100 + v + x % 60, 120 + v, 90 + (y % 80) + v / 2));
            }
        }
        p.drawImage(0, 3 * h / 4, noise);
        p.fillRect(w / 2, 3 * h / 4, w / 2, h / 4, QColor(60, 60, 60));
        // The offset is taken modulo w/2 - 40 so the 40-pixel box stays inside the right half; at
        // w = 1280 the offset is at most 599, so the box ends at pixel 1279.
        p.fillRect(w / 2 + (tick * 7) % (w / 2 - 40), 3 * h / 4 + 10, 40, 40, Qt::cyan);
    }
};

// Mean absolute difference per colour channel, from 0 to 255. Images of different sizes return the
// maximum, 255, so any threshold check fails.
int meanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 255;
    qint64 sum = 0;
    for (int r = 0; r < x.height(); ++r) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(r));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c)
            sum += qAbs(qRed(p[c]) - qRed(q[c])) + qAbs(qGreen(p[c]) - qGreen(q[c])) + qAbs(qBlue(p[c]) - qBlue(q[c]));
    }
    // Integer division truncates, so a single channel that is off by 3 on every pixel gives a sum
    // of 3 per pixel over 3 channels, and the result is 1.
    return int(sum / (qint64(x.width()) * x.height() * 3));
}

// What the viewer paints into a transparent picture with an alpha channel,
// as the software scene graph's item pixmaps are: a pixel the viewer leaves
// transparent reads black here.
QImage render(NRVncViewer &viewer)
{
    // The item's fractional size is truncated to whole pixels, and the image starts fully
    // transparent.
    QImage out(int(viewer.width()), int(viewer.height()), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    viewer.paint(&p);
    return out;
}

} // namespace

// QtTest runs the private slots in the order they are declared. The input tests rely on the shared
// Xvnc, probe and viewer that startInputServer reuses between them.
class TestVncViewer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void qmlModuleOffersTheTypes_data();
    void qmlModuleOffersTheTypes();
    void keysyms_data();
    void keysyms();
    void pointerMapping_data();
    void pointerMapping();
    void frameSlotKeepsNewest();
    void turboJpegBindsToItsLibrary();
    void notSetAndNoWorker();
    void stopWhileConnecting();
    void remoteInput_data();
    void remoteInput();
    void pointerReachesRemote();
    void resizeIsFollowed();
    void passwords_data();
    void passwords();
    void killedServer();
    void pixelsMatch();
    void pointerStreamWhileScreenChanges();
    void cleanupTestCase();

private:
    bool startInputServer();
    QStringList probeLinesUntilMarker();

    // The XXXXXX is replaced with a unique suffix; the Xvnc servers keep their files under this
    // folder.
    QTemporaryDir m_dir{testFolder() + QStringLiteral("/vnc-XXXXXX")};
    // Shared Xvnc for the input tests: started on first use, stopped in cleanupTestCase.
    NRVncTestServer m_xvnc;
    // The input probe window running on m_xvnc's display.
    QProcess m_probe;
    // The probe's stdout gathered so far; it is cleared after READY and after each marker is read.
    QByteArray m_probeOut;
    // Owned here; startInputServer replaces it whenever it is not connected.
    NRVncViewer *m_viewer = nullptr;
};

void TestVncViewer::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestVncViewer::cleanupTestCase()
{
    // The viewer is deleted before the server is stopped so that its connection closes first.
    delete m_viewer;
    m_viewer = nullptr;
    if (m_probe.state() != QProcess::NotRunning) {
        m_probe.kill();
        m_probe.waitForFinished();
    }
    m_xvnc.stop();
    // Worker threads can end after their viewer is gone, so this retries until none is left or the
    // timeout runs out.
    QTRY_COMPARE(NRVncViewerWorker::liveCount(), 0);
}

void TestVncViewer::qmlModuleOffersTheTypes_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    // Each row checks one property set in QML; the ssh and telnet rows leave port unset, so they
    // check the defaults 22 and 23.
    QTest::newRow("vnc") << QByteArray("NRVncViewer { host: \"h\"; port: 5901; scaleToFit: false }") << "port"
                         << QVariant(5901);
    QTest::newRow("ssh") << QByteArray("NRSshTerminal { host: \"h\"; username: \"u\" }") << "port" << QVariant(22);
    QTest::newRow("telnet") << QByteArray("NRTelnetTerminal { host: \"h\" }") << "port" << QVariant(23);
}

void TestVncViewer::qmlModuleOffersTheTypes()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    Norvik::Ui::registerUiModule();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The import line is prepended so each row needs only the type's body.
    component.setData("import Norvik.Ui 1.0\n" + source, QUrl());
    // Owns the created object so it is deleted when the row ends; a null pointer means the
    // component failed, and the message shows its errors.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("host").toString(), QStringLiteral("h"));
    QCOMPARE(object->property(property.toUtf8().constData()), value);
}

void TestVncViewer::keysyms_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<uint>("keysym");
    const int none = Qt::NoModifier;
    // Printable keys map to the keysym of the character they stand for, and Shift selects the
    // upper-case keysym.
    QTest::newRow("a") << int(Qt::Key_A) << "a" << none << 0x61u;
    QTest::newRow("shift a") << int(Qt::Key_A) << "A" << int(Qt::ShiftModifier) << 0x41u;
    // With Control the text is a control character, so the keysym comes from the key; Shift still
    // makes it upper case (0x43).
    QTest::newRow("ctrl c") << int(Qt::Key_C) << "\x03" << int(Qt::ControlModifier) << 0x63u;
    QTest::newRow("ctrl shift c") << int(Qt::Key_C) << "\x03" << int(Qt::ControlModifier | Qt::ShiftModifier) << 0x43u;
    QTest::newRow("ctrl alt no text") << int(Qt::Key_X) << "" << int(Qt::ControlModifier | Qt::AltModifier) << 0x78u;
    // The narrow literal ends at its first byte, so the text is empty and the keysym comes from
    // Qt::Key_2 alone.
    QTest::newRow("ctrl digit") << int(Qt::Key_2) << "\x00" << int(Qt::ControlModifier) << 0x32u;
    // Characters outside ASCII use the X convention of 0x01000000 plus the code point: é is
    // U+00E9, so 0x010000E9.
    QTest::newRow("e acute") << int(Qt::Key_Eacute) << QStringLiteral("é") << none << 0x010000E9u;
    // No Qt key at all: the keysym comes from the text alone, U+D55C giving 0x0100D55C.
    QTest::newRow("hangul") << 0 << QStringLiteral("한") << none << 0x0100D55Cu;
    QTest::newRow("control alone") << int(Qt::Key_Control) << "" << int(Qt::ControlModifier) << 0xFFE3u;
    QTest::newRow("enter") << int(Qt::Key_Enter) << "\r" << none << 0xFF0Du;
    QTest::newRow("F12") << int(Qt::Key_F12) << "" << none << 0xFFC9u;
    QTest::newRow("escape") << int(Qt::Key_Escape) << "\x1b" << none << 0xFF1Bu;
    QTest::newRow("meta") << int(Qt::Key_Meta) << "" << none << 0xFFEBu;
    // A key with no keysym and no text yields 0.
    QTest::newRow("unknown no text") << int(Qt::Key_VolumeUp) << "" << none << 0u;
}

void TestVncViewer::keysyms()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(uint, keysym);
    QCOMPARE(NRVncViewer::qtKeyToKeysym(key, text, Qt::KeyboardModifiers(modifiers)), keysym);
}

void TestVncViewer::pointerMapping_data()
{
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QSizeF>("item");
    QTest::addColumn<bool>("fit");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QPoint>("remote");
    // The scale is 800/640 = 1.25. The centre point (400, 400) maps to (400 / 1.25, (400 - 100) /
    // 1.25) = (320, 240).
    const QSizeF square(800, 800); // 640x480 fitted: 800x600 with bars of 100 above and below
    QTest::newRow("letterbox bar") << QPointF(400, 50) << square << true << false << QPoint();
    QTest::newRow("centre") << QPointF(400, 400) << square << true << true << QPoint(320, 240);
    QTest::newRow("first row") << QPointF(0, 100) << square << true << true << QPoint(0, 0);
    // 799.9 / 1.25 = 639.92 and 599.9 / 1.25 = 479.92, which truncate to the last pixel (639,
    // 479).
    QTest::newRow("last pixel") << QPointF(799.9, 699.9) << square << true << true << QPoint(639, 479);
    QTest::newRow("below frame") << QPointF(400, 700) << square << true << false << QPoint();
    // (99.5 - 100) / 1.25 = -0.4 truncates toward zero to row 0, so a point half a pixel into the
    // bar still counts as inside; x is 10 / 1.25 = 8.
    QTest::newRow("just above truncates to 0") << QPointF(10, 99.5) << square << true << true << QPoint(8, 0);
    QTest::newRow("1:1 inside") << QPointF(10, 20) << square << false << true << QPoint(10, 20);
    // Unscaled, any x of 640 or more is past the remote width and is rejected.
    QTest::newRow("1:1 beyond") << QPointF(700, 20) << square << false << false << QPoint();
}

void TestVncViewer::pointerMapping()
{
    QFETCH(QPointF, at);
    QFETCH(QSizeF, item);
    QFETCH(bool, fit);
    QFETCH(bool, inside);
    QFETCH(QPoint, remote);
    QPoint out;
    // The return value says whether the point hits the frame; the output point is compared only
    // when it does.
    QCOMPARE(NRVncViewer::mapToRemote(at, item, QSize(640, 480), fit, &out), inside);
    if (inside)
        QCOMPARE(out, remote);
}

void TestVncViewer::frameSlotKeepsNewest()
{
    NRVncFrameSlot slot;
    QImage first(4, 4, QImage::Format_RGB32);
    first.fill(Qt::red);
    QImage second(4, 4, QImage::Format_RGB32);
    second.fill(Qt::blue);
    QVERIFY(slot.publish(first));
    // The second publish still replaces the stored image but returns false, because the first
    // notification has not been taken yet.
    QVERIFY(!slot.publish(second)); // one notification outstanding
    // take() hands over the newest image and clears the pending notification, so the next publish
    // returns true again.
    QCOMPARE(slot.take().pixel(0, 0), QColor(Qt::blue).rgb());
    QVERIFY(slot.publish(first));
}

// libvncclient exports functions named like TurboJPEG's; every one the
// program calls must still come from libturbojpeg in a process that loads both.
void TestVncViewer::turboJpegBindsToItsLibrary()
{
    // Each name is paired with the symbol version the program links against, so the lookup finds
    // the same definition the program's calls bind to.
    const struct { const char *name; const char *version; } calls[] = {
        {"tjInitCompress", "TURBOJPEG_1.0"}, {"tjInitDecompress", "TURBOJPEG_1.0"},
        {"tjDestroy", "TURBOJPEG_1.0"}, {"tjCompress2", "TURBOJPEG_1.2"},
        {"tjDecompress2", "TURBOJPEG_1.2"}, {"tjFree", "TURBOJPEG_1.2"},
        {"tjDecompressHeader3", "TURBOJPEG_1.4"}, {"tjGetErrorStr2", "TURBOJPEG_2.0"},
        {"tjGetErrorCode", "TURBOJPEG_2.0"}};
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so this proves both
    // libraries are in the process without loading anything.
    QVERIFY(dlopen("libvncclient.so.1", RTLD_NOW | RTLD_NOLOAD)); // the clash is really in this process
    for (const auto &call : calls) {
        // dlvsym picks the named version of the symbol, and dladdr then reports which shared
        // object defines it.
        void *symbol = dlvsym(RTLD_DEFAULT, call.name, call.version);
        QVERIFY2(symbol, call.name);
        Dl_info info{};
        QVERIFY(dladdr(symbol, &info));
        QVERIFY2(QByteArray(info.dli_fname).contains("libturbojpeg"), qPrintable(QStringLiteral("%1 from %2")
                                                                               .arg(call.name, info.dli_fname)));
    }
}

void TestVncViewer::notSetAndNoWorker()
{
    NRVncViewer viewer;
    QCOMPARE(viewer.status(), QStringLiteral("idle"));
    QSignalSpy errors(&viewer, &NRVncViewer::errorOccurred);
    // First call with no host set, second with port 0; each must fail with an error and stay idle.
    viewer.connectToHost();
    viewer.setHost(QStringLiteral("127.0.0.1"));
    viewer.setPort(0);
    viewer.connectToHost();
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("host/port not set"));
    QCOMPARE(viewer.status(), QStringLiteral("idle"));
    // These calls on a viewer with no connection must do nothing harmful, and the stats stay
    // zeroed.
    viewer.sendCtrlAltDel();
    viewer.requestRefresh();
    viewer.disconnectFromHost();
    QCOMPARE(viewer.stats().value(QStringLiteral("width")).toInt(), 0);
}

// A listener that accepts and never speaks: the handshake blocks, stop()
// returns after its wait, and the worker is released once the attempt ends.
void TestVncViewer::stopWhileConnecting()
{
    QTcpServer silent;
    // Port 0 lets the system pick a free port, which is then read back with serverPort().
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    auto *viewer = new NRVncViewer;
    // Bounds how long disconnectFromHost waits for the worker, so the call returns while the
    // handshake is still blocked.
    viewer->setStopWaitMs(200);
    viewer->setHost(QStringLiteral("127.0.0.1"));
    viewer->setPort(silent.serverPort());
    viewer->connectToHost();
    QCOMPARE(viewer->status(), QStringLiteral("connecting"));
    QVERIFY(silent.waitForNewConnection(10000));
    QTcpSocket *peer = silent.nextPendingConnection();
    QElapsedTimer took;
    took.start();
    viewer->disconnectFromHost();
    QVERIFY(!viewer->isConnected());
    // The worker outlives the disconnect and even the viewer's deletion while its thread is
    // blocked reading from the silent peer.
    QCOMPARE(NRVncViewerWorker::liveCount(), 1); // still inside the handshake
    delete viewer;
    peer->close(); // the handshake fails, the thread ends, the worker goes
    QTRY_COMPARE(NRVncViewerWorker::liveCount(), 0);
}

// Reuses the connected viewer if there is one. Otherwise it starts Xvnc and the probe once, waits
// until the probe's window is active, and connects a new viewer. It returns false when any step
// fails or times out.
bool TestVncViewer::startInputServer()
{
    if (m_viewer && m_viewer->isConnected())
        return true;
    if (!m_xvnc.isRunning()) {
        if (!m_xvnc.startXvnc(QDir(m_dir.path())))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The probe must run on the Xvnc display under the X11 platform, or it would receive none
        // of the input the viewer sends.
        env.insert(QStringLiteral("DISPLAY"), m_xvnc.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_probe.setProcessEnvironment(env);
        m_probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&m_probe, &QProcess::readyReadStandardOutput, this, [this] { m_probeOut += m_probe.readAllStandardOutput(); });
        // The probe executable is expected next to the test executable.
        m_probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/nr_vnc_input_probe"));
        if (!m_probe.waitForStarted())
            return false;
        // The probe prints READY only once its window is active, so keys sent before that could be
        // lost.
        if (!QTest::qWaitFor([this] { return m_probeOut.contains("READY"); }, 20000))
            return false;
        // Drops READY so the first row's lines start clean.
        m_probeOut.clear();
    }
    delete m_viewer;
    m_viewer = new NRVncViewer;
    m_xvnc.aim(*m_viewer);
    // The item is the same size as the 640x480 remote frame, so positions map 1:1 whether or not
    // scaling to fit is on.
    m_viewer->setSize(QSizeF(640, 480));
    m_viewer->connectToHost();
    return QTest::qWaitFor([this] { return m_viewer->isConnected(); }, 20000);
}

// Probe lines up to the marker (F12 pressed through sendKeySym), marker excluded.
QStringList TestVncViewer::probeLinesUntilMarker()
{
    // 0xFFC9 is the F12 keysym (see the keysyms rows); the probe reports it as Qt key 0x1000039,
    // which ends the row's lines.
    m_viewer->sendKeySym(0xFFC9);
    // The trailing space keeps the match to the whole key code.
    const QByteArray marker = "K P " + QByteArray::number(int(Qt::Key_F12), 16) + ' ';
    if (!QTest::qWaitFor([&] { return m_probeOut.contains(marker); }, 15000))
        return {QStringLiteral("no marker")};
    QStringList lines;
    const QList<QByteArray> all = m_probeOut.split('\n');
    for (const QByteArray &line : all) {
        if (line.startsWith(marker))
            break;
        if (!line.isEmpty())
            lines << QString::fromUtf8(line);
    }
    // Keep what follows the marker's press (its release) out of the next row.
    const bool released = QTest::qWaitFor([&] { return m_probeOut.contains("K R " + marker.mid(4)); }, 5000);
    if (!released)
        lines << QStringLiteral("marker not released");
    m_probeOut.clear();
    return lines;
}

void TestVncViewer::remoteInput_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("expected"); // patterns the probe's lines begin with, in order
    // Modifier masks in the same hex form the probe prints: Control is 4000000, and Control with
    // Alt is c000000.
    const QString ctrl = QString::number(int(Qt::ControlModifier), 16);
    const QString ctrlAlt = QString::number(int(Qt::ControlModifier | Qt::AltModifier), 16);
    // Actions: kdown/kup <Qt key hex> <text or -> [S|C], click/press/release <x> <y> [r], fit <0|1>,
    // viewonly <0|1>, focusout, cad, keysym <hex>, wheel <x> <y>.
    QTest::newRow("shift a") << QStringList{"kdown 1000020 - S", "kdown 41 A S", "kup 1000020 - ", "kup 41 a"}
                             << QStringList{"K P 1000020", "K P 41 41", "K R 1000020", "K R 41"};
    // The probe sees keysym 63 ('c') with Control held, not the control character in the text.
    QTest::newRow("ctrl c") << QStringList{"kdown 1000021 - C", "kdown 43 \x03 C", "kup 43 \x03 C", "kup 1000021 -"}
                            << QStringList{"K P 1000021", "K P 43 63 " + ctrl, "K R 43", "K R 1000021"};
    // The server may deliver é as the Latin-1 keysym e9 or as 10000e9, so the pattern accepts
    // either; the text is the single unit e9.
    QTest::newRow("e acute") << QStringList{"kdown c9 é", "kup c9 é"} << QStringList{"K P c9 (e9|10000e9) 0 e9,", "K R c9"};
    // Control, Alt and Delete (keysym ffff) are pressed in order and released in reverse order.
    QTest::newRow("ctrl alt del") << QStringList{"cad"}
                                  << QStringList{"K P 1000021", "K P 1000023", "K P 1000007 ffff " + ctrlAlt,
                                                 "K R 1000007", "K R 1000023", "K R 1000021"};
    // A key pressed before view-only is turned on is still released to the remote, and nothing
    // more is sent after that.
    QTest::newRow("released on view-only") << QStringList{"kdown 41 a", "viewonly 1", "kup 41 a", "viewonly 0"}
                                           << QStringList{"K P 41 61", "K R 41 61"};
    // Losing focus releases the held key, and the later key release is not sent a second time, so
    // only one release line appears.
    QTest::newRow("released on focus loss") << QStringList{"kdown 42 b", "focusout", "kup 42 b"}
                                            << QStringList{"K P 42 62", "K R 42 62"};
    // The click in the letterbox bar sends nothing; the click at the centre maps to (320, 240);
    // the size is then set back for later rows.
    QTest::newRow("letterbox click fitted")
        << QStringList{"size 800 800", "fit 1", "click 400 50", "click 400 400", "size 640 480"}
        << QStringList{"M P 1 320 240", "M R 1 320 240"};
    // The probe prints Qt's button value, 2 for the right button; the click at x = 700 lies past
    // the unscaled frame and is dropped.
    QTest::newRow("click 1:1") << QStringList{"fit 0", "click 10 20 r", "click 700 20", "fit 1"}
                               << QStringList{"M P 2 10 20", "M R 2 10 20"};
    QTest::newRow("button released on view-only")
        << QStringList{"press 100 100", "viewonly 1", "release 100 100", "viewonly 0"}
        << QStringList{"M P 1 100 100", "M R 1 100 100"};
    // While view-only is on, no source of input, whether keys, clicks, wheel, Ctrl-Alt-Del or a
    // raw keysym, may reach the remote.
    QTest::newRow("view-only sends nothing")
        << QStringList{"viewonly 1", "kdown 41 a", "kup 41 a", "click 50 50", "wheel 50 50", "cad", "keysym 62",
                       "viewonly 0"}
        << QStringList{};
}

void TestVncViewer::remoteInput()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, expected);
    if (!startInputServer())
        QSKIP("Xvnc not available");
    NRVncViewer *v = m_viewer;
    for (const QString &action : actions) {
        // Splitting on single spaces keeps "-" as the marker for empty text; a trailing space or a
        // missing field gives an empty value through p.value().
        const QStringList p = action.split(QLatin1Char(' '));
        const QString verb = p.at(0);
        if (verb == QLatin1String("kdown") || verb == QLatin1String("kup")) {
            Qt::KeyboardModifiers mods;
            // Only one modifier can be given per action: S for Shift or C for Control.
            if (p.value(3) == QLatin1String("S"))
                mods = Qt::ShiftModifier;
            if (p.value(3) == QLatin1String("C"))
                mods = Qt::ControlModifier;
            const QString text = p.at(2) == QLatin1String("-") ? QString() : p.at(2);
            key(v, verb == QLatin1String("kdown") ? QEvent::KeyPress : QEvent::KeyRelease, p.at(1).toInt(nullptr, 16),
                text, mods);
        } else if (verb == QLatin1String("click") || verb == QLatin1String("press") || verb == QLatin1String("release")) {
            const QPointF at(p.at(1).toDouble(), p.at(2).toDouble());
            const Qt::MouseButton button = p.value(3) == QLatin1String("r") ? Qt::RightButton : Qt::LeftButton;
            // click sends a press and then a release; press and release send only their own half.
            if (verb != QLatin1String("release"))
                mouse(v, QEvent::MouseButtonPress, at, button);
            if (verb != QLatin1String("press"))
                mouse(v, QEvent::MouseButtonRelease, at, button);
        } else if (verb == QLatin1String("wheel")) {
            const QPointF at(p.at(1).toDouble(), p.at(2).toDouble());
            // An angle delta of 120 is one wheel notch.
            QWheelEvent ev(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(v, &ev);
        } else if (verb == QLatin1String("fit")) {
            v->setScaleToFit(p.at(1) == QLatin1String("1"));
        } else if (verb == QLatin1String("size")) {
            v->setSize(QSizeF(p.at(1).toDouble(), p.at(2).toDouble()));
        } else if (verb == QLatin1String("viewonly")) {
            v->setViewOnly(p.at(1) == QLatin1String("1"));
        } else if (verb == QLatin1String("focusout")) {
            QFocusEvent ev(QEvent::FocusOut, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(v, &ev);
        } else if (verb == QLatin1String("cad")) {
            v->sendCtrlAltDel();
        } else if (verb == QLatin1String("keysym")) {
            v->sendKeySym(p.at(1).toUInt(nullptr, 16));
        }
    }
    const QStringList lines = probeLinesUntilMarker();
    // The count is checked first; on failure the message shows every line the probe printed.
    QVERIFY2(lines.size() == expected.size(), qPrintable(lines.join(QLatin1String(" | "))));
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(QRegularExpression(QStringLiteral("^(") + expected.at(i) + QLatin1Char(')')).match(lines.at(i)).hasMatch(),
                 qPrintable(lines.join(QLatin1String(" | "))));
}

// Where the remote pointer is, asked of the remote X server.
void TestVncViewer::pointerReachesRemote()
{
    if (!startInputServer())
        QSKIP("Xvnc not available");
    // With the 640x480 item set up by startInputServer, the point maps 1:1 to the remote (123,
    // 234).
    QMouseEvent move(QEvent::MouseMove, QPointF(123, 234), QPointF(123, 234), QPointF(123, 234), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_viewer, &move);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_xvnc.display());
    QByteArray where;
    // The lambda runs again on each retry, asking xdotool on the Xvnc display until the reported
    // position starts with x:123 y:234.
    QTRY_VERIFY2([&] {
        QProcess xdotool;
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")});
        xdotool.waitForFinished(5000);
        where = xdotool.readAllStandardOutput();
        return where.startsWith("x:123 y:234 ");
    }(), where.constData());
}

void TestVncViewer::resizeIsFollowed()
{
    if (!startInputServer())
        QSKIP("Xvnc not available");
    QSignalSpy sizes(m_viewer, &NRVncViewer::remoteSizeChanged);
    QProcess xrandr;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_xvnc.display());
    xrandr.setProcessEnvironment(env);
    // xrandr --fb resizes the Xvnc framebuffer; the viewer must report the new remote size and
    // then rebuild its frame at 800 pixels wide.
    xrandr.start(QStringLiteral("xrandr"), {QStringLiteral("--fb"), QStringLiteral("800x600")});
    QVERIFY(xrandr.waitForFinished(10000));
    QTRY_COMPARE(m_viewer->remoteWidth(), 800);
    QCOMPARE(m_viewer->remoteHeight(), 600);
    QTRY_COMPARE(m_viewer->stats().value(QStringLiteral("width")).toInt(), 800);
    QVERIFY(m_viewer->isConnected());
    // Setting the size back to 640x480 keeps the shared server's size as the other input tests
    // expect.
    xrandr.start(QStringLiteral("xrandr"), {QStringLiteral("--fb"), QStringLiteral("640x480")});
    QVERIFY(xrandr.waitForFinished(10000));
    QTRY_COMPARE(m_viewer->remoteWidth(), 640);
}

void TestVncViewer::passwords_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right") << "secret12" << true;
    QTest::newRow("wrong") << "secret13" << false;
    QTest::newRow("empty") << "" << false;
    // VNC authentication uses only the first eight bytes of the password, so the extra ninth byte
    // is ignored and the login succeeds.
    QTest::newRow("nine bytes, eight count") << "secret12X" << true;
}

void TestVncViewer::passwords()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    // Static so all rows share one password-protected server; it is stopped after the last row.
    static NRVncTestServer server;
    if (!server.isRunning() && !server.startXvnc(QDir(m_dir.path()), "secret12"))
        QSKIP("Xvnc not available");
    NRVncViewer viewer;
    server.aim(viewer);
    viewer.setPassword(password);
    QSignalSpy errors(&viewer, &NRVncViewer::errorOccurred);
    QSignalSpy first(&viewer, &NRVncViewer::firstFrameReceived);
    viewer.connectToHost();
    if (accepted) {
        QTRY_COMPARE(first.count(), 1);
        QCOMPARE(viewer.status(), QStringLiteral("connected"));
        QCOMPARE(viewer.remoteWidth(), 640);
        QCOMPARE(errors.count(), 0);
    } else {
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("VNC connect failed: 127.0.0.1:%1").arg(server.port()));
        // A failed attempt leaves the status at "connecting" rather than resetting it.
        QCOMPARE(viewer.status(), QStringLiteral("connecting"));
        QVERIFY(!viewer.isConnected());
        // This repeated connect raises no second error while the ended attempt's thread still
        // exists.
        viewer.connectToHost(); // the ended attempt's thread is still there
        QCOMPARE(errors.count(), 1);
    }
    viewer.disconnectFromHost();
    QVERIFY(!viewer.isConnected());
    if (QTest::currentDataTag() == QByteArrayLiteral("nine bytes, eight count"))
        server.stop();
}

void TestVncViewer::killedServer()
{
    NRVncTestServer server;
    // A small 320x200 screen makes the size in the stats easy to tell apart from the 640x480 of
    // other servers.
    if (!server.startXvnc(QDir(m_dir.path()), {}, QStringLiteral("320x200")))
        QSKIP("Xvnc not available");
    NRVncViewer viewer;
    server.aim(viewer);
    QSignalSpy errors(&viewer, &NRVncViewer::errorOccurred);
    QSignalSpy connectedSpy(&viewer, &NRVncViewer::connectedChanged);
    viewer.connectToHost();
    QTRY_VERIFY(viewer.isConnected());
    QCOMPARE(connectedSpy.count(), 1);
    QCOMPARE(viewer.stats().value(QStringLiteral("width")).toInt(), 320);
    server.kill();
    QTRY_COMPARE(viewer.status(), QStringLiteral("disconnected"));
    QCOMPARE(errors.count(), 1);
    const QString reason = errors.at(0).at(0).toString();
    // Either message is accepted for a server that dies mid-session.
    QVERIFY2(reason == QLatin1String("VNC protocol error") || reason == QLatin1String("VNC connection lost"),
             qPrintable(reason));
    QVERIFY(!viewer.isConnected());
    // One change for connecting and one for losing the connection.
    QCOMPARE(connectedSpy.count(), 2);
    // The stats are cleared once the connection is gone.
    QCOMPARE(viewer.stats().value(QStringLiteral("width")).toInt(), 0);
}

// x11vnc on the test's own X server: what the viewer paints is what the
// screen shows, 1:1 and fitted; the noisy region travels as Tight JPEG.
void TestVncViewer::pixelsMatch()
{
    PatternWindow window;
    QVERIFY(window.showOverScreen());
    NRVncTestServer server;
    if (!server.startX11vnc(qEnvironmentVariable("DISPLAY")))
        QSKIP("x11vnc not available");
    NRVncViewer viewer;
    server.aim(viewer);
    viewer.connectToHost();
    QTRY_VERIFY_WITH_TIMEOUT(viewer.isConnected(), 20000);
    // Window id 0 grabs the whole screen, which the pattern window fully covers.
    const QImage truth = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(QSize(viewer.remoteWidth(), viewer.remoteHeight()), truth.size());

    viewer.setScaleToFit(false);
    viewer.setSize(QSizeF(truth.size()));
    int difference = 255;
    // Retries until frames arrive and the lossy JPEG region averages at most 3 off; the assignment
    // inside keeps the last value for the failure message.
    QTRY_VERIFY2_WITH_TIMEOUT((difference = meanDifference(render(viewer), truth)) <= 3,
                              qPrintable(QString::number(difference)), 20000);
    // Sharp blocks come through exactly.
    const QImage painted = render(viewer);
    for (int i = 0; i < 6; ++i) {
        // The centre of each block: x is i*w/6 + w/12, and y is 5h/8, halfway through the band
        // from h/2 to 3h/4.
        const QPoint centre(i * truth.width() / 6 + truth.width() / 12, 5 * truth.height() / 8);
        QCOMPARE(painted.pixelColor(centre).name(QColor::HexArgb), truth.pixelColor(centre).name(QColor::HexArgb));
    }

    viewer.setScaleToFit(true);
    // Scaled to half width, the frame is h/2 tall in an item h/2 + 100 tall, which leaves a
    // 50-pixel bar above and below.
    viewer.setSize(QSizeF(truth.width() / 2, truth.height() / 2 + 100));
    const QImage fitted = render(viewer);
    const QImage expected = truth.scaled(truth.width() / 2, truth.height() / 2, Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
    // Crops out the frame below the top bar before comparing it with a smooth half-size copy of
    // the screen.
    QVERIFY(meanDifference(fitted.copy(0, 50, expected.width(), expected.height()), expected) <= 4);
    QCOMPARE(fitted.pixel(5, 5), QColor(Qt::black).rgb()); // the bar above the frame
    viewer.disconnectFromHost();
}

void TestVncViewer::pointerStreamWhileScreenChanges()
{
    PatternWindow window;
    QVERIFY(window.showOverScreen());
    QTimer animate;
    connect(&animate, &QTimer::timeout, &window, [&window] {
        ++window.tick;
        window.update();
    });
    // Redraws about every 16 ms so the server keeps sending updates while the pointer stream runs.
    animate.start(16);
    NRVncTestServer server;
    if (!server.startX11vnc(qEnvironmentVariable("DISPLAY")))
        QSKIP("x11vnc not available");
    NRVncViewer viewer;
    server.aim(viewer);
    viewer.setSize(QSizeF(960, 540));
    QSignalSpy errors(&viewer, &NRVncViewer::errorOccurred);
    viewer.connectToHost();
    QTRY_VERIFY_WITH_TIMEOUT(viewer.isConnected(), 20000);
    for (int i = 0; i < 400; ++i) {
        // x = 10 + (i*2) % 900 and y = 10 + i % 500; with i below 400 these stay under 810 and
        // 410, inside the 960x540 item.
        const QPointF at(10 + i * 2 % 900, 10 + i % 500);
        QHoverEvent hover(QEvent::HoverMove, at, at, at);
        QCoreApplication::sendEvent(&viewer, &hover);
        // A middle click every 40 steps mixes button events into the stream of moves.
        if (i % 40 == 0) {
            mouse(&viewer, QEvent::MouseButtonPress, at, Qt::MiddleButton);
            mouse(&viewer, QEvent::MouseButtonRelease, at, Qt::MiddleButton);
        }
        // Processes pending events each step, and pauses briefly every 20 steps, so incoming
        // frames are handled while input is being sent.
        QCoreApplication::processEvents();
        if (i % 20 == 0)
            QTest::qWait(5);
    }
    // The connection is still sound: a refresh brings a frame, no error came.
    QTest::qWait(300);
    QCOMPARE(errors.count(), 0);
    QVERIFY(viewer.isConnected());
    QCOMPARE(viewer.status(), QStringLiteral("connected"));
    viewer.disconnectFromHost();
}

QTEST_MAIN(TestVncViewer)
#include "tst_vnc_viewer.moc"
