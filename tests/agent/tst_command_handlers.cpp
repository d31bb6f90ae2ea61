// The handlers against the real system: commands through /bin/sh, the process
// table, the Xvfb display's monitors, a UDP listener for Wake-on-LAN, and the
// executor's policy gate. Power actions run through their seams.
#include "Agent/NRCommandCodec.h"
#include "Agent/NRCommandExecutor.h"
#include "Agent/NRExecHandler.h"
#include "Agent/NRFileDelivery.h"
#include "Agent/NRMetricsHandler.h"
#include "Agent/NRMonitorHandler.h"
#include "Agent/NRPowerHandler.h"
#include "Agent/NRProcessHandler.h"
#include "Agent/NRWakeOnLan.h"

#include "Norvik/Core/NRLogger.h"

#include <QDir>
#include <QJsonDocument>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>

using namespace Norvik::Agent;

namespace {

// Builds a command with the given id, type and parameters and an empty fourth field, which is the
// resultType that the executor tests set or check. The default id "c1" is the one the policy gate
// test expects to see echoed back.
NRManagementCommand command(NRCommandType type, const QJsonObject &params, const QString &id = QStringLiteral("c1"))
{
    // The empty resultType is what makes the codec write the lowercase result form (type, id,
    // status, data), as executorDispatch checks for "v1".
    return {id, type, params, QString()};
}

// Runs one shell line through the exec handler and waits for it to finish, with a 30 s limit
// unless a test asks for less. The null second argument is accepted by every exec call here.
NRCommandResult exec(const QString &line, int timeoutMs = 30000)
{
    return NRExecHandler::handle(
        command(NRCommandType::Exec, {{QStringLiteral("command"), line}, {QStringLiteral("timeoutMs"), timeoutMs}}), nullptr);
}

// Live (not zombie) processes whose process group is `group`.
int liveInGroup(qint64 group)
{
    // Counts by scanning every /proc entry, so the answer is a snapshot and can change between
    // polls.
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Entries without a readable stat file are skipped: non-process directories, and processes
        // that exit during the scan.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name sits in parentheses and may itself contain spaces or ')', so splitting
        // starts two bytes past the last ')'. For example, "1234 (my prog) S 1 1234 ..." becomes
        // "S 1 1234 ...", where field 0 is the state, 1 the parent pid and 2 the process group.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Zombies ("Z") have already exited and only wait to be reaped, so they would make a
        // killed group look alive.
        if (fields.size() > 2 && fields.at(0) != "Z" && fields.at(2).toLongLong() == group)
            ++count;
    }
    return count;
}

} // namespace

// Each private slot is one test case, and a slot named X_data supplies rows for slot X. Most cases
// call the handlers' static entry points directly. The power, monitor-switch and policy cases pass
// lambdas in place of the real actions.
class TestCommandHandlers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void execExitCodeAndStreams()
    {
        // \303\251 are the UTF-8 bytes of é, so this checks that the output is decoded as UTF-8. A
        // non-zero exit still counts as "success", with the code in data rather than in the error.
        const NRCommandResult r = exec(QStringLiteral("printf 'out\\303\\251'; printf err >&2; exit 3"));
        QCOMPARE(r.status, QStringLiteral("success"));
        QCOMPARE(r.type, QStringLiteral("exec_result"));
        QCOMPARE(r.data.value(QStringLiteral("exitCode")).toInt(), 3);
        QCOMPARE(r.data.value(QStringLiteral("stdout")).toString(), QStringLiteral("out\u00e9"));
        QCOMPARE(r.data.value(QStringLiteral("stderr")).toString(), QStringLiteral("err"));
    }

    void execLogsNoCommandLine()
    {
        // Points the shared logger at a temporary file at Trace level, so every record the handler
        // writes ends up in that file.
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("exec.log"));
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(logPath));
        Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Trace);
        // 99999999 ms is above the one-hour cap, and the actor is expected to appear in the log
        // context.
        NRManagementCommand c = command(NRCommandType::Exec, {{"command", "echo hunter2-PASSWORD"}, {"actor", "tech@x"},
                                                             {"timeoutMs", 99999999}});
        const NRCommandResult r = NRExecHandler::handle(c, nullptr);
        QCOMPARE(r.data.value(QStringLiteral("stdout")).toString(), QStringLiteral("hunter2-PASSWORD\n"));
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // The command text itself must not reach the log at any level; only its length does.
        QVERIFY(!text.contains("hunter2"));
        QJsonObject requested;
        // Lines that are not JSON parse to empty objects and never match. If the message occurs
        // more than once, the last record wins.
        for (const QByteArray &line : text.split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.value(QStringLiteral("msg")).toString() == QLatin1String("Remote command execution requested"))
                requested = record.value(QStringLiteral("ctx")).toObject();
        }
        // The limit is clamped to an hour.
        QCOMPARE(requested, (QJsonObject{{"id", "c1"}, {"actor", "tech@x"}, {"timeoutMs", 3600000}, {"length", 21}}));
    }

    void execInputAndEnvironment()
    {
        // Set in the test's own environment. The "-unset" expansion prints "unset" only if the
        // variable is absent from the command's environment, while $HOME must still arrive and
        // equal the test's home directory.
        qputenv("NORVIK_TEST_SECRET", "s3cret");
        // No input: cat ends at once instead of waiting on the program's stdin.
        const NRCommandResult r = exec(QStringLiteral("cat; echo \"${NORVIK_TEST_SECRET-unset}\"; echo \"$HOME\""));
        // Removed straight away so the variable does not leak into later cases.
        qunsetenv("NORVIK_TEST_SECRET");
        QCOMPARE(r.data.value(QStringLiteral("stdout")).toString(),
                 QStringLiteral("unset\n") + QDir::homePath() + QLatin1Char('\n'));
    }

    void execWithClosedStreams()
    {
        // The shell closes its own stdout and stderr, then keeps running. The handler must still
        // wait for the process to exit and report 5, rather than finishing when the streams close.
        const NRCommandResult r = exec(QStringLiteral("exec >&- 2>&-; sleep 0.3; exit 5"));
        QCOMPARE(r.status, QStringLiteral("success"));
        QCOMPARE(r.data.value(QStringLiteral("exitCode")).toInt(), 5);
    }

    void execKilledBySignal()
    {
        // The shell kills itself. A signal death is reported like a shell would report it: 128 +
        // SIGKILL, which is 137 on Linux, and still with "success" status.
        const NRCommandResult r = exec(QStringLiteral("kill -9 $$"));
        QCOMPARE(r.status, QStringLiteral("success"));
        QCOMPARE(r.data.value(QStringLiteral("exitCode")).toInt(), 128 + SIGKILL);
    }

    void execOutputLimit_data()
    {
        // The rows straddle the limit: exactly at it, one byte over, double it, and double it on
        // stderr, to show that both streams are capped the same way.
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("onStderr");
        QTest::newRow("exactly 1 MiB") << 1048576 << false;
        QTest::newRow("one byte more") << 1048577 << false;
        QTest::newRow("2 MiB") << 2 * 1048576 << false;
        QTest::newRow("2 MiB on stderr") << 2 * 1048576 << true;
    }
    void execOutputLimit()
    {
        QFETCH(int, bytes);
        QFETCH(bool, onStderr);
        // head yields N zero bytes and tr turns each into 'x'. On the stderr row, %2 redirects
        // tr's output to stderr.
        const NRCommandResult r = exec(QStringLiteral("head -c %1 /dev/zero | tr '\\0' x %2").arg(bytes).arg(onStderr ? ">&2" : ""));
        QCOMPARE(r.status, QStringLiteral("success"));
        const QString text = r.data.value(onStderr ? QStringLiteral("stderr") : QStringLiteral("stdout")).toString();
        // At or below kOutputLimit the text comes back whole. Above it, the text is cut to exactly
        // kOutputLimit bytes and a marker line is appended.
        if (bytes <= NRExecHandler::kOutputLimit) {
            QCOMPARE(text, QString(bytes, QLatin1Char('x')));
        } else {
            QCOMPARE(text, QString(NRExecHandler::kOutputLimit, QLatin1Char('x')) + QStringLiteral("\n... [truncated at 1MB]"));
        }
        // The stream that was not written to must stay empty, so the two outputs are never mixed.
        QCOMPARE(r.data.value(onStderr ? QStringLiteral("stdout") : QStringLiteral("stderr")).toString(), QString());
    }

    void execTimeoutKillsTheGroup()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        // The shell writes its own pid, then leaves one sleep in the background and one in the
        // foreground. Both belong to the shell's process group, whose id is read back as that pid.
        const NRCommandResult r = exec(QStringLiteral("echo $$ > '%1'; sleep 60 & sleep 60").arg(pidFile), 1000);
        QCOMPARE(r.status, QStringLiteral("error"));
        // The error quotes the limit as given, in milliseconds.
        QCOMPARE(r.error, QStringLiteral("Command timed out after 1000ms"));
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 group = f.readAll().trimmed().toLongLong();
        QVERIFY(group > 0);
        // Polls until no live member of the group remains. This shows that the timeout kills the
        // background sleep too, and not only the shell.
        QTRY_COMPARE(liveInGroup(group), 0);
    }

    void execBadParameters_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QString>("error");
        // A missing command and a non-text command get the same message.
        QTest::newRow("no command") << QJsonObject{} << "Missing 'command' parameter";
        QTest::newRow("command not text") << QJsonObject{{"command", 5}} << "Missing 'command' parameter";
        // Zero and negative limits are refused outright, while an over-large limit is clamped
        // instead (see execLogsNoCommandLine).
        QTest::newRow("zero limit") << QJsonObject{{"command", "true"}, {"timeoutMs", 0}} << "Invalid 'timeoutMs' parameter";
        QTest::newRow("negative limit") << QJsonObject{{"command", "true"}, {"timeoutMs", -1}} << "Invalid 'timeoutMs' parameter";
    }
    void execBadParameters()
    {
        QFETCH(QJsonObject, params);
        QFETCH(QString, error);
        const NRCommandResult r = NRExecHandler::handle(command(NRCommandType::Exec, params), nullptr);
        QCOMPARE(r.status, QStringLiteral("error"));
        QCOMPARE(r.error, error);
    }

    void powerCommands_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("delayAnswered");
        // With no delaySecs, a restart is scheduled 5 seconds out.
        QTest::newRow("restart default") << int(NRCommandType::Restart) << QJsonObject{} << "ScheduleShutdown"
                                         << QStringList{"reboot", "5"} << 5;
        // A negative delay reboots at once with no arguments, yet the answer echoes the -5 as
        // given.
        QTest::newRow("restart negative") << int(NRCommandType::Restart) << QJsonObject{{"delaySecs", -5}} << "Reboot"
                                          << QStringList{} << -5;
        // A zero delay powers off at once. A positive delay is scheduled with the action name and
        // the delay in seconds.
        QTest::newRow("shutdown now") << int(NRCommandType::Shutdown) << QJsonObject{{"delaySecs", 0}} << "PowerOff"
                                      << QStringList{} << 0;
        QTest::newRow("shutdown later") << int(NRCommandType::Shutdown) << QJsonObject{{"delaySecs", 60}} << "ScheduleShutdown"
                                        << QStringList{"poweroff", "60"} << 60;
    }
    // The type travels through the table as an int and is cast back to NRCommandType for both the
    // command and the handler's second argument.
    void powerCommands()
    {
        QFETCH(int, type);
        QFETCH(QJsonObject, params);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, delayAnswered);
        NRPowerCommand seen;
        // The lambda stands in for running the power command. It records what would be run, and
        // returning an empty optional means the action started.
        const NRCommandResult r = NRPowerHandler::handleRestartOrShutdown(
            command(NRCommandType(type), params), NRCommandType(type), [&seen](const NRPowerCommand &c) {
                seen = c;
                return std::optional<QString>();
            });
        QCOMPARE(seen.program, program);
        QCOMPARE(seen.arguments, arguments);
        QCOMPARE(r.status, QStringLiteral("success"));
        QCOMPARE(r.data, (QJsonObject{{QStringLiteral("delaySecs"), delayAnswered}}));
        QCOMPARE(r.type, type == int(NRCommandType::Restart) ? QStringLiteral("restart_result") : QStringLiteral("shutdown_result"));
    }

    void powerRefusals()
    {
        // A non-empty optional is a failure text. The handler prefixes it with "Failed to initiate
        // system restart: " or "... shutdown: " according to the type.
        const auto refuse = [](const NRPowerCommand &) { return std::optional<QString>(QStringLiteral("Reboot failed: no")); };
        NRCommandResult r = NRPowerHandler::handleRestartOrShutdown(command(NRCommandType::Restart, {}), NRCommandType::Restart, refuse);
        QCOMPARE(r.status, QStringLiteral("error"));
        QCOMPARE(r.error, QStringLiteral("Failed to initiate system restart: Reboot failed: no"));
        r = NRPowerHandler::handleRestartOrShutdown(command(NRCommandType::Shutdown, {}), NRCommandType::Shutdown, refuse);
        QCOMPARE(r.error, QStringLiteral("Failed to initiate system shutdown: Reboot failed: no"));

        bool suspended = false;
        // handleSleep takes two callables: a pre-check and the suspend itself. A pre-check refusal
        // gets the "Sleep refused: " prefix, and the suspend is never called.
        r = NRPowerHandler::handleSleep(
            command(NRCommandType::Sleep, {}),
            [] { return std::optional<QString>(QStringLiteral("this account does not hold the shutdown privilege")); },
            [&suspended] { suspended = true; return std::optional<QString>(); });
        QCOMPARE(r.error, QStringLiteral("Sleep refused: this account does not hold the shutdown privilege"));
        QVERIFY(!suspended);
        // When the pre-check passes but the suspend fails, the suspend's text becomes the error
        // unchanged.
        r = NRPowerHandler::handleSleep(
            command(NRCommandType::Sleep, {}), [] { return std::optional<QString>(); },
            [] { return std::optional<QString>(QStringLiteral("Suspend failed (org.freedesktop.DBus.Error.AccessDenied)")); });
        QCOMPARE(r.type, QStringLiteral("sleep_result"));
        QCOMPARE(r.error, QStringLiteral("Suspend failed (org.freedesktop.DBus.Error.AccessDenied)"));
        // When both callables succeed, the result is success with empty data.
        r = NRPowerHandler::handleSleep(command(NRCommandType::Sleep, {}), [] { return std::optional<QString>(); },
                                        [] { return std::optional<QString>(); });
        QCOMPARE(r.status, QStringLiteral("success"));
        QVERIFY(r.data.isEmpty());
    }

    void processListedAndKilled()
    {
        QProcess child;
        // A real child process, so the list and kill run against the live /proc table.
        child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(child.waitForStarted());
        const qint64 pid = child.processId();
        const NRCommandResult list = NRProcessHandler::handleProcessList(command(NRCommandType::ProcessList, {}));
        QCOMPARE(list.status, QStringLiteral("success"));
        const QJsonArray processes = list.data.value(QStringLiteral("processes")).toArray();
        QCOMPARE(list.data.value(QStringLiteral("count")).toInt(), processes.size());
        QJsonObject row;
        // If the pid is missing from the list, row stays empty and the name comparison below
        // fails.
        for (const QJsonValue &v : processes) {
            if (v.toObject().value(QStringLiteral("pid")).toInteger() == pid)
                row = v.toObject();
        }
        QCOMPARE(row.value(QStringLiteral("name")).toString(), QStringLiteral("sleep"));
        QVERIFY(row.value(QStringLiteral("memMb")).toDouble() > 0);
        // An idle sleep shows 0 cpu and the status text "running", even though it is blocked in
        // the kernel.
        QCOMPARE(row.value(QStringLiteral("cpu")).toInt(), 0);
        QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("running"));

        const NRCommandResult kill = NRProcessHandler::handleProcessKill(command(NRCommandType::ProcessKill, {{"pid", pid}}));
        QCOMPARE(kill.status, QStringLiteral("success"));
        QCOMPARE(kill.data, (QJsonObject{{QStringLiteral("pid"), pid}}));
        // The kill is a signal, so QProcess sees a crash exit. Waiting also reaps the child, so
        // its pid is gone for the second attempt.
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // Gone now: the same kill is refused as not found.
        const NRCommandResult again = NRProcessHandler::handleProcessKill(command(NRCommandType::ProcessKill, {{"pid", pid}}));
        QCOMPARE(again.error, QStringLiteral("Failed to open process (access denied or not found)"));
        QVERIFY(again.data.isEmpty());
    }

    void processKillRefusals_data()
    {
        QTest::addColumn<QJsonValue>("pid");
        QTest::addColumn<QString>("error");
        // Killing the agent's own pid is refused by name, since here that pid is the test runner.
        QTest::newRow("own") << QJsonValue(QCoreApplication::applicationPid())
                             << "Refusing to terminate the Norvik process: it is the one running this command";
        // A pid sent as text is not converted. 2^40 arrives as a double and is rejected like zero
        // and negative values.
        QTest::newRow("text") << QJsonValue(QStringLiteral("12")) << "Invalid PID";
        QTest::newRow("zero") << QJsonValue(0) << "Invalid PID";
        QTest::newRow("negative") << QJsonValue(-1) << "Invalid PID";
        QTest::newRow("too large") << QJsonValue(double(1LL << 40)) << "Invalid PID";
    }
    void processKillRefusals()
    {
        QFETCH(QJsonValue, pid);
        QFETCH(QString, error);
        const NRCommandResult r = NRProcessHandler::handleProcessKill(command(NRCommandType::ProcessKill, {{"pid", pid}}));
        QCOMPARE(r.status, QStringLiteral("error"));
        QCOMPARE(r.error, error);
    }

    void processWithoutMemory()
    {
        // A table of one kernel-thread-like entry: no VmRSS line.
        QTemporaryDir root;
        // handleProcessList takes a root directory in place of /proc. This one holds a single
        // entry "42" with only a comm file, so no memory line can be read.
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("42")));
        QFile comm(root.filePath(QStringLiteral("42/comm")));
        QVERIFY(comm.open(QIODevice::WriteOnly));
        comm.write("kthreadd\n");
        comm.close();
        const NRCommandResult r = NRProcessHandler::handleProcessList(command(NRCommandType::ProcessList, {}), root.path());
        const QJsonArray processes = r.data.value(QStringLiteral("processes")).toArray();
        QCOMPARE(processes.size(), 1);
        // A missing memory figure reads as 0 MB rather than dropping the row.
        QCOMPARE(processes.at(0).toObject().value(QStringLiteral("memMb")).toDouble(), 0.0);
        // A root that does not exist is a whole-list error, not an empty list.
        QCOMPARE(NRProcessHandler::handleProcessList(command(NRCommandType::ProcessList, {}), root.filePath("none")).error,
                 QStringLiteral("Failed to create process snapshot"));
    }

    void monitors()
    {
        const NRCommandResult r = NRMonitorHandler::handleMonitorList(command(NRCommandType::MonitorList, {}));
        QCOMPARE(r.status, QStringLiteral("success"));
        const QJsonArray monitors = r.data.value(QStringLiteral("monitors")).toArray();
        QCOMPARE(r.data.value(QStringLiteral("count")).toInt(), monitors.size());
        QVERIFY(!monitors.isEmpty());
        const QJsonObject first = monitors.at(0).toObject();
        // The expected size and origin match the first screen of the test display.
        QCOMPARE(first.value(QStringLiteral("width")).toInt(), 1920);
        QCOMPARE(first.value(QStringLiteral("height")).toInt(), 1080);
        QCOMPARE(first.value(QStringLiteral("x")).toInt(), 0);
        QVERIFY(first.contains(QStringLiteral("primary")));
        QVERIFY(!first.value(QStringLiteral("name")).toString().isEmpty());

        // With ":4095" as the second argument, the handler answers with an error instead of a
        // list.
        const NRCommandResult none = NRMonitorHandler::handleMonitorList(command(NRCommandType::MonitorList, {}), ":4095");
        QCOMPARE(none.error, QStringLiteral("No QApplication instance"));
    }

    void setMonitor_data()
    {
        QTest::addColumn<QJsonObject>("params");
        // requested -1 means the switch callback must not be called at all.
        QTest::addColumn<int>("requested"); // -1: none
        QTest::addColumn<QString>("error");
        QTest::newRow("one") << QJsonObject{{"monitorIndex", 1}} << 1 << "";
        // QJsonValue::toInt returns its default 0 for a non-integral double, so 1.5 is accepted as
        // monitor 0.
        QTest::newRow("fraction reads 0") << QJsonObject{{"monitorIndex", 1.5}} << 0 << "";
        // A numeric string is not converted and counts as missing, the same as an absent key.
        QTest::newRow("text") << QJsonObject{{"monitorIndex", "1"}} << -1 << "monitorIndex missing or not a number";
        QTest::newRow("absent") << QJsonObject{} << -1 << "monitorIndex missing or not a number";
        QTest::newRow("negative") << QJsonObject{{"monitorIndex", -2}} << -1 << "monitorIndex must not be negative";
    }
    void setMonitor()
    {
        QFETCH(QJsonObject, params);
        QFETCH(int, requested);
        QFETCH(QString, error);
        int seen = -1;
        // The lambda stands in for the actual switch and records the index it receives.
        const NRCommandResult r = NRMonitorHandler::handleSetMonitor(command(NRCommandType::SetMonitor, params),
                                                                     [&seen](int index) { seen = index; });
        QCOMPARE(seen, requested);
        QCOMPARE(r.error, error);
        if (error.isEmpty())
            QCOMPARE(r.data, (QJsonObject{{QStringLiteral("monitorIndex"), requested}, {QStringLiteral("accepted"), true}}));
    }

    void wakeOnLan_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("error");
        // Colon, hyphen and bare forms are accepted, in any letter case.
        QTest::newRow("colons") << "0a:1B:2c:3d:4e:5F" << "";
        QTest::newRow("hyphens") << "0A-1B-2C-3D-4E-5F" << "";
        QTest::newRow("bare") << "0a1b2c3d4e5f" << "";
        // Dot groups and too few octets fail the format check. "0g" has the right shape but fails
        // later, at hex parsing, which gives a different message.
        QTest::newRow("dots") << "0a1b.2c3d.4e5f" << "Invalid MAC address format";
        QTest::newRow("short") << "0a:1b:2c" << "Invalid MAC address format";
        QTest::newRow("not hex") << "0g:1b:2c:3d:4e:5f" << "Failed to parse MAC address";
    }
    void wakeOnLan()
    {
        QFETCH(QString, mac);
        QFETCH(QString, error);
        QUdpSocket listener;
        // Port 0 lets the system pick a free port, and the packet is aimed at that local port
        // instead of a broadcast address.
        QVERIFY(listener.bind(QHostAddress::LocalHost, 0));
        const NRCommandResult r = NRWakeOnLan::handleWakeOnLan(command(NRCommandType::Wol, {{"mac", mac}}),
                                                              QHostAddress::LocalHost, listener.localPort());
        QCOMPARE(r.error, error);
        if (!error.isEmpty())
            return;
        // The MAC is echoed exactly as sent, not normalised.
        QCOMPARE(r.data, (QJsonObject{{QStringLiteral("mac"), mac}}));
        // QTRY_VERIFY keeps the event loop running until the datagram arrives or the wait times
        // out.
        QTRY_VERIFY(listener.hasPendingDatagrams());
        QByteArray packet(int(listener.pendingDatagramSize()), 0);
        listener.readDatagram(packet.data(), packet.size());
        // A magic packet is six 0xFF bytes followed by the MAC 16 times: 6 + 16 × 6 = 102 bytes,
        // whatever notation the row used.
        QByteArray expected(6, char(0xFF));
        for (int i = 0; i < 16; ++i)
            expected += QByteArray::fromHex("0a1b2c3d4e5f");
        QCOMPARE(packet.size(), 102);
        QCOMPARE(packet, expected);
    }

    void metrics()
    {
        QTemporaryDir dir;
        QFile meminfo(dir.filePath(QStringLiteral("meminfo")));
        QVERIFY(meminfo.open(QIODevice::WriteOnly));
        meminfo.write("MemTotal:        8192000 kB\nMemFree:  100 kB\nMemAvailable:    2048000 kB\n");
        meminfo.close();
        const NRCommandResult r = NRMetricsHandler::handleMetrics(command(NRCommandType::Metrics, {}), meminfo.fileName());
        QCOMPARE(r.status, QStringLiteral("success"));
        // 8192000 kB / 1024 = 8000 MB total and 2048000 / 1024 = 2000 MB available. Used is total
        // minus available, 6000, and 6000 / 8000 gives 75 percent.
        QCOMPARE(r.data.value(QStringLiteral("memory")).toObject(),
                 (QJsonObject{{"totalMB", 8000}, {"availableMB", 2000}, {"usedMB", 6000}, {"usagePercent", 75}}));
        QVERIFY(r.data.value(QStringLiteral("disks")).isArray());
        QVERIFY(r.data.value(QStringLiteral("network")).isArray());
        for (const QJsonValue &nic : r.data.value(QStringLiteral("network")).toArray())
            QVERIFY(nic.toObject().value(QStringLiteral("name")).toString() != QLatin1String("lo"));
        QCOMPARE(r.data.value(QStringLiteral("os")).toObject().value(QStringLiteral("kernel")).toString(), QStringLiteral("linux"));
        // An unreadable meminfo drops only the memory section; the rest of the metrics are still
        // built.
        const NRCommandResult noMemory = NRMetricsHandler::handleMetrics(command(NRCommandType::Metrics, {}), dir.filePath("none"));
        QVERIFY(!noMemory.data.contains(QStringLiteral("memory")));
    }

    void fileUpload_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QString>("error");
        // Sizes are JSON doubles. Exactly 2 GiB (2147483648) passes and one byte more fails, so
        // the limit is inclusive.
        QTest::newRow("2 GiB") << QJsonObject{{"filename", "a.bin"}, {"size", 2147483648.0}} << "";
        QTest::newRow("one more") << QJsonObject{{"filename", "a.bin"}, {"size", 2147483649.0}}
                                  << "File exceeds maximum allowed size (2 GB)";
        QTest::newRow("no name") << QJsonObject{{"size", 1}} << "Missing 'filename' parameter";
        // A drive prefix, a leading tilde, a ".." segment and an absolute path are all refused
        // with the same traversal message.
        QTest::newRow("drive") << QJsonObject{{"filename", "C:x"}} << "Invalid filename (path traversal detected)";
        QTest::newRow("tilde") << QJsonObject{{"filename", "~x"}} << "Invalid filename (path traversal detected)";
        QTest::newRow("dots") << QJsonObject{{"filename", "a/../b"}} << "Invalid filename (path traversal detected)";
        QTest::newRow("absolute") << QJsonObject{{"filename", "/etc/x"}} << "Invalid filename (path traversal detected)";
    }
    void fileUpload()
    {
        QFETCH(QJsonObject, params);
        QFETCH(QString, error);
        const NRCommandResult r = NRFileDelivery::handleFileUpload(command(NRCommandType::FileUpload, params));
        // The result type is the same on failure as on success.
        QCOMPARE(r.type, QStringLiteral("file_upload_result"));
        QCOMPARE(r.error, error);
        if (error.isEmpty())
            QCOMPARE(r.data.value(QStringLiteral("ready")).toBool(), true);
    }

    // The policy is read per command; a refused command starts nothing, lists still answer.
    void executorPolicyGate_data()
    {
        // Each gated type maps to one permission key and one wording used in the refusal text.
        // Kill and service commands share the exec key, and sleep shares the reboot key.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("permission");
        QTest::addColumn<QString>("wording");
        QTest::newRow("exec") << int(NRCommandType::Exec) << "allowExec" << "remote command execution";
        QTest::newRow("kill") << int(NRCommandType::ProcessKill) << "allowExec" << "remote command execution";
        QTest::newRow("service stop") << int(NRCommandType::ServiceStop) << "allowExec" << "remote command execution";
        QTest::newRow("service restart") << int(NRCommandType::ServiceRestart) << "allowExec" << "remote command execution";
        QTest::newRow("service start") << int(NRCommandType::ServiceStart) << "allowExec" << "remote command execution";
        QTest::newRow("restart") << int(NRCommandType::Restart) << "allowReboot" << "power control";
        QTest::newRow("sleep") << int(NRCommandType::Sleep) << "allowReboot" << "power control";
        QTest::newRow("file upload") << int(NRCommandType::FileUpload) << "allowFileTransfer" << "file transfer";
    }
    void executorPolicyGate()
    {
        QFETCH(int, type);
        QFETCH(QString, permission);
        QFETCH(QString, wording);
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("ran"));
        QStringList asked;
        NRCommandExecutor executor;
        NRCommandExecutor::Environment env;
        // Records every key asked about and denies each one.
        env.isPermissionAllowed = [&asked](const QString &key) { asked << key; return false; };
        executor.setEnvironment(env);
        // The parameters cover what any of the table's commands need, so the refusal can only come
        // from policy. If exec did run, its touch would create the marker.
        NRManagementCommand c = command(NRCommandType(type), {{"command", QStringLiteral("touch '%1'").arg(marker)},
                                                              {"pid", 1}, {"name", "x"}, {"filename", "f"}});
        c.resultType = QStringLiteral("SOME_RESULT");
        const NRCommandResult r = executor.execute(c);
        // Exactly one lookup is made, for this type's key.
        QCOMPARE(asked, QStringList{permission});
        QCOMPARE(r.type, QStringLiteral("permission_denied"));
        QCOMPARE(r.status, QStringLiteral("error"));
        QCOMPARE(r.error, QStringLiteral("Blocked by device policy: %1 is disabled").arg(wording));
        // A refused command keeps the request's id and resultType, so the reply can still be
        // matched to its request.
        QCOMPARE(r.id, QStringLiteral("c1"));
        QCOMPARE(r.resultType, QStringLiteral("SOME_RESULT"));
        // The marker's absence shows that nothing ran before or despite the refusal.
        QVERIFY(!QFile::exists(marker));

        // ProcessList is not gated: it succeeds, and no further permission lookup is added.
        const NRCommandResult list = executor.execute(command(NRCommandType::ProcessList, {}));
        QCOMPARE(list.status, QStringLiteral("success"));
        QCOMPARE(asked.size(), 1);
    }

    void executorDispatch()
    {
        NRCommandExecutor executor;
        NRCommandExecutor::Environment env;
        env.isPermissionAllowed = [](const QString &) { return true; };
        executor.setEnvironment(env);
        // dispatch answers through the resultReady signal rather than a return value, so the spies
        // collect the results.
        QSignalSpy results(&executor, &NRCommandExecutor::resultReady);
        QSignalSpy switches(&executor, &NRCommandExecutor::monitorSwitchRequested);
        NRManagementCommand inventory{QStringLiteral("v1"), NRCommandType::InventorySync, {}, QString()};
        executor.dispatch(inventory);
        executor.dispatch(NRManagementCommand{QStringLiteral("m1"), NRCommandType::SetMonitor, {{"monitorIndex", 2}},
                                              QStringLiteral("SET_MONITOR_RESULT")});
        // QTRY_COMPARE runs the event loop until both results arrive. Their order is not assumed;
        // the loop below tells them apart by id.
        QTRY_COMPARE(results.size(), 2);
        QCOMPARE(switches.size(), 1);
        // The SetMonitor command emits monitorSwitchRequested with the requested index, 2.
        QCOMPARE(switches.first().first().toInt(), 2);
        for (const auto &args : std::as_const(results)) {
            const auto r = args.first().value<NRCommandResult>();
            if (r.id == QLatin1String("v1")) {
                // With no resultType, the JSON carries the lowercase type, id, status and a nested
                // data object.
                QCOMPARE(NRCommandCodec::resultToJson(r),
                         (QJsonObject{{"type", "inventory_sync_result"}, {"id", "v1"}, {"status", "success"},
                                      {"data", QJsonObject{{"message", "Inventory sync triggered"}}}}));
            } else {
                // With a resultType set, that text becomes the type, the id goes under requestId,
                // and the data fields sit at the top level with no status key.
                QCOMPARE(NRCommandCodec::resultToJson(r),
                         (QJsonObject{{"type", "SET_MONITOR_RESULT"}, {"requestId", "m1"}, {"monitorIndex", 2}, {"accepted", true}}));
            }
        }
    }
};

// QTEST_MAIN builds the application object and runs every private slot in declaration order,
// feeding each X_data row into slot X.
QTEST_MAIN(TestCommandHandlers)
#include "tst_command_handlers.moc"
