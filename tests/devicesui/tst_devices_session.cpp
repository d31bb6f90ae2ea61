// Start Session on the device page reaches a real receiving PC: the real
// program on a PC of its own inside this test (NRE2ePc), approving by itself.
// The technician is this process's application object, signed in, with the
// device page loaded from the program's resources and clicked with the mouse.
// The tab gets the session key, the session goes active on the server, and a
// second click while the tab is open asks nothing of the server.
// Through that session's tunnel, a client started on the technician's side
// and aimed at a loopback port reaches a service of the PC on a port its
// device policy allows: a real xterm and ssh sign in to an sshd on the PC's
// port 22 (a server that speaks first).
// The PC also serves its screen with x11vnc, started before its program as a
// service of that PC is: the VNC viewer window shows the PC's picture, and
// the picture follows what changes there, directly and through the session's
// tunnel.

#include "NRE2eReceiver.h"
#include "NRE2eSshd.h"
#include "NRTestLog.h"
#include "e2e_pattern.h"

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "Console/NRConsoleObjects.h"
#include "Console/NRDeviceDetail.h"
#include "Console/NRNavigationController.h"
#include "DirectConnect/NRDirectConnect.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Norvik::Tessel;

namespace {

constexpr int kWaitMs = 60000;

QQuickItem *findItem(QObject *root, const QString &name)
{
    return root->findChild<QQuickItem *>(name);
}

// Whether nothing listens on the port yet: the fixed ports the PC's policy
// allows may be in use where the test runs.
bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// Where a VNC window draws the remote point `remote` of its fitted picture,
// in the window's pixels.
QPoint drawnAt(QQuickWindow *win, const QPointF &remote)
{
    auto *viewer = win->findChild<QQuickItem *>(QStringLiteral("viewer"));
    const QSizeF size(viewer->property("remoteWidth").toInt(), viewer->property("remoteHeight").toInt());
    const QSizeF fitted = size.scaled(viewer->size(), Qt::KeepAspectRatio);
    const QPointF origin((viewer->width() - fitted.width()) / 2, (viewer->height() - fitted.height()) / 2);
    const QPointF local = origin + QPointF(remote.x() * fitted.width() / size.width(),
                                           remote.y() * fitted.height() / size.height());
    return (viewer->mapToScene(local) * win->devicePixelRatio()).toPoint();
}

// The window's picture of the PC's screen at the remote points, once it has
// a picture of the PC's size; empty before.
QList<QColor> picture(QQuickWindow *win, const QList<QPointF> &remote)
{
    auto *viewer = win->findChild<QQuickItem *>(QStringLiteral("viewer"));
    if (!viewer || !viewer->property("connected").toBool() || viewer->property("remoteWidth").toInt() != 1920
        || viewer->property("remoteHeight").toInt() != 1080)
        return {};
    const QImage shot = win->grabWindow();
    QList<QColor> colours;
    for (const QPointF &p : remote)
        colours.append(shot.pixelColor(drawnAt(win, p)));
    return colours;
}

// The middle of each quadrant of the PC's pattern, away from its block and stripe.
const QList<QPointF> kQuadrantCentres{{480, 270}, {1440, 270}, {480, 810}, {1440, 810}};

// What the viewer item itself paints, at the remote points: its picture
// before the window's scene takes it.
QList<QColor> itemPicture(QQuickWindow *win, const QList<QPointF> &remote)
{
    auto *viewer = qobject_cast<QQuickPaintedItem *>(win->findChild<QQuickItem *>(QStringLiteral("viewer")));
    if (!viewer || !viewer->property("connected").toBool() || viewer->property("remoteWidth").toInt() != 1920
        || viewer->property("remoteHeight").toInt() != 1080)
        return {};
    QImage painted(viewer->size().toSize(), QImage::Format_RGB32);
    {
        QPainter painter(&painted);
        viewer->paint(&painter);
    }
    QList<QColor> colours;
    for (const QPointF &p : remote)
        colours.append(painted.pixelColor(viewer->mapFromScene(QPointF(drawnAt(win, p)) / win->devicePixelRatio()).toPoint()));
    return colours;
}

bool isThePattern(const QList<QColor> &colours, QString *seen)
{
    seen->clear();
    for (const QColor &c : colours)
        *seen += c.name() + QLatin1Char(' ');
    if (colours.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!NRE2ePattern::near(colours.at(i), NRE2ePattern::quadrant(i), 24))
            return false;
    }
    return true;
}

bool showsThePattern(QQuickWindow *win, QString *seen)
{
    return isThePattern(picture(win, kQuadrantCentres), seen);
}

// The session's data channel may still be opening: until it is, a launch
// says so (on `failed`) and starts nothing. Launches again until one goes
// through.
bool launchOnceOpen(QSignalSpy &failed, const std::function<void()> &launch)
{
    return QTest::qWaitFor(
        [&] {
            failed.clear();
            launch();
            return failed.isEmpty();
        },
        kWaitMs);
}

} // namespace

class TestDevicesSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startSessionFromTheDevicePage();
    void sshThroughTheSessionTunnel();
    void vncWindowShowsThePcScreen();
    void vncThroughTheSessionTunnel();

private:
    // x11vnc of the PC's display on its loopback port 5900; empty once it
    // listens, or when it cannot run here (m_vncMissing says why).
    QString startPcVnc(NRE2ePc &pc);
    // Waits until the window shows the PC's pattern; then a key typed into it
    // recolours the PC's block, and the window shows that too.
    void checkVncWindow(QQuickWindow *win);
    void closeVncWindow(QPointer<QQuickWindow> win);

    QString sessionStatus(const QString &sessionId) const
    {
        return m_server.get(QStringLiteral("/sessions/") + sessionId, NRTestServer::bearer(m_admin))
            .data()
            .value(QStringLiteral("status"))
            .toString();
    }
    void click(QQuickItem *item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    }

    QTemporaryDir m_dir;
    NRTestServer m_server;
    QString m_admin;
    NRE2eReceiver m_receiver;
    std::unique_ptr<NRTesselApp> m_app;
    std::unique_ptr<Norvik::Hub::NRConsoleObjects> m_console;
    std::unique_ptr<QQmlEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QProcess m_x11vnc;
    QString m_vncMissing;
};

QString TestDevicesSession::startPcVnc(NRE2ePc &pc)
{
    if (QStandardPaths::findExecutable(QStringLiteral("x11vnc")).isEmpty()) {
        m_vncMissing = QStringLiteral("x11vnc not installed");
        return {};
    }
    if (!portIsFree(5900)) {
        m_vncMissing = QStringLiteral("port 5900 is taken here");
        return {};
    }
    m_x11vnc.setProcessChannelMode(QProcess::MergedChannels);
    m_x11vnc.setStandardOutputFile(m_dir.filePath(QStringLiteral("x11vnc.log")));
    m_x11vnc.start(QStringLiteral("x11vnc"),
                   {QStringLiteral("-display"), pc.display(), QStringLiteral("-rfbport"), QStringLiteral("5900"),
                    QStringLiteral("-localhost"), QStringLiteral("-nopw"), QStringLiteral("-forever"),
                    QStringLiteral("-shared"), QStringLiteral("-noxdamage")});
    const bool listening = m_x11vnc.waitForStarted() && QTest::qWaitFor(
                                                           [] {
                                                               QTcpSocket s;
                                                               s.connectToHost(QHostAddress::LocalHost, 5900);
                                                               return s.waitForConnected(200);
                                                           },
                                                           kWaitMs);
    return listening ? QString() : QStringLiteral("x11vnc did not listen");
}

void TestDevicesSession::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_dir.filePath(QStringLiteral("tessel.log"))));
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    const QString failure =
        m_receiver.start(m_server, m_admin, QStringLiteral("page-receiver"), QStringLiteral("PGE-RCV-234"),
                         QStringLiteral("auto"), {}, {}, [this](NRE2ePc &pc) { return startPcVnc(pc); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), m_server.baseUrl());
    m_app = std::make_unique<NRTesselApp>();
    m_app->initialize();
    QSignalSpy signedIn(m_app.get(), &NRTesselApp::loginSuccess);
    m_app->login(m_server.adminEmail(), m_server.adminPassword(), false);
    QVERIFY(QTest::qWaitFor([&] { return !signedIn.isEmpty(); }, kWaitMs));

    m_console = std::make_unique<Norvik::Hub::NRConsoleObjects>(m_app->restClient());
    m_engine = std::make_unique<QQmlEngine>();
    publishToQml(m_engine.get(), {m_app.get(), m_console.get(), nullptr, nullptr});
    m_console->navigation()->navigateToDeviceDetail(m_receiver.device.id);

    QQmlComponent component(m_engine.get());
    component.setData("import QtQuick\nimport \"qrc:/Norvik/Tessel/qml\"\n"
                      "Window { width: 1024; height: 800; visible: true\n"
                      "  DeviceDetailPage { anchors.fill: parent } }",
                      QUrl(QStringLiteral("qrc:/tst_devices_session.qml")));
    QObject *created = component.create();
    QVERIFY2(created, qPrintable(component.errorString()));
    m_window = qobject_cast<QQuickWindow *>(created);
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestDevicesSession::cleanupTestCase()
{
    if (m_app)
        m_app->terminateAllSessions();
    delete m_window;
    m_window = nullptr;
    if (m_app)
        m_app->shutdown();
    m_engine.reset();
    m_console.reset();
    m_app.reset();
    if (m_x11vnc.state() != QProcess::NotRunning) {
        m_x11vnc.terminate();
        if (!m_x11vnc.waitForFinished(5000))
            m_x11vnc.kill();
        m_x11vnc.waitForFinished(5000);
    }
    m_receiver.pc.reset();
}

void TestDevicesSession::startSessionFromTheDevicePage()
{
    QQuickItem *button = findItem(m_window, QStringLiteral("startSessionButton"));
    QVERIFY(button);
    // The page shows the device online once the receiver's heartbeat is in;
    // until then its Refresh button loads it again.
    QQuickItem *refresh = findItem(m_window, QStringLiteral("refreshDeviceButton"));
    QVERIFY(refresh);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto *content = findItem(m_window, QStringLiteral("detailContent"));
            const auto *note = findItem(m_window, QStringLiteral("offlineNote"));
            if (content && note && content->isVisible() && note->isVisible())
                click(refresh);
            return content && note && content->isVisible() && !note->isVisible()
                   && m_console->deviceDetail()->status() == QLatin1String("ONLINE");
        },
        kWaitMs));

    QSignalSpy created(m_app.get(), &NRTesselApp::sessionTabCreated);
    QSignalSpy reconnect(m_app.get(), &NRTesselApp::sessionReconnectRequested);
    click(button);
    QVERIFY(QTest::qWaitFor([&] { return !created.isEmpty(); }, kWaitMs));
    QCOMPARE(m_app->sessionCount(), 1);
    const QString sessionId =
        m_app->sessionTabs().value(created.first().at(0).toInt()).toMap().value(QStringLiteral("sessionId")).toString();
    QVERIFY(!sessionId.isEmpty());
    // The server's session key went into the tab.
    QCOMPARE(nrLogContexts(m_dir.filePath(QStringLiteral("tessel.log")), QStringLiteral("E2E session key applied")).size(), 1);
    QVERIFY(QTest::qWaitFor([&] { return sessionStatus(sessionId) == QLatin1String("ACTIVE"); }, kWaitMs));

    // Past the double-click guard, with the tab open: the open session is
    // offered again and no second session is asked for.
    QTest::qWait(3100);
    click(button);
    QVERIFY(QTest::qWaitFor([&] { return !reconnect.isEmpty(); }, 5000));
    QCOMPARE(reconnect.first().at(1).toString(), sessionId);
    QTest::qWait(500);
    QCOMPARE(created.size(), 1);
    QCOMPARE(m_app->sessionCount(), 1);
}

void TestDevicesSession::sshThroughTheSessionTunnel()
{
    QCOMPARE(m_app->sessionCount(), 1);
    if (QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator")).isEmpty())
        QSKIP("no terminal emulator");
    if (!portIsFree(22))
        QSKIP("port 22 is taken here");
    NRE2eSshd sshd(m_dir.filePath(QStringLiteral("sshd")));
    const QString why = sshd.start(22);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(sshd.clientBin()) + ':' + path);

    QSignalSpy failed(m_app.get(), &NRTesselApp::launchTunnelFailed);
    QVERIFY(launchOnceOpen(failed, [&] { m_app->launchSshViaTunnel(m_receiver.device.id); }));
    qputenv("PATH", path);
    const QList<QJsonObject> launched =
        nrLogContexts(m_dir.filePath(QStringLiteral("tessel.log")), QStringLiteral("Launching ssh via tunnel"));
    QCOMPARE(launched.size(), 1);
    const int localPort = launched.first().value(QStringLiteral("localPort")).toInt();
    QVERIFY(localPort > 0 && localPort != 22);
    // ssh was aimed at the tunnel's port on this side; the PC's sshd took it.
    const auto pcTunnelLog = [&] {
        QByteArray lines;
        for (const QByteArray &line : m_receiver.pc->output().split('\n')) {
            if (line.contains("unnel"))
                lines += line + '\n';
        }
        return lines;
    };
    QVERIFY2(QTest::qWaitFor([&] { return sshd.logText().contains("Accepted publickey for root from 127.0.0.1"); }, kWaitMs),
             (sshd.logText() + pcTunnelLog()).constData());
    QVERIFY2(sshd.logText().contains("on 127.0.0.1 port 22"), sshd.logText().constData());
    QCOMPARE(failed.size(), 0);
}

void TestDevicesSession::checkVncWindow(QQuickWindow *win)
{
    QVERIFY(QTest::qWaitForWindowExposed(win));
    QString seen;
    // x11vnc has the PC's first picture out within seconds, and the viewer
    // item paints it: the PC's screen, x11vnc, the tunnel and the viewer's
    // connection all carry the pattern.
    QVERIFY2(QTest::qWaitFor([&] { return isThePattern(itemPicture(win, kQuadrantCentres), &seen); }, kWaitMs),
             qPrintable(QStringLiteral("the viewer paints %1instead of the PC's pattern").arg(seen)));
    const bool shown = QTest::qWaitFor([&] { return showsThePattern(win, &seen); }, 15000);
    const QString shot = m_dir.filePath(QStringLiteral("vnc-window.png"));
    if (!shown)
        win->grabWindow().save(shot);
    QVERIFY2(shown, qPrintable(QStringLiteral("the window \"%1\" shows %2instead of the PC's pattern (%3)")
                                   .arg(win->title(), seen, shot)));
    // What changes on the PC comes after the first picture: a key typed into
    // the window recolours the pattern's block there.
    auto *viewer = win->findChild<QQuickItem *>(QStringLiteral("viewer"));
    m_receiver.pc->clearPatternLines();
    QMetaObject::invokeMethod(viewer, "sendKeySym", Q_ARG(uint, 0x61));
    const QByteArray block = m_receiver.pc->waitForPatternLine("block ", kWaitMs);
    QVERIFY2(!block.isEmpty(), "the key did not reach the PC");
    const QColor recoloured = NRE2ePattern::blockColour(block.mid(6).toInt());
    QColor drawn;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QList<QColor> c = picture(win, {QPointF(NRE2ePattern::kBlock.center())});
                     drawn = c.value(0);
                     return !c.isEmpty() && NRE2ePattern::near(drawn, recoloured, 24);
                 },
                 kWaitMs),
             qPrintable(QStringLiteral("block %1 instead of %2").arg(drawn.name(), recoloured.name())));
}

// Closing the window drops its connection without a viewer error.
void TestDevicesSession::closeVncWindow(QPointer<QQuickWindow> win)
{
    if (!win)
        return;
    win->close();
    QVERIFY(QTest::qWaitFor([&] { return win.isNull(); }, kWaitMs));
    if (QTest::currentTestFailed())
        return;
    const auto errors = nrLogContexts(m_dir.filePath(QStringLiteral("tessel.log")), QStringLiteral("NRVncViewer error"));
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : QJsonDocument(errors.first()).toJson().constData());
}

// The VNC window as the direct launch makes it, on the PC's x11vnc.
void TestDevicesSession::vncWindowShowsThePcScreen()
{
    if (!m_vncMissing.isEmpty())
        QSKIP(qPrintable(m_vncMissing));
    QString componentError;
    QPointer<QQuickWindow> win = qobject_cast<QQuickWindow *>(Norvik::Hub::NRDirectConnect::createViewerWindow(
        m_engine.get(), "VncViewerWindow",
        {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
         {QStringLiteral("port"), 5900},
         {QStringLiteral("deviceLabel"), QStringLiteral("page-receiver")}},
        &componentError));
    QVERIFY2(win, qPrintable(componentError));
    Norvik::Hub::NRDirectConnect::adoptViewerWindow(win);
    QMetaObject::invokeMethod(win, "show");
    checkVncWindow(win);
    closeVncWindow(win);
}

// The tunnelled launch: the window on the tunnel's local end, the PC's
// tunnel agent on its x11vnc.
void TestDevicesSession::vncThroughTheSessionTunnel()
{
    if (!m_vncMissing.isEmpty())
        QSKIP(qPrintable(m_vncMissing));
    QCOMPARE(m_app->sessionCount(), 1);
    const QString label = QStringLiteral("VNC via tunnel \u2014 ") + m_receiver.device.id.left(8);
    const auto tunnelWindow = [&]() -> QQuickWindow * {
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->title().startsWith(label))
                return qobject_cast<QQuickWindow *>(w);
        }
        return nullptr;
    };
    QSignalSpy failed(m_app.get(), &NRTesselApp::launchTunnelFailed);
    QVERIFY(launchOnceOpen(failed, [&] { m_app->launchVncViaTunnel(m_receiver.device.id); }));
    QPointer<QQuickWindow> win = tunnelWindow();
    QVERIFY(win);
    checkVncWindow(win);
    closeVncWindow(win);
    QCOMPARE(failed.size(), 0);
}

QTEST_MAIN(TestDevicesSession)
#include "tst_devices_session.moc"
