// The launcher's decision, policy, log, process scan and command runner,
// checked as tables against small fixtures on disk.
#include <QtTest>

#include "CommandRunner.h"
#include "LaunchDecision.h"
#include "LauncherLog.h"
#include "LauncherPolicy.h"
#include "ProcScan.h"

#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Returns an empty array when the file cannot be opened, so a log that was never created reads the
// same as an empty one; the policy rows that expect no log line rely on this.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Creates missing parent folders first, so callers can write nested fixture paths such as
    // "77/stat" or "net/unix" straight into a fresh temporary folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failing QVERIFY here records the failure and returns from this helper only; the calling
    // test goes on with its next step.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// One process of a fake /proc tree: its exe link, status and cmdline.
void fakeProcess(const QString &root, int pid, const QByteArray &exeTarget, uint uid,
                 const QList<QByteArray> &args = {})
{
    // Each fake process is a folder named by its pid under root, holding the exe, status and
    // cmdline entries that the scan functions read.
    const QString dir = root + "/" + QString::number(pid);
    QDir().mkpath(dir);
    // An empty target leaves the exe link out, as for a kernel thread; the link target does not
    // have to exist on disk.
    if (!exeTarget.isEmpty())
        QVERIFY(::symlink(exeTarget.constData(), QFile::encodeName(dir + "/exe").constData()) == 0);
    // Only the first two Uid fields carry the given uid; the last two are always 0.
    writeFile(dir + "/status", "Name:\tNorvik_Tessel\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" +
                                   QByteArray::number(uid) + "\t" + QByteArray::number(uid) + "\t0\t0\n");
    QByteArray cmdline;
    // Every argument, the last one included, ends in a NUL byte, so an empty list gives an empty
    // cmdline file.
    for (const QByteArray &a : args)
        cmdline += a + '\0';
    writeFile(dir + "/cmdline", cmdline);
}
} // namespace

// Each private slot is one test; a slot named X_data fills the table that slot X then runs once
// per row.
class TestLauncherCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decideAction_data()
    {
        QTest::addColumn<bool>("console");
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("sysAlive");
        QTest::addColumn<bool>("receiver");
        QTest::addColumn<bool>("userStable");
        QTest::addColumn<bool>("prelogon");
        // The columns are in a different order from decideAction's parameters; the call below
        // passes console, user, receiver, prelogon, userStable, sysAlive.
        QTest::addColumn<QString>("action");
        // The eight rows of the rule table, in rule order.
        QTest::newRow("no console") << false << false << true << false << false << true << "none";
        // A running system copy with a user present is stopped even though the user is not yet
        // stable and a receiver is seen.
        QTest::newRow("user with copy on login screen") << true << true << true << true << false << true
                                                        << "stop-system-instance";
        QTest::newRow("user, receiver runs") << true << true << false << true << true << false << "none";
        QTest::newRow("user stable") << true << true << false << false << true << false << "launch-as-user";
        // With a user present but not yet stable, no launch happens even with prelogon on: the
        // login-screen launch applies only when no user is present.
        QTest::newRow("user not yet stable") << true << true << false << false << false << true << "none";
        QTest::newRow("login screen, receiver runs") << true << false << true << true << false << true << "none";
        QTest::newRow("login screen, policy on") << true << false << false << false << false << true
                                                 << "launch-as-greeter-on-login-screen";
        QTest::newRow("login screen, policy off") << true << false << false << false << false << false << "none";
        // Stopping comes before the settling time and before the console check.
        QTest::newRow("stop before settling") << true << true << true << false << false << false
                                              << "stop-system-instance";
        // No console, yet the answer is a stop rather than "none", so the stop rule is checked
        // before the console rule.
        QTest::newRow("stop without console") << false << true << true << false << false << false
                                              << "stop-system-instance";
    }
    void decideAction()
    {
        QFETCH(bool, console);
        QFETCH(bool, user);
        QFETCH(bool, sysAlive);
        QFETCH(bool, receiver);
        QFETCH(bool, userStable);
        QFETCH(bool, prelogon);
        QFETCH(QString, action);
        // launchActionName turns the returned action into the text compared with the action
        // column.
        QCOMPARE(QString::fromLatin1(launchActionName(
                     ::decideAction(console, user, receiver, prelogon, userStable, sysAlive))),
                 action);
    }

    // The settling time runs from the first pass that saw a user; only a pass
    // without one starts it over, a change of user does not.
    void userTimer()
    {
        // Zero means no user has been seen; the call stores the time of the first pass with a user
        // and returns true once 90000 or more have passed since that time.
        std::uint64_t firstSeen = 0;
        QVERIFY(!updateUserTimer(firstSeen, true, 1000));
        QCOMPARE(firstSeen, std::uint64_t(1000));
        // 89999 after the first sighting is still too early; exactly 90000 is enough, so the bound
        // is inclusive.
        QVERIFY(!updateUserTimer(firstSeen, true, 1000 + 89999));
        QVERIFY(updateUserTimer(firstSeen, true, 1000 + 90000));
        QVERIFY(updateUserTimer(firstSeen, true, 1000 + 500000)); // another user, no pass between
        // A pass without a user returns false and resets firstSeen to 0.
        QVERIFY(!updateUserTimer(firstSeen, false, 1000 + 500001));
        QCOMPARE(firstSeen, std::uint64_t(0));
        // The next sighting at 600000 starts a fresh wait, which ends at 690000.
        QVERIFY(!updateUserTimer(firstSeen, true, 600000));
        QVERIFY(!updateUserTimer(firstSeen, true, 600000 + 89999));
        QVERIFY(updateUserTimer(firstSeen, true, 600000 + 90000));
    }

    void policy_data()
    {
        // A null QByteArray means no file is written at all; the "empty file" and "no file" rows
        // differ only in this.
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("logged");
        // k already holds the key and its '=', so each row appends only the value and the line
        // end.
        const QByteArray k = "allowPreLogonAccess=";
        QTest::newRow("1") << k + "1\n" << 0644 << false << true << false;
        QTest::newRow("0") << k + "0\n" << 0644 << false << false << false;
        // The value must be plain decimal digits: 4294967295 is accepted, 4294967296 is not, and
        // signs, hex, blanks and decimals all read as off.
        QTest::newRow("4294967295") << k + "4294967295\n" << 0644 << false << true << false;
        QTest::newRow("4294967296") << k + "4294967296\n" << 0644 << false << false << false;
        QTest::newRow("-1") << k + "-1\n" << 0644 << false << false << false;
        QTest::newRow("0x1") << k + "0x1\n" << 0644 << false << false << false;
        QTest::newRow("leading blank") << k + " 1\n" << 0644 << false << false << false;
        QTest::newRow("1.0") << k + "1.0\n" << 0644 << false << false << false;
        QTest::newRow("empty value") << k + "\n" << 0644 << false << false << false;
        // Any non-zero value in range counts as on, and the last line does not need a newline;
        // mode 0600 is accepted as well.
        QTest::newRow("no line end") << k + "7" << 0600 << false << true << false;
        QTest::newRow("among comments") << "# comment\nother=1\n" + k + "1\n" << 0644 << false << true << false;
        QTest::newRow("key missing") << QByteArray("other=1\n") << 0644 << false << false << false;
        QTest::newRow("empty file") << QByteArray("") << 0644 << false << false << false;
        QTest::newRow("no file") << QByteArray() << 0644 << false << false << false;
        // Files writable by group or others, or not root-owned, give false even with the value 1,
        // and these are the only rows that expect a log line.
        QTest::newRow("writable by others") << k + "1\n" << 0646 << false << false << true;
        QTest::newRow("writable by group") << k + "1\n" << 0664 << false << false << true;
        QTest::newRow("not root-owned") << k + "1\n" << 0644 << true << false << true;
    }
    void policy()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, expected);
        QFETCH(bool, logged);
        // The file must be root-owned to count, and the not-root-owned row needs chown, so the
        // whole table needs root.
        if (::geteuid() != 0)
            QSKIP("the policy file must be root-owned: needs root");
        QTemporaryDir dir;
        const QString path = dir.filePath("launcher.conf");
        const QString log = dir.filePath("launcher.log");
        setLauncherLogPath(log.toStdString());
        if (!content.isNull()) {
            writeFile(path, content);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0);
            if (otherOwner)
                QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        }
        QCOMPARE(readPreLogonPolicy(path.toStdString()), expected);
        const QByteArray written = readAll(log);
        QCOMPARE(written.contains("is not root-owned or is writable by group or others"), logged);
        // Exactly one line is written for an unsafe file and none otherwise.
        QCOMPARE(written.count('\n'), logged ? 1 : 0);
    }

    // This test has no root check; run as another user, real.conf is not root-owned either, so
    // only under root does it separate the symlink refusal from the ownership rule.
    void policyIsNotFollowedThroughASymlink()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath("real.conf");
        writeFile(real, "allowPreLogonAccess=1\n");
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0644) == 0);
        const QString link = dir.filePath("launcher.conf");
        QVERIFY(QFile::link(real, link));
        QVERIFY(!readPreLogonPolicy(link.toStdString()));
    }

    void logLineBytes_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<long>("nanoseconds");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("line");
        // 7000000 ns is 7 ms and is printed as ".007" with zero padding; the line ends in exactly
        // one newline.
        QTest::newRow("padding") << qint64(1704164645) << 7000000L << QByteArray("launcher service started")
                                 << QByteArray("2024-01-02T03:04:05.007Z launcher service started\n");
        // 999999999 ns gives ".999" rather than carrying into the next second.
        QTest::newRow("milliseconds cut, not rounded") << qint64(1735689599) << 999999999L << QByteArray("x")
                                                       << QByteArray("2024-12-31T23:59:59.999Z x\n");
        // Multi-byte UTF-8 in the message passes through byte for byte.
        QTest::newRow("em dash") << qint64(0) << 0L << QByteArray("a user logged on \xE2\x80\x94 stop")
                                 << QByteArray("1970-01-01T00:00:00.000Z a user logged on \xE2\x80\x94 stop\n");
    }
    void logLineBytes()
    {
        QFETCH(qint64, seconds);
        QFETCH(long, nanoseconds);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, line);
        timespec ts {};
        ts.tv_sec = static_cast<time_t>(seconds);
        ts.tv_nsec = nanoseconds;
        QCOMPARE(QByteArray::fromStdString(formatLogLine(ts, message.toStdString())), line);
    }

    void logFile()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath("launcher.log");
        setLauncherLogPath(log.toStdString());
        // writeLauncherLog takes a printf-style format followed by its arguments.
        writeLauncherLog("evaluate: console=%d -> %s", 1, "none");
        writeLauncherLog("a user logged on \xE2\x80\x94 stopping");
        const QByteArray bytes = readAll(log);
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(!bytes.contains('\r'));
        // Two lines that each end in '\n' split into three pieces with the last one empty: one
        // newline per line and nothing after it.
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.last().isEmpty());
        // Each line starts with a UTC timestamp to the millisecond, followed by one blank.
        const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
        QVERIFY(stamp.match(QString::fromUtf8(lines[0])).hasMatch());
        QVERIFY(lines[0].endsWith(" evaluate: console=1 -> none"));
        QVERIFY(lines[1].endsWith(" a user logged on \xE2\x80\x94 stopping"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(log).constData(), &st), 0);
        // A new log gets mode 0640 masked by the process umask; with umask 0077, for example, it
        // becomes 0600.
        QCOMPARE(st.st_mode & 0777, mode_t(0640) & ~currentUmask());
    }

    // A file at the limit is appended to; one byte over, it moves to ".1"
    // (replacing an older one) and the line starts a new file.
    void logRotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // 1048576 bytes is the limit: a file of exactly that size is still appended to.
        QTest::newRow("at the limit") << qint64(1048576) << false;
        QTest::newRow("one byte over") << qint64(1048577) << true;
    }
    void logRotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        QTemporaryDir dir;
        const QString log = dir.filePath("launcher.log");
        // Pre-fills the log to the row's size, so that one append either stays at the limit or
        // crosses it.
        writeFile(log, QByteArray(size, 'a'));
        writeFile(log + ".1", "older\n");
        appendLogLine(log.toStdString(), "new line\n");
        if (rotated) {
            // The rotated ".1" now holds the full old log, so the older ".1" was replaced.
            QCOMPARE(QFileInfo(log + ".1").size(), size);
            QCOMPARE(readAll(log), QByteArray("new line\n"));
        } else {
            // 9 is the length of "new line\n".
            QCOMPARE(QFileInfo(log).size(), size + 9);
            QCOMPARE(readAll(log + ".1"), QByteArray("older\n"));
        }
    }

    // The log is never written through a symlink someone planted in its place.
    void logRefusesSymlink()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("elsewhere");
        writeFile(target, "keep\n");
        const QString log = dir.filePath("launcher.log");
        // The log path is a symlink to a file with content, and the append must leave that target
        // unchanged.
        QVERIFY(QFile::link(target, log));
        appendLogLine(log.toStdString(), "line\n");
        QCOMPARE(readAll(target), QByteArray("keep\n"));
    }

    void receiverScan_data()
    {
        QTest::addColumn<QByteArray>("exe");
        QTest::addColumn<uint>("uid");
        QTest::addColumn<bool>("found");
        // The path contains a blank, so it has to be compared whole.
        const QByteArray receiver = "/opt/norvik tessel/lib/Norvik_Tessel";
        QTest::newRow("receiver as the user") << receiver << 1000u << true;
        // The uid in status has to equal the given uid 1000.
        QTest::newRow("receiver as another user") << receiver << 1001u << false;
        // Linux appends " (deleted)" to the exe link of a process whose file was replaced, and the
        // scan still counts that as the receiver.
        QTest::newRow("replaced on disk") << receiver + " (deleted)" << 1000u << true;
        // A match is the whole path, not a prefix; the folder counts too, and the comparison is
        // case-sensitive.
        QTest::newRow("longer name, same start") << receiver + "_helper" << 1000u << false;
        QTest::newRow("same name, other folder") << QByteArray("/tmp/Norvik_Tessel") << 1000u << false;
        QTest::newRow("upper case") << QByteArray("/opt/norvik tessel/lib/NORVIK_TESSEL") << 1000u << false;
    }
    void receiverScan()
    {
        QFETCH(QByteArray, exe);
        QFETCH(uint, uid);
        QFETCH(bool, found);
        QTemporaryDir proc;
        // Unrelated entries the scan must step over.
        fakeProcess(proc.path(), 1, "/lib/systemd/systemd", 0);
        fakeProcess(proc.path(), 7, QByteArray(), 1000); // kernel thread: no exe
        QDir().mkpath(proc.filePath("self"));
        writeFile(proc.filePath("uptime"), "1.0 1.0\n");
        fakeProcess(proc.path(), 4321, exe, uid);
        const ReceiverScan scan =
            scanForReceiver(proc.path().toStdString(), "/opt/norvik tessel/lib/Norvik_Tessel", 1000);
        QCOMPARE(scan, found ? ReceiverScan::Found : ReceiverScan::NotFound);
    }

    // A long install path: the 15-character comm name would not tell, the exe link does.
    void receiverScanLongPath()
    {
        QTemporaryDir proc;
        // The folder name alone is 300 characters, while the Name line in status stays the short
        // fixed one.
        const std::string deep = "/opt/" + std::string(300, 'd') + "/Norvik_Tessel";
        fakeProcess(proc.path(), 99, QByteArray::fromStdString(deep), 1000);
        QCOMPARE(scanForReceiver(proc.path().toStdString(), deep, 1000), ReceiverScan::Found);
        // Dropping the last character gives a prefix of the real path, and a prefix must not
        // match.
        QCOMPARE(scanForReceiver(proc.path().toStdString(), deep.substr(0, deep.size() - 1), 1000),
                 ReceiverScan::NotFound);
    }

    void receiverScanUnreadable()
    {
        QTemporaryDir dir;
        std::string error;
        // A root that does not exist gives Unreadable rather than NotFound, with the reason
        // written to the optional error string.
        QCOMPARE(scanForReceiver(dir.filePath("missing").toStdString(), "/x/Norvik_Tessel", 0, &error),
                 ReceiverScan::Unreadable);
        QVERIFY(!error.empty());
    }

    // The start time that, with the pid, names the login-screen copy: field
    // 22 of the stat line, counted from the last ')' so a name with blanks or
    // parentheses does not shift it; anything malformed gives 0 (no match).
    void startTime_data()
    {
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<qulonglong>("ticks");
        // After the name come state (field 3), ppid 1, pgrp 77 and session 77; the tail then fills
        // fields 7 to 24, which makes 123456 field 22.
        const QByteArray tail = " 0 -1 4194560 120 0 0 0 1 2 0 0 20 0 1 0 123456 4096 100\n";
        QTest::newRow("plain") << "77 (Norvik_Tessel) S 1 77 77" + tail << 123456ull;
        // Here the name is "a) S 1 2 (x"; counting from its first ')' would shift every field by
        // four.
        QTest::newRow("name with ') S 1 2'") << "77 (a) S 1 2 (x) S 1 77 77" + tail << 123456ull;
        QTest::newRow("zombie") << "77 (Norvik_Tessel) Z 1 77 77" + tail << 123456ull;
        // A stat line with too few fields gives 0.
        QTest::newRow("cut short") << QByteArray("77 (Norvik_Tessel) S 1 77 77 0 0") << 0ull;
        // Without parentheses there is no name to step over, and the result is 0.
        QTest::newRow("no name") << "77 Norvik_Tessel S 1 77 77" + tail << 0ull;
        // A non-digit in field 22 gives 0 rather than a partial number.
        QTest::newRow("not a number") << QByteArray("77 (n) S 1 77 77 0 -1 4194560 120 0 0 0 1 2 0 0 20 0 1 0 12x 4096\n")
                                      << 0ull;
        QTest::newRow("empty") << QByteArray() << 0ull;
    }
    void startTime()
    {
        QFETCH(QByteArray, stat);
        QFETCH(qulonglong, ticks);
        QTemporaryDir proc;
        writeFile(proc.filePath("77/stat"), stat);
        QCOMPARE(startTimeOf(proc.path().toStdString(), 77), static_cast<unsigned long long>(ticks));
        // Pid 78 has no folder, which also gives 0.
        QCOMPARE(startTimeOf(proc.path().toStdString(), 78), 0ull);
        // The real one: this process began once, and its start time says when.
        QVERIFY(startTimeOf("/proc", ::getpid()) > 0);
        QCOMPARE(startTimeOf("/proc", ::getpid()), startTimeOf("/proc", ::getpid()));
    }

    void xServer_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QByteArray>("lock");
        QTest::addColumn<bool>("socket");
        QTest::addColumn<uint>("serverUid");
        QTest::addColumn<QList<QByteArray>>("args");
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("error");
        // LightDM-style command line: the display ":0" is an argument, and -auth names the file
        // expected back as authFile.
        const QList<QByteArray> lightdm = {"/usr/lib/xorg/Xorg", ":0", "-seat", "seat0", "-auth",
                                           "/var/run/lightdm/root/:0", "-nolisten", "tcp", "vt7"};
        // GDM-style command line: -displayfd instead of a display argument, and -auth under the
        // user's runtime folder.
        const QList<QByteArray> gdm = {"/usr/lib/xorg/Xorg", "vt2", "-displayfd", "3", "-auth",
                                       "/run/user/1000/gdm/Xauthority", "-nolisten", "tcp"};
        // GDM starts its server with -displayfd: no lock file, only the socket.
        QTest::newRow("found by its socket") << ":0" << QByteArray() << true << 1000u << gdm << 500
                                             << "/run/user/1000/gdm/Xauthority" << "";
        // The lock file holds the server pid padded with blanks and ending in a newline; 500 is
        // the fake server.
        QTest::newRow("root's server") << ":0" << QByteArray("       500\n") << false << 0u << lightdm << 500
                                       << "/var/run/lightdm/root/:0" << "";
        QTest::newRow("user's server, screen suffix") << ":0.0" << QByteArray("       500\n") << false << 1000u << gdm
                                                      << 500 << "/run/user/1000/gdm/Xauthority" << "";
        // A server owned by uid 1001 is rejected because only uids 0 and 1000 are allowed, and pid
        // comes back as 0.
        QTest::newRow("server of someone else") << ":0" << QByteArray("       500\n") << false << 1001u << lightdm << 0
                                                << "" << "is not run by root or the session's user";
        // A server without -auth is still found; authFile stays empty and no error is set.
        QTest::newRow("without -auth") << ":0" << QByteArray("       500\n") << false << 0u
                                       << QList<QByteArray>{"/usr/bin/Xvfb", ":0", "-ac"} << 500 << "" << "";
        QTest::newRow("no lock") << ":0" << QByteArray() << false << 0u << lightdm << 0 << "" << "no X server found";
        QTest::newRow("garbage lock") << ":0" << QByteArray("abc\n") << false << 0u << lightdm << 0 << ""
                                      << "no X server found";
        // A host part, or a screen number that is not numeric, is rejected with this error and pid
        // 0.
        QTest::newRow("remote display") << "host:0" << QByteArray("       500\n") << false << 0u << lightdm << 0 << ""
                                        << "is not a local X display";
        QTest::newRow("malformed display") << ":0.x" << QByteArray("       500\n") << false << 0u << lightdm << 0 << ""
                                           << "is not a local X display";
    }
    void xServer()
    {
        QFETCH(QString, display);
        QFETCH(QByteArray, lock);
        QFETCH(bool, socket);
        QFETCH(uint, serverUid);
        QFETCH(QList<QByteArray>, args);
        QFETCH(int, pid);
        QFETCH(QString, auth);
        QFETCH(QString, error);
        QTemporaryDir root;
        const QString proc = root.filePath("proc");
        const QString locks = root.filePath("tmp");
        QDir().mkpath(locks);
        // The fake server's exe is the first argument and its cmdline is the whole list, which is
        // where -auth comes from.
        fakeProcess(proc, 500, args.first(), serverUid, args);
        // A null lock means no lock file, as in the GDM row; ".X0-lock" belongs to display 0, the
        // only display number the rows use.
        if (!lock.isNull())
            writeFile(locks + "/.X0-lock", lock);
        // The server listens on the display's socket only where no lock file tells.
        const QByteArray socketPath = QFile::encodeName(locks) + "/.X11-unix/X0";
        // Three sockets: inode 776 with the display's socket path, 777 with the same path prefixed
        // by '@', and 778 elsewhere; they also differ in flags and state.
        writeFile(proc + "/net/unix",
                  "Num       RefCount Protocol Flags    Type St Inode Path\n"
                  "0000000000000000: 00000002 00000000 00000000 0001 03 776 " + socketPath + "\n"
                  "0000000000000000: 00000002 00000000 00010000 0001 01 777 @" + socketPath + "\n"
                  "0000000000000000: 00000002 00000000 00010000 0001 01 778 /run/other\n");
        QDir().mkpath(proc + "/500/fd");
        QDir().mkpath(proc + "/600/fd");
        fakeProcess(proc, 600, "/usr/bin/xterm", 1000);
        // The xterm holds inode 776 in every row, yet no row expects pid 600, so holding that
        // entry does not make a process the server.
        QVERIFY(::symlink("socket:[776]", QFile::encodeName(proc + "/600/fd/4").constData()) == 0);
        // Pid 500 holds inode 777 only when socket is set; the row with that flag has no lock
        // file, so there the server can be found only through this link.
        if (socket)
            QVERIFY(::symlink("socket:[777]", QFile::encodeName(proc + "/500/fd/3").constData()) == 0);
        const XServerInfo info =
            findXServer(proc.toStdString(), locks.toStdString(), display.toStdString(), {0, 1000});
        QCOMPARE(int(info.pid), pid);
        QCOMPARE(QString::fromStdString(info.authFile), auth);
        if (error.isEmpty())
            QVERIFY(info.error.empty());
        else
            QVERIFY2(QString::fromStdString(info.error).contains(error), info.error.c_str());
    }

    // Arguments reach the program as they are: nothing is read by a shell.
    void commandArguments()
    {
        // Each string is one argv entry; the shell-like text comes back unchanged, so nothing
        // expands "$(id)", ";" or "*".
        const CommandResult result =
            runCommand({"/bin/echo", "$(id)", "a b;c", "*"}, {"PATH=/usr/bin:/bin"});
        QCOMPARE(result.exitStatus, 0);
        QCOMPARE(QByteArray::fromStdString(result.output), QByteArray("$(id) a b;c *\n"));
    }
    void commandEnvironmentIsOnlyWhatIsGiven()
    {
        // Set in the test process itself, so that a leak into the child would show up in env's
        // output.
        qputenv("NR_LAUNCHER_SECRET_OF_PARENT", "leak");
        const CommandResult result = runCommand({"/usr/bin/env"}, {"DISPLAY=:3", "PATH=/usr/bin:/bin"});
        // env prints exactly the two variables given, in the order given, and nothing from the
        // parent.
        QCOMPARE(QByteArray::fromStdString(result.output), QByteArray("DISPLAY=:3\nPATH=/usr/bin:/bin\n"));
    }
    void commandFailures_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("exit status") << QStringList{"/bin/sh", "-c", "exit 3"} << 3 << "";
        // A program name without '/' is refused instead of being looked up in PATH, with exit
        // status -1.
        QTest::newRow("relative path") << QStringList{"echo", "x"} << -1 << "not an absolute program path";
        // "No such file" is the start of the system's message for a missing file.
        QTest::newRow("missing program") << QStringList{"/nonexistent/xhost"} << -1 << "No such file";
        // The third argument of runCommand below is a timeout in milliseconds, so sleep 30 has to
        // be cut off at 300 ms.
        QTest::newRow("hangs") << QStringList{"/bin/sleep", "30"} << -1 << "timed out after 300 ms";
    }
    void commandFailures()
    {
        QFETCH(QStringList, argv);
        QFETCH(int, status);
        QFETCH(QString, error);
        std::vector<std::string> args;
        for (const QString &a : argv)
            args.push_back(a.toStdString());
        QElapsedTimer timer;
        timer.start();
        const CommandResult result = runCommand(args, {"PATH=/usr/bin:/bin"}, 300);
        QCOMPARE(result.exitStatus, status);
        QVERIFY2(QString::fromStdString(result.error).contains(error), result.error.c_str());
        // Well under sleep's 30 s, so the runner returns at its timeout instead of waiting for the
        // program to finish.
        QVERIFY(timer.elapsed() < 10000);
    }

private:
    static mode_t currentUmask()
    {
        // The umask can only be read by setting it, so the old mask is put back at once and the
        // process mask stays the same.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }
};

// Runs every test slot under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestLauncherCore)
#include "tst_launcher_core.moc"
