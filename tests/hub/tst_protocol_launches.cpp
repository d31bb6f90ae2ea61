// Protocol launches from the console against the reference server: the web
// console opened through the desktop's URL opener (a recording stand-in),
// the launches that cannot start, the direct-path check before VNC, and the
// device record's answers up to the viewer window, which needs the engine.

#include "DirectConnect/NRDirectConnect.h"
#include "NRStubPrograms.h"
#include "NRTestServer.h"
#include "Norvik/Network/NRRestClient.h"

#include <QJsonArray>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using Norvik::Hub::NRDirectConnect;
using Norvik::Network::NRRestClient;

namespace {

// The reason shown when a launch fails before any request or viewer is involved, such as when
// input is missing or there is no REST client.
const QString kInternal = QStringLiteral("Something went wrong inside the app.");
// The reason shown when the launch gets as far as the viewer window, which these tests never
// manage to open.
const QString kNoWindow = QStringLiteral("The viewer window could not be opened.");

// Builds the full failure text, e.g. failure("VNC", kNoWindow) gives "Could not open the VNC
// connection. The viewer window could not be opened."; an empty protocol leaves two spaces after
// "the".
QString failure(const QString &protocol, const QString &reason)
{
    return QStringLiteral("Could not open the %1 connection. %2").arg(protocol, reason);
}

} // namespace

class TestProtocolLaunches : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // Admin bearer token of the reference server, used both to seed devices and as the REST
    // client's access token.
    QString m_admin;
    std::unique_ptr<NRRestClient> m_rest;
    // Declared after m_rest, so on destruction the object that holds the client pointer goes
    // first.
    std::unique_ptr<NRDirectConnect> m_dc;
    // For the whole run: the desktop services remember the opener they found first.
    std::unique_ptr<NRStubPrograms> m_stubs;

    // Adds a hostname of "launch-" and 6 hex digits, so repeated seeds do not collide. The device
    // is posted through the server's test endpoint, and the new device's id is returned from the
    // "ids" array.
    QString seedDevice(const QJsonObject &fields)
    {
        QJsonObject item = fields;
        item.insert(QStringLiteral("hostname"), QStringLiteral("launch-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(6)));
        const auto r = m_server.post(QStringLiteral("/test/console/devices"), {{QStringLiteral("devices"), QJsonArray{item}}},
                                     NRTestServer::bearer(m_admin));
        return r.data().value(QStringLiteral("ids")).toArray().first().toString();
    }

    // Runs the launch and waits for its one failure text.
    QString failureOf(const std::function<void()> &launch)
    {
        // The spy exists before launch() runs, so a failure emitted synchronously inside the call
        // is caught.
        QSignalSpy failed(m_dc.get(), &NRDirectConnect::launchFailed);
        launch();
        // When the failure was already emitted during the call, there is no wait. Otherwise the
        // function waits up to 20 s. Only the first failure's text is returned.
        if (failed.isEmpty() && !failed.wait(20000))
            return QStringLiteral("<no failure>");
        return failed.first().first().toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The server output is printed when the start fails.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
        // Replaces the xdg-open program for the run, so the tests can see the URLs that were
        // opened.
        m_stubs = std::make_unique<NRStubPrograms>(QStringList{QStringLiteral("xdg-open")});
    }

    void init()
    {
        // Cleared before each test so that a web gateway forced by an earlier test cannot change
        // the launch path of this one.
        qunsetenv("NR_FORCE_WEB_GATEWAY");
        m_rest = std::make_unique<NRRestClient>();
        m_rest->setBaseUrl(m_server.apiUrl());
        m_rest->setAccessToken(m_admin);
        // A new object for each test, so errorMessage, loading and any QML engine set on it do not
        // carry over.
        m_dc = std::make_unique<NRDirectConnect>(m_rest.get());
    }

    void cleanup()
    {
        // Reset before m_rest, because m_dc holds a raw pointer to it.
        m_dc.reset();
        m_rest.reset();
        qunsetenv("NR_FORCE_WEB_GATEWAY");
    }

    void webUrls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("url");
        // An API on port 7701 opens pages on port 7700. vnc takes only deviceId; ssh and telnet
        // share the /ssh page and add the protocol.
        QTest::newRow("vnc, api port") << "https://hub.test:7701/api/v1" << "dev-1" << "vnc"
                                       << "https://hub.test:7700/vnc?deviceId=dev-1";
        QTest::newRow("ssh") << "https://hub.test/api/v1" << "dev-1" << "ssh"
                             << "https://hub.test/ssh?deviceId=dev-1&protocol=ssh";
        QTest::newRow("telnet") << "https://hub.test/api/v1" << "d" << "telnet"
                                << "https://hub.test/ssh?deviceId=d&protocol=telnet";
        QTest::newRow("rdp") << "https://hub.test/api/v1" << "dev-1" << "rdp" << "https://hub.test/devices/dev-1";
        // The device id is percent-encoded, including &, =, / and #, so it cannot break the query.
        QTest::newRow("values encoded") << "https://hub.test/api/v1" << "a&b=c/d e#f" << "vnc"
                                        << "https://hub.test/vnc?deviceId=a%26b%3Dc%2Fd%20e%23f";
        QTest::newRow("no api path") << "https://hub.test:7701" << "x" << "rdp" << "https://hub.test:7700/devices/x";
        QTest::newRow("cut at the first /api") << "https://hub.test/apiv/api/v1" << "x" << "rdp"
                                                 << "https://hub.test/devices/x";
        // Protocols are matched in exact case: "RDP" and unknown schemes give an empty URL.
        QTest::newRow("capitals have no page") << "https://hub.test/api/v1" << "x" << "RDP" << QString();
        QTest::newRow("other scheme") << "https://hub.test/api/v1" << "x" << "http" << QString();
    }

    void webUrls()
    {
        QFETCH(QString, base);
        QFETCH(QString, device);
        QFETCH(QString, protocol);
        QFETCH(QString, url);
        // webProtocolUrl is static and only builds a string: no server or opener is involved.
        QCOMPARE(NRDirectConnect::webProtocolUrl(base, device, protocol), url);
    }

    void webConsoleOpensInTheBrowser_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("path");
        QTest::newRow("vnc") << "vnc" << "/vnc?deviceId=dev%201";
        QTest::newRow("ssh") << "ssh" << "/ssh?deviceId=dev%201&protocol=ssh";
        QTest::newRow("rdp") << "rdp" << "/devices/dev%201";
    }

    void webConsoleOpensInTheBrowser()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, path);
        NRStubPrograms &stubs = *m_stubs;
        stubs.clearRuns();
        // Forces the launch through the web page instead of a viewer; "1" here and "yes" below
        // both have that effect.
        qputenv("NR_FORCE_WEB_GATEWAY", "1");
        // The opened URL must use port 7700 with the same host, and "dev 1" must appear as
        // "dev%201".
        m_rest->setBaseUrl(QStringLiteral("http://127.0.0.1:7701/api/v1"));
        QSignalSpy failed(m_dc.get(), &NRDirectConnect::launchFailed);
        m_dc->launchWebProtocol(QStringLiteral("dev 1"), protocol);
        // The opener runs outside the call, so the test polls for up to 20 s until exactly one
        // recorded run appears.
        QTRY_COMPARE_WITH_TIMEOUT(stubs.runs(QStringLiteral("xdg-open")).size(), 1, 20000);
        QCOMPARE(stubs.runs(QStringLiteral("xdg-open")).first().arguments,
                 QStringList{QStringLiteral("http://127.0.0.1:7700") + path});
        QCOMPARE(failed.size(), 0);
    }

    void browserThatDoesNotStart()
    {
        qputenv("NR_FORCE_WEB_GATEWAY", "yes");
        const QString opener = m_stubs->binDir() + QStringLiteral("/xdg-open");
        // Hiding the stub leaves no opener to start.
        QFile::rename(opener, opener + QStringLiteral(".gone"));
        const QString text = failureOf([&] { m_dc->launchWebProtocol(QStringLiteral("dev-1"), QStringLiteral("vnc")); });
        // Restored before the comparison, so a failing QCOMPARE, which returns at once, cannot
        // leave the opener hidden for later tests.
        QFile::rename(opener + QStringLiteral(".gone"), opener);
        // The protocol appears upper-cased in the text even though it was given as "vnc".
        QCOMPARE(text, failure("VNC", QStringLiteral("The browser could not be opened.")));
    }

    void launchesThatCannotStart()
    {
        // Each launch with missing input fails with the internal reason, and the protocol is named
        // in capitals. An empty protocol leaves the name blank.
        QCOMPARE(failureOf([&] { m_dc->launchRdp(QString()); }), failure("RDP", kInternal));
        QCOMPARE(failureOf([&] { m_dc->launchGuacNative(QStringLiteral("dev-1"), QStringLiteral("vnc")); }),
                 failure("VNC", kInternal));
        QCOMPARE(failureOf([&] { m_dc->launchGuacNative(QStringLiteral("dev-1"), QString()); }), failure("", kInternal));
        QCOMPARE(failureOf([&] { m_dc->launchVncNative(QString()); }), failure("VNC", kInternal));
        // Exact case: "RDP" is neither a built-in viewer's nor a web page's protocol.
        QCOMPARE(failureOf([&] { m_dc->launchWebProtocol(QStringLiteral("dev-1"), QStringLiteral("RDP")); }),
                 failure("RDP", kInternal));
        QCOMPARE(failureOf([&] { m_dc->launchWebProtocol(QString(), QStringLiteral("ssh")); }), failure("SSH", kInternal));
        // None of these failures leaves loading switched on.
        QVERIFY(!m_dc->loading());

        // Without a REST client, SSH and VNC launches fail inside the call: the spy is counted at
        // once, with no wait.
        NRDirectConnect offline(nullptr);
        QSignalSpy failed(&offline, &NRDirectConnect::launchFailed);
        offline.launchSshNative(QStringLiteral("dev-1"));
        offline.launchVncNative(QStringLiteral("dev-1"));
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.at(0).first().toString(), failure("SSH", kInternal));
        QCOMPARE(failed.at(1).first().toString(), failure("VNC", kInternal));
        // The same text again is still announced.
        offline.launchVncNative(QStringLiteral("dev-1"));
        QCOMPARE(failed.size(), 3);
    }

    void withoutAnEngineTheWindowCannotOpen()
    {
        // The device has an address and VNC enabled, so its launches pass every device check. With
        // no QML engine set, they stop at the window.
        const QString device = seedDevice({{"ipAddress", "10.9.8.7"}, {"vncEnabled", true}});
        QSignalSpy loading(m_dc.get(), &NRDirectConnect::loadingChanged);
        QCOMPARE(failureOf([&] { m_dc->launchRdp(device); }), failure("RDP", kNoWindow));
        // loading turns on and then off again: two changes for the one RDP launch.
        QCOMPARE(loading.size(), 2);
        QVERIFY(!m_dc->loading());
        QCOMPARE(failureOf([&] { m_dc->launchTelnetNative(device); }), failure("TELNET", kNoWindow));
        QCOMPARE(failureOf([&] { m_dc->launchWebProtocol(device, QStringLiteral("ssh")); }), failure("SSH", kNoWindow));
        // Cleared so that the count below covers only the VNC launch.
        loading.clear();
        // VNC: loading spans the path check and the device request.
        QCOMPARE(failureOf([&] { m_dc->launchVncNative(device); }), failure("VNC", kNoWindow));
        // Still only two changes: loading stays on through both the path check and the device
        // request, rather than toggling for each.
        QCOMPARE(loading.size(), 2);
        // The failure text is also kept as errorMessage.
        QCOMPARE(m_dc->errorMessage(), failure("VNC", kNoWindow));
    }

    void vncDeviceRecord_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("reason");
        QTest::newRow("turned off") << QJsonObject{{"ipAddress", "10.0.0.2"}, {"vncEnabled", false}}
                                    << "VNC is turned off for this device.";
        // A record that does not report vncEnabled is treated the same as VNC turned off.
        QTest::newRow("not reported") << QJsonObject{{"ipAddress", "10.0.0.2"}} << "VNC is turned off for this device.";
        QTest::newRow("no address") << QJsonObject{{"vncEnabled", true}} << "The device has no address VNC can reach.";
        QTest::newRow("reachable") << QJsonObject{{"ipAddress", "10.0.0.2"}, {"vncEnabled", true}} << kNoWindow;
    }

    void vncDeviceRecord()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, reason);
        const QString device = seedDevice(fields);
        QCOMPARE(failureOf([&] { m_dc->launchVncNative(device); }), failure("VNC", reason));
        // loading ends off, whichever check stopped the launch.
        QVERIFY(!m_dc->loading());
    }

    void pathCheck()
    {
        // A device whose own policy denies remote connections.
        const auto pc = m_server.registerDevice(m_admin, QStringLiteral("deny-pc"));
        // The approval config is changed as the device itself, which authenticates with its own
        // secret rather than the admin token.
        const NRTestServer::Headers headers{{"x-device-secret", pc.secret.toUtf8()}};
        QCOMPARE(m_server.post(QStringLiteral("/devices/%1/approval-config").arg(pc.id),
                               {{QStringLiteral("approvalMode"), QStringLiteral("deny")}}, headers)
                     .status,
                 200);
        // A device whose policy is deny stops at the path check, with the policy given as the
        // reason.
        QCOMPARE(failureOf([&] { m_dc->launchVncNative(pc.id); }),
                 failure("VNC", QStringLiteral("The device's access policy does not allow this connection.")));
        QVERIFY(!m_dc->loading());

        // An unknown device passes the check as an older server's 404 and then is not found.
        const QString unknown = failureOf([&] { m_dc->launchVncNative(QStringLiteral("no-such/device")); });
        // The text is only checked to be a VNC failure with some reason other than the window,
        // because the check treated the 404 as a server without the path check.
        QVERIFY2(unknown.startsWith(failure("VNC", QString())) && !unknown.endsWith(kNoWindow), qPrintable(unknown));

        // A server without the check: the viewer is opened all the same.
        NRTestServer older;
        NRTestServer::Options options;
        // Starts a server that has no direct-path check, as an older server would.
        options.extraArguments << QStringLiteral("--without-direct-path-check");
        QVERIFY2(older.start(options), qPrintable(older.output()));
        const QString admin = older.adminToken();
        const auto r = older.post(QStringLiteral("/test/console/devices"),
                                  {{QStringLiteral("devices"),
                                    QJsonArray{QJsonObject{{"hostname", "old"}, {"ipAddress", "10.1.1.1"}, {"vncEnabled", true}}}}},
                                  NRTestServer::bearer(admin));
        const QString device = r.data().value(QStringLiteral("ids")).toArray().first().toString();
        // Points the shared client at the older server for the rest of this test only; init sets
        // it back for the next one.
        m_rest->setBaseUrl(older.apiUrl());
        m_rest->setAccessToken(admin);
        // Reaching the window failure shows that a missing check does not block the launch.
        QCOMPARE(failureOf([&] { m_dc->launchVncNative(device); }), failure("VNC", kNoWindow));
    }

    void componentErrorIsReported()
    {
        const QString device = seedDevice({{"ipAddress", "10.9.8.6"}, {"vncEnabled", true}});
        QQmlEngine engine;
        // With no import paths, the viewer's component cannot be created, and that error is
        // reported with the same window text.
        engine.setImportPathList({});
        m_dc->setQmlEngine(&engine);
        QCOMPARE(failureOf([&] { m_dc->launchSshNative(device); }), failure("SSH", kNoWindow));
        QCOMPARE(failureOf([&] { m_dc->launchVncNative(device); }), failure("VNC", kNoWindow));
    }
};

QTEST_MAIN(TestProtocolLaunches)
#include "tst_protocol_launches.moc"
