// Connecting to a device as a technician does it, with two real programs: the
// technician's Norvik_Tessel on the test's display, driven through its
// accessibility tree, against the reference server; the receiving PC a second
// Norvik_Tessel on a display of its own (NRE2ePc), approving by itself, with
// x11vnc serving that display behind a password. A device row's Connect
// opens the connect chooser; Norvik opens the session's window showing the
// PC's screen; VNC passes the credentials prompt and the VNC window signs in
// to the PC's x11vnc with the password typed there; RDP passes the prompt and
// the gateway window opens, the reference gateway playing the remote side.
// The device's page then leads to its remote management: a command and its
// output, the PC's processes, and a confirmed restart that reaches the PC's
// logind (a stand-in on the bus the PC takes for its system bus, never a
// real reboot).

#include "NRE2eReceiver.h"
#include "NRFakeSystemServices.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"
#include "e2e_pattern.h"
#include "../guac/NRGuacPeer.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QJsonArray>
#include <QTest>

#include <memory>

namespace {

const QString kApplication = QStringLiteral("Norvik Tessel");
const QString kButton = QStringLiteral("push button");
const QString kHostname = QStringLiteral("connect-pc");
const QByteArray kVncPassword = "Vnc-Pw-7";
const QString kRdpUser = QStringLiteral("rdp-tech");
const QString kRdpPassword = QStringLiteral("Rdp-Pw-5eq");
constexpr int kWaitMs = 60000;

// Whether the screen shows the PC's four quadrant colours: nothing of the
// technician's own program has them, so they come from a window showing the
// PC (one at a time: the test puts each away once checked).
bool showsThePattern()
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRect area = shot.rect();
    int found = 0;
    for (int i = 0; i < 4; ++i) {
        bool seen = false;
        for (int y = area.top(); y < area.bottom() && !seen; y += 6) {
            for (int x = area.left(); x < area.right() && !seen; x += 6)
                seen = NRE2ePattern::near(shot.pixelColor(x, y), NRE2ePattern::quadrant(i), 24);
        }
        found += seen ? 1 : 0;
    }
    return found == 4;
}

} // namespace

class TestConnectProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void norvikOpensTheSessionWindow();
    void vncPassesThePromptAndShowsTheScreen();
    void rdpPassesThePromptAndOpensTheGatewayWindow();
    void remoteManagementOfTheDevice();

private:
    // The row's Connect, then the chooser's pick.
    bool pick(const QString &key)
    {
        return m_driver.press(kButton, QStringLiteral("Connect ") + kHostname, 20000)
               && m_driver.press(kButton, QStringLiteral("Connect via ") + key, 20000);
    }
    // The prompt's Connect, named by whether the keyring keeps what was
    // typed; clicked once it takes clicks (it waits for what its protocol
    // requires).
    bool confirmPrompt()
    {
        for (const QString &name : {QStringLiteral("저장 후 연결"), QStringLiteral("연결")}) {
            if (m_driver.find(kButton, name, 2000).isEmpty())
                continue;
            const bool enabled = QTest::qWaitFor(
                [&] { return m_driver.find(kButton, name, 2000).value(QStringLiteral("enabled")).toBool(); }, 10000);
            if (!enabled) {
                m_lastStep = name + QStringLiteral(" stays disabled");
                return false;
            }
            // A click that lands while the prompt is still settling under
            // load is lost; the prompt then stays, and one more click goes.
            if (!m_driver.click(kButton, name))
                return false;
            return m_driver.waitGone(kButton, name, 10000) || m_driver.click(kButton, name);
        }
        return false;
    }
    // The prepare requests the gateway received for the PC.
    QJsonArray prepares() const
    {
        QJsonArray out;
        const QJsonArray all = m_server.get(QStringLiteral("/test/guac/received"), NRTestServer::bearer(m_admin))
                                   .data()
                                   .value(QStringLiteral("prepares"))
                                   .toArray();
        for (const QJsonValue &prepare : all) {
            if (prepare.toObject().value(QStringLiteral("path")).toString().contains(m_receiver.device.id))
                out.append(prepare);
        }
        return out;
    }

    QStringList powerCalls() { return m_logind.powerCalls(); }

    NRTestServer m_server;
    QString m_admin;
    NRFakeSystemServices::FakeSystemd m_systemd;
    NRFakeSystemServices::FakeLogind m_logind;
    NRE2eReceiver m_receiver;
    QProcess m_x11vnc;
    QTcpServer m_rdp;
    QString m_lastStep;
    NRUiDriver m_driver;
    std::unique_ptr<NRUiProgram> m_program;
};

void TestConnectProgram::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("x11vnc")).isEmpty())
        QSKIP("x11vnc not installed");
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    // The PC's services on the ports its heartbeat looks at, running before
    // its program starts: x11vnc of its screen behind a password, and
    // something listening where RDP would.
    if (!m_rdp.listen(QHostAddress::Any, 3389))
        QSKIP("port 3389 is taken here");
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::Any, 5900))
            QSKIP("port 5900 is taken here");
    }
    // The PC's system bus is this test's session bus, where logind and
    // systemd are played.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "no session bus");
    QVERIFY(NRFakeSystemServices::serve(bus, m_systemd, m_logind));
    QProcessEnvironment pcEnv;
    pcEnv.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    const QString failure = m_receiver.start(m_server, m_admin, kHostname, QStringLiteral("CNP-RCV-345"), QStringLiteral("auto"), pcEnv, {}, [this](NRE2ePc &pc) {
        // The person at the PC allows commands and power control from afar.
        const QString home = pc.environment().value(QStringLiteral("HOME"));
        QDir().mkpath(home + QStringLiteral("/.config/Norvik"));
        {
            QSettings store(home + QStringLiteral("/.config/Norvik/Norvik Tessel.conf"), QSettings::IniFormat);
            store.setValue(QStringLiteral("permissions/allowExec"), true);
            store.setValue(QStringLiteral("permissions/allowReboot"), true);
            store.sync();
            if (store.status() != QSettings::NoError)
                return QStringLiteral("the PC's permissions could not be written");
        }
        m_x11vnc.setProcessChannelMode(QProcess::MergedChannels);
        m_x11vnc.setStandardOutputFile(QProcess::nullDevice());
        m_x11vnc.start(QStringLiteral("x11vnc"),
                       {QStringLiteral("-display"), pc.display(), QStringLiteral("-rfbport"), QStringLiteral("5900"),
                        QStringLiteral("-passwd"), QString::fromLatin1(kVncPassword), QStringLiteral("-forever"),
                        QStringLiteral("-shared"), QStringLiteral("-quiet"), QStringLiteral("-noxdamage")});
        const bool listening = m_x11vnc.waitForStarted() && QTest::qWaitFor(
                                                                [&] {
                                                                    QTcpSocket s;
                                                                    s.connectToHost(QHostAddress::LocalHost, 5900);
                                                                    return s.waitForConnected(200);
                                                                },
                                                                kWaitMs);
        return listening ? QString() : QStringLiteral("x11vnc did not listen");
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const QString reported = m_receiver.reportServices(
        m_server, m_admin, QJsonObject{{"rdp", 3389}, {"vnc", 5900}, {"ssh", false}, {"telnet", false}}, kWaitMs);
    QVERIFY2(reported.isEmpty(), qPrintable(reported));

    QVERIFY(nrStoreEnglish());
    QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
    QVERIFY(m_driver.setApplication(kApplication));
    m_program = std::make_unique<NRUiProgram>(m_server.baseUrl());
    m_program->start();
    QVERIFY(m_program->m_process.waitForStarted());

    // Signed in through the sign-in dialog that Management asks for.
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management"), 90000));
    NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Email"), m_server.adminEmail(), 20000));
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Next")));
    NR_DRIVE(m_driver.typeInto(QStringLiteral("password text"), QString(), m_server.adminPassword()));
    NR_DRIVE(m_driver.key({QStringLiteral("Return")}));
    NR_DRIVE(!m_driver.findMatching(kButton, QStringLiteral("^Account: "), 30000).isEmpty());
    NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("Sign In"), 20000));
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Management")));
    NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Devices"), 20000));
    NR_DRIVE(!m_driver.find(kButton, QStringLiteral("Connect ") + kHostname, 30000).isEmpty());
}

void TestConnectProgram::cleanupTestCase()
{
    m_program.reset();
    if (m_x11vnc.state() != QProcess::NotRunning) {
        m_x11vnc.terminate();
        if (!m_x11vnc.waitForFinished(5000))
            m_x11vnc.kill();
        m_x11vnc.waitForFinished(5000);
    }
    m_receiver.pc.reset();
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"), QDBusConnection::UnregisterTree);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"), QDBusConnection::UnregisterTree);
}

void TestConnectProgram::norvikOpensTheSessionWindow()
{
    NR_DRIVE(pick(QStringLiteral("norvik")));
    NR_DRIVE(m_driver.waitGone(kButton, QStringLiteral("Connect via norvik")));
    // The session's own window, showing the PC's screen.
    const QString title = kHostname + QStringLiteral(" — Norvik Tessel");
    NR_DRIVE(!m_driver.find(QStringLiteral("frame"), title, kWaitMs).isEmpty());
    QVERIFY2(QTest::qWaitFor([&] { return m_program->count(QStringLiteral("Relay connected for outgoing session")) == 1; },
                             kWaitMs),
             m_program->output().right(6000).constData());
    const bool shown =
        QTest::qWaitFor([&] { return showsThePattern(); }, kWaitMs);
    const QString shot = nrSaveScreen(QStringLiteral("connect_program_session.png"));
    QVERIFY2(shown, qPrintable(QStringLiteral("the session window did not show the PC's screen; see ") + shot));
    nrMinimize(QStringLiteral("^") + title + QStringLiteral("$"));
    QVERIFY(QTest::qWaitFor([&] { return !showsThePattern(); }, 20000));
}

void TestConnectProgram::vncPassesThePromptAndShowsTheScreen()
{
    NR_DRIVE(pick(QStringLiteral("vnc")));
    NR_DRIVE(m_driver.typeInto(QStringLiteral("password text"), QString(), QString::fromLatin1(kVncPassword), 20000));
    NR_DRIVE(confirmPrompt());
    // The VNC window: its picture named by the window's title, the PC's
    // screen size in it once connected.
    const QString picture = QStringLiteral("^") + kHostname + QStringLiteral(" — 1920×1080  \\(connected\\)");
    const QJsonObject found = m_driver.findMatching(QStringLiteral("image"), picture, kWaitMs);
    if (found.isEmpty())
        nrSaveScreen(QStringLiteral("connect_program_vnc.png"));
    NR_DRIVE(!found.isEmpty());
    // x11vnc lets in only the password typed into the prompt, and the
    // window shows what it sends: the PC's screen.
    const bool shown = QTest::qWaitFor([&] { return showsThePattern(); }, kWaitMs);
    const QString shot = nrSaveScreen(QStringLiteral("connect_program_vnc.png"));
    QVERIFY2(shown, qPrintable(QStringLiteral("the VNC window did not show the PC's screen; see ") + shot));
    nrMinimize(QStringLiteral("^") + kHostname + QStringLiteral(" — 1920×1080"));
    QVERIFY(QTest::qWaitFor([&] { return !showsThePattern(); }, 20000));
}

void TestConnectProgram::rdpPassesThePromptAndOpensTheGatewayWindow()
{
    // The gateway's remote side for this PC: a desktop of 640×480.
    const auto set = m_server.post(QStringLiteral("/test/guac/devices/") + m_receiver.device.id,
                                   {{QStringLiteral("script"), QJsonArray{NRGuacPeer::send("4.size,1.0,3.640,3.480;"),
                                                                          NRGuacPeer::waitFor(QStringLiteral("nop-never"))}}},
                                   NRTestServer::bearer(m_admin));
    QCOMPARE(set.status, 200);
    const qsizetype before = prepares().size();

    NR_DRIVE(pick(QStringLiteral("rdp")));
    NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("사용자명"), kRdpUser, 20000));
    NR_DRIVE(m_driver.typeInto(QStringLiteral("password text"), QString(), kRdpPassword));
    QVERIFY2(confirmPrompt(), qPrintable(m_lastStep + QLatin1Char('\n') + m_driver.lastError()));
    // The gateway window: its picture named by the window's title, connected
    // once the gateway let the tunnel in.
    const QString picture = QStringLiteral("^") + kHostname + QStringLiteral(" — RDP  \\(connected\\)$");
    const QJsonObject found = m_driver.findMatching(QStringLiteral("image"), picture, kWaitMs);
    nrSaveScreen(QStringLiteral("connect_program_rdp.png"));
    QVERIFY2(!found.isEmpty(), qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_driver.tree() + QLatin1Char('\n')
                                          + QString::fromUtf8(m_program->output().right(6000))));

    // What was typed reached the gateway once, in the prepare request's body.
    const QJsonArray sent = prepares();
    QCOMPARE(sent.size() - before, qsizetype(1));
    const QJsonObject body = QJsonDocument::fromJson(sent.last().toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
    QCOMPARE(body.value(QStringLiteral("protocol")).toString(), QStringLiteral("rdp"));
    QCOMPARE(body.value(QStringLiteral("credentials")).toObject(),
             (QJsonObject{{"username", kRdpUser}, {"password", kRdpPassword}}));
    // ... and nowhere into the program's log.
    QVERIFY(!m_program->output().contains(kRdpPassword.toUtf8()));
    nrMinimize(QStringLiteral("^") + kHostname + QStringLiteral(" — RDP"));
}

// The device's page, then Remote Management: a command typed and run with
// Ctrl+Return shows its output and exit code, Processes lists what runs on
// the PC, and Restart, once confirmed, reaches the PC's logind.
void TestConnectProgram::remoteManagementOfTheDevice()
{
    m_logind.setAnswers({{QStringLiteral("CanReboot"), QStringLiteral("yes")}});
    NR_DRIVE(m_driver.click(kButton, kHostname, 20000));
    NR_DRIVE(!m_driver.find(QStringLiteral("heading"), kHostname, kWaitMs).isEmpty());
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Remote Management"), 20000));
    NR_DRIVE(!m_driver.find(QStringLiteral("page tab"), QStringLiteral("Execute"), 20000).isEmpty());

    // A command as typed, run with Ctrl and the main Return.
    NR_DRIVE(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Command"), QStringLiteral("echo hi")));
    NR_DRIVE(m_driver.key({QStringLiteral("ctrl+Return")}));
    NR_DRIVE(!m_driver.find(QStringLiteral("text"), QStringLiteral("Exit code: 0"), kWaitMs).isEmpty());
    // The area gives its line ends as paragraph ends.
    QCOMPARE(m_driver.read(QStringLiteral("text"), QStringLiteral("Exit code: 0")).trimmed(), QStringLiteral("hi"));
    // Ctrl+Return ran the command without breaking its line.
    QCOMPARE(m_driver.read(QStringLiteral("text"), QStringLiteral("Command")), QStringLiteral("echo hi"));
    nrSaveScreen(QStringLiteral("connect_program_management_exec.png"));

    // The PC's processes, each with its Kill.
    NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Processes")));
    NR_DRIVE(!m_driver.findMatching(kButton, QStringLiteral("^Kill ."), kWaitMs).isEmpty());
    nrSaveScreen(QStringLiteral("connect_program_management_processes.png"));

    // Restart asks first; the confirmation's own Restart (the second button
    // of that name, over the page) sends it.
    NR_DRIVE(m_driver.press(QStringLiteral("page tab"), QStringLiteral("Power")));
    const QJsonObject cardButton = m_driver.find(kButton, QStringLiteral("Restart"), 20000);
    NR_DRIVE(!cardButton.isEmpty());
    NR_DRIVE(m_driver.press(kButton, QStringLiteral("Restart")));
    QJsonObject confirm;
    const auto place = [](const QJsonObject &o) {
        return QPoint(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt());
    };
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (const QJsonValue &b : m_driver.findAll(kButton, QStringLiteral("Restart"))) {
                                     if (place(b.toObject()) != place(cardButton))
                                         confirm = b.toObject();
                                 }
                                 return !confirm.isEmpty();
                             }()),
                             20000);
    // Nothing is sent before the confirmation.
    QCOMPARE(powerCalls(), QStringList());
    nrSaveScreen(QStringLiteral("connect_program_management_restart.png"));
    NR_DRIVE(m_driver.clickAt(confirm.value(QStringLiteral("x")).toInt() + confirm.value(QStringLiteral("width")).toInt() / 2,
                              confirm.value(QStringLiteral("y")).toInt() + confirm.value(QStringLiteral("height")).toInt() / 2));
    NR_DRIVE(!m_driver.find(QString(), QStringLiteral("Power action sent: restart"), kWaitMs).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!powerCalls().isEmpty(), kWaitMs);
    QVERIFY2(powerCalls().first().startsWith(QStringLiteral("Reboot"))
                 || powerCalls().first().startsWith(QStringLiteral("ScheduleShutdown reboot")),
             qPrintable(powerCalls().join(QLatin1Char(','))));
    QCOMPARE(powerCalls().size(), 1);
    QVERIFY2(!m_program->output().contains("QML warning"), m_program->output().right(4000).constData());
}

QTEST_MAIN(TestConnectProgram)
#include "tst_connect_program.moc"
