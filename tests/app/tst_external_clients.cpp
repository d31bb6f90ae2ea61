// The desktop's remote-access clients started from the console, with
// stand-ins for xfreerdp and the terminal emulator that record what they
// were given: the RDP settings file (its bytes, its private folder and mode,
// hostile server values), the password of a stored RDP sign-in on standard
// input only, ssh's arguments and refused names, and the tunnel launchers of
// a session tab (no tab, relay down, a client that cannot start, the VNC
// window that cannot be made and the tunnel it closes).

#include "App/NRExternalClients.h"
#include "NRSessionTabKit.h"
#include "NRStubPrograms.h"
#include "Norvik/Core/NRCredentialStore.h"
#include "Viewer/NRSessionViewer.h"

#include <QJsonArray>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

using Norvik::Tessel::NRExternalClients;
using Norvik::Tessel::SessionTab;
using namespace NRSessionTabKit;

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps only
// the permission bits, printed in octal; for example, a mode of 0100600 gives "600". A path that
// cannot be examined gives "missing", which never equals a mode.
QString fileMode(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    return QString::number(info.st_mode & 0777, 8);
}

// A file that cannot be opened reads as an empty array, so comparing it against expected non-empty
// content fails instead of aborting the test.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the loopback connection is actively refused. A listener that accepts, a 3-second
// timeout or any other socket error all give false. This proves a tunnel's local port was closed
// and is not merely slow.
bool portRefuses(ushort port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.waitForConnected(3000)) {
        // A listener that is still there takes the connection.
        return false;
    }
    return socket.error() == QAbstractSocket::ConnectionRefusedError;
}

} // namespace

// Every slot shares m_fx, which init resets before each test, and m_runtime, which stands as
// XDG_RUNTIME_DIR for the whole run, so RDP settings files are expected inside it.
class TestExternalClients : public QObject
{
    Q_OBJECT

    Fixture m_fx;
    // Set to owner-only in initTestCase because privateFolder rejects a runtime folder that others
    // may enter.
    QTemporaryDir m_runtime;

    // A seeded device of the administrator's organisation.
    QString seedDevice(const QJsonObject &fields)
    {
        QJsonObject item = fields;
        // Each call takes six characters of a fresh UUID for the hostname, so seeded devices in
        // one run have distinct names.
        item.insert(QStringLiteral("hostname"), QStringLiteral("seeded-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(6)));
        const auto r = m_fx.server.post(QStringLiteral("/test/console/devices"),
                                        {{QStringLiteral("devices"), QJsonArray{item}}},
                                        NRTestServer::bearer(m_fx.admin));
        // The post carries exactly one item, so the first entry of "ids" is this device's id.
        return r.data().value(QStringLiteral("ids")).toArray().first().toString();
    }

    // A tab of a registered device whose receiving end has joined the relay,
    // so that the viewer carries tunnels; the receiving end stays silent.
    struct TunnelTab
    {
        NRTestServer::Device device;
        const SessionTab *tab = nullptr;
        // Owned here so the receiving end stays joined to the relay for as long as the test holds
        // the TunnelTab.
        std::unique_ptr<Norvik::Network::NRWebSocket> agent;
    };
    // Steps run in this order: register the device, open its tab, wait for the tab's relay,
    // approve the session to get the agent's token, join the agent, then wait until the viewer
    // exposes a tunnel controller. Each wait is capped at 20 s. Any timeout or a missing tab gives
    // false.
    bool openTunnelTab(NRTesselApp &app, const QString &name, TunnelTab &out)
    {
        out.device = m_fx.server.registerDevice(m_fx.admin, name);
        out.tab = openTab(app, out.device.id);
        // When openTab returns null, short-circuiting skips the wait and fails at once.
        if (!out.tab || !QTest::qWaitFor([&] { return relayUp(out.tab); }, 20000))
            return false;
        const QString token = m_fx.server.approve(out.device, out.tab->sessionId);
        out.agent = std::make_unique<Norvik::Network::NRWebSocket>();
        // With reconnection off and two-minute ping and pong intervals, the silent agent does not
        // rejoin or need heartbeat answers within a test's time.
        out.agent->setAutoReconnect(false);
        out.agent->setPingInterval(120000);
        out.agent->setPongTimeout(120000);
        out.agent->connectToRelay(m_fx.server.relayUrl(), token, QStringLiteral("agent"));
        return QTest::qWaitFor([&] { return out.agent->isConnected() && out.tab->viewer->tunnelController(); }, 20000);
    }

private Q_SLOTS:
    // Runs once before any test. The owner-only runtime folder becomes XDG_RUNTIME_DIR, so
    // privateFolder returns it and launch paths can be predicted.
    void initTestCase()
    {
        QVERIFY(m_fx.start("Norvik Tessel External Clients Test"));
        QVERIFY(m_runtime.isValid());
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    // Each test starts from a reset fixture, so counts of logs and notices start from zero.
    void init() { QVERIFY(m_fx.reset()); }

    // Screen mode id 1 and multimon 0 are the defaults. A username line is appended only for a
    // non-empty string with no line break.
    void rdpFile_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QByteArray>("tail");
        // These four lines sit between the multimon line and the optional username line in every
        // row.
        const QByteArray fixed = "session bpp:i:32\r\naudiomode:i:0\r\nredirectclipboard:i:1\r\nenablecredsspsupport:i:1\r\n";
        QTest::newRow("none") << QJsonObject{} << QByteArray("screen mode id:i:1\r\nuse multimon:i:0\r\n" + fixed);
        QTest::newRow("fullscreen, multimon, user")
            << QJsonObject{{"screenMode", "fullscreen"}, {"multiMonitor", true}, {"username", "ops"}}
            << QByteArray("screen mode id:i:2\r\nuse multimon:i:1\r\n" + fixed + "username:s:ops\r\n");
        // "FullScreen" falls back to mode 1 because the match is case-sensitive. Multimon must be
        // a JSON boolean, not the text "true". An empty user name writes no line.
        QTest::newRow("case differs, multimon as text")
            << QJsonObject{{"screenMode", "FullScreen"}, {"multiMonitor", "true"}, {"username", ""}}
            << QByteArray("screen mode id:i:1\r\nuse multimon:i:0\r\n" + fixed);
        // A name holding CR LF is dropped whole rather than cut at the break, so no extra setting
        // line can reach the file.
        QTest::newRow("user name with a line break")
            << QJsonObject{{"username", "ops\r\nalternate shell:s:cmd"}}
            << QByteArray("screen mode id:i:1\r\nuse multimon:i:0\r\n" + fixed);
        // A non-string username is ignored just like a missing one.
        QTest::newRow("user name not text") << QJsonObject{{"username", 7}}
                                            << QByteArray("screen mode id:i:1\r\nuse multimon:i:0\r\n" + fixed);
    }

    void rdpFile()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QByteArray, tail);
        QCOMPARE(NRExternalClients::rdpSettingsFile(QStringLiteral("10.1.2.3"), 3390, settings),
                 QByteArray("full address:s:10.1.2.3:3390\r\n") + tail);
    }

    // The id is first cut to 8 characters, then everything except letters, digits, '-' and '_' is
    // removed. For example, "../../etc" is cut to "../../et", which leaves "et" and gives
    // "norvik_et.rdp". "a-b_c d" loses only its blank.
    void rdpFileName_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("name");
        QTest::newRow("short") << "ab12" << "norvik_ab12.rdp";
        QTest::newRow("cut at 8") << "0123456789abcdef" << "norvik_01234567.rdp";
        QTest::newRow("path parts dropped") << "../../etc" << "norvik_et.rdp";
        QTest::newRow("dash and underscore kept") << "a-b_c d" << "norvik_a-b_cd.rdp";
    }

    void rdpFileName()
    {
        QFETCH(QString, deviceId);
        QFETCH(QString, name);
        QCOMPARE(NRExternalClients::rdpFileName(deviceId), name);
    }

    // First checks that the owner-only runtime folder is taken as it is, compared after cleaning
    // the path.
    void privateFolderIsChecked()
    {
        QCOMPARE(NRExternalClients::privateFolder(), QDir::cleanPath(m_runtime.path()));
        // A runtime folder others may enter is not used; one of our own is made instead.
        QTemporaryDir open;
        // Sets the folder to mode 750, so the group may enter it, which makes privateFolder refuse
        // it.
        QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open.path()));
        const QString fallback = NRExternalClients::privateFolder();
        // The variable is restored before any check can return early, so later tests still see the
        // owner-only folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QVERIFY(!fallback.isEmpty());
        QVERIFY(fallback != QDir::cleanPath(open.path()));
        // The folder made in its place must be owner-only.
        QCOMPARE(fileMode(fallback), QStringLiteral("700"));

        // Never through a link: a planted one leaves its target alone.
        const QString victim = m_runtime.filePath(QStringLiteral("victim.txt"));
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep me");
        v.close();
        const QString planted = m_runtime.filePath(QStringLiteral("norvik_planted.rdp"));
        // The link carries an .rdp name inside the accepted private folder. Writing through it
        // must fail and leave its target's bytes unchanged.
        QVERIFY(QFile::link(victim, planted));
        QVERIFY(!NRExternalClients::writePrivateFile(planted, "full address:s:x:1\r\n"));
        QCOMPARE(readFile(victim), QByteArray("keep me"));
    }

    // With no stored sign-in, xfreerdp is run inside the terminal with the settings file as its
    // only argument. The terminal title names the host.
    void rdpLaunchAsksInTheTerminal()
    {
        NRStubPrograms stubs({QStringLiteral("x-terminal-emulator"), QStringLiteral("xfreerdp")});
        auto app = signedInApp(m_fx.server);
        QVERIFY(app);
        // A random second octet makes the host differ between runs.
        const QString host = QStringLiteral("10.%1.0.5").arg(QRandomGenerator::global()->bounded(200));
        const QString device = seedDevice({{"ipAddress", host}, {"rdpPort", 3391},
                                           {"rdpSettings", QJsonObject{{"screenMode", "fullscreen"}, {"username", "ops"}}}});
        app->launchRdp(device);
        QTRY_COMPARE_WITH_TIMEOUT(stubs.runs(QStringLiteral("x-terminal-emulator")).size(), 1, 20000);
        const QString path = m_runtime.filePath(NRExternalClients::rdpFileName(device));
        QCOMPARE(stubs.runs(QStringLiteral("x-terminal-emulator")).first().arguments,
                 (QStringList{"-T", "RDP - " + host, "-e", "xfreerdp", path}));
        // The file on disk must equal rdpSettingsFile for the seeded host, the seeded port 3391
        // and the seeded settings.
        QCOMPARE(readFile(path), NRExternalClients::rdpSettingsFile(host, 3391, QJsonObject{{"screenMode", "fullscreen"},
                                                                                           {"username", "ops"}}));
        QVERIFY(readFile(path).startsWith("full address:s:" + host.toUtf8() + ":3391\r\n"));
        // The settings file must be owner read-write only.
        QCOMPARE(fileMode(path), QStringLiteral("600"));
        QCOMPARE(m_fx.log(QStringLiteral("Launching xfreerdp")).size(), 1);
        // Here xfreerdp may appear only as the terminal's argument, never as a program started
        // directly.
        QVERIFY(stubs.runs(QStringLiteral("xfreerdp")).isEmpty());
    }

    // A stored sign-in for the host makes the launch start xfreerdp directly, without the
    // terminal. The user goes in as /u: and the password goes on standard input followed by a
    // newline.
    void rdpPasswordOnlyOnStandardInput()
    {
        NRStubPrograms stubs({QStringLiteral("x-terminal-emulator"), QStringLiteral("xfreerdp")});
        auto app = signedInApp(m_fx.server);
        QVERIFY(app);
        const QString host = QStringLiteral("rdp-%1.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        // The non-ASCII letter checks that standard input carries UTF-8. The UUID makes the
        // password unique, so the "contains" checks below cannot match unrelated text.
        const QString password = QStringLiteral("Sëcret-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        QCOMPARE(Norvik::Core::NRCredentialStore().writeWindowsRdpAutoFill(host, QStringLiteral("admin"), password),
                 Norvik::Core::NRCredentialStatus::Done);
        const QString device = seedDevice({{"ipAddress", host}});
        app->launchRdp(device);
        QTRY_COMPARE_WITH_TIMEOUT(stubs.runs(QStringLiteral("xfreerdp")).size(), 1, 20000);
        const auto run = stubs.runs(QStringLiteral("xfreerdp")).first();
        const QString path = m_runtime.filePath(NRExternalClients::rdpFileName(device));
        // The launch passes the settings file path, then the user, then the option that forces
        // reading the password from standard input.
        QCOMPARE(run.arguments, (QStringList{path, "/u:admin", "/from-stdin:force"}));
        QCOMPARE(run.standardInput, password.toUtf8() + '\n');
        // The password must appear nowhere but standard input: not in the environment, the
        // settings file or the application log.
        QVERIFY(!run.environment.join(QLatin1Char('\n')).contains(password));
        QVERIFY(!readFile(path).contains(password.toUtf8()));
        // The seed gives no rdpPort, so the default port 3389 is written.
        QVERIFY(readFile(path).startsWith("full address:s:" + host.toUtf8() + ":3389\r\n"));
        QVERIFY(!readFile(m_fx.logPath).contains(password.toUtf8()));
    }

    void rdpRefusals_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("message");
        QTest::newRow("no address") << QJsonObject{} << "장치 IP 주소가 없습니다.";
        // An address holding CR LF is refused with the same message as a missing address, so it
        // never becomes a settings line.
        QTest::newRow("address adds a line") << QJsonObject{{"ipAddress", "10.0.0.1\r\nusername:s:x"}}
                                             << "장치 IP 주소가 없습니다.";
    }

    // Each bad seed gives exactly one error notice. An unknown device id then gives a second
    // notice with a different message.
    void rdpRefusals()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, message);
        NRStubPrograms stubs({QStringLiteral("x-terminal-emulator"), QStringLiteral("xfreerdp")});
        auto app = signedInApp(m_fx.server);
        QVERIFY(app);
        NoticeLog notices(app.get());
        app->launchRdp(seedDevice(fields));
        QTRY_COMPARE_WITH_TIMEOUT(notices.notices.size(), 1, 20000);
        QCOMPARE(notices.notices.first().title, QStringLiteral("RDP 연결 실패"));
        QCOMPARE(notices.notices.first().message, message);
        QCOMPARE(notices.notices.first().type, QStringLiteral("error"));

        app->launchRdp(QStringLiteral("no-such-device"));
        QTRY_COMPARE_WITH_TIMEOUT(notices.notices.size(), 2, 20000);
        QCOMPARE(notices.notices.last().message, QStringLiteral("장치 정보를 가져올 수 없습니다."));
        // An empty id is dropped within the call and adds no notice; the count is checked at once,
        // without waiting.
        app->launchRdp(QString());
        QCOMPARE(notices.notices.size(), 2);
        QVERIFY(stubs.runs(QStringLiteral("x-terminal-emulator")).isEmpty());
        // No refusal starts either program.
        QVERIFY(stubs.runs(QStringLiteral("xfreerdp")).isEmpty());
    }

    // A port of -1 marks rows that call launchSsh with the host alone, so the default port 22 is
    // passed. "-l user" appears only when a user is given. "--" comes before the host, so the host
    // is never read as an option.
    void sshArguments_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("host alone") << "srv.test" << -1 << QString()
                                    << QStringList{"-T", "SSH - srv.test", "-e", "ssh", "-p", "22", "--", "srv.test"};
        QTest::newRow("port") << "10.0.0.7" << 2222 << QString()
                              << QStringList{"-T", "SSH - 10.0.0.7", "-e", "ssh", "-p", "2222", "--", "10.0.0.7"};
        QTest::newRow("user") << "srv.test" << 22 << "root"
                              << QStringList{"-T", "SSH - srv.test", "-e", "ssh", "-l", "root", "-p", "22", "--", "srv.test"};
    }

    void sshArguments()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QStringList, arguments);
        NRStubPrograms stubs({QStringLiteral("x-terminal-emulator")});
        NRTesselApp app;
        // The shorter forms go through Qt's meta-object system, which lists one entry for each
        // default-argument count, to check they are callable by name.
        if (port < 0)
            QVERIFY(QMetaObject::invokeMethod(&app, "launchSsh", Q_ARG(QString, host)));
        else if (user.isEmpty())
            QVERIFY(QMetaObject::invokeMethod(&app, "launchSsh", Q_ARG(QString, host), Q_ARG(int, port)));
        else
            app.launchSsh(host, port, user);
        QTRY_COMPARE_WITH_TIMEOUT(stubs.runs(QStringLiteral("x-terminal-emulator")).size(), 1, 20000);
        QCOMPARE(stubs.runs(QStringLiteral("x-terminal-emulator")).first().arguments, arguments);
    }

    // Each row breaks one rule: a host that starts with '-', holds a blank, '@' or a control
    // character, or a user that starts with '-' or holds a control character.
    void hostileSshNamesStartNothing_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::newRow("option as host") << "-oProxyCommand=touch /tmp/x" << QString();
        QTest::newRow("blank in host") << "a b" << QString();
        QTest::newRow("user in host") << "root@srv" << QString();
        QTest::newRow("control in host") << "srv\n" << QString();
        QTest::newRow("option as user") << "srv" << "-oProxyCommand=x";
        QTest::newRow("control in user") << "srv" << "ro\u0001ot";
    }

    void hostileSshNamesStartNothing()
    {
        QFETCH(QString, host);
        QFETCH(QString, user);
        NRStubPrograms stubs({QStringLiteral("x-terminal-emulator")});
        NRTesselApp app;
        // Exactly one refusal is logged for the bad pair, and nothing is started.
        app.launchSsh(host, 22, user);
        QCOMPARE(m_fx.log(QStringLiteral("SSH launch refused: host or user name is not valid")).size(), 1);
        // An empty host is refused too, even with a valid user.
        app.launchSsh(QString(), 22, QStringLiteral("root"));
        // Starts are made within the call: only the valid launch below is made.
        app.launchSsh(QStringLiteral("ok.test"));
        // Counted right after the calls, without waiting, which holds because launches are decided
        // within the call.
        QCOMPARE(m_fx.log(QStringLiteral("Launching SSH")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(stubs.runs(QStringLiteral("x-terminal-emulator")).size(), 1, 20000);
        // Only the valid launch reaches the terminal, and the host is its last argument.
        QCOMPARE(stubs.runs(QStringLiteral("x-terminal-emulator")).first().arguments.last(), QStringLiteral("ok.test"));
    }

    // No session tab exists, so every launcher fails at once with the device id and the same
    // message. The empty id emits nothing, which is why four calls out of five are counted.
    void tunnelLaunchersNeedATab()
    {
        NRTesselApp app;
        QSignalSpy failed(&app, &NRTesselApp::launchTunnelFailed);
        app.launchRdpViaTunnel(QStringLiteral("dev-x"));
        app.launchSshViaTunnel(QStringLiteral("dev-x"));
        app.launchTelnetViaTunnel(QStringLiteral("dev-x"));
        app.launchVncViaTunnel(QStringLiteral("dev-x"));
        app.launchVncViaTunnel(QString());
        QCOMPARE(failed.size(), 4);
        for (const auto &args : failed) {
            QCOMPARE(args.at(0).toString(), QStringLiteral("dev-x"));
            QCOMPARE(args.at(1).toString(),
                     QStringLiteral("Start a Norvik session first — the tunnel runs over its DataChannel."));
        }
    }

    // Four launches on one tab, in the order ssh, telnet, rdp, ssh, each open their own tunnel. In
    // tcpTunnelOpened, argument 1 is the local port, argument 2 is the remote host "localhost" and
    // argument 3 is the remote port.
    void tunnelLaunchersStartTheirClients()
    {
        NRStubPrograms stubs({QStringLiteral("x-terminal-emulator")});
        auto app = signedInApp(m_fx.server);
        QVERIFY(app);
        TunnelTab t;
        QVERIFY(openTunnelTab(*app, QStringLiteral("tunnel-pc"), t));
        const auto &device = t.device;
        const SessionTab *tab = t.tab;
        QSignalSpy failed(app.get(), &NRTesselApp::launchTunnelFailed);
        QSignalSpy opened(tab->viewer, &Norvik::Hub::NRSessionViewer::tcpTunnelOpened);

        app->launchSshViaTunnel(device.id);
        app->launchTelnetViaTunnel(device.id);
        app->launchRdpViaTunnel(device.id);
        app->launchSshViaTunnel(device.id);
        QTRY_COMPARE_WITH_TIMEOUT(stubs.runs(QStringLiteral("x-terminal-emulator")).size(), 4, 20000);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(opened.size(), 4);
        QList<int> ports;
        QList<int> remotes;
        for (const auto &args : opened) {
            ports << args.at(1).toInt();
            remotes << args.at(3).toInt();
            QCOMPARE(args.at(2).toString(), QStringLiteral("localhost"));
        }
        // The remote ports follow the launch order: 22 for ssh, 23 for telnet, 3389 for RDP.
        QCOMPARE(remotes, (QList<int>{22, 23, 3389, 22}));
        // A new tunnel per launch.
        QCOMPARE(QSet<int>(ports.begin(), ports.end()).size(), 4);

        QStringList all;
        for (const auto &run : stubs.runs(QStringLiteral("x-terminal-emulator")))
            all << run.arguments.join(QLatin1Char('|'));
        // ssh and telnet run under "sh -c", which starts the client with the arguments that follow
        // and then execs the user's shell, so the terminal window stays open after the client
        // exits. The "sh" after the script fills $0. Arguments are joined with '|' for the
        // comparison.
        const QString keepOpen = QStringLiteral("sh|-c|%1 \"$@\"; exec \"${SHELL:-/bin/sh}\"|sh|");
        QVERIFY2(all.contains(QStringLiteral("-T|SSH - 127.0.0.1|-e|") + keepOpen.arg("ssh")
                              + QStringLiteral("-p|%1|--|127.0.0.1").arg(ports.at(0))),
                 qPrintable(all.join('\n')));
        QVERIFY2(all.contains(QStringLiteral("-T|Telnet - 127.0.0.1|-e|") + keepOpen.arg("telnet")
                              + QStringLiteral("127.0.0.1|%1").arg(ports.at(1))),
                 qPrintable(all.join('\n')));
        // RDP through a tunnel runs xfreerdp with /v: pointing at the local tunnel port, without
        // the keep-open wrapper and without a settings file.
        QVERIFY2(all.contains(QStringLiteral("-T|RDP - 127.0.0.1:%1|-e|xfreerdp|/v:127.0.0.1:%1").arg(ports.at(2))),
                 qPrintable(all.join('\n')));
        // Both ssh launches are logged, and the xfreerdp log entry carries the tunnel's local
        // target.
        QCOMPARE(m_fx.log(QStringLiteral("Launching ssh via tunnel")).size(), 2);
        QCOMPARE(m_fx.log(QStringLiteral("Launching xfreerdp via tunnel")).first().value("ctx").toObject().value("target").toString(),
                 QStringLiteral("127.0.0.1:%1").arg(ports.at(2)));

        // Without a terminal emulator every launcher says which client did not start.
        stubs.onlyStubs();
        // With the terminal program removed, every launch fails within the call, so the failure
        // counts are checked without waiting.
        QFile::remove(stubs.binDir() + QStringLiteral("/x-terminal-emulator"));
        app->launchRdpViaTunnel(device.id);
        app->launchSshViaTunnel(device.id);
        app->launchTelnetViaTunnel(device.id);
        QCOMPARE(failed.size(), 3);
        // Each message names the failing client; the telnet message adds a hint about telnet
        // itself.
        QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("xfreerdp failed to launch"));
        QCOMPARE(failed.at(1).at(1).toString(), QStringLiteral("The terminal emulator failed to launch"));
        QCOMPARE(failed.at(2).at(1).toString(),
                 QStringLiteral("The terminal emulator failed to launch — is telnet installed?"));
    }

    // Each VNC attempt opens a tunnel first. When the window cannot be made, that tunnel is closed
    // again, so every opened signal is matched by a closed one and the local port refuses
    // connections.
    void tunnelledVncWindowFailureClosesItsTunnel()
    {
        auto app = signedInApp(m_fx.server);
        QVERIFY(app);
        TunnelTab t;
        QVERIFY(openTunnelTab(*app, QStringLiteral("vnc-tunnel-pc"), t));
        const auto &device = t.device;
        const SessionTab *tab = t.tab;
        QSignalSpy failed(app.get(), &NRTesselApp::launchTunnelFailed);
        QSignalSpy opened(tab->viewer, &Norvik::Hub::NRSessionViewer::tcpTunnelOpened);
        QSignalSpy closed(tab->viewer, &Norvik::Hub::NRSessionViewer::tcpTunnelClosed);

        // No engine handed over.
        app->launchVncViaTunnel(device.id);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("QML engine not found."));
        QCOMPARE(m_fx.log(QStringLiteral("No QML engine handed over — cannot open the tunnelled VNC viewer")).size(), 1);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(closed.size(), 1);
        QVERIFY(portRefuses(ushort(opened.at(0).at(1).toInt())));

        // An engine that does not know the window's module.
        {
            QQmlEngine engine;
            // With an empty import path, the engine cannot find the window's module, so loading
            // fails after the tunnel has opened.
            engine.setImportPathList({});
            // The engine lives only in this block. The app holds a guarded pointer to it, which
            // becomes null when the block ends.
            app->setQmlEngine(&engine);
            app->launchVncViaTunnel(device.id);
            QCOMPARE(failed.size(), 2);
            QCOMPARE(failed.at(1).at(1).toString(), QStringLiteral("Could not open the VNC viewer window."));
            QCOMPARE(m_fx.log(QStringLiteral("Tunnelled VNC viewer QML failed to load")).size(), 1);
            QCOMPARE(opened.size(), 2);
            QCOMPARE(closed.size(), 2);
            QVERIFY(portRefuses(ushort(opened.at(1).at(1).toInt())));
        }
        // The engine is gone: the guarded pointer is null again.
        QVERIFY(!app->qmlEngine());
    }

    // The relay is cut by hand with reconnection off. The launch must fail within the call before
    // any tunnel is asked for, which the missing "via tunnel" log shows.
    void relayDownStartsNothing()
    {
        NRStubPrograms stubs({QStringLiteral("x-terminal-emulator")});
        // Resume pauses at full length: the relay stays down during the launch.
        auto app = signedInApp(m_fx.server, 1.0);
        QVERIFY(app);
        TunnelTab t;
        QVERIFY(openTunnelTab(*app, QStringLiteral("down-pc"), t));
        const auto &device = t.device;
        const SessionTab *tab = t.tab;
        tab->relay->setAutoReconnect(false);
        tab->relay->disconnect();
        QVERIFY(!relayUp(tab));
        QSignalSpy failed(app.get(), &NRTesselApp::launchTunnelFailed);
        app->launchSshViaTunnel(device.id);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("DataChannel not ready — wait for the session to connect."));
        QVERIFY(m_fx.log(QStringLiteral("Launching ssh via tunnel")).isEmpty());
    }
};

QTEST_MAIN(TestExternalClients)
#include "tst_external_clients.moc"
