// The gateway viewer window, made as the program's launchers make it, against
// the reference server's gateway: what it asks for, the pill, overlay and
// route badge through a connection's states, the error banner and its timer,
// a declined approval, Ctrl+Alt+Del, and the tunnel's normal end on closing.
#include "NRRemoteWindowMaker.h"
#include "../guac/NRGuacPeer.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

QVariantMap baseProperties(const NRGuacPeer &peer, const QString &protocol = QStringLiteral("rdp"))
{
    return {{QStringLiteral("apiBaseUrl"), peer.server.baseUrl()},
            {QStringLiteral("accessCookie"), peer.token},
            {QStringLiteral("deviceId"), peer.deviceId},
            {QStringLiteral("protocol"), protocol},
            {QStringLiteral("deviceLabel"), QStringLiteral("Front desk")},
            {QStringLiteral("username"), QStringLiteral("operator")},
            {QStringLiteral("password"), QStringLiteral("s3cret")},
            {QStringLiteral("domain"), QStringLiteral("CORP")},
            {QStringLiteral("privateKey"), QString()},
            {QStringLiteral("passphrase"), QString()},
            {QStringLiteral("route"), QStringLiteral("auto")}};
}

QString pill(QObject *win)
{
    return NRRemoteWindowMaker::read(win, "pillLabel", "text").toString();
}
QString overlay(QObject *win)
{
    return NRRemoteWindowMaker::read(win, "overlayText", "text").toString();
}

} // namespace

class TestGuacWindow : public QObject
{
    Q_OBJECT

    NRRemoteWindowMaker m_maker;
    NRWindowManager m_wm;
    NRGuacPeer m_peer;

    QQuickWindow *open(const QVariantMap &properties)
    {
        QQuickWindow *win = m_maker.create(QStringLiteral("GuacViewerWindow"), properties);
        if (win && !NRRemoteWindowMaker::showActive(win))
            return nullptr;
        return win;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_wm.start(), "openbox did not start");
        QVERIFY2(m_peer.start(), qPrintable(m_peer.server.output()));
        m_maker.setUp();
    }

    void cleanup()
    {
        m_peer.configure({});
        QVERIFY2(m_maker.warnings.isEmpty(), qPrintable(m_maker.warnings.join(QLatin1Char('\n'))));
    }

    // A connection through its states, with what the gateway was asked.
    void connectsAndCloses()
    {
        m_peer.configure({{QStringLiteral("script"),
                           QJsonArray{NRGuacPeer::send("4.size,1.0,3.640,3.480;"), NRGuacPeer::waitFor(QStringLiteral("nop-never"))}}});
        const int prepares = m_peer.received().value(QStringLiteral("prepares")).toArray().size();
        QPointer<QQuickWindow> win = m_maker.create(QStringLiteral("GuacViewerWindow"), baseProperties(m_peer));
        QVERIFY2(win, qPrintable(m_maker.warnings.join(QLatin1Char('\n'))));
        // Connecting from creation on, before the window shows.
        QVERIFY(!win->isVisible());
        QCOMPARE(pill(win), QStringLiteral("connecting"));
        QCOMPARE(overlay(win), QStringLiteral("연결 중…"));
        QCOMPARE(win->title(), QStringLiteral("Front desk \u2014 RDP  (connecting)"));
        QCOMPARE(NRRemoteWindowMaker::read(win, "statusPill", "color").value<QColor>(),
                 [] { QColor c = NRRemoteWindowMaker::theme("safetyInfo"); c.setAlphaF(0.15); return c; }());
        QVERIFY(!NRRemoteWindowMaker::read(win, "routeBadge", "visible").toBool());
        QVERIFY(NRRemoteWindowMaker::showActive(win));

        QTRY_COMPARE_WITH_TIMEOUT(pill(win), QStringLiteral("connected"), 20000);
        QCOMPARE(win->title(), QStringLiteral("Front desk \u2014 RDP  (connected)"));
        QTRY_VERIFY(!NRRemoteWindowMaker::item(win, "overlay")->isVisible());
        QTRY_VERIFY(NRRemoteWindowMaker::item(win, "routeBadge")->isVisible());
        QCOMPARE(NRRemoteWindowMaker::read(win, "routeBadge", "route").toString(),
                 NRRemoteWindowMaker::read(win, "guacClient", "route").toString());
        QVERIFY(NRRemoteWindowMaker::item(win, "cadButton")->isVisible());
        QCOMPARE(NRRemoteWindowMaker::read(win, "nameLabel", "text").toString(), QStringLiteral("Front desk"));

        // The credentials and the route "auto" in the preparation; the
        // display asked for is the window's initial size at 96 dpi.
        const QJsonArray sent = m_peer.received().value(QStringLiteral("prepares")).toArray();
        QCOMPARE(sent.size(), prepares + 1);
        const QJsonObject body =
            QJsonDocument::fromJson(sent.last().toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
        QCOMPARE(body.value(QStringLiteral("protocol")).toString(), QStringLiteral("rdp"));
        QCOMPARE(body.value(QStringLiteral("route")).toString(), QStringLiteral("auto"));
        QCOMPARE(body.value(QStringLiteral("credentials")).toObject(),
                 (QJsonObject{{QStringLiteral("username"), QStringLiteral("operator")},
                              {QStringLiteral("password"), QStringLiteral("s3cret")},
                              {QStringLiteral("domain"), QStringLiteral("CORP")}}));
        const QString query = m_peer.received().value(QStringLiteral("openings")).toArray().last().toObject()
                                  .value(QStringLiteral("query")).toString();
        QVERIFY2(query.contains(QStringLiteral("width=1280&height=800&dpi=96")), qPrintable(query));
        m_maker.screenshots.saveAll(win, QStringLiteral("guac_connected"));

        // Ctrl+Alt+End sends Control_L, Alt_L, Delete down, then up.
        QTest::keyClick(win, Qt::Key_End, Qt::ControlModifier | Qt::AltModifier);
        const QStringList expected{QStringLiteral("3.key,5.65507,1.1;"), QStringLiteral("3.key,5.65513,1.1;"),
                                   QStringLiteral("3.key,5.65535,1.1;"), QStringLiteral("3.key,5.65535,1.0;"),
                                   QStringLiteral("3.key,5.65513,1.0;"), QStringLiteral("3.key,5.65507,1.0;")};
        QTRY_VERIFY2_WITH_TIMEOUT(m_peer.messages().join(QString()).contains(expected.join(QString())),
                                  qPrintable(m_peer.messages().join(QLatin1Char(' '))), 15000);

        // Closing ends the tunnel with the normal closure, and the owner
        // deletes the window.
        const int closes = m_peer.received().value(QStringLiteral("closes")).toArray().size();
        win->close();
        QTRY_VERIFY(win.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(m_peer.received().value(QStringLiteral("closes")).toArray().size(), closes + 1, 20000);
        QCOMPARE(m_peer.received().value(QStringLiteral("closes")).toArray().last().toObject().value(QStringLiteral("code")).toInt(),
                 1000);
    }

    // The overlay and pill for each state the client reaches.
    void statesAndTexts_data()
    {
        QTest::addColumn<QJsonArray>("script");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("overlayText");
        QTest::addColumn<QString>("banner");
        QTest::newRow("error") << QJsonArray{NRGuacPeer::send("5.error,14.Host refused x,3.519;")} << "error"
                               << "연결 실패" << "Host refused x";
        QTest::newRow("closed") << QJsonArray{QJsonObject{{QStringLiteral("close"), 1000}}} << "disconnected"
                                << "연결이 종료되었습니다." << "";
        QTest::newRow("markup in the error")
            << QJsonArray{NRGuacPeer::send("5.error,22.<b>bold</b> &amp; more,3.519;")} << "error" << "연결 실패"
            << "<b>bold</b> &amp; more";
    }
    void statesAndTexts()
    {
        QFETCH(QJsonArray, script);
        QFETCH(QString, status);
        QFETCH(QString, overlayText);
        QFETCH(QString, banner);
        m_peer.configure({{QStringLiteral("script"), script}});
        QPointer<QQuickWindow> win = open(baseProperties(m_peer, QStringLiteral("ssh")));
        QVERIFY(win);
        // The banner timer would hide a transient error after this long.
        NRRemoteWindowMaker::child(win, "bannerTimer")->setProperty("interval", 200);
        QTRY_COMPARE_WITH_TIMEOUT(pill(win), status, 20000);
        QCOMPARE(overlay(win), overlayText);
        QVERIFY(NRRemoteWindowMaker::item(win, "overlay")->isVisible());
        QCOMPARE(win->title(), QStringLiteral("Front desk \u2014 SSH  (%1)").arg(status));
        QVERIFY(!NRRemoteWindowMaker::item(win, "cadButton")->isVisible());
        if (banner.isEmpty()) {
            QVERIFY(!NRRemoteWindowMaker::read(win, "errorBanner", "visible").toBool());
        } else {
            QCOMPARE(NRRemoteWindowMaker::read(win, "errorBanner", "text").toString(), banner);
            QCOMPARE(NRRemoteWindowMaker::read(win, "errorText", "textFormat").toInt(), int(Qt::PlainText));
            // An error that ended the connection stays on screen.
            QTest::qWait(600);
            QVERIFY(NRRemoteWindowMaker::read(win, "errorBanner", "visible").toBool());
            QVERIFY(!NRRemoteWindowMaker::read(win, "bannerTimer", "running").toBool());
            if (QTest::currentDataTag() == QLatin1String("error"))
                m_maker.screenshots.saveAll(win, QStringLiteral("guac_error"));
        }
        win->close();
        QTRY_VERIFY(win.isNull());
    }

    // The person at the PC declines: the client's text in the banner.
    void declinedApproval()
    {
        m_peer.configure({{QStringLiteral("asksPerson"), true}});
        QPointer<QQuickWindow> win = open(baseProperties(m_peer, QStringLiteral("telnet")));
        QVERIFY(win);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer.received().value(QStringLiteral("waitingOpenings")).toInt(), 1, 20000);
        QCOMPARE(pill(win), QStringLiteral("connecting"));
        m_maker.screenshots.saveAll(win, QStringLiteral("guac_connecting"));
        m_peer.answerPerson(false);
        QTRY_COMPARE_WITH_TIMEOUT(NRRemoteWindowMaker::read(win, "errorBanner", "text").toString(),
                                  QStringLiteral("The person at the PC declined the connection or did not answer."),
                                  20000);
        QTRY_COMPARE(pill(win), QStringLiteral("error"));
        QVERIFY(NRRemoteWindowMaker::read(win, "errorBanner", "visible").toBool());
        win->close();
        QTRY_VERIFY(win.isNull());
    }

    // The timer runs only while the banner shows over a connection that is
    // being set up or stands, hides it when it fires, and is not restarted
    // while that holds.
    void bannerTimer()
    {
        m_peer.configure({{QStringLiteral("script"), QJsonArray{NRGuacPeer::waitFor(QStringLiteral("nop-never"))}}});
        QVariantMap properties = baseProperties(m_peer);
        properties.insert(QStringLiteral("deviceLabel"), QString());
        QPointer<QQuickWindow> win = open(properties);
        QVERIFY(win);
        // Without a label: the whole identifier in the title, eight characters in the toolbar.
        QVERIFY(win->title().startsWith(m_peer.deviceId + QStringLiteral(" \u2014 RDP  (")));
        QCOMPARE(NRRemoteWindowMaker::read(win, "nameLabel", "text").toString(), m_peer.deviceId.left(8));
        QObject *timer = NRRemoteWindowMaker::child(win, "bannerTimer");
        QObject *banner = NRRemoteWindowMaker::child(win, "errorBanner");
        timer->setProperty("interval", 1500);
        QTRY_COMPARE_WITH_TIMEOUT(pill(win), QStringLiteral("connected"), 20000);
        QVERIFY(!timer->property("running").toBool());
        banner->setProperty("text", QStringLiteral("first"));
        // The clock starts before the banner shows, so that it never reads
        // less than the timer ran (a coarse timer may end 5 % early).
        QElapsedTimer shown;
        shown.start();
        banner->setProperty("visible", true);
        QVERIFY(timer->property("running").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!banner->property("visible").toBool(), 10000);
        QVERIFY2(shown.elapsed() >= 1400, qPrintable(QString::number(shown.elapsed())));
        QVERIFY(!timer->property("running").toBool());
        win->close();
        QTRY_VERIFY(win.isNull());
    }

    // A banner shown while the connection is being set up keeps its count
    // when the connection comes to stand: "connecting" and "connected" both
    // hold the timer's condition, so the change neither stops nor restarts
    // it, and the banner still goes when that one count ends.
    void bannerCountGoesOnIntoConnected()
    {
        m_peer.configure({{QStringLiteral("asksPerson"), true},
                          {QStringLiteral("script"), QJsonArray{NRGuacPeer::waitFor(QStringLiteral("nop-never"))}}});
        QPointer<QQuickWindow> win = open(baseProperties(m_peer));
        QVERIFY(win);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer.received().value(QStringLiteral("waitingOpenings")).toInt(), 1, 20000);
        QCOMPARE(pill(win), QStringLiteral("connecting"));
        QObject *timer = NRRemoteWindowMaker::child(win, "bannerTimer");
        QObject *banner = NRRemoteWindowMaker::child(win, "errorBanner");
        // Long enough to outlast the approval's answer, short enough to wait out.
        timer->setProperty("interval", 6000);
        QSignalSpy runningChanges(timer, SIGNAL(runningChanged()));
        QSignalSpy fired(timer, SIGNAL(triggered()));
        banner->setProperty("text", QStringLiteral("transient"));
        banner->setProperty("visible", true);
        QVERIFY(timer->property("running").toBool());
        QCOMPARE(runningChanges.count(), 1);

        m_peer.answerPerson(true);
        QTRY_COMPARE_WITH_TIMEOUT(pill(win), QStringLiteral("connected"), 20000);
        QCOMPARE(fired.count(), 0);
        QVERIFY(banner->property("visible").toBool());
        QVERIFY(timer->property("running").toBool());
        QCOMPARE(runningChanges.count(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(!banner->property("visible").toBool(), 20000);
        QCOMPARE(fired.count(), 1);
        QVERIFY(!timer->property("running").toBool());
        QCOMPARE(runningChanges.count(), 2);
        win->close();
        QTRY_VERIFY(win.isNull());
    }

    // A window without label and identifier names itself by the last resort.
    void lastResortTitle()
    {
        m_peer.configure({});
        QVariantMap properties = baseProperties(m_peer);
        properties.insert(QStringLiteral("deviceLabel"), QString());
        properties.insert(QStringLiteral("deviceId"), QString());
        QPointer<QQuickWindow> win = m_maker.create(QStringLiteral("GuacViewerWindow"), properties);
        QVERIFY(win);
        QVERIFY(win->title().startsWith(QStringLiteral("Remote Session \u2014 RDP  (")));
        QCOMPARE(NRRemoteWindowMaker::read(win, "nameLabel", "text").toString(), QString());
        delete win; // never shown: no close to end it
    }
};

QTEST_MAIN(TestGuacWindow)
#include "tst_guac_window.moc"
