// Every top-level window the program opens, as a person sees it: the screen
// (the root window's pixels, read through XGetImage) at the window's place,
// compared with what the window drew, on three desktops: openbox alone,
// openbox with a compositor (xcompmgr) and no window manager. A window that
// is mapped but leaves its place black, or shows the desktop through where it
// drew, fails. A grab of the window's own contents is only the reference:
// it looks right whether or not the screen shows it.
//
// See-through windows (the ink, the toast, the recording notice) are compared
// where they draw; where they draw nothing the desktop must show.

#include "App/NRQmlPublication.h"

#include <QDir>
#include <QAbstractAnimation>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kWaitMs = 15000;
// The desktop beneath every window: a colour no window draws.
const QColor kDesktop(0x33, 0x66, 0xcc);

enum Desktop { Openbox, OpenboxCompositor, NoWindowManager };

const char *desktopName(int desktop)
{
    switch (desktop) {
    case Openbox:
        return "openbox";
    case OpenboxCompositor:
        return "openbox+xcompmgr";
    default:
        return "no window manager";
    }
}

class Beneath : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), kDesktop); }
};

xcb_connection_t *xConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(xConnection())).data->root;
}

// The selection a window manager or a compositing manager holds while it runs.
bool selectionOwned(const char *name)
{
    xcb_connection_t *c = xConnection();
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t *owner
        = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return owned;
}

struct XPlace
{
    QRect rect;
    bool viewable = false;
};

// Where the X server has the window's inside on the root window, and whether
// it is viewable (mapped, and every ancestor mapped).
XPlace xPlace(QWindow *window)
{
    xcb_connection_t *c = xConnection();
    const auto id = xcb_window_t(window->winId());
    XPlace place;
    xcb_get_window_attributes_reply_t *attributes
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    place.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    xcb_translate_coordinates_reply_t *origin
        = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, rootWindow(), 0, 0), nullptr);
    if (geometry && origin)
        place.rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(origin);
    return place;
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 24 && qAbs(a.green() - b.green()) <= 24 && qAbs(a.blue() - b.blue()) <= 24;
}

bool isBlack(const QColor &c)
{
    return c.red() + c.green() + c.blue() < 24;
}

// The screen against the window's own drawing, on a grid of samples.
struct Comparison
{
    int drawn = 0;       // samples where the window drew opaquely
    int drawnShown = 0;  // ... and the screen shows the same
    int drawnBlack = 0;  // ... and the screen shows black where the window is not
    int clear = 0;       // samples where the window drew nothing
    int clearShown = 0;  // ... and the screen shows the desktop

    bool holds() const
    {
        return drawn > 0 && drawnShown * 10 >= drawn * 9 && (clear < 20 || clearShown * 10 >= clear * 9);
    }
    QString describe() const
    {
        return QStringLiteral("drawn %1, shown %2, black on screen %3; clear %4, desktop shown %5")
            .arg(drawn)
            .arg(drawnShown)
            .arg(drawnBlack)
            .arg(clear)
            .arg(clearShown);
    }
};

Comparison compare(const QImage &own, const QImage &screen)
{
    Comparison result;
    const int width = std::min(own.width(), screen.width());
    const int height = std::min(own.height(), screen.height());
    for (int y = 1; y < height - 1; y += 3) {
        for (int x = 1; x < width - 1; x += 3) {
            const QColor drawn = own.pixelColor(x, y);
            const QColor shown = screen.pixelColor(x, y);
            if (drawn.alpha() == 255) {
                ++result.drawn;
                if (near(drawn, shown))
                    ++result.drawnShown;
                else if (isBlack(shown) && !isBlack(drawn))
                    ++result.drawnBlack;
            } else if (drawn.alpha() == 0) {
                ++result.clear;
                if (near(shown, kDesktop))
                    ++result.clearShown;
            }
        }
    }
    return result;
}

// One window as the program makes and shows it. `app` stands in for the
// application object's receiver state where a window shows itself from it.
struct WindowCase
{
    const char *name;
    const char *app;
    const char *window;
    const char *present; // JavaScript run on the window ("w") to show it as the program does
    // A window that a page holds: the page's window is made ("window"), the
    // one of this objectName inside it is shown ("present") and checked.
    const char *inner = nullptr;
};

const WindowCase kWindows[] = {
    {"main window", nullptr, "Main {}", ""},
    {"main window with the receiver chat panel", nullptr, "Main {}", "w.receiverChatPanel.visible = true"},
    {"session approval", nullptr,
     R"(SessionApproval { sessionId: "s-1"; technicianName: "Kim Minsu"; technicianIp: "203.0.113.7" })",
     "w.show(); w.raise()"},
    {"gateway approval", nullptr,
     R"(SessionApproval { gatewayProtocol: "vnc"; sessionId: "g-1"; technicianName: "Kim Minsu"; technicianIp: "203.0.113.7" })",
     "w.show(); w.raise()"},
    {"claim request",
     R"(QtObject {
            property var pendingClaims: [{ deviceId: "claim-1", organization: "Hanbit Clinic",
                                           claimedBy: "admin@hanbit.example", claimedAt: "2026-12-14T08:00:00Z" }]
            property bool claimAcceptAllowed: true
            signal claimAnswerFailed(string deviceId)
            function answerClaim(id, accept) {}
        })",
     "ReceiverClaimRequest {}", ""},
    {"chat toast", R"(QtObject { property int receiverCaptureMonitor: 0 })",
     R"(ReceiverChatToast { message: "The printer driver is installed now." })", "w.show()"},
    {"recording notice",
     R"(QtObject {
            property int receiverCaptureMonitor: 0
            property bool incomingSessionRecording: true
            property string incomingRecordingNotice: "This session is being recorded on the server."
        })",
     "ReceiverRecordingNotice {}", ""},
    {"ink overlay",
     R"(QtObject {
            property int receiverCaptureMonitor: 0
            property bool isIncomingSessionActive: true
            property string incomingTechnicianName: "Kim Minsu"
            property var receiverAnnotationStrokes: [{ color: "#ff0000", thickness: 4,
                                                       points: [[0.25, 0.5], [0.75, 0.5]] },
                                                     { color: "#00ff00", thickness: 4,
                                                       points: [[0.5, 0.3], [0.5, 0.7]] }]
            signal receiverAnnotationChanged()
        })",
     "ReceiverAnnotationOverlay {}", ""},
    {"session window", nullptr, R"(SessionWindow { sessionId: "s-1" })", "w.show()"},
    {"VNC window", nullptr, R"(VncViewerWindow { host: "192.0.2.10"; port: 5900; deviceLabel: "Front desk" })",
     "w.show()"},
    {"gateway window", nullptr, R"(GuacViewerWindow { deviceId: "d-1"; deviceLabel: "Front desk" })", "w.show()"},
    {"SSH window", nullptr, R"(SshTerminalWindow { host: "192.0.2.10"; port: 22; username: "kim"; deviceLabel: "Front desk" })",
     "w.show()"},
    {"Telnet window", nullptr, R"(TelnetTerminalWindow { host: "192.0.2.10"; port: 23; deviceLabel: "Front desk" })",
     "w.show()"},
    {"recording player", nullptr, R"(RecordingPlaybackWindow { sessionId: "s-1"; deviceLabel: "Front desk" })",
     "w.show()"},
    {"add-user dialog", nullptr, "AddUserDialog {}", "w.open()"},
    {"direct-connect dialog", nullptr, "DirectConnectDialog {}", "w.show()"},
    {"settings confirmation", nullptr,
     R"(SettingsConfirmWindow { heading: "Sign out"; message: "Sign out of this PC?"; confirmText: "Sign out" })",
     "w.shown = true"},
    {"users confirmation", nullptr,
     R"(UsersConfirmWindow { width: 400; height: 200; heading: "Remove user"; message: "Remove kim@hanbit.example?"; confirmText: "Remove" })",
     "w.show()"},
    // Declared inside the main window, as the program does, while that window
    // is closed to the notification area.
    {"claim request, main window closed",
     R"(QtObject {
            property var pendingClaims: [{ deviceId: "claim-2", organization: "Hanbit Clinic",
                                           claimedBy: "admin@hanbit.example", claimedAt: "2026-12-14T08:00:00Z" }]
            property bool claimAcceptAllowed: true
            signal claimAnswerFailed(string deviceId)
            function answerClaim(id, accept) {}
        })",
     R"(Window { visible: false; ReceiverClaimRequest { objectName: "prompt" } })", "", "prompt"},
    {"session approval, main window closed", nullptr,
     R"(Window { visible: false; SessionApproval { objectName: "prompt"; sessionId: "s-2"; technicianName: "Kim Minsu" } })",
     "w.show(); w.raise()", "prompt"},
    {"chat toast, main window closed", R"(QtObject { property int receiverCaptureMonitor: 0 })",
     R"(Window { visible: false; ReceiverChatToast { objectName: "prompt"; message: "Are you there?" } })", "w.visible = true",
     "prompt"},
    {"terminate-session confirmation", nullptr,
     "Window { width: 900; height: 600; visible: true; SessionsPage { anchors.fill: parent } }",
     "w.sessionId = \"s-1\"; w.deviceName = \"Front desk\"; w.open()", "terminateConfirmDialog"},
    {"add-share dialog", nullptr, "Window { width: 900; height: 600; visible: true; DeviceSharesPage { anchors.fill: parent } }",
     "w.open()", "addShareDialog"},
    {"share invite result", nullptr,
     "Window { width: 900; height: 600; visible: true; DeviceSharesPage { anchors.fill: parent } }",
     "w.code = \"INV-2026\"; w.show(); w.raise()", "inviteResultDialog"},
};

QString fileName(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
}

} // namespace

Q_DECLARE_METATYPE(Desktop)

class TestWindowsOnScreen : public QObject
{
    Q_OBJECT

    int m_desktop = -1;
    QProcess m_windowManager;
    QProcess m_compositor;
    std::unique_ptr<Beneath> m_beneath;

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool useDesktop(int desktop)
    {
        if (desktop == m_desktop)
            return true;
        m_desktop = desktop;
        stop(m_compositor);
        stop(m_windowManager);
        if (!QTest::qWaitFor([] { return !selectionOwned("WM_S0") && !selectionOwned("_NET_WM_CM_S0"); }, kWaitMs))
            return false;
        if (desktop != NoWindowManager) {
            m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            if (!m_windowManager.waitForStarted() || !QTest::qWaitFor([] { return selectionOwned("WM_S0"); }, kWaitMs))
                return false;
        }
        if (desktop == OpenboxCompositor) {
            m_compositor.start(QStringLiteral("xcompmgr"), {});
            if (!m_compositor.waitForStarted()
                || !QTest::qWaitFor([] { return selectionOwned("_NET_WM_CM_S0"); }, kWaitMs))
                return false;
        }
        // The desktop beneath, below every window.
        m_beneath->lower();
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel Windows On Screen Test"));
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty(), "openbox is not installed");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty(),
                 "xcompmgr is not installed (scripts/install-deps.sh)");
        m_beneath = std::make_unique<Beneath>();
        m_beneath->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
        m_beneath->setGeometry(QGuiApplication::primaryScreen()->geometry());
        m_beneath->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_beneath.get()));
    }

    void cleanupTestCase()
    {
        stop(m_compositor);
        stop(m_windowManager);
        m_beneath.reset();
    }

    void onScreen_data()
    {
        QTest::addColumn<int>("desktop");
        QTest::addColumn<int>("window");
        for (const int desktop : {Openbox, OpenboxCompositor, NoWindowManager}) {
            for (int i = 0; i < int(std::size(kWindows)); ++i)
                QTest::addRow("%s, %s", desktopName(desktop), kWindows[i].name) << desktop << i;
        }
    }

    // Shown as the program shows it, the window's place on the screen shows
    // what the window drew, within a few seconds and from then on.
    void onScreen()
    {
        QFETCH(int, desktop);
        QFETCH(int, window);
        const WindowCase &c = kWindows[window];
        QVERIFY2(useDesktop(desktop), desktopName(desktop));

        QQmlEngine engine;
        Norvik::Tessel::publishToQml(&engine, {});
        std::unique_ptr<QObject> app;
        if (c.app) {
            QQmlComponent appComponent(&engine);
            appComponent.setData(QByteArray("import QtQuick\n") + c.app, QUrl(QStringLiteral("qrc:/fake-app.qml")));
            app.reset(appComponent.create());
            QVERIFY2(app, qPrintable(appComponent.errorString()));
            engine.rootContext()->setContextProperty(QStringLiteral("tesselApp"), app.get());
        }
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nimport \"qrc:/Norvik/Tessel/qml\"\n") + c.window,
                          QUrl(QStringLiteral("qrc:/stage.qml")));
        std::unique_ptr<QObject> created(component.create());
        QVERIFY2(created, qPrintable(component.errorString()));
        auto *w = qobject_cast<QQuickWindow *>(created.get());
        QVERIFY(w);
        if (c.inner) {
            if (w->isVisible())
                QVERIFY(QTest::qWaitForWindowExposed(w, kWaitMs));
            w = created->findChild<QQuickWindow *>(QString::fromLatin1(c.inner));
            QVERIFY2(w, c.inner);
        }
        if (*c.present) {
            QJSValue present = engine.evaluate(QStringLiteral("(function(w) { %1 })").arg(QString::fromLatin1(c.present)));
            QQmlEngine::setObjectOwnership(w, QQmlEngine::CppOwnership);
            QJSValue result = present.call({engine.newQObject(w)});
            QVERIFY2(!result.isError(), qPrintable(result.toString()));
        }
        QVERIFY(QTest::qWaitForWindowExposed(w, kWaitMs));
        QString why;
        QVERIFY2(showsOnScreen(w, QStringLiteral("%1 %2").arg(desktopName(desktop), c.name), &why), qPrintable(why));
    }

    void shownAgain_data()
    {
        QTest::addColumn<int>("desktop");
        QTest::addColumn<bool>("duringFade");
        for (const int desktop : {Openbox, OpenboxCompositor, NoWindowManager}) {
            QTest::addRow("%s, after the fade", desktopName(desktop)) << desktop << false;
            QTest::addRow("%s, during the fade", desktopName(desktop)) << desktop << true;
        }
    }
    // The approval prompt closed through its title bar (a fade-out) and shown
    // again for the next request, as the main window does, after the fade or
    // while it still runs: fully there again, and it stays.
    void shownAgain()
    {
        QFETCH(int, desktop);
        QFETCH(bool, duringFade);
        QVERIFY2(useDesktop(desktop), desktopName(desktop));
        QQmlEngine engine;
        Norvik::Tessel::publishToQml(&engine, {});
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import "qrc:/Norvik/Tessel/qml"
            SessionApproval { sessionId: "s-1"; technicianName: "Kim Minsu"; technicianIp: "203.0.113.7" })",
                          QUrl(QStringLiteral("qrc:/stage.qml")));
        std::unique_ptr<QObject> created(component.create());
        QVERIFY2(created, qPrintable(component.errorString()));
        auto *w = qobject_cast<QQuickWindow *>(created.get());
        QVERIFY(w);
        w->show();
        w->raise();
        QVERIFY(QTest::qWaitForWindowExposed(w, kWaitMs));
        QObject *effect = engine.rootContext()->contextProperty(QStringLiteral("NRWindowEffect")).value<QObject *>();
        QVERIFY(effect);
        QMetaObject::invokeMethod(effect, "animateOut", Q_ARG(QObject *, w));
        if (duringFade)
            QTRY_VERIFY_WITH_TIMEOUT(w->opacity() < 1.0, kWaitMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kWaitMs);
        w->setProperty("sessionId", QStringLiteral("s-2"));
        w->show();
        w->raise();
        QVERIFY(QTest::qWaitForWindowExposed(w, kWaitMs));
        // Past the end the fade would have had.
        QTRY_VERIFY_WITH_TIMEOUT(w->findChildren<QAbstractAnimation *>().isEmpty(), kWaitMs);
        QVERIFY2(w->isVisible(), "closed after it was shown again");
        QString why;
        QVERIFY2(showsOnScreen(w, QStringLiteral("%1 approval shown again").arg(desktopName(desktop)), &why),
                 qPrintable(why));
    }

private:
    // The window's place on the screen shows what the window drew, within a
    // few seconds, and still after the window's next frame.
    static bool showsOnScreen(QQuickWindow *w, const QString &name, QString *why)
    {
        Comparison seen;
        XPlace place;
        QImage own;
        QImage screen;
        const auto shows = [&] {
            place = xPlace(w);
            if (!place.viewable || place.rect.isEmpty())
                return false;
            own = w->grabWindow().convertToFormat(QImage::Format_ARGB32);
            screen = QGuiApplication::primaryScreen()
                         ->grabWindow(0, place.rect.x(), place.rect.y(), place.rect.width(), place.rect.height())
                         .toImage()
                         .convertToFormat(QImage::Format_ARGB32);
            seen = compare(own, screen);
            return seen.holds();
        };
        bool shown = QTest::qWaitFor(shows, kWaitMs);
        if (shown) {
            QSignalSpy swapped(w, &QQuickWindow::frameSwapped);
            w->update();
            shown = swapped.wait(kWaitMs) && QTest::qWaitFor(shows, kWaitMs);
        }
        if (!shown || qEnvironmentVariableIntValue("NR_SCREENSHOTS") == 1) {
            const QString folder = QStringLiteral(NR_BINARY_DIR "/screenshots");
            QDir().mkpath(folder);
            own.save(QStringLiteral("%1/windows-on-screen_%2_drawn.png").arg(folder, fileName(name)));
            screen.save(QStringLiteral("%1/windows-on-screen_%2_screen.png").arg(folder, fileName(name)));
        }
        *why = QStringLiteral("%1 at %2,%3 %4x%5 (viewable %6): %7")
                   .arg(name)
                   .arg(place.rect.x())
                   .arg(place.rect.y())
                   .arg(place.rect.width())
                   .arg(place.rect.height())
                   .arg(place.viewable)
                   .arg(seen.describe());
        return shown;
    }
};

QTEST_MAIN(TestWindowsOnScreen)
#include "tst_windows_on_screen.moc"
