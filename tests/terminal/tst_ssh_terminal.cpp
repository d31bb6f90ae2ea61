// SSH terminal: the client runs on a pseudo-terminal (checked with recording
// stand-ins for the client), and real logins against a private sshd.
#include "Norvik/Ui/NRSshTerminal.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using Norvik::Ui::NRSshTerminal;

namespace {

// Writes a /bin/sh script holding `body` and makes it readable, writable and executable by the
// owner only. Returns the script's path, or an empty string if the file could not be opened.
QString writeScript(const QDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\n" + body);
    f.close();
    // The execute bit is what lets NRSshTerminal start the script as its ssh program.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Returns the whole file, or an empty array when it cannot be opened, so a missing log reads as
// empty and the comparison fails.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Uses NORVIK_TEST_TMP when it is set, otherwise the system temp folder.
QString testFolder()
{
    return qEnvironmentVariable("NORVIK_TEST_TMP", QDir::tempPath());
}

} // namespace

class TestSshTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusedNames_data();
    void refusedNames();
    void argumentsAndTerminal();
    void splitCharacterAndInput();
    void disconnectEscalates();
    void crashReportsTwice();
    void failedStart();
    void sshdKeyLogin();
    void sshdWrongPassword();
    void cleanupTestCase();

private:
    void startTerminal(NRSshTerminal &terminal, const QString &program, const QString &user = QStringLiteral("alice"),
                       const QString &host = QStringLiteral("example.test"), int port = 2222);

    // One folder for the whole run: scripts, logs, keys and sshd files all live here, and slots
    // that reuse a file name overwrite each other's files.
    QTemporaryDir m_dir{testFolder() + QStringLiteral("/ssh-XXXXXX")};
    // Started by sshdKeyLogin and left running so that sshdWrongPassword can reuse it;
    // cleanupTestCase stops it.
    QProcess m_sshd;
    // The path of the client wrapper script, set by sshdKeyLogin and empty until then.
    QString m_wrapper;
};

void TestSshTerminal::initTestCase()
{
    // Every slot writes into m_dir, so an unusable folder stops the run here.
    QVERIFY(m_dir.isValid());
}

// All four setters run before connectToHost, because that call checks the values and starts the
// program.
void TestSshTerminal::startTerminal(NRSshTerminal &terminal, const QString &program, const QString &user,
                                    const QString &host, int port)
{
    terminal.setSshExecutablePath(program);
    terminal.setUsername(user);
    terminal.setHost(host);
    terminal.setPort(port);
    terminal.connectToHost();
}

// Host is checked before user, so both empty reports the host. A value is refused when it starts
// with '-' or holds a space, '@', tab, newline, DEL or another control character.
void TestSshTerminal::refusedNames_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("error");
    QTest::newRow("both empty") << QString() << QString() << "host is required";
    QTest::newRow("no user") << QString() << "h" << "username is required";
    QTest::newRow("host as option") << "u" << "-oProxyCommand=touch x" << "host is not valid";
    QTest::newRow("host with space") << "u" << "a b" << "host is not valid";
    QTest::newRow("host with at") << "u" << "x@h" << "host is not valid";
    QTest::newRow("host with tab") << "u" << "h\tx" << "host is not valid";
    QTest::newRow("host with control") << "u" << QStringLiteral("h\x01") << "host is not valid";
    QTest::newRow("user as option") << "-oProxyCommand=x" << "h" << "username is not valid";
    QTest::newRow("user with newline") << "a\nb" << "h" << "username is not valid";
    QTest::newRow("user with DEL") << QStringLiteral("a\x7f") << "h" << "username is not valid";
}

void TestSshTerminal::refusedNames()
{
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(QString, error);
    // The fake client creates this marker if it ever runs, so its absence proves the refusal
    // happened before any process started.
    const QString marker = m_dir.filePath(QStringLiteral("refused-ran"));
    const QString fake = writeScript(QDir(m_dir.path()), QStringLiteral("refused.sh"),
                                     "touch '" + marker.toUtf8() + "'\n");
    NRSshTerminal terminal;
    QSignalSpy errors(&terminal, &NRSshTerminal::errorOccurred);
    startTerminal(terminal, fake, user, host);
    QCOMPARE(terminal.lastError(), error);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), error);
    QVERIFY(!terminal.isConnecting());
    QVERIFY(!terminal.isConnected());
    // One pass of the event loop, so that a start queued there would have had its chance to run
    // before the marker check.
    QTest::qWait(0);
    QVERIFY(!QFile::exists(marker));
}

void TestSshTerminal::argumentsAndTerminal()
{
    const QString log = m_dir.filePath(QStringLiteral("args.log"));
    // The script logs each argument on its own line. It prints TTY-OK only if stdin, stdout and
    // stderr are all terminals, and SESSION-OK only if its session id equals its pid, meaning it
    // leads a new session. It also writes one line to stderr, to show that the error stream
    // reaches the same output.
    const QString fake = writeScript(
        QDir(m_dir.path()), QStringLiteral("record.sh"),
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.toUtf8()
            + "'\n"
              "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo TTY-OK\n"
              "[ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo SESSION-OK\n"
              "echo to-stderr >&2\n");
    NRSshTerminal terminal;
    QString text;
    connect(&terminal, &NRSshTerminal::outputAppended, this, [&](const QString &c) { text += c; });
    QSignalSpy errors(&terminal, &NRSshTerminal::errorOccurred);
    QSignalSpy gone(&terminal, &NRSshTerminal::disconnected);
    startTerminal(terminal, fake);
    QVERIFY(terminal.isConnecting());
    // A second connect while the first is still running is refused with its own error. The running
    // client is left alone: it still ends normally, with one disconnected and no further error.
    terminal.connectToHost();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Already connecting/connected."));
    QTRY_COMPARE(gone.count(), 1);
    QCOMPARE(errors.count(), 1);
    QVERIFY(!terminal.isConnected());
    QVERIFY(!terminal.isConnecting());
    // Expected argv: forced tty, accept-new host keys, a 10 s connect timeout, 30 s keepalives,
    // the port, then "--" so that ssh cannot read user@host as an option.
    QCOMPARE(QString::fromUtf8(readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({"-tt", "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10", "-o",
                          "ServerAliveInterval=30", "-p", "2222", "--", "alice@example.test"}));
    QVERIFY2(text.contains(QStringLiteral("TTY-OK")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("SESSION-OK")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("to-stderr")), qPrintable(text));
}

void TestSshTerminal::splitCharacterAndInput()
{
    // 한 (ED 95 9C) is written in two parts with a pause between, so the two
    // parts arrive in separate reads; then one line of input is dumped as hex.
    const QString fake = writeScript(QDir(m_dir.path()), QStringLiteral("split.sh"),
                                     "stty -echo\n"
                                     "printf '<\\355'; sleep 0.3; printf '\\225\\234>\\n'\n"
                                     "IFS= read -r line\n"
                                     "printf '%s' \"$line\" | od -An -tx1\n");
    NRSshTerminal terminal;
    QString text;
    connect(&terminal, &NRSshTerminal::outputAppended, this, [&](const QString &c) { text += c; });
    QSignalSpy gone(&terminal, &NRSshTerminal::disconnected);
    // Input sent before any process exists must be discarded, not kept for the later start; the
    // last check looks for its bytes in the dump.
    terminal.sendInput(QStringLiteral("dropped\r"));
    startTerminal(terminal, fake);
    QTRY_VERIFY2(text.contains(QStringLiteral(">")), qPrintable(text));
    // The halves of U+D55C arrived in separate reads yet came out as one character, so the partial
    // UTF-8 sequence is kept between reads.
    QVERIFY2(text.contains(QStringLiteral("<") + QChar(0xD55C) + QStringLiteral(">")), qPrintable(text));
    // é (U+00E9) goes out as UTF-8 C3 A9, which the script's od dump shows as "c3 a9". The \r ends
    // the line that the script's read is waiting for.
    terminal.sendInput(QString(QChar(0xE9)) + QStringLiteral("\r"));
    QTRY_COMPARE(gone.count(), 1);
    QVERIFY2(text.contains(QStringLiteral("c3 a9")), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("64 72"))); // "dr" of the input sent before the start
}

void TestSshTerminal::disconnectEscalates()
{
    const QString log = m_dir.filePath(QStringLiteral("escalate.log"));
    // The script ignores SIGHUP and only logs SIGTERM, so only SIGKILL can end it. READY shows
    // that both traps are set.
    const QString fake = writeScript(QDir(m_dir.path()), QStringLiteral("stubborn.sh"),
                                     "trap '' HUP\n"
                                     "trap 'echo TERM >> \"" + log.toUtf8() + "\"' TERM\n"
                                     "echo READY\n"
                                     "while :; do sleep 0.05; done\n");
    NRSshTerminal terminal;
    // A 200 ms gap between escalation steps keeps the test short.
    terminal.setEscalationDelayMs(200);
    QString text;
    connect(&terminal, &NRSshTerminal::outputAppended, this, [&](const QString &c) { text += c; });
    QSignalSpy errors(&terminal, &NRSshTerminal::errorOccurred);
    QSignalSpy gone(&terminal, &NRSshTerminal::disconnected);
    startTerminal(terminal, fake);
    QTRY_VERIFY(text.contains(QStringLiteral("READY")));
    QVERIFY(terminal.isConnected());
    terminal.disconnectFromHost();
    QVERIFY(terminal.isConnected()); // flags follow the process alone
    QTRY_VERIFY(!terminal.isConnected());
    // TERM in the log proves that SIGTERM was sent before the final kill.
    QVERIFY(readFile(log).contains("TERM"));
    // A client ended by SIGKILL counts as a crash. That gives two errors, a generic one and then
    // one carrying the signal number, and no disconnected.
    QCOMPARE(gone.count(), 0);
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("ssh crashed."));
    QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("ssh process crashed (exit %1)").arg(SIGKILL));
}

void TestSshTerminal::crashReportsTwice()
{
    // The script kills itself with SIGSEGV. The second error puts the signal number in the "exit
    // %1" text, and lastError keeps that later message.
    const QString fake = writeScript(QDir(m_dir.path()), QStringLiteral("crash.sh"), "kill -SEGV $$\n");
    NRSshTerminal terminal;
    QSignalSpy errors(&terminal, &NRSshTerminal::errorOccurred);
    QSignalSpy gone(&terminal, &NRSshTerminal::disconnected);
    startTerminal(terminal, fake);
    QTRY_COMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("ssh crashed."));
    QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("ssh process crashed (exit %1)").arg(SIGSEGV));
    QCOMPARE(terminal.lastError(), errors.at(1).at(0).toString());
    QCOMPARE(gone.count(), 0);
    QVERIFY(!terminal.isConnected());
    QVERIFY(!terminal.isConnecting());
}

void TestSshTerminal::failedStart()
{
    NRSshTerminal terminal;
    QSignalSpy errors(&terminal, &NRSshTerminal::errorOccurred);
    // A program path that does not exist fails asynchronously: exactly one error, and neither flag
    // is left set.
    startTerminal(terminal, m_dir.filePath(QStringLiteral("no-such-client")));
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Failed to start ssh — is OpenSSH installed?"));
    QCOMPARE(terminal.lastError(), errors.at(0).at(0).toString());
    QVERIFY(!terminal.isConnecting());
    QVERIFY(!terminal.isConnected());
    QCOMPARE(NRSshTerminal().sshExecutablePath(), QStringLiteral("ssh"));
}

// A private sshd on a free loopback port: its host key, configuration and the
// login key live in the test's folder; the client reads a configuration of
// the test through a wrapper (it takes ~/.ssh from the account, not $HOME).
void TestSshTerminal::sshdKeyLogin()
{
    // The test skips rather than fails when OpenSSH is missing or the process is not root.
    const QString sshd = QStringLiteral("/usr/sbin/sshd");
    if (!QFile::exists(sshd) || QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
        QSKIP("openssh-server or openssh-client not installed");
    if (geteuid() != 0)
        QSKIP("sshd needs root");
    // sshd refuses to start without its privilege-separation folder.
    QDir().mkpath(QStringLiteral("/run/sshd"));
    const QDir dir(m_dir.path());
    // Makes two ed25519 keys with an empty passphrase: host_key for sshd and client_key for the
    // login. Each also gets a .pub file.
    for (const char *key : {"host_key", "client_key"}) {
        QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                                   {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                    QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                    dir.filePath(QString::fromLatin1(key))}),
                 0);
    }
    // The client's public key becomes the only authorized key. StrictModes no in the config lets
    // sshd accept it from the temp folder.
    QFile::copy(dir.filePath(QStringLiteral("client_key.pub")), dir.filePath(QStringLiteral("authorized_keys")));
    // Listening on port 0 gets a free loopback port from the system; the probe is closed so that
    // sshd can bind that port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    const QString config = dir.filePath(QStringLiteral("sshd_config"));
    {
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Port must stay on the first line, because sshdWrongPassword reads it back from there.
        // PAM is off and password login is on, so sshd itself checks the wrong password.
        f.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4\n"
                               "StrictModes no\nPermitRootLogin yes\nPasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication no\nUsePAM no\nLogLevel ERROR\n")
                    .arg(port)
                    .arg(dir.filePath(QStringLiteral("host_key")), dir.filePath(QStringLiteral("sshd.pid")),
                         dir.filePath(QStringLiteral("authorized_keys")))
                    .toUtf8());
    }
    const QString clientConfig = dir.filePath(QStringLiteral("ssh_config"));
    {
        QFile f(clientConfig);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The keyhost alias logs in by key only. The pwhost alias tries only a password, and just
        // once, so a wrong answer ends the session. Known host keys go to the test folder, and the
        // global file is ignored.
        f.write(QStringLiteral("Host keyhost\n  HostName 127.0.0.1\n  IdentityFile %1\n  IdentitiesOnly yes\n"
                               "  PasswordAuthentication no\n  KbdInteractiveAuthentication no\n"
                               "Host pwhost\n  HostName 127.0.0.1\n  PubkeyAuthentication no\n"
                               "  PreferredAuthentications password\n  NumberOfPasswordPrompts 1\n"
                               "Host *\n  UserKnownHostsFile %2\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n")
                    .arg(dir.filePath(QStringLiteral("client_key")), dir.filePath(QStringLiteral("known_hosts")))
                    .toUtf8());
    }
    // exec replaces the wrapper's shell with ssh under the same pid, so signals sent to the
    // terminal's process reach ssh itself.
    m_wrapper = writeScript(dir, QStringLiteral("ssh-wrapper.sh"),
                            "exec ssh -F '" + clientConfig.toUtf8() + "' \"$@\"\n");
    m_sshd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -D keeps sshd in the foreground as QProcess's child, -e sends its log to stderr (forwarded
    // here), and -f names the test's config.
    m_sshd.start(sshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
    QVERIFY(m_sshd.waitForStarted());
    // Waits up to 10 s for the pid file or for sshd to exit early; the comparison after it tells
    // the two apart.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("sshd.pid")))
                                 || m_sshd.state() != QProcess::Running, 10000);
    QCOMPARE(m_sshd.state(), QProcess::Running);

    NRSshTerminal terminal;
    QString text;
    connect(&terminal, &NRSshTerminal::outputAppended, this, [&](const QString &c) { text += c; });
    QSignalSpy gone(&terminal, &NRSshTerminal::disconnected);
    startTerminal(terminal, m_wrapper, QStringLiteral("root"), QStringLiteral("keyhost"), port);
    QTRY_VERIFY(terminal.isConnected());
    // Many three-byte characters in one burst: reads cut some of them.
    terminal.sendInput(QStringLiteral("for i in $(seq 1 3000); do printf '\\355\\225\\234'; done; echo; "
                                      "echo END-$((20+22))\r"));
    QTRY_VERIFY2_WITH_TIMEOUT(text.contains(QStringLiteral("END-42")), qPrintable(text.right(400)), 20000);
    QVERIFY(text.contains(QString(3000, QChar(0xD55C))));
    // No replacement character means no cut sequence was decoded on its own.
    QVERIFY(!text.contains(QChar(QChar::ReplacementCharacter)));
    // Unlike the stubborn script, this session ends within 10 s with one disconnected.
    terminal.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 10000);
    QVERIFY(!terminal.isConnected());
}

void TestSshTerminal::sshdWrongPassword()
{
    // Relies on sshdKeyLogin having run first and left sshd running.
    if (m_sshd.state() != QProcess::Running)
        QSKIP("no sshd (see sshdKeyLogin)");
    NRSshTerminal terminal;
    QString text;
    connect(&terminal, &NRSshTerminal::outputAppended, this, [&](const QString &c) { text += c; });
    QSignalSpy gone(&terminal, &NRSshTerminal::disconnected);
    const QString config = readFile(m_dir.filePath(QStringLiteral("sshd_config")));
    // The first line of the config is "Port N"; the text after its first space is the port, e.g.
    // "Port 40123" gives 40123.
    const int port = config.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), 1).toInt();
    startTerminal(terminal, m_wrapper, QStringLiteral("root"), QStringLiteral("pwhost"), port);
    // The prompt comes through the terminal, and so does the answer.
    QTRY_VERIFY2_WITH_TIMEOUT(text.contains(QStringLiteral("password:")), qPrintable(text), 15000);
    // With NumberOfPasswordPrompts 1, one wrong answer makes ssh give up, so disconnected follows.
    terminal.sendInput(QStringLiteral("not-the-password\r"));
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 15000);
    QVERIFY2(text.contains(QStringLiteral("Permission denied")), qPrintable(text));
}

void TestSshTerminal::cleanupTestCase()
{
    // Asks sshd to stop first, and kills it only if it is still running after 5 s.
    if (m_sshd.state() != QProcess::NotRunning) {
        m_sshd.terminate();
        if (!m_sshd.waitForFinished(5000)) {
            m_sshd.kill();
            m_sshd.waitForFinished();
        }
    }
}

QTEST_GUILESS_MAIN(TestSshTerminal)
#include "tst_ssh_terminal.moc"
