#pragma once

// A launcher test build running against a private system bus with a logind
// stand-in, a notify socket the test reads, its own policy file, log, runtime
// folder and clock, and a stub receiver beside it. Commands it would run
// (systemd-run, systemctl, xhost) are recorded, not run.

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class LauncherRig {
public:
    // One recorded command: its arguments and the environment it was given.
    struct Command {
        QStringList argv;
        QStringList env;
    };

    ~LauncherRig()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "launcher log:\n" << log() << "\nlauncher stderr:\n"
                                 << launcher.readAllStandardError();
        for (QProcess *p : {&launcher, &standin, &bus, &xserver}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        // A stub left running (a failed test) must not outlive the test.
        for (const qint64 pid : stubPids())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (notifyFd >= 0)
            ::close(notifyFd);
    }

    bool setUp()
    {
        if (!dir.isValid())
            return false;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        // The stub runs as an unprivileged account: it and the launcher sit in
        // a folder everyone may enter, whatever the checkout's own rights are.
        const QString build = QStringLiteral(NR_LAUNCHER_BUILD_DIR);
        if (!QFile::copy(build + "/Norvik_TesselLauncherTestBuild", path("Norvik_TesselLauncherTestBuild")) ||
            !QFile::copy(QStringLiteral(NR_STUB_RECEIVER), path("Norvik_Tessel")))
            return false;
        QDir(dir.path()).mkpath("reports");
        QDir(dir.path()).mkpath("run");
        ::chmod(QFile::encodeName(path("reports")).constData(), 0777);
        ::chmod(QFile::encodeName(path("Norvik_Tessel")).constData(), 0755);
        setClockOffset(0);
        return startBus() && startStandin() && openNotifySocket();
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // The bus and logind back at the same address after they went away.
    bool restartBus() { return startBus() && startStandin(); }

    void setPolicy(const QByteArray &content, mode_t mode = 0644)
    {
        QFile file(path("launcher.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), mode) == 0);
    }

    void setClockOffset(qint64 ms)
    {
        QFile file(path("clock"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(ms));
    }

    // An X server with an -auth file of the given owner, as a display manager starts it.
    bool startXServer(uid_t authOwner)
    {
        const QString auth = path("xauth");
        QFile file(auth);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.close();
        if (::chown(QFile::encodeName(auth).constData(), authOwner, 0) != 0)
            return false;
        xserver.setProgram("Xvfb");
        xserver.setArguments({"-displayfd", "1", "-auth", auth, "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        xserver.start();
        if (!xserver.waitForStarted(5000))
            return false;
        QByteArray number;
        for (int i = 0; i < 100 && !number.contains('\n'); ++i) {
            xserver.waitForReadyRead(100);
            number += xserver.readAllStandardOutput();
        }
        if (!number.contains('\n'))
            return false;
        display = ":" + QString::fromLatin1(number.trimmed());
        return true;
    }

    QStringList standinCommand(const QString &line)
    {
        standin.write(line.toUtf8() + "\n");
        QByteArray answer;
        for (int i = 0; i < 100 && !answer.contains('\n'); ++i) {
            standin.waitForReadyRead(100);
            answer += standin.readAllStandardOutput();
        }
        return QString::fromUtf8(answer).trimmed().split(' ');
    }
    void logind(const QString &line) { QCOMPARE(standinCommand(line).value(0), QStringLiteral("ok")); }

    void startLauncher(const QStringList &args = {}, bool notify = true, int periodMs = 30000)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
        if (notify)
            env.insert("NOTIFY_SOCKET", path("notify"));
        else
            env.remove("NOTIFY_SOCKET");
        env.insert("NR_LAUNCHER_TEST_POLICY", path("launcher.conf"));
        env.insert("NR_LAUNCHER_TEST_LOG", path("launcher.log"));
        env.insert("NR_LAUNCHER_TEST_RUNTIME", path("run"));
        env.insert("NR_LAUNCHER_TEST_ACCOUNT", account);
        env.insert("NR_LAUNCHER_TEST_CLOCK", path("clock"));
        env.insert("NR_LAUNCHER_TEST_RECORD", path("commands"));
        env.insert("NR_LAUNCHER_TEST_PERIOD_MS", QString::number(periodMs));
        if (!procRoot.isEmpty())
            env.insert("NR_LAUNCHER_TEST_PROC", procRoot);
        launcher.setProcessEnvironment(env);
        if (wrapper.isEmpty()) {
            launcher.setProgram(path("Norvik_TesselLauncherTestBuild"));
            launcher.setArguments(args);
        } else {
            launcher.setProgram(wrapper);
            launcher.setArguments(QStringList {path("Norvik_TesselLauncherTestBuild")} + args);
        }
        launcher.start();
        QVERIFY(launcher.waitForStarted(5000));
    }

    // The next datagram on the notify socket.
    QByteArray nextNotification(int timeoutMs = 10000)
    {
        pollfd fd = {notifyFd, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return {};
        char buffer[4096];
        const ssize_t n = ::recv(notifyFd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, static_cast<int>(n)) : QByteArray();
    }

    QByteArray log() const
    {
        QFile file(dir.filePath("launcher.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The log's messages without their time stamps.
    QStringList logMessages() const
    {
        QStringList out;
        for (const QByteArray &line : log().split('\n'))
            if (!line.isEmpty())
                out << QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
        return out;
    }
    QStringList decisions() const { return logMessages().filter(QStringLiteral("evaluate: ")); }

    QList<Command> commands() const
    {
        QList<Command> out;
        QFile file(dir.filePath("commands"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QStringList parts = QString::fromUtf8(line).split('\t');
            const int bar = parts.indexOf(QStringLiteral("|"));
            out << Command {parts.mid(0, bar), parts.mid(bar + 1)};
        }
        return out;
    }

    QList<qint64> stubPids() const
    {
        QList<qint64> pids;
        for (const QString &name : QDir(dir.filePath("reports")).entryList(QDir::Files))
            if (!name.endsWith(".tmp"))
                pids << name.toLongLong();
        return pids;
    }
    QStringList stubReport(qint64 pid) const
    {
        QFile file(dir.filePath("reports/" + QString::number(pid)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

    bool stopLauncher(int timeoutMs = 15000, int signal = SIGTERM)
    {
        ::kill(static_cast<pid_t>(launcher.processId()), signal);
        return launcher.waitForFinished(timeoutMs) && launcher.exitStatus() == QProcess::NormalExit &&
               launcher.exitCode() == 0;
    }

    QTemporaryDir dir {QStringLiteral("/tmp/nrlauncher.XXXXXX")};
    QProcess launcher;
    QProcess standin;
    QProcess bus;
    QProcess xserver;
    QString busAddress;
    QString display = QStringLiteral(":99");
    QString account = QStringLiteral("nobody"); // the login-screen copy's account
    QString procRoot;                           // empty: the real /proc
    QString wrapper;                            // runs the launcher (it execs it: same pid)
    int notifyFd = -1;

private:
    bool startBus()
    {
        const QString socket = path("system_bus_socket");
        QFile config(path("bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>system</type><listen>unix:path=" +
                     QFile::encodeName(socket) +
                     "</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "</policy></busconfig>\n");
        config.close();
        bus.setProgram("dbus-daemon");
        bus.setArguments({"--nofork", "--nopidfile", "--config-file=" + config.fileName()});
        bus.start();
        if (!bus.waitForStarted(5000))
            return false;
        busAddress = "unix:path=" + socket;
        for (int i = 0; i < 200 && !QFile::exists(socket); ++i)
            QThread::msleep(10);
        return QFile::exists(socket);
    }

    bool startStandin()
    {
        standin.setProgram("/usr/bin/python3");
        standin.setArguments({QStringLiteral(NR_LOGIND_STANDIN), busAddress});
        standin.setProcessChannelMode(QProcess::SeparateChannels);
        standin.start();
        if (!standin.waitForStarted(5000))
            return false;
        QByteArray ready;
        for (int i = 0; i < 100 && !ready.contains('\n'); ++i) {
            standin.waitForReadyRead(100);
            ready += standin.readAllStandardOutput();
        }
        return ready.trimmed() == "ready";
    }

    bool openNotifySocket()
    {
        notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path("notify"));
        if (notifyFd < 0 || name.size() >= static_cast<int>(sizeof address.sun_path))
            return false;
        memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        return ::bind(notifyFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
};
