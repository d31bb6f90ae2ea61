// The launcher as a service against a logind stand-in on a private system
// bus: readiness, passes on session changes, the login-screen copy as an
// unprivileged account, its stop, the user's launch after the settling time,
// the stop sequence and the console dry run.
#include "LauncherRig.h"

#include <pwd.h>
#include <grp.h>
#include <csignal>

namespace {
constexpr uid_t kUserUid = 4242;
constexpr uid_t kGreeterSessionUid = 4100;

QString greeterLogin(const QString &display)
{
    return QStringLiteral("login c1 %1 lightdm x11 greeter %2").arg(kGreeterSessionUid).arg(display);
}
QString userLogin(const QString &display, const QString &type = QStringLiteral("x11"))
{
    return QStringLiteral("login c2 %1 alice %2 user %3").arg(kUserUid).arg(type, display);
}

} // namespace

class TestLauncherService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("starts the login-screen copy as another account: needs root");
        QVERIFY2(::getpwnam("nobody"), "the account nobody is needed");
    }

    // Without systemd's notify socket the program refuses to run as a service.
    void refusesOutsideSystemd()
    {
        LauncherRig rig;
        QVERIFY(rig.setUp());
        for (const QStringList &args : {QStringList(), QStringList{"other", "--console"}}) {
            rig.startLauncher(args, false);
            QVERIFY(rig.launcher.waitForFinished(10000));
            QCOMPARE(rig.launcher.exitCode(), 1);
            QCOMPARE(rig.launcher.readAllStandardError(),
                     QByteArray("This is a system service and must be started by systemd "
                                "(norvik-tessel-launcher.service).\n"));
        }
        QVERIFY(rig.log().isEmpty());
    }

    // "--console" in any case: one pass, its decision on standard output and
    // in the log, nothing started although the pass would start a copy.
    void consoleIsADryRun_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::newRow("lower") << "--console";
        QTest::newRow("upper") << "--CONSOLE";
    }
    void consoleIsADryRun()
    {
        QFETCH(QString, flag);
        LauncherRig rig;
        QVERIFY(rig.setUp());
        QVERIFY(rig.startXServer(0));
        rig.setPolicy("allowPreLogonAccess=1\n");
        rig.logind(greeterLogin(rig.display));
        rig.startLauncher({flag}, false);
        QVERIFY(rig.launcher.waitForFinished(10000));
        QCOMPARE(rig.launcher.exitCode(), 0);
        const QByteArray decision =
            "evaluate: console=1 user=0 receiver=0 prelogon=1 sysAlive=0 -> launch-as-greeter-on-login-screen";
        QCOMPARE(rig.launcher.readAllStandardOutput(),
                 "running evaluate() once in console mode\n" + decision + "\n");
        QCOMPARE(rig.logMessages(), QStringList {QString::fromUtf8(decision)});
        QVERIFY(rig.commands().isEmpty());
        QTest::qWait(300);
        QVERIFY(rig.stubPids().isEmpty());
    }

    // READY before the first pass; no session: one "none" pass; SIGTERM:
    // STOPPING, the closing line, exit 0.
    void readyThenPassThenStop()
    {
        LauncherRig rig;
        QVERIFY(rig.setUp());
        rig.startLauncher();
        QCOMPARE(rig.nextNotification(), QByteArray("READY=1"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 1, 10000);
        QCOMPARE(rig.logMessages(),
                 (QStringList {"launcher service started",
                               "evaluate: console=0 user=0 receiver=0 prelogon=0 sysAlive=0 -> none"}));
        QVERIFY(rig.stopLauncher());
        QCOMPARE(rig.nextNotification(), QByteArray("STOPPING=1"));
        QCOMPARE(rig.logMessages().last(), QStringLiteral("launcher service stopping"));
    }

    // The whole course: login screen with the policy on, the copy as the
    // account; a further change gives one pass; a user signs in: the copy is
    // stopped at once and the grant revoked; 90 s later the user's copy.
    void loginScreenThenUser()
    {
        LauncherRig rig;
        QVERIFY(rig.setUp());
        QVERIFY(rig.startXServer(0));
        rig.setPolicy("# machine policy\nallowPreLogonAccess=1\n");
        rig.logind(greeterLogin(rig.display));
        rig.startLauncher();
        QCOMPARE(rig.nextNotification(), QByteArray("READY=1"));

        QTRY_COMPARE_WITH_TIMEOUT(rig.stubPids().size(), 1, 10000);
        const qint64 stub = rig.stubPids().first();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.stubReport(stub).isEmpty(), 5000);
        QCOMPARE(rig.decisions().first(),
                 QStringLiteral("evaluate: console=1 user=0 receiver=0 prelogon=1 sysAlive=0 -> "
                                "launch-as-greeter-on-login-screen"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.logMessages().contains(
                                     QStringLiteral("launched receiver pid %1 into session c1 on %2")
                                         .arg(stub)
                                         .arg(rig.display)),
                                 5000);

        // As the account, in a session of its own, clean environment, nothing inherited.
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        const QStringList report = rig.stubReport(stub);
        QVERIFY(report.contains(QStringLiteral("uid %1 %1").arg(nobody->pw_uid)));
        QVERIFY(report.contains(QStringLiteral("gid %1 %1").arg(nobody->pw_gid)));
        QVERIFY(!report.filter(QRegularExpression("^groups")).first().contains(QStringLiteral(" 0")));
        QVERIFY(report.contains(QStringLiteral("sid 1")));
        const QString runtime = rig.path("run/greeter");
        QCOMPARE(report.filter(QRegularExpression("^env ")),
                 (QStringList {"env HOME=" + QString::fromLocal8Bit(nobody->pw_dir), "env USER=nobody",
                               "env LOGNAME=nobody", "env DISPLAY=" + rig.display,
                               "env PATH=/usr/local/bin:/usr/bin:/bin", "env XDG_RUNTIME_DIR=" + runtime,
                               "env DBUS_SESSION_BUS_ADDRESS=disabled:"}));
        QCOMPARE(report.filter(QRegularExpression("^fd ")), (QStringList {"fd 0", "fd 1", "fd 2"}));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(runtime).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QCOMPARE(st.st_uid, nobody->pw_uid);

        // Access to the login screen's X server, granted with its -auth file.
        QList<LauncherRig::Command> commands = rig.commands();
        QCOMPARE(commands.size(), 1);
        QCOMPARE(commands[0].argv, (QStringList {"/usr/bin/xhost", "+si:localuser:nobody"}));
        QCOMPARE(commands[0].env, (QStringList {"DISPLAY=" + rig.display, "XAUTHORITY=" + rig.path("xauth"),
                                                "PATH=/usr/local/bin:/usr/bin:/bin"}));

        // Another session change: exactly one more pass, which finds the copy.
        rig.logind(QStringLiteral("new c9"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 2, 10000);
        QTest::qWait(300);
        QCOMPARE(rig.decisions().size(), 2);
        QVERIFY(rig.logMessages().contains(QStringLiteral("session change event SessionNew c9")));
        QCOMPARE(rig.decisions().last(),
                 QStringLiteral("evaluate: console=1 user=0 receiver=1 prelogon=1 sysAlive=1 -> none"));

        // A user signs in: stopped at once, before any settling time.
        rig.logind(userLogin(rig.display));
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.logMessages().contains(QStringLiteral("receiver pid %1 ended after SIGTERM").arg(stub)), 10000);
        QVERIFY(::kill(static_cast<pid_t>(stub), 0) != 0);
        QStringList messages = rig.logMessages();
        QVERIFY(messages.contains(QStringLiteral(
            "evaluate: console=1 user=1 receiver=1 prelogon=1 sysAlive=1 -> stop-system-instance")));
        QVERIFY(messages.contains(QString::fromUtf8(
            "a user logged on \xE2\x80\x94 stopping the nobody receiver on the login screen")));
        QVERIFY(rig.log().contains("a user logged on \xE2\x80\x94 stopping"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.commands().size() == 2, 5000);
        QCOMPARE(rig.commands()[1].argv, (QStringList {"/usr/bin/xhost", "-si:localuser:nobody"}));
        QCOMPARE(rig.commands()[1].env.first(), "DISPLAY=" + rig.display);

        // The passes of this sign-in decide "none" until 90 s have passed.
        QTRY_VERIFY_WITH_TIMEOUT(rig.decisions().last().endsWith(QStringLiteral("sysAlive=0 -> none")), 5000);
        QTest::qWait(300);
        QVERIFY(rig.logMessages().contains(QStringLiteral("session change event SessionNew c2")));
        QVERIFY(rig.logMessages().contains(QStringLiteral("session change event ActiveSession c2")));
        const int before = rig.decisions().size();
        rig.setClockOffset(89000);
        rig.logind(QStringLiteral("new c10"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), before + 1, 10000);
        QCOMPARE(rig.decisions().last(),
                 QStringLiteral("evaluate: console=1 user=1 receiver=0 prelogon=1 sysAlive=0 -> none"));
        rig.setClockOffset(90000 + 1000);
        rig.logind(QStringLiteral("new c11"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), before + 2, 10000);
        QCOMPARE(rig.decisions().last(),
                 QStringLiteral("evaluate: console=1 user=1 receiver=0 prelogon=1 sysAlive=0 -> launch-as-user"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.logMessages().contains(QStringLiteral(
                                     "launched receiver pid 4242 into session c2 on %1").arg(rig.display)),
                                 5000);
        commands = rig.commands();
        QCOMPARE(commands.size(), 4);
        // The server's -auth file is root's (LightDM): the user's ~/.Xauthority serves.
        QCOMPARE(commands[2].argv,
                 (QStringList {"/usr/bin/systemd-run", "--user", "--machine=alice@.host", "--unit=norvik-tessel-app",
                               "--collect", "--setenv=DISPLAY=" + rig.display, "--",
                               rig.path("Norvik_Tessel")}));
        QCOMPARE(commands[3].argv,
                 (QStringList {"/usr/bin/systemctl", "--user", "--machine=alice@.host", "show", "--property=MainPID",
                               "--value", "norvik-tessel-app.service"}));

        QVERIFY(rig.stopLauncher());
        QCOMPARE(rig.logMessages().last(), QStringLiteral("launcher service stopping"));
    }

    // Under GDM the user's X server reads an -auth file the user owns: the
    // user's copy is told about it. Sessions the receiver cannot serve
    // (Wayland, text console, remote) start nothing.
    void userSessionKinds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("userOwnsAuth");
        QTest::addColumn<QString>("decision");
        QTest::newRow("x11, -auth of the user") << "x11" << false << true
                                                << "console=1 user=1 receiver=0 prelogon=0 sysAlive=0 -> launch-as-user";
        QTest::newRow("wayland") << "wayland" << false << true
                                 << "console=0 user=0 receiver=0 prelogon=0 sysAlive=0 -> none";
        QTest::newRow("tty") << "tty" << false << true << "console=0 user=0 receiver=0 prelogon=0 sysAlive=0 -> none";
        QTest::newRow("remote x11") << "x11" << true << true
                                    << "console=0 user=0 receiver=0 prelogon=0 sysAlive=0 -> none";
    }
    void userSessionKinds()
    {
        QFETCH(QString, type);
        QFETCH(bool, remote);
        QFETCH(bool, userOwnsAuth);
        QFETCH(QString, decision);
        LauncherRig rig;
        QVERIFY(rig.setUp());
        QVERIFY(rig.startXServer(userOwnsAuth ? kUserUid : 0));
        rig.setClockOffset(0);
        rig.logind(QStringLiteral("session c2 %1 alice %2 user %3 %4").arg(kUserUid).arg(type, rig.display).arg(remote ? 1 : 0));
        rig.logind(QStringLiteral("activate c2"));
        rig.startLauncher();
        QCOMPARE(rig.nextNotification(), QByteArray("READY=1"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 1, 10000);
        rig.setClockOffset(90000);
        rig.logind(QStringLiteral("new c2"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 2, 10000);
        QCOMPARE(rig.decisions().last(), "evaluate: " + decision);
        const bool launches = decision.endsWith(QStringLiteral("launch-as-user"));
        if (launches)
            QTRY_VERIFY_WITH_TIMEOUT(!rig.logMessages().filter("launched receiver pid").isEmpty(), 10000);
        const QList<LauncherRig::Command> commands = rig.commands();
        if (launches) {
            QVERIFY(!commands.isEmpty());
            QVERIFY(commands[0].argv.contains("--setenv=XAUTHORITY=" + rig.path("xauth")));
            QCOMPARE(commands[0].argv.indexOf("--setenv=XAUTHORITY=" + rig.path("xauth")),
                     commands[0].argv.indexOf("--setenv=DISPLAY=" + rig.display) + 1);
        } else {
            QVERIFY(commands.isEmpty());
        }
        QVERIFY(rig.stopLauncher());
    }

    // A hang-up does not end the service: each SIGHUP is one line and one
    // pass that reads the machine policy afresh. SIGTERM and SIGINT stop it:
    // STOPPING, the login-screen copy ended and its X access revoked, the
    // closing line, exit 0.
    void hangupThenStop_data()
    {
        QTest::addColumn<int>("stopSignal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void hangupThenStop()
    {
        QFETCH(int, stopSignal);
        LauncherRig rig;
        QVERIFY(rig.setUp());
        QVERIFY(rig.startXServer(0));
        rig.logind(greeterLogin(rig.display));
        rig.startLauncher();
        QCOMPARE(rig.nextNotification(), QByteArray("READY=1"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 1, 10000);
        QCOMPARE(rig.decisions().last(),
                 QStringLiteral("evaluate: console=1 user=0 receiver=0 prelogon=0 sysAlive=0 -> none"));

        const QString hangupLine =
            QStringLiteral("SIGHUP: reading the machine policy again and looking at the session");
        const pid_t launcher = static_cast<pid_t>(rig.launcher.processId());
        rig.setPolicy("allowPreLogonAccess=1\n");
        QCOMPARE(::kill(launcher, SIGHUP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 2, 10000);
        QCOMPARE(rig.decisions().last(), QStringLiteral("evaluate: console=1 user=0 receiver=0 prelogon=1 "
                                                        "sysAlive=0 -> launch-as-greeter-on-login-screen"));
        QStringList messages = rig.logMessages();
        QCOMPARE(messages.filter(hangupLine).size(), 1);
        QCOMPARE(messages.indexOf(hangupLine) + 1, messages.indexOf(rig.decisions().last()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.stubPids().size(), 1, 10000);
        const qint64 stub = rig.stubPids().first();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.stubReport(stub).isEmpty(), 5000);

        // Again, with the copy running: still one line and one pass, nothing more.
        QCOMPARE(::kill(launcher, SIGHUP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 3, 10000);
        QCOMPARE(rig.decisions().last(),
                 QStringLiteral("evaluate: console=1 user=0 receiver=1 prelogon=1 sysAlive=1 -> none"));
        QCOMPARE(rig.logMessages().filter(hangupLine).size(), 2);
        QCOMPARE(rig.launcher.state(), QProcess::Running);
        QCOMPARE(rig.stubPids().size(), 1);

        QVERIFY(rig.stopLauncher(15000, stopSignal));
        // The first word to systemd since READY: no stop was announced before.
        QCOMPARE(rig.nextNotification(), QByteArray("STOPPING=1"));
        QVERIFY(::kill(static_cast<pid_t>(stub), 0) != 0);
        messages = rig.logMessages();
        QCOMPARE(messages.mid(messages.size() - 2),
                 (QStringList {QStringLiteral("receiver pid %1 ended after SIGTERM").arg(stub),
                               "launcher service stopping"}));
        QCOMPARE(rig.decisions().size(), 3);
        QCOMPARE(rig.commands().last().argv, (QStringList {"/usr/bin/xhost", "-si:localuser:nobody"}));
    }

    // Where pidfd_open is refused the copy is followed by its pid and start
    // time: it is still stopped when a user signs in and when the service
    // stops, with SIGKILL when it ignores SIGTERM.
    void pidfdRefused_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::addColumn<bool>("bySignIn");
        QTest::newRow("sign-in, copy obeys SIGTERM") << false << true;
        QTest::newRow("service stop, copy ignores SIGTERM") << true << false;
    }
    void pidfdRefused()
    {
        QFETCH(bool, ignoresTerm);
        QFETCH(bool, bySignIn);
        LauncherRig rig;
        QVERIFY(rig.setUp());
        if (ignoresTerm) {
            QFile ignore(rig.path("ignore-term"));
            QVERIFY(ignore.open(QIODevice::WriteOnly));
        }
        rig.wrapper = QStringLiteral(NR_DENY_PIDFD);
        QVERIFY(rig.startXServer(0));
        rig.setPolicy("allowPreLogonAccess=1\n");
        rig.logind(greeterLogin(rig.display));
        rig.startLauncher();
        QCOMPARE(rig.nextNotification(), QByteArray("READY=1"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.stubPids().size(), 1, 10000);
        const qint64 stub = rig.stubPids().first();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.stubReport(stub).isEmpty(), 5000);
        QVERIFY2(rig.logMessages().contains(QStringLiteral("pidfd_open refused for receiver pid %1 (Operation not "
                                                           "permitted); it is followed by pid and start time")
                                                .arg(stub)),
                 rig.log().constData());

        // A later pass still knows it runs.
        rig.logind(QStringLiteral("new c9"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 2, 10000);
        QVERIFY(rig.decisions().last().endsWith(QStringLiteral("sysAlive=1 -> none")));

        const QString ended = ignoresTerm
            ? QStringLiteral("receiver pid %1 did not end within 5000 ms of SIGTERM; ended with SIGKILL").arg(stub)
            : QStringLiteral("receiver pid %1 ended after SIGTERM").arg(stub);
        if (bySignIn) {
            rig.logind(userLogin(rig.display));
            QTRY_VERIFY_WITH_TIMEOUT(rig.logMessages().contains(ended), 20000);
            QVERIFY(!rig.logMessages().filter("stop-system-instance").isEmpty());
            QVERIFY(rig.stopLauncher());
        } else {
            QVERIFY(rig.stopLauncher(20000));
            QCOMPARE(rig.logMessages().mid(rig.logMessages().size() - 2),
                     (QStringList {ended, "launcher service stopping"}));
        }
        // Ended and reaped: the pid names no process, not even a zombie.
        QVERIFY(::kill(static_cast<pid_t>(stub), 0) != 0);
        QCOMPARE(rig.logMessages().filter("not signalled").size(), 0);
        QCOMPARE(rig.commands().last().argv, (QStringList {"/usr/bin/xhost", "-si:localuser:nobody"}));
    }

    // A copy that ignores SIGTERM gets SIGKILL after 5 s; a SIGTERM to the
    // launcher meanwhile lets that pass end first, then the service stops.
    void hungCopyAndStopMidPass()
    {
        LauncherRig rig;
        QVERIFY(rig.setUp());
        QFile ignore(rig.path("ignore-term"));
        QVERIFY(ignore.open(QIODevice::WriteOnly));
        ignore.close();
        QVERIFY(rig.startXServer(0));
        rig.setPolicy("allowPreLogonAccess=1\n");
        rig.logind(greeterLogin(rig.display));
        rig.startLauncher();
        QCOMPARE(rig.nextNotification(), QByteArray("READY=1"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.stubPids().size(), 1, 10000);
        const qint64 stub = rig.stubPids().first();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.stubReport(stub).isEmpty(), 5000);

        rig.logind(userLogin(rig.display));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.logMessages().filter("stop-system-instance").isEmpty(), 10000);
        QTest::qWait(500);
        ::kill(static_cast<pid_t>(rig.launcher.processId()), SIGTERM);
        // systemd hears of the stop when it begins, while the pass still
        // waits out the copy's grace time.
        QCOMPARE(rig.nextNotification(20000), QByteArray("STOPPING=1"));
        QVERIFY2(rig.logMessages().filter("ended with SIGKILL").isEmpty(), rig.log().constData());
        QVERIFY(rig.launcher.waitForFinished(20000));
        QCOMPARE(rig.launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(rig.launcher.exitCode(), 0);
        QVERIFY(::kill(static_cast<pid_t>(stub), 0) != 0);

        const QStringList messages = rig.logMessages();
        const int killed = messages.indexOf(
            QStringLiteral("receiver pid %1 did not end within 5000 ms of SIGTERM; ended with SIGKILL").arg(stub));
        QVERIFY2(killed > 0, qPrintable(messages.join('\n')));
        QCOMPARE(messages.last(), QStringLiteral("launcher service stopping"));
        // No pass begins after the stop was asked for.
        QCOMPARE(messages.mid(killed).filter("evaluate: ").size(), 0);
        QCOMPARE(rig.commands().last().argv, (QStringList {"/usr/bin/xhost", "-si:localuser:nobody"}));
    }

    // The service stopping while the login-screen copy runs ends the copy
    // first, then logs its closing line.
    void stopWhileCopyRuns()
    {
        LauncherRig rig;
        QVERIFY(rig.setUp());
        QVERIFY(rig.startXServer(0));
        rig.setPolicy("allowPreLogonAccess=1\n");
        rig.logind(greeterLogin(rig.display));
        rig.startLauncher();
        QTRY_COMPARE_WITH_TIMEOUT(rig.stubPids().size(), 1, 10000);
        const qint64 stub = rig.stubPids().first();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.stubReport(stub).isEmpty(), 5000);
        QVERIFY(rig.stopLauncher());
        QVERIFY(::kill(static_cast<pid_t>(stub), 0) != 0);
        const QStringList messages = rig.logMessages();
        QCOMPARE(messages.mid(messages.size() - 2),
                 (QStringList {QStringLiteral("receiver pid %1 ended after SIGTERM").arg(stub),
                               "launcher service stopping"}));
    }

    // The login-screen copy needs each step; a failed one is one log line
    // naming it, and nothing is started.
    void loginScreenStepFailures_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("xserver");
        QTest::addColumn<QString>("sessionClass");
        QTest::addColumn<QString>("message");
        QTest::newRow("account missing") << "norvik-no-such-account" << true << "greeter"
                                         << "cannot look up the account norvik-no-such-account";
        QTest::newRow("no X server") << "nobody" << false << "greeter" << "no X server found for display";
        QTest::newRow("not a login screen") << "nobody" << true << "lock-screen"
                                            << "is not a login screen (class lock-screen)";
    }
    void loginScreenStepFailures()
    {
        QFETCH(QString, account);
        QFETCH(bool, xserver);
        QFETCH(QString, sessionClass);
        QFETCH(QString, message);
        LauncherRig rig;
        QVERIFY(rig.setUp());
        if (xserver)
            QVERIFY(rig.startXServer(0));
        else
            rig.display = QStringLiteral(":%1").arg(5000 + (::getpid() % 1000));
        rig.setPolicy("allowPreLogonAccess=1\n");
        rig.logind(QStringLiteral("login c1 %1 lightdm x11 %2 %3").arg(kGreeterSessionUid).arg(sessionClass, rig.display));
        rig.account = account;
        rig.startLauncher();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.logMessages().filter(message).isEmpty(), 10000);
        QVERIFY(rig.stopLauncher());
        QCOMPARE(rig.logMessages().filter(message).size(), 1);
        QVERIFY(rig.stubPids().isEmpty());
        for (const LauncherRig::Command &c : rig.commands())
            QVERIFY(!c.argv.contains("+si:localuser:" + account) || xserver);
    }

    // Not knowing whether a copy runs starts none: an unreadable /proc holds
    // back even a launch that is due, with one line saying why.
    void unreadableProcStartsNothing()
    {
        LauncherRig rig;
        QVERIFY(rig.setUp());
        rig.procRoot = rig.path("no-proc");
        rig.logind(userLogin(QStringLiteral(":0")));
        rig.startLauncher();
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 1, 10000);
        rig.setClockOffset(90000);
        rig.logind(QStringLiteral("new c2"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.decisions().size(), 2, 10000);
        QCOMPARE(rig.decisions().last(),
                 QStringLiteral("evaluate: console=1 user=1 receiver=1 prelogon=0 sysAlive=0 -> none"));
        QCOMPARE(rig.logMessages().filter(QStringLiteral("cannot read %1 (No such file or directory); starting "
                                                         "nothing this pass").arg(rig.procRoot)).size(),
                 2);
        QVERIFY(rig.stopLauncher());
        QVERIFY(rig.commands().isEmpty());
    }

    // A bus that goes away: passes see no console until it is back, then the
    // launcher connects again by itself.
    void lostBus()
    {
        LauncherRig rig;
        QVERIFY(rig.setUp());
        rig.logind(userLogin(QStringLiteral(":0")));
        rig.startLauncher({}, true, 200);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.decisions().filter("console=1 user=1").isEmpty(), 10000);
        rig.standin.kill();
        rig.standin.waitForFinished(5000);
        rig.bus.kill();
        rig.bus.waitForFinished(5000);
        QFile::remove(rig.path("system_bus_socket"));
        const int before = rig.decisions().size();
        QTRY_VERIFY_WITH_TIMEOUT(rig.decisions().size() > before + 2, 10000);
        QVERIFY(rig.decisions().last().startsWith(QStringLiteral("evaluate: console=0 user=0")));
        QVERIFY(rig.restartBus());
        rig.logind(userLogin(QStringLiteral(":0")));
        const int after = rig.decisions().size();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.decisions().mid(after).filter("console=1 user=1").isEmpty(), 10000);
        QVERIFY(rig.stopLauncher());
    }
};

QTEST_GUILESS_MAIN(TestLauncherService)
#include "tst_launcher_service.moc"
