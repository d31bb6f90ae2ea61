// Built-in protocol launches from the console with the real windows: the
// gateway window opened by an RDP or SSH launch with a one-shot or a stored
// credential (read back from what the gateway was asked), the VNC window on
// x11vnc of the test's own display, and where each window is placed.
#include "NRRemoteWindowMaker.h"
#include "../guac/NRGuacPeer.h"
#include "../vnc/NRVncTestServer.h"

#include "DirectConnect/NRDirectConnect.h"
#include "Norvik/Network/NRRestClient.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using Norvik::Hub::NRDirectConnect;
using Norvik::Network::NRRestClient;

namespace {

// The shown window of a type whose property `key` holds `value`.
QQuickWindow *launchedWindow(const char *key, const QVariant &value)
{
    // Walks every top-level window and returns the first visible QQuickWindow whose property `key`
    // compares equal to `value` as a QVariant; windows that exist but are not shown yet are passed
    // over, so a caller polling with qWaitFor only gets a window once it has been shown.
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        auto *q = qobject_cast<QQuickWindow *>(w);
        if (q && q->isVisible() && q->property(key) == value)
            return q;
    }
    // Null when nothing matches, which keeps the callers' qWaitFor predicates polling.
    return nullptr;
}

// Centred in the available area, as the launcher places a window.
bool centred(QWindow *w)
{
    // Example: an available area of 1920x1040 at (0,0) and a 1280x800 window give dx = 320 and dy
    // = 120, so the window must sit at (320,120); a window larger than the area gives a negative
    // offset, clamped to 0, so it must sit at the area's top-left corner.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int dx = (available.width() - w->width()) / 2;
    const int dy = (available.height() - w->height()) / 2;
    return w->x() == available.left() + qMax(dx, 0) && w->y() == available.top() + qMax(dy, 0);
}

} // namespace

// One REST client and one NRDirectConnect are made for each test function in init and dropped in
// cleanup, while the gateway peer and the window maker live for the whole run.
class TestLaunchWindows : public QObject
{
    Q_OBJECT

    NRRemoteWindowMaker m_maker;
    NRGuacPeer m_peer;
    std::unique_ptr<NRRestClient> m_rest;
    std::unique_ptr<NRDirectConnect> m_dc;

    QJsonObject lastPrepare() const
    {
        // The peer keeps each preparation's body as a string, so it is parsed once more here to
        // get the JSON object the window sent.
        const QJsonArray sent = m_peer.received().value(QStringLiteral("prepares")).toArray();
        return QJsonDocument::fromJson(sent.last().toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
    }
    // Used as a before/after mark: a launch counts as having asked the gateway only if this number
    // grew.
    int prepares() const { return int(m_peer.received().value(QStringLiteral("prepares")).toArray().size()); }

    // Launches, waits for the window and closes it again; its properties.
    QVariantMap launchGuac(const std::function<void()> &launch)
    {
        // Stays empty when no window shows within 20 s, which callers check with isEmpty.
        QVariantMap out;
        // Taken before launching, so "asked" below only counts a preparation made by this launch.
        const int before = prepares();
        launch();
        QQuickWindow *win = nullptr;
        // The assignment inside the predicate leaves `win` pointing at the window that was found.
        if (!QTest::qWaitFor([&] { return (win = launchedWindow("deviceId", m_peer.deviceId)) != nullptr; }, 20000))
            return out;
        // The properties are copied out before closing, because the window is deleted once it is
        // closed.
        for (const char *key : {"apiBaseUrl", "accessCookie", "deviceId", "protocol", "deviceLabel", "username",
                                "password", "domain", "privateKey", "passphrase", "route"})
            out.insert(QString::fromLatin1(key), win->property(key));
        // Polled, because the window may be moved to its place only after it first shows.
        out.insert(QStringLiteral("centred"), QTest::qWaitFor([&] { return centred(win); }, 10000));
        out.insert(QStringLiteral("asked"), QTest::qWaitFor([&] { return prepares() > before; }, 20000));
        // The QPointer turns null when the window is deleted, which the wait below watches; the
        // raw `win` would dangle.
        QPointer<QQuickWindow> guard = win;
        win->close();
        // The program owns the window and deletes it once closed.
        out.insert(QStringLiteral("deleted"), QTest::qWaitFor([&] { return guard.isNull(); }, 10000));
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_peer.start(), qPrintable(m_peer.server.output()));
        m_maker.setUp();
        // The stored credential in gatewayWindowTakesTheCredential needs the keyring.
        QVERIFY2(NRDirectConnect::credentialStoreAvailable(), "the test keyring is not there");
    }

    void init()
    {
        m_rest = std::make_unique<NRRestClient>();
        m_rest->setBaseUrl(m_peer.server.apiUrl());
        m_rest->setAccessToken(m_peer.token);
        m_dc = std::make_unique<NRDirectConnect>(m_rest.get());
        // The launcher makes its windows in the maker's QML engine.
        m_dc->setQmlEngine(&m_maker.engine);
        // A size instruction and then a wait for a message that never comes, so each gateway
        // connection stays open until its window is closed.
        m_peer.configure({{QStringLiteral("script"), QJsonArray{NRGuacPeer::send("4.size,1.0,3.640,3.480;"),
                                                                NRGuacPeer::waitFor(QStringLiteral("nop-never"))}}});
    }

    void cleanup()
    {
        // The launcher is dropped before the client whose raw pointer it was given.
        m_dc.reset();
        m_rest.reset();
        QVERIFY2(m_maker.warnings.isEmpty(), qPrintable(m_maker.warnings.join(QLatin1Char('\n'))));
    }

    void gatewayWindowTakesTheCredential()
    {
        // Stored first, so the one-shot credential below has to win over it.
        QVERIFY(m_dc->saveCredentialsFor(m_peer.deviceId, QStringLiteral("rdp"), QStringLiteral("stored-user"),
                                         QStringLiteral("stored-pw"), QStringLiteral("STORE")));
        // The one-shot credential wins, for this launch only (protocol in any case).
        m_dc->useCredentialsOnce(m_peer.deviceId, QStringLiteral("RDP"), QStringLiteral("once"), QStringLiteral("pw2"),
                                 QStringLiteral("DOM"));
        // Spans all three launches; it is checked to be zero at the end.
        QSignalSpy failed(m_dc.get(), &NRDirectConnect::launchFailed);
        const QVariantMap first = launchGuac([&] { m_dc->launchRdp(m_peer.deviceId); });
        // An empty map means no window appeared.
        QVERIFY(!first.isEmpty());
        QCOMPARE(first.value("apiBaseUrl").toString(), m_peer.server.baseUrl());
        QCOMPARE(first.value("accessCookie").toString(), m_peer.token);
        QCOMPARE(first.value("protocol").toString(), QStringLiteral("rdp"));
        QCOMPARE(first.value("deviceLabel").toString(), QStringLiteral("guac-pc"));
        QCOMPARE(first.value("username").toString(), QStringLiteral("once"));
        QCOMPARE(first.value("password").toString(), QStringLiteral("pw2"));
        QCOMPARE(first.value("domain").toString(), QStringLiteral("DOM"));
        QCOMPARE(first.value("privateKey").toString(), QString());
        QCOMPARE(first.value("route").toString(), QStringLiteral("auto"));
        QVERIFY(first.value("centred").toBool());
        QVERIFY(first.value("asked").toBool());
        // The one-shot credential reaches the gateway's preparation too, not only the window's
        // properties.
        QCOMPARE(lastPrepare().value(QStringLiteral("credentials")).toObject(),
                 (QJsonObject{{"username", "once"}, {"password", "pw2"}, {"domain", "DOM"}}));
        QVERIFY(first.value("deleted").toBool());
        QVERIFY(!m_dc->loading());

        // Next time the stored credential is used again.
        const QVariantMap second = launchGuac([&] { m_dc->launchRdp(m_peer.deviceId); });
        // The one-shot credential was used up by the first launch, so the stored one is back.
        QCOMPARE(second.value("username").toString(), QStringLiteral("stored-user"));
        QCOMPARE(lastPrepare().value(QStringLiteral("credentials")).toObject(),
                 (QJsonObject{{"username", "stored-user"}, {"password", "stored-pw"}, {"domain", "STORE"}}));

        // A one-shot credential of another device is used up all the same.
        m_dc->useCredentialsOnce(QStringLiteral("another-device"), QStringLiteral("ssh"), QStringLiteral("x"),
                                 QStringLiteral("y"), QString());
        // The SSH launch opens the same gateway window with protocol "ssh"; the username is empty
        // because the stored credential was saved for "rdp" and the one-shot credential belongs to
        // another device.
        const QVariantMap ssh = launchGuac([&] { m_dc->launchSshNative(m_peer.deviceId); });
        QCOMPARE(ssh.value("protocol").toString(), QStringLiteral("ssh"));
        QCOMPARE(ssh.value("username").toString(), QString());
        QCOMPARE(lastPrepare().value(QStringLiteral("protocol")).toString(), QStringLiteral("ssh"));
        QCOMPARE(failed.size(), 0);
    }

    void vncWindowShowsTheScreen()
    {
        NRVncTestServer server;
        // x11vnc serves the very display the test runs on.
        if (!server.startX11vnc(qEnvironmentVariable("DISPLAY")))
            QSKIP("x11vnc not installed");
        // Seeds one device with VNC on x11vnc's port through the test endpoint; the reply's "ids"
        // holds the new device's identifier.
        const auto seeded = m_peer.server.post(
            QStringLiteral("/test/console/devices"),
            {{QStringLiteral("devices"),
              QJsonArray{QJsonObject{{"hostname", "vnc-desk"}, {"displayName", "Front desk"}, {"ipAddress", "127.0.0.1"},
                                     {"vncEnabled", true}, {"vncPort", int(server.port())}}}}},
            NRTestServer::bearer(m_peer.token));
        const QString device = seeded.data().value(QStringLiteral("ids")).toArray().first().toString();
        // A password-only one-shot credential, with the protocol given in upper case.
        m_dc->useCredentialsOnce(device, QStringLiteral("VNC"), QString(), QStringLiteral("typed"), QString());
        m_dc->launchVncNative(device);
        QQuickWindow *win = nullptr;
        // The VNC window is found by its label, not by the device identifier.
        QVERIFY(QTest::qWaitFor([&] { return (win = launchedWindow("deviceLabel", QStringLiteral("Front desk"))) != nullptr; },
                                20000));
        QVERIFY(!m_dc->loading());
        // Host and port come from the seeded device, the password from the one-shot credential.
        QCOMPARE(win->property("host").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(win->property("port").toInt(), int(server.port()));
        QCOMPARE(win->property("password").toString(), QStringLiteral("typed"));
        QObject *viewer = NRRemoteWindowMaker::child(win, "viewer");
        QVERIFY(viewer);
        // Up to 30 s for the viewer to report that it is connected to x11vnc.
        QTRY_VERIFY_WITH_TIMEOUT(viewer->property("connected").toBool(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(centred(win), 10000);
        m_maker.screenshots.saveAll(win, QStringLiteral("launch_vnc"));
        // Guarded, so the wait below sees the window's deletion.
        QPointer<QQuickWindow> guard = win;
        win->close();
        QTRY_VERIFY(guard.isNull());
    }
};

QTEST_MAIN(TestLaunchWindows)
#include "tst_launch_windows.moc"
