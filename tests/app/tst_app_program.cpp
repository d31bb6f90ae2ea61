// The built program itself, under this test's display and against the
// reference server: start-up records, the first window, liveness records,
// quitting on SIGTERM, the single-instance lock and activation, service mode
// beside a GUI instance, command-line overrides and crash records.

#include "NRAppTestLog.h"
#include "NRTestServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace {

// Path of the built binary, fixed at compile time from NR_BINARY_DIR; every Program run reaches it
// through /bin/sh, which then replaces itself with it.
QString programPath()
{
    return QStringLiteral(NR_BINARY_DIR "/apps/tessel/Norvik_Tessel");
}

// Folder the program writes under XDG_DATA_HOME; the tests read liveness.log and the crashes
// folder from it, and init() deletes it before each case so every count starts from an empty
// folder.
QString dataFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Norvik/Norvik Tessel");
}

// Lock file under XDG_RUNTIME_DIR for the single instance; init() removes it so a lock left by an
// earlier case cannot stop the next start.
QString lockPath()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Norvik_Tessel_SingleInstance.lock");
}

// One run of the program with its standard output and error merged.
class Program
{
public:
    // An empty serverUrl leaves NORVIK_SERVER_URL as the inherited environment has it; the service
    // run below passes its URL as a command-line override instead.
    explicit Program(const QString &serverUrl = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!serverUrl.isEmpty())
            env.insert(QStringLiteral("NORVIK_SERVER_URL"), serverUrl);
        // Qt Quick's software renderer: the test display has no GPU, and the
        // software GL driver's run-time code is of no interest here.
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        m_process.setProcessEnvironment(env);
        // With both channels merged, records() parses one stream, and failure messages can show
        // the parser's text that guiRefusesConfigurationOverrides looks for.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    // A run still going when its test returns, for example after a failed QVERIFY, is killed and
    // waited for, so it cannot keep the lock or a window into the next case.
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // The shell sets the core size limit to 0 and then execs the program with $0 as programPath()
    // and $@ as the arguments; exec keeps the shell's pid, so processId() and the signals sent to
    // it reach the program itself.
    void start(const QStringList &arguments)
    {
        // No core files from the crash cases.
        QStringList shell{QStringLiteral("-c"), QStringLiteral("ulimit -c 0; exec \"$0\" \"$@\""), programPath()};
        m_process.start(QStringLiteral("/bin/sh"), shell + arguments);
    }

    // Appends whatever is newly readable to the buffer and reparses all of it, so no record is
    // lost between calls and each call sees every record since the start of the run.
    QList<QJsonObject> records()
    {
        m_output += m_process.readAll();
        return NRAppTestLog::parse(m_output);
    }
    // Calls records() only to drain the process into m_output before returning the raw text.
    QByteArray output()
    {
        records();
        return m_output;
    }
    // Counts records whose message matches exactly; each call reads the process again, so repeated
    // polling sees new output.
    int count(const QString &message) { return int(NRAppTestLog::withMessage(records(), message).size()); }
    // Context of the earliest matching record, or an empty object when none matched, so value() on
    // a missing record gives an undefined value that then fails the comparison.
    QJsonObject first(const QString &message)
    {
        const auto found = NRAppTestLog::withMessage(records(), message);
        return found.isEmpty() ? QJsonObject() : NRAppTestLog::context(found.first());
    }
    // Polls in 200 ms reads until the message appears, the deadline passes or the process ends;
    // after the end it counts once more, because the last records can arrive together with the
    // exit.
    bool waitFor(const QString &message, int timeoutMs = 90000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (count(message) > 0)
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return count(message) > 0;
            m_process.waitForReadyRead(200);
        }
        return false;
    }
    // Waits for the exit and then drains the output, so counts taken after finish() include the
    // last records; the result is waitForFinished's own.
    bool finish(int timeoutMs = 60000)
    {
        const bool done = m_process.waitForFinished(timeoutMs);
        records();
        return done;
    }
    // The msg field of each record in output order, for checks on the relative order of records.
    QStringList messages()
    {
        QStringList out;
        for (const QJsonObject &r : records())
            out << r.value(QStringLiteral("msg")).toString();
        return out;
    }

    // Public so the tests can read exit status, exit code and pid, and send signals to the process
    // directly.
    QProcess m_process;

private:
    // Everything read so far; records() reparses it whole each time.
    QByteArray m_output;
};

// Counts top-level windows by searching xwininfo's tree for the quoted title followed by the
// opening of the program's class hint; a window of another program with the same title does not
// match.
int windowsTitled(const QString &title)
{
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    xwininfo.waitForFinished(10000);
    // The application's own top-level windows carry its class names.
    const QByteArray needle = "\"" + title.toUtf8() + "\": (\"Norvik_Tessel\"";
    return int(xwininfo.readAllStandardOutput().count(needle));
}

// Lines of liveness.log with empty ones dropped; a missing file gives an empty list, so polling
// before the first write simply waits.
QStringList livenessLines()
{
    QFile file(dataFolder() + QStringLiteral("/liveness.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestAppProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function, so liveness lines, crash records and the lock state come
    // only from the case that follows.
    void init()
    {
        QDir(dataFolder()).removeRecursively();
        QFile::remove(lockPath());
    }

    void guiRunsAndQuitsOnSigterm()
    {
        // One server serves every run in this case: the GUI instance, the second launch and the
        // service run.
        NRTestServer server;
        QVERIFY2(server.start(), qPrintable(server.output()));

        Program gui(server.baseUrl());
        gui.start({});
        // Waits for the last start record with the default 90 s; on failure the whole merged
        // output is printed.
        QVERIFY2(gui.waitFor(QStringLiteral("Norvik Tessel running (receiver + controller)")), gui.output().constData());

        // Start records in their order.
        const QStringList expected{QStringLiteral("Norvik Tessel starting"),
                                   QStringLiteral("Initializing Tessel unified app (receiver + controller)"),
                                   QStringLiteral("REST client configured"),
                                   QStringLiteral("GUI liveness watchdog started"),
                                   QStringLiteral("Tessel unified app initialized"),
                                   QStringLiteral("QML resource check"),
                                   QStringLiteral("Norvik Tessel running (receiver + controller)")};
        // Keeps only the expected messages, in the order they came, so other records in between
        // don't matter but a missing or reordered one fails the comparison.
        QStringList order;
        for (const QString &m : gui.messages()) {
            if (expected.contains(m))
                order << m;
        }
        QCOMPARE(order, expected);
        // With no mode flag the starting record must say gui, and it also carries the version and
        // platform.
        const QJsonObject starting = gui.first(QStringLiteral("Norvik Tessel starting"));
        QCOMPARE(starting.value("version").toString(), QStringLiteral("0.15.24"));
        QCOMPARE(starting.value("mode").toString(), QStringLiteral("gui"));
        QCOMPARE(starting.value("platform").toString(), QStringLiteral("Linux"));
        // Only the base URL is passed in the environment, yet the REST client must end up on the
        // server's API URL.
        QCOMPARE(gui.first(QStringLiteral("REST client configured")).value("baseUrl").toString(), server.apiUrl());
        QCOMPARE(gui.first(QStringLiteral("QML resource check")).value("exists").toBool(), true);
        // The headless fallback record must not appear at all; its text is matched exactly as the
        // program writes it.
        QCOMPARE(gui.count(QStringLiteral("QML warning")), 0);
        QCOMPARE(gui.count(QStringLiteral("QML engine loaded no root object — continuing headless. Tray and windows "
                                          "are unavailable; the receiver is not.")), 0);

        // The first window is mapped, and the liveness file grows once a second.
        QTRY_COMPARE_WITH_TIMEOUT(windowsTitled(QStringLiteral("Norvik Tessel v0.15.24")), 1, 30000);
        // Two lines are needed so that two stamps can be compared.
        QTRY_VERIFY_WITH_TIMEOUT(livenessLines().size() >= 2, 30000);
        const QStringList lines = livenessLines();
        // Each line must be "alive" followed by exactly 13 digits, and the second stamp must be
        // larger than the first.
        const QRegularExpression alive(QStringLiteral("^alive (\\d{13})$"));
        QVERIFY2(alive.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QVERIFY(alive.match(lines[1]).captured(1).toLongLong() > alive.match(lines[0]).captured(1).toLongLong());

        // A second launch brings the first to the front and ends with 0.
        Program second(server.baseUrl());
        // The second launch asks for --receiver yet must still stop at the lock: no initialization
        // record shows it never got past it.
        second.start({QStringLiteral("--receiver")});
        QVERIFY(second.finish());
        QCOMPARE(second.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.m_process.exitCode(), 0);
        QCOMPARE(second.count(QStringLiteral("Another instance is already running, activating existing window")), 1);
        QCOMPARE(second.count(QStringLiteral("Initializing Tessel unified app (receiver + controller)")), 0);
        // The first instance must log the activation it received from the second launch.
        QVERIFY(gui.waitFor(QStringLiteral("Activation request from another instance — bringing window to front"), 30000));

        // Service mode runs beside it: no lock, no window, overrides apply.
        Program service;
        // The override ends with a slash; the checks below expect rawServerUrl to keep it while
        // baseUrl becomes the same API URL as in the GUI run.
        service.start({QStringLiteral("--service"), QStringLiteral("--server.url=%1/").arg(server.baseUrl())});
        // Service mode never logs the GUI's running record, so the wait is for initialization
        // instead.
        QVERIFY2(service.waitFor(QStringLiteral("Tessel unified app initialized")), service.output().constData());
        QCOMPARE(service.first(QStringLiteral("Norvik Tessel starting")).value("mode").toString(), QStringLiteral("service"));
        QCOMPARE(service.count(QStringLiteral("Starting Tessel in service mode (receiver only)")), 1);
        QCOMPARE(service.first(QStringLiteral("REST client configured")).value("rawServerUrl").toString(),
                 server.baseUrl() + QLatin1Char('/'));
        QCOMPARE(service.first(QStringLiteral("REST client configured")).value("baseUrl").toString(), server.apiUrl());
        // Service mode must not touch the lock, so it never sees the GUI instance as a holder.
        QCOMPARE(service.count(QStringLiteral("Another instance is already running, activating existing window")), 0);
        // Half a second gives any window from the service run time to appear; a count still at 1
        // means only the GUI instance has one.
        QTest::qWait(500);
        QCOMPARE(windowsTitled(QStringLiteral("Norvik Tessel v0.15.24")), 1);
        // terminate() sends SIGTERM; the service run must answer it with a normal exit and code 0.
        service.m_process.terminate();
        QVERIFY(service.finish());
        QCOMPARE(service.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.m_process.exitCode(), 0);

        // SIGTERM: the quit runs with the loop, then the shutdown, once.
        gui.m_process.terminate();
        QVERIFY(gui.finish());
        QCOMPARE(gui.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(gui.m_process.exitCode(), 0);
        QCOMPARE(gui.count(QStringLiteral("Tessel shutting down gracefully")), 1);
        QCOMPARE(gui.count(QStringLiteral("Tessel shutdown complete")), 1);
        QCOMPARE(gui.first(QStringLiteral("Tessel exited")).value("exitCode").toInt(), 0);
        const QStringList tail = gui.messages();
        // The quit request must come before the graceful shutdown, and the exit record after the
        // completed shutdown.
        QVERIFY(tail.indexOf(QStringLiteral("Tessel shutting down gracefully"))
                > tail.indexOf(QStringLiteral("Quit requested: ending sessions before exit")));
        QVERIFY(tail.indexOf(QStringLiteral("Tessel exited")) > tail.indexOf(QStringLiteral("Tessel shutdown complete")));
        // LeakSanitizer prints its report at exit in sanitizer builds when it finds leaks; its
        // name anywhere in the output fails the case.
        QVERIFY2(!gui.output().contains("LeakSanitizer"), gui.output().constData());
    }

    // In GUI mode a configuration override is an unknown option: the parser
    // ends the process before the application object exists.
    void guiRefusesConfigurationOverrides()
    {
        // Runs without a server URL, since the parser is expected to stop the process before any
        // connection.
        Program gui;
        gui.start({QStringLiteral("--server.url=http://127.0.0.1:9")});
        QVERIFY(gui.finish());
        QCOMPARE(gui.m_process.exitStatus(), QProcess::NormalExit);
        QVERIFY(gui.m_process.exitCode() != 0);
        // The parser's message is read from the merged output, as it is not a JSON record.
        QVERIFY2(gui.output().contains("Unknown option 'server.url'."), gui.output().constData());
        QCOMPARE(gui.count(QStringLiteral("Initializing Tessel unified app (receiver + controller)")), 0);
    }

    // A lock left by a process that died is taken over (and its socket
    // replaced); a live holder always blocks, and the new process ends with 0.
    void lockHolders()
    {
        {
            // The block ends this Program before the successor starts; SIGKILL leaves the program
            // no chance to remove its lock, so the file must still be there.
            Program killed;
            killed.start({});
            QVERIFY2(killed.waitFor(QStringLiteral("Norvik Tessel running (receiver + controller)")),
                     killed.output().constData());
            ::kill(pid_t(killed.m_process.processId()), SIGKILL);
            QVERIFY(killed.finish());
        }
        QVERIFY(QFile::exists(lockPath()));

        Program successor;
        successor.start({});
        QVERIFY2(successor.waitFor(QStringLiteral("Norvik Tessel running (receiver + controller)")),
                 successor.output().constData());
        // The successor must treat the leftover lock as stale and start as the first instance.
        QCOMPARE(successor.count(QStringLiteral("Another instance is already running, activating existing window")), 0);
        {
            // Its own socket answers: the dead owner's was replaced.
            Program second;
            // This launch can only activate the successor if it reaches the successor's socket.
            second.start({});
            QVERIFY(second.finish());
            QCOMPARE(second.m_process.exitCode(), 0);
            QVERIFY(successor.waitFor(QStringLiteral("Activation request from another instance — bringing window to front"),
                                      30000));
        }
        // SIGINT quits like SIGTERM.
        ::kill(pid_t(successor.m_process.processId()), SIGINT);
        QVERIFY(successor.finish());
        QCOMPARE(successor.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(successor.m_process.exitCode(), 0);
        // The quit record names the signal it got, here SIGINT's number.
        QCOMPARE(successor.first(QStringLiteral("Quit signal received")).value("signal").toInt(), int(SIGINT));
        QCOMPARE(successor.count(QStringLiteral("Tessel shutdown complete")), 1);

        // A live holder that never answers: still blocked, still exit 0.
        QLockFile held(lockPath());
        QVERIFY(held.tryLock(0));
        Program blocked;
        blocked.start({});
        QVERIFY(blocked.finish());
        QCOMPARE(blocked.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(blocked.m_process.exitCode(), 0);
        // The blocked launch still logs its attempt to activate the holder and then exits 0
        // without initializing.
        QCOMPARE(blocked.count(QStringLiteral("Another instance is already running, activating existing window")), 1);
        QCOMPARE(blocked.count(QStringLiteral("Initializing Tessel unified app (receiver + controller)")), 0);
    }

    // One row per signal; name is the text the crash record must show next to the number.
    void crashRecord_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGSEGV") << int(SIGSEGV) << "SIGSEGV";
        QTest::newRow("SIGABRT") << int(SIGABRT) << "SIGABRT";
    }

    void crashRecord()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        Program program;
        // Service mode, so the crash happens without a window or the lock.
        program.start({QStringLiteral("--service")});
        QVERIFY2(program.waitFor(QStringLiteral("Tessel unified app initialized")), program.output().constData());
        // A second of slack on each side, because the stamp in the file name has whole seconds.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        ::kill(pid_t(program.m_process.processId()), signalNumber);
        QVERIFY(program.finish());
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        // Death by that signal, with its default action.
        QCOMPARE(program.m_process.exitStatus(), QProcess::CrashExit);
        // For a CrashExit, QProcess gives the number of the signal that ended the process as its
        // exit code.
        QCOMPARE(program.m_process.exitCode(), signalNumber);

        const QDir crashes(dataFolder() + QStringLiteral("/crashes"));
        // Exactly one record may exist, as init() emptied the data folder.
        const QStringList files = crashes.entryList({QStringLiteral("tessel_*.dmp")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        // The name must carry a stamp in yyyyMMdd_HHmmss form between the prefix and the
        // extension.
        const QRegularExpression pattern(QStringLiteral("^tessel_(\\d{8}_\\d{6})\\.dmp$"));
        const auto match = pattern.match(files.first());
        QVERIFY2(match.hasMatch(), qPrintable(files.first()));
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
        // before is cut to its whole second, because the name holds no milliseconds; e.g. a before
        // at 10:00:04.700 becomes 10:00:04.000, and a stamp of 10:00:04 still passes.
        QVERIFY2(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after, qPrintable(match.captured(1)));

        QFile record(crashes.filePath(files.first()));
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(record.readAll());
        QVERIFY2(text.contains(QStringLiteral("signal: %1 (%2)\n").arg(signalNumber).arg(name)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\naddress: 0x")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nthread: ")), qPrintable(text));
        // The heading must come after the start of the file, so the signal, address and thread
        // lines precede it.
        const int backtrace = text.indexOf(QStringLiteral("backtrace:\n"));
        QVERIFY(backtrace > 0);
        // Splits from the heading on and drops the heading line itself with mid(1), leaving only
        // the frame lines.
        const QStringList frames = text.mid(backtrace).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
        QVERIFY2(frames.size() >= 3, qPrintable(text));
        // At least one frame must name the program's binary.
        QVERIFY2(text.mid(backtrace).contains(QStringLiteral("Norvik_Tessel")), qPrintable(text));
        QDir(crashes).removeRecursively();
    }
};

// A main without a GUI application object; the program under test makes its own windows on the
// test display.
QTEST_GUILESS_MAIN(TestAppProgram)
#include "tst_app_program.moc"
