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

#include "NRE2eReceiver.h"
#include "NRE2eSshd.h"
#include "NRTestLog.h"

#include "App/NRQmlPublication.h"
#include "App/NRTesselApp.h"
#include "Console/NRConsoleObjects.h"
#include "Console/NRDeviceDetail.h"
#include "Console/NRNavigationController.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class TestDevicesSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startSessionFromTheDevicePage();
    void sshThroughTheSessionTunnel();

private:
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
};

void TestDevicesSession::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(m_dir.filePath(QStringLiteral("tessel.log"))));
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    const QString failure =
        m_receiver.start(m_server, m_admin, QStringLiteral("page-receiver"), QStringLiteral("PGE-RCV-234"));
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

    // The session's data channel may still be opening: until it is, a launch
    // says so and starts nothing.
    QSignalSpy failed(m_app.get(), &NRTesselApp::launchTunnelFailed);
    QVERIFY(QTest::qWaitFor(
        [&] {
            failed.clear();
            m_app->launchSshViaTunnel(m_receiver.device.id);
            return failed.isEmpty();
        },
        kWaitMs));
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

QTEST_MAIN(TestDevicesSession)
#include "tst_devices_session.moc"
