// The VNC viewer window, made as the program's launchers make it, against
// x11vnc on the test's own display (a known pattern on screen), against Xvnc
// with a window there that reports the keys it gets, and against no server.
#include "NRRemoteWindowMaker.h"
#include "../vnc/NRVncTestServer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Full-screen blocks of known colours under the viewer window.
class PatternWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor blocks[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
        for (int i = 0; i < 4; ++i)
            p.fillRect(i * width() / 4, 0, width() / 4, height(), blocks[i]);
    }
};

// Established TCP connections whose local end is `port` (the server's side).
int establishedAt(quint16 port)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() < 4)
            continue;
        const quint16 local = quint16(cols.at(1).split(':').value(1).toUInt(nullptr, 16));
        if (local == port && cols.at(3) == "01")
            ++count;
    }
    return count;
}

} // namespace

class TestVncWindow : public QObject
{
    Q_OBJECT

    NRRemoteWindowMaker m_maker;
    NRWindowManager m_wm;
    QTemporaryDir m_dir{NRRemoteWindowMaker::testFolder() + QStringLiteral("/vncwin-XXXXXX")};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_wm.start(), "openbox did not start");
        m_maker.setUp();
    }

    void cleanup()
    {
        QVERIFY2(m_maker.warnings.isEmpty(), qPrintable(m_maker.warnings.join(QLatin1Char('\n'))));
    }

    // The whole life of a window on x11vnc: title, dot, toolbar, fit and 1:1,
    // view-only, full screen, and the connection dropped on closing.
    void againstX11vnc()
    {
        PatternWindow pattern;
        pattern.setFlags(Qt::FramelessWindowHint);
        pattern.setGeometry(QGuiApplication::primaryScreen()->geometry());
        pattern.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pattern));

        NRVncTestServer server;
        if (!server.startX11vnc(qEnvironmentVariable("DISPLAY")))
            QSKIP("x11vnc not installed");
        QPointer<QQuickWindow> win = m_maker.create(
            QStringLiteral("VncViewerWindow"),
            {{QStringLiteral("host"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), server.port()}});
        QVERIFY2(win, qPrintable(m_maker.warnings.join(QLatin1Char('\n'))));
        // Connecting from creation on, before it is shown.
        QVERIFY(!win->isVisible());
        QCOMPARE(win->title(), QStringLiteral("127.0.0.1  (connecting)"));
        QCOMPARE(win->size(), QSize(1280, 800));
        QObject *viewer = NRRemoteWindowMaker::child(win, "viewer");
        QVERIFY(viewer);
        QCOMPARE(NRRemoteWindowMaker::read(win, "statusDot", "color").value<QColor>(),
                 NRRemoteWindowMaker::theme("safetyWarning"));
        QCOMPARE(NRRemoteWindowMaker::read(win, "nameLabel", "text").toString(),
                 QStringLiteral("127.0.0.1:%1").arg(server.port()));
        QVERIFY(NRRemoteWindowMaker::showActive(win));

        QTRY_VERIFY_WITH_TIMEOUT(viewer->property("connected").toBool(), 30000);
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QTRY_COMPARE(win->title(), QStringLiteral("127.0.0.1 \u2014 %1\u00d7%2  (connected)")
                                       .arg(screen.width())
                                       .arg(screen.height()));
        QCOMPARE(NRRemoteWindowMaker::read(win, "statusDot", "color").value<QColor>(),
                 NRRemoteWindowMaker::theme("safetyRun"));
        QVERIFY(NRRemoteWindowMaker::read(win, "cadButton", "enabled").toBool());
        QVERIFY(NRRemoteWindowMaker::read(win, "refreshButton", "enabled").toBool());
        QVERIFY(!NRRemoteWindowMaker::read(win, "errorPanel", "visible").toBool());
        m_maker.screenshots.saveAll(win, QStringLiteral("vnc_connected"));

        // Fit: the area is the viewer; nothing scrolls.
        QQuickItem *area = NRRemoteWindowMaker::item(win, "viewerArea");
        QCOMPARE(NRRemoteWindowMaker::read(win, "fitButton", "text").toString(), QStringLiteral("1:1"));
        QCOMPARE(area->property("contentWidth").toReal(), area->width());
        QCOMPARE(area->property("contentHeight").toReal(), area->height());
        // 1:1 with a screen larger than the window scrolls both ways.
        QVERIFY(NRRemoteWindowMaker::click(win, NRRemoteWindowMaker::item(win, "fitButton")));
        QTRY_VERIFY(!viewer->property("scaleToFit").toBool());
        QCOMPARE(NRRemoteWindowMaker::read(win, "fitButton", "text").toString(), QStringLiteral("Fit"));
        QTRY_COMPARE(area->property("contentWidth").toReal(), qreal(screen.width()));
        QCOMPARE(area->property("contentHeight").toReal(), qreal(screen.height()));
        QCOMPARE(NRRemoteWindowMaker::item(win, "viewer")->height(), qreal(screen.height()));
        QVERIFY(area->property("interactive").toBool());
        area->setProperty("contentY", screen.height() - area->height());
        QTRY_COMPARE(NRRemoteWindowMaker::item(win, "viewer")->mapToScene({0, 0}).y(),
                     area->mapToScene({0, 0}).y() - (screen.height() - area->height()));
        // The shortcut switches back.
        QTest::keyClick(win, Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(viewer->property("scaleToFit").toBool());
        QTRY_COMPARE(area->property("contentHeight").toReal(), area->height());

        // View-only names the state in force and blocks Ctrl+Alt+Del.
        QCOMPARE(NRRemoteWindowMaker::read(win, "viewOnlyButton", "text").toString(), QStringLiteral("View-only"));
        QVERIFY(NRRemoteWindowMaker::click(win, NRRemoteWindowMaker::item(win, "viewOnlyButton")));
        QTRY_VERIFY(viewer->property("viewOnly").toBool());
        QCOMPARE(NRRemoteWindowMaker::read(win, "viewOnlyButton", "text").toString(), QStringLiteral("View-only: ON"));
        QVERIFY(!NRRemoteWindowMaker::read(win, "cadButton", "enabled").toBool());

        // Full screen through the window manager hides the toolbar; F11 back.
        QVERIFY(NRRemoteWindowMaker::click(win, NRRemoteWindowMaker::item(win, "fullscreenButton")));
        QTRY_COMPARE(win->visibility(), QWindow::FullScreen);
        QTRY_VERIFY(!NRRemoteWindowMaker::item(win, "toolbar")->isVisible());
        QTRY_COMPARE(win->geometry().size(), screen);
        QVERIFY(QTest::qWaitForWindowActive(win));
        QTest::keyClick(win, Qt::Key_F11);
        QTRY_VERIFY(win->visibility() != QWindow::FullScreen);
        QTRY_VERIFY(NRRemoteWindowMaker::item(win, "toolbar")->isVisible());

        // Closing ends the connection at the server and deletes the window.
        QTRY_COMPARE(establishedAt(server.port()), 1);
        win->close();
        QTRY_VERIFY(win.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(establishedAt(server.port()), 0, 10000);
    }

    // Disconnect stops the viewer and closes the window.
    void disconnectButton()
    {
        NRVncTestServer server;
        if (!server.startX11vnc(qEnvironmentVariable("DISPLAY")))
            QSKIP("x11vnc not installed");
        QPointer<QQuickWindow> win = m_maker.create(
            QStringLiteral("VncViewerWindow"), {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                {QStringLiteral("port"), server.port()},
                                                {QStringLiteral("deviceLabel"), QStringLiteral("VNC via tunnel \u2014 0123abcd")}});
        QVERIFY(win);
        QVERIFY(NRRemoteWindowMaker::showActive(win));
        QObject *viewer = NRRemoteWindowMaker::child(win, "viewer");
        QTRY_VERIFY_WITH_TIMEOUT(viewer->property("connected").toBool(), 30000);
        // The label alone names the window; the address shows nowhere.
        QVERIFY(win->title().startsWith(QStringLiteral("VNC via tunnel \u2014 0123abcd \u2014 ")));
        QVERIFY(!win->title().contains(QStringLiteral("127.0.0.1")));
        QCOMPARE(NRRemoteWindowMaker::read(win, "nameLabel", "text").toString(),
                 QStringLiteral("VNC via tunnel \u2014 0123abcd"));
        QVERIFY(NRRemoteWindowMaker::click(win, NRRemoteWindowMaker::item(win, "disconnectButton")));
        QTRY_VERIFY(win.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(establishedAt(server.port()), 0, 10000);
    }

    // Ctrl+Alt+End in the window arrives at a window on the VNC server's
    // display as Ctrl, Alt and Delete, also when the button is the way.
    void ctrlAltDelReachesTheFarSide()
    {
        NRVncTestServer server;
        if (!server.startXvnc(QDir(m_dir.path())))
            QSKIP("Xvnc not installed");
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), server.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        probe.setProcessEnvironment(env);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray out;
        connect(&probe, &QProcess::readyReadStandardOutput, this, [&] { out += probe.readAllStandardOutput(); });
        probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../vnc/nr_vnc_input_probe"));
        QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("READY"), 20000);
        out.clear();

        QPointer<QQuickWindow> win = m_maker.create(
            QStringLiteral("VncViewerWindow"),
            {{QStringLiteral("host"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), server.port()}});
        QVERIFY(win);
        QVERIFY(NRRemoteWindowMaker::showActive(win));
        QObject *viewer = NRRemoteWindowMaker::child(win, "viewer");
        QTRY_VERIFY_WITH_TIMEOUT(viewer->property("connected").toBool(), 30000);
        QTRY_COMPARE(win->title(), QStringLiteral("127.0.0.1 \u2014 640\u00d7480  (connected)"));

        const QByteArray deletePressed = "K P " + QByteArray::number(int(Qt::Key_Delete), 16) + ' ';
        QTest::keyClick(win, Qt::Key_End, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY2_WITH_TIMEOUT(out.contains(deletePressed), out.constData(), 15000);
        const QByteArray ctrlPressed = "K P " + QByteArray::number(int(Qt::Key_Control), 16) + ' ';
        const QByteArray altPressed = "K P " + QByteArray::number(int(Qt::Key_Alt), 16) + ' ';
        QVERIFY2(out.indexOf(ctrlPressed) >= 0 && out.indexOf(ctrlPressed) < out.indexOf(deletePressed), out.constData());
        QVERIFY2(out.indexOf(altPressed) >= 0 && out.indexOf(altPressed) < out.indexOf(deletePressed), out.constData());
        QTRY_VERIFY2(out.contains("K R " + QByteArray::number(int(Qt::Key_Control), 16) + ' '), out.constData());

        out.clear();
        QVERIFY(NRRemoteWindowMaker::click(win, NRRemoteWindowMaker::item(win, "cadButton")));
        QTRY_VERIFY2_WITH_TIMEOUT(out.contains(deletePressed), out.constData(), 15000);

        win->close();
        QTRY_VERIFY(win.isNull());
        probe.kill();
        probe.waitForFinished();
    }

    // Connections that cannot be made: the reason in the banner, the title
    // still "connecting", the dot in the stop colour.
    void failures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<QString>("reason");
        QTest::newRow("closed port") << "127.0.0.1" << true << "VNC connect failed: 127.0.0.1:%1";
        QTest::newRow("empty host") << "" << false << "host/port not set";
    }
    void failures()
    {
        QFETCH(QString, host);
        QFETCH(bool, closedPort);
        QFETCH(QString, reason);
        const quint16 port = closedPort ? NRVncTestServer::freePort() : 5900;
        if (closedPort)
            reason = reason.arg(port);
        QPointer<QQuickWindow> win = m_maker.create(
            QStringLiteral("VncViewerWindow"), {{QStringLiteral("host"), host}, {QStringLiteral("port"), port}});
        QVERIFY(win);
        if (!closedPort) // at once, before the window shows
            QCOMPARE(NRRemoteWindowMaker::read(win, "errorPanel", "text").toString(), reason);
        QVERIFY(NRRemoteWindowMaker::showActive(win));
        QTRY_COMPARE_WITH_TIMEOUT(NRRemoteWindowMaker::read(win, "errorPanel", "text").toString(), reason, 30000);
        QVERIFY(NRRemoteWindowMaker::item(win, "errorPanel")->isVisible());
        QTRY_VERIFY(NRRemoteWindowMaker::item(win, "errorPanel")->height() > 20);
        QCOMPARE(NRRemoteWindowMaker::read(win, "statusDot", "color").value<QColor>(),
                 NRRemoteWindowMaker::theme("safetyStop"));
        if (closedPort) {
            QCOMPARE(win->title(), QStringLiteral("127.0.0.1  (connecting)"));
            m_maker.screenshots.saveAll(win, QStringLiteral("vnc_error"));
        } else {
            QCOMPARE(win->title(), QStringLiteral("VNC Viewer  (idle)"));
            QCOMPARE(NRRemoteWindowMaker::read(win, "nameLabel", "text").toString(), QStringLiteral(":5900"));
        }
        win->close();
        QTRY_VERIFY(win.isNull());
    }

    // Before any server answers: the connecting look.
    void connectingLook()
    {
        // A listener that never speaks keeps the viewer connecting.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QPointer<QQuickWindow> win = m_maker.create(
            QStringLiteral("VncViewerWindow"), {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                {QStringLiteral("port"), silent.serverPort()},
                                                {QStringLiteral("deviceLabel"), QStringLiteral("pc-<b>7</b>")}});
        QVERIFY(win);
        QVERIFY(NRRemoteWindowMaker::showActive(win));
        QCOMPARE(win->title(), QStringLiteral("pc-<b>7</b>  (connecting)"));
        QCOMPARE(NRRemoteWindowMaker::read(win, "nameLabel", "textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!NRRemoteWindowMaker::read(win, "cadButton", "enabled").toBool());
        QVERIFY(!NRRemoteWindowMaker::read(win, "refreshButton", "enabled").toBool());
        m_maker.screenshots.saveAll(win, QStringLiteral("vnc_connecting"));
        // The handshake fails once the listener lets go, so closing does not
        // wait on a worker stuck in it.
        while (QTcpSocket *s = silent.nextPendingConnection())
            s->abort();
        silent.close();
        win->close();
        QTRY_VERIFY(win.isNull());
    }
};

QTEST_MAIN(TestVncWindow)
#include "tst_vnc_window.moc"
