// The SSH and Telnet terminal windows, made as a creator would make them:
// the keys as the bytes the far side reads (a private sshd running a byte
// dumper on a raw terminal, a plain TCP peer for Telnet), real telnetd
// sessions with output paragraphs and Connect again, and refusals.
#include "NRRemoteWindowMaker.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Writes `body` behind a /bin/sh shebang and makes the file executable; returns the path, or an
// empty string when the file can't be opened.
QString writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\n" + body);
    f.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return path;
}

quint16 freePort()
{
    // Port 0 lets the system pick a free port; the probe stops listening when it goes out of
    // scope, leaving that number for sshd or inetd.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// What the Telnet client sent, its option negotiation (IAC and two bytes)
// taken out.
QByteArray withoutNegotiation(const QByteArray &in)
{
    // IAC (0xFF) followed by a byte other than 0xFF drops three bytes: IAC, the command and the
    // option. Example: FF FB 01 'q' gives i = 0, i += 2 makes 2, the loop's ++ makes 3, and only
    // 'q' is kept. An IAC in the last byte is kept.
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (quint8(in.at(i)) == 0xFF && i + 1 < in.size() && quint8(in.at(i + 1)) != 0xFF) {
            i += 2;
            continue;
        }
        out.append(in.at(i));
    }
    return out;
}

struct KeyCase
{
    int key;
    Qt::KeyboardModifiers modifiers;
};

// The keys of both tables, each with what the SSH and the Telnet window send.
void keyRows()
{
    // The "ssh" column is what the far side's raw terminal reads; the "telnet" column is what the
    // TCP peer reads once negotiation is taken out. Modifiers are stored as int and cast back when
    // the key is sent.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArray>("ssh");
    QTest::addColumn<QByteArray>("telnet");
    const int none = int(Qt::NoModifier);
    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Return") << int(Qt::Key_Return) << none << QByteArray("\r") << QByteArray("\r\n");
    // The keypad's Enter is expected to send the same bytes as Return.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << QByteArray("\r") << QByteArray("\r\n");
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << ctrl << QByteArray("\r") << QByteArray("\r\n");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << none << QByteArray("\t") << QByteArray("\t");
    // Backspace sends DEL (0x7f) over SSH but BS (0x08) over Telnet.
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << QByteArray("\x7f") << QByteArray("\b");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << QByteArray("\x1b") << QByteArray("\x1b");
    // The cursor and editing keys send nothing over Telnet; there they act on the text area only.
    QTest::newRow("Up") << int(Qt::Key_Up) << none << QByteArray("\x1b[A") << QByteArray();
    QTest::newRow("Down") << int(Qt::Key_Down) << none << QByteArray("\x1b[B") << QByteArray();
    QTest::newRow("Right") << int(Qt::Key_Right) << none << QByteArray("\x1b[C") << QByteArray();
    QTest::newRow("Left") << int(Qt::Key_Left) << none << QByteArray("\x1b[D") << QByteArray();
    QTest::newRow("Home") << int(Qt::Key_Home) << none << QByteArray("\x1b[H") << QByteArray();
    QTest::newRow("End") << int(Qt::Key_End) << none << QByteArray("\x1b[F") << QByteArray();
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none << QByteArray("\x1b[3~") << QByteArray();
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << none << QByteArray("\x1b[5~") << QByteArray();
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << QByteArray("\x1b[6~") << QByteArray();
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << QByteArray("\x03") << QByteArray("\x03");
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << QByteArray("\x01") << QByteArray("\x01");
    QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << QByteArray("\x1a") << QByteArray("\x1a");
    // Ctrl+1 has no control code, so in both windows only the marker key that follows arrives.
    QTest::newRow("Ctrl+1") << int(Qt::Key_1) << ctrl << QByteArray() << QByteArray();
    QTest::newRow("letter") << int(Qt::Key_Q) << none << QByteArray("q") << QByteArray("q");
}

// The byte dumper's writing of bytes: "<hex>" for each.
QByteArray dumped(const QByteArray &bytes)
{
    // Example: "\r" followed by 'x' gives "<0d><78>", the same form the dumper prints with printf
    // '<%s>' from od's hex.
    QByteArray out;
    for (char c : bytes)
        out += '<' + QByteArray(1, c).toHex() + '>';
    return out;
}

} // namespace

class TestTerminalWindows : public QObject
{
    Q_OBJECT

    NRRemoteWindowMaker m_maker;
    // Holds the keys, configurations and scripts; it is removed when the test object goes.
    QTemporaryDir m_dir{NRRemoteWindowMaker::testFolder() + QStringLiteral("/termwin-XXXXXX")};
    QProcess m_sshd;
    quint16 m_sshPort = 0;
    // One SSH window shared by every sshKeys row and by sshConnectAgain; it turns null when the
    // window is deleted after closing.
    QPointer<QQuickWindow> m_ssh;
    QTcpServer m_telnetPeer;
    // The latest connection the TCP peer accepted; m_telnetReceived gathers every byte read from
    // it.
    QPointer<QTcpSocket> m_telnetSocket;
    QByteArray m_telnetReceived;
    QPointer<QQuickWindow> m_telnet;

    static QString output(QObject *win) { return NRRemoteWindowMaker::read(win, "output", "text").toString(); }
    static QString status(QObject *win) { return NRRemoteWindowMaker::read(win, "statusLabel", "text").toString(); }

    // A private sshd whose sessions run a dumper of every byte they read on a
    // raw terminal, and an "ssh" first on the PATH that logs in to it by key.
    bool startSshd()
    {
        // The test skips unless it runs as root: the server lets only root log in, and the window
        // logs in as root.
        const QString sshd = QStringLiteral("/usr/sbin/sshd");
        const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
        if (!QFile::exists(sshd) || ssh.isEmpty() || geteuid() != 0)
            return false;
        // sshd expects this directory to exist before it starts.
        QDir().mkpath(QStringLiteral("/run/sshd"));
        const QDir dir(m_dir.path());
        for (const char *key : {"host_key", "client_key"}) {
            // Two ed25519 keys with an empty passphrase (-N ""), one for the server and one for
            // the client.
            if (QProcess::execute(QStringLiteral("ssh-keygen"),
                                  {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                   QStringLiteral("-N"), QString(), QStringLiteral("-f"), dir.filePath(QString::fromLatin1(key))})
                != 0)
                return false;
        }
        // The client's public key becomes the only authorized key.
        QFile::copy(dir.filePath(QStringLiteral("client_key.pub")), dir.filePath(QStringLiteral("authorized_keys")));
        // The dumper puts its terminal into raw mode without echo and prints READY, then reads one
        // byte at a time with dd, turns it into two hex digits with od and prints it as "<hh>"; an
        // empty read ends the session.
        const QString dumper = writeScript(
            dir.filePath(QStringLiteral("dump.sh")),
            "stty raw -echo\nprintf 'READY\\r\\n'\n"
            "while :; do b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'); "
            "[ -n \"$b\" ] || exit 0; printf '<%s>' \"$b\"; done\n");
        m_sshPort = freePort();
        const QString config = dir.filePath(QStringLiteral("sshd_config"));
        {
            QFile f(config);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4\n"
                                   "StrictModes no\nPermitRootLogin yes\nPasswordAuthentication no\n"
                                   "KbdInteractiveAuthentication no\nUsePAM no\nLogLevel ERROR\nForceCommand %5\n")
                        .arg(m_sshPort)
                        .arg(dir.filePath(QStringLiteral("host_key")), dir.filePath(QStringLiteral("sshd.pid")),
                             dir.filePath(QStringLiteral("authorized_keys")), dumper)
                        .toUtf8());
        }
        const QString clientConfig = dir.filePath(QStringLiteral("ssh_config"));
        {
            QFile f(clientConfig);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            // The client uses only the generated key and keeps known hosts in a file in the
            // temporary folder, with the global list emptied.
            f.write(QStringLiteral("Host *\n  IdentityFile %1\n  IdentitiesOnly yes\n  PasswordAuthentication no\n"
                                   "  UserKnownHostsFile %2\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n")
                        .arg(dir.filePath(QStringLiteral("client_key")), dir.filePath(QStringLiteral("known_hosts")))
                        .toUtf8());
        }
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        // A wrapper named "ssh" runs the real client, found before PATH changes so it never calls
        // itself, with the test's configuration and all its arguments; put first on PATH, it is
        // what a lookup of "ssh" finds.
        writeScript(bin + QStringLiteral("/ssh"), "exec '" + ssh.toUtf8() + "' -F '" + clientConfig.toUtf8() + "' \"$@\"\n");
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
        m_sshd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -D keeps sshd in the foreground as the QProcess's own child, and -e sends its log to
        // stderr, forwarded to the test's output.
        m_sshd.start(sshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
        if (!m_sshd.waitForStarted())
            return false;
        // The pid file shows sshd came up; the state check catches a server that exited, for
        // example on a bad configuration.
        return QTest::qWaitFor([&] { return QFile::exists(dir.filePath(QStringLiteral("sshd.pid"))); }, 10000)
            && m_sshd.state() == QProcess::Running;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_maker.setUp();
        // Each accepted socket replaces m_telnetSocket, and everything it reads is appended to
        // m_telnetReceived.
        QVERIFY(m_telnetPeer.listen(QHostAddress::LocalHost));
        connect(&m_telnetPeer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_telnetPeer.nextPendingConnection()) {
                m_telnetSocket = s;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { m_telnetReceived += s->readAll(); });
            }
        });
    }

    void cleanup()
    {
        QVERIFY2(m_maker.warnings.isEmpty(), qPrintable(m_maker.warnings.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase()
    {
        // Windows left open by a failed or skipped test are deleted here; a QPointer already null
        // makes the delete do nothing.
        delete m_ssh;
        delete m_telnet;
        if (m_sshd.state() != QProcess::NotRunning) {
            m_sshd.terminate();
            m_sshd.waitForFinished(5000);
        }
    }

    // One SSH window over the whole table: each key's bytes as the far
    // side's raw terminal reads them.
    void sshKeys_data() { keyRows(); }
    void sshKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, ssh);
        // The window is made at the first row and reused by the rest, so all rows run over one
        // session; if sshd can't start, m_ssh stays null and every row skips.
        if (!m_ssh) {
            if (m_sshd.state() != QProcess::Running && !startSshd())
                QSKIP("sshd (run as root) or ssh not available");
            m_ssh = m_maker.create(QStringLiteral("SshTerminalWindow"),
                                   {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                    {QStringLiteral("port"), m_sshPort},
                                    {QStringLiteral("username"), QStringLiteral("root")}});
            QVERIFY2(m_ssh, qPrintable(m_maker.warnings.join(QLatin1Char('\n'))));
            QCOMPARE(status(m_ssh), QStringLiteral("Idle."));
            QVERIFY(NRRemoteWindowMaker::showActive(m_ssh));
            // The dumper's READY means the session stands and its terminal is raw.
            QTRY_VERIFY_WITH_TIMEOUT(output(m_ssh).contains(QStringLiteral("READY")), 20000);
            QCOMPARE(status(m_ssh), QStringLiteral("Connected."));
            QCOMPARE(m_ssh->title(), QStringLiteral("127.0.0.1  (connected)"));
            QCOMPARE(NRRemoteWindowMaker::read(m_ssh, "nameLabel", "text").toString(),
                     QStringLiteral("root@127.0.0.1:%1").arg(m_sshPort));
            // The click gives the text area focus, so the keys that follow reach the session.
            QVERIFY(NRRemoteWindowMaker::click(m_ssh, NRRemoteWindowMaker::item(m_ssh, "output")));
        }
        // Only what is dumped after this point is compared.
        const QString before = output(m_ssh);
        // A marker after the key shows where its bytes end.
        QTest::keyClick(m_ssh, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::keyClick(m_ssh, Qt::Key_X);
        // Example: Up gives "\x1b[A" plus 'x', which is expected as "<1b><5b><41><78>".
        const QString expected = QString::fromLatin1(dumped(ssh + 'x'));
        // Keeps only the "<hh>" tokens, so the line breaks the window puts between the pieces it
        // receives don't count.
        const auto dumpedSince = [&] {
            QString got;
            const QRegularExpression byte(QStringLiteral("<[0-9a-f]{2}>"));
            for (auto it = byte.globalMatch(output(m_ssh).mid(before.size())); it.hasNext();)
                got += it.next().captured();
            return got;
        };
        // The marker's <78> at the end means every byte of the key has arrived; the exact
        // comparison then catches missing or extra bytes. For Ctrl+1, only "<78>" is expected.
        QTRY_VERIFY2_WITH_TIMEOUT(dumpedSince().endsWith(QStringLiteral("<78>")), qPrintable(dumpedSince()), 15000);
        QCOMPARE(dumpedSince(), expected);
        if (QTest::currentDataTag() == QLatin1String("letter"))
            m_maker.screenshots.saveAll(m_ssh, QStringLiteral("ssh_connected"));
    }

    // Disconnect, local typing while not connected, and Connect again in
    // the same window, whose output follows the old.
    void sshConnectAgain()
    {
        if (!m_ssh)
            QSKIP("no SSH window (see sshKeys)");
        // While connected, the button disconnects; afterwards it reads "Connect".
        QVERIFY(NRRemoteWindowMaker::click(m_ssh, NRRemoteWindowMaker::item(m_ssh, "connectButton")));
        QTRY_COMPARE_WITH_TIMEOUT(status(m_ssh), QStringLiteral("Disconnected."), 15000);
        QCOMPARE(m_ssh->title(), QStringLiteral("127.0.0.1  (disconnected)"));
        QCOMPARE(NRRemoteWindowMaker::read(m_ssh, "connectButton", "text").toString(), QStringLiteral("Connect"));
        // Into the visible part of the text area. Where the click lands in
        // the old output depends on how many pieces the far side's bytes
        // came in (each one a line), so what is kept is read after the typing.
        QQuickItem *scroll = NRRemoteWindowMaker::item(m_ssh, "scroll");
        // (30,30) inside the scroll area, mapped to window coordinates.
        QTest::mouseClick(m_ssh, Qt::LeftButton, {}, scroll->mapToScene(QPointF(30, 30)).toPoint());
        QTRY_VERIFY(NRRemoteWindowMaker::item(m_ssh, "output")->hasActiveFocus());
        // While disconnected, typing goes into the text area itself.
        NRRemoteWindowMaker::type(m_ssh, QStringLiteral("zz"));
        QTRY_VERIFY(output(m_ssh).contains(QStringLiteral("zz")));
        const QString old = output(m_ssh);
        QVERIFY(old.contains(QStringLiteral("READY")));
        m_maker.screenshots.saveAll(m_ssh, QStringLiteral("ssh_disconnected"));
        QVERIFY(NRRemoteWindowMaker::click(m_ssh, NRRemoteWindowMaker::item(m_ssh, "connectButton")));
        // A second READY marks the new session; the output must still start with the old text, the
        // local "zz" included.
        QTRY_VERIFY_WITH_TIMEOUT(output(m_ssh).count(QStringLiteral("READY")) == 2, 20000);
        // The new session's output follows the old, all of it kept.
        QVERIFY2(output(m_ssh).startsWith(old), qPrintable(output(m_ssh)));
        QCOMPARE(status(m_ssh), QStringLiteral("Connected."));
        m_ssh->close();
        QTRY_VERIFY(m_ssh.isNull());
    }

    // What the SSH item refuses shows in the status line after "Error: ".
    void sshRefusal()
    {
        // No properties at all, so there is no host; the name label shows an empty user and host
        // and port 22.
        QPointer<QQuickWindow> win = m_maker.create(QStringLiteral("SshTerminalWindow"), {});
        QVERIFY(win);
        QCOMPARE(status(win), QStringLiteral("Error: host is required"));
        QCOMPARE(win->title(), QStringLiteral("SSH Terminal  (disconnected)"));
        QCOMPARE(NRRemoteWindowMaker::read(win, "nameLabel", "text").toString(), QStringLiteral("@:22"));
        // Never shown, so it is deleted directly.
        delete win;
    }

    // The Telnet table against a plain TCP peer.
    void telnetKeys_data() { keyRows(); }
    void telnetKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, telnet);
        if (!m_telnet) {
            // As with SSH, one window serves every row.
            m_telnet = m_maker.create(QStringLiteral("TelnetTerminalWindow"),
                                      {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                       {QStringLiteral("port"), m_telnetPeer.serverPort()},
                                       {QStringLiteral("deviceLabel"), QStringLiteral("Lab switch")}});
            QVERIFY(m_telnet);
            QVERIFY(NRRemoteWindowMaker::showActive(m_telnet));
            QTRY_COMPARE_WITH_TIMEOUT(status(m_telnet), QStringLiteral("Connected."), 15000);
            // Besides the status, the peer must have accepted the window's socket.
            QTRY_VERIFY(m_telnetSocket);
            QCOMPARE(m_telnet->title(), QStringLiteral("Lab switch  (connected)"));
            QVERIFY(NRRemoteWindowMaker::click(m_telnet, NRRemoteWindowMaker::item(m_telnet, "output")));
        }
        // Cleared for each row, and the negotiation is taken out before comparing.
        m_telnetReceived.clear();
        const QString before = output(m_telnet);
        QTest::keyClick(m_telnet, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::keyClick(m_telnet, Qt::Key_X);
        // Example: Return is expected to arrive as "\r\nx".
        QTRY_VERIFY_WITH_TIMEOUT(withoutNegotiation(m_telnetReceived).endsWith('x'), 15000);
        QCOMPARE(withoutNegotiation(m_telnetReceived), telnet + 'x');
        // Sent keys are not shown locally; keys without bytes act on the
        // text area only.
        if (!telnet.isEmpty())
            QCOMPARE(output(m_telnet), before);
    }

    // Each chunk a new paragraph with the cursor at the end, also after an
    // arrow key moved it.
    void telnetParagraphs()
    {
        QVERIFY(m_telnet && m_telnetSocket);
        QQuickItem *area = NRRemoteWindowMaker::item(m_telnet, "output");
        // The second chunk is written only after the first shows, so the two reach the window
        // apart; each is expected on a line of its own.
        m_telnetSocket->write("first");
        QTRY_VERIFY(output(m_telnet).endsWith(QStringLiteral("first")));
        m_telnetSocket->write("second");
        QTRY_VERIFY(output(m_telnet).endsWith(QStringLiteral("first\nsecond")));
        QCOMPARE(area->property("cursorPosition").toInt(), area->property("length").toInt());
        // An arrow key moves the text area's cursor up, locally.
        QTest::keyClick(m_telnet, Qt::Key_Up);
        QTRY_VERIFY(area->property("cursorPosition").toInt() < area->property("length").toInt());
        // Markup is shown as written, and the new chunk puts the cursor back at the end.
        m_telnetSocket->write("<b>third</b>");
        QTRY_VERIFY(output(m_telnet).endsWith(QStringLiteral("\n<b>third</b>")));
        QCOMPARE(area->property("cursorPosition").toInt(), area->property("length").toInt());
        m_maker.screenshots.saveAll(m_telnet, QStringLiteral("telnet_connected"));
        // The peer's closing shows in the status and the title.
        m_telnetSocket->disconnectFromHost();
        QTRY_COMPARE(status(m_telnet), QStringLiteral("Disconnected."));
        QCOMPARE(m_telnet->title(), QStringLiteral("Lab switch  (disconnected)"));
        m_telnet->close();
        QTRY_VERIFY(m_telnet.isNull());
    }

    // A real telnetd: its greeting, a line typed in the window answered, the
    // end, and Connect again in the same window.
    void telnetdSession()
    {
        const QString telnetd = QStringLiteral("/usr/sbin/telnetd");
        // The search also looks in /usr/sbin, since inetd often lives there.
        const QString inetd = QStandardPaths::findExecutable(QStringLiteral("inetd"), {QStringLiteral("/usr/sbin")});
        if (!QFile::exists(telnetd) || inetd.isEmpty())
            QSKIP("telnetd or inetd not installed");
        // Started by telnetd -E in place of a login, the script prints "ready" and answers each
        // line it reads with "got:" and the line.
        const QString script = writeScript(m_dir.filePath(QStringLiteral("login.sh")),
                                           "printf 'ready\\r\\n'\n"
                                           "while IFS= read -r line; do printf 'got:%s\\r\\n' \"$line\"; done\n");
        const quint16 port = freePort();
        const QString config = m_dir.filePath(QStringLiteral("inetd.conf"));
        {
            QFile f(config);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("127.0.0.1:%1 stream tcp nowait root %2 telnetd -E %3\n").arg(port).arg(telnetd, script).toUtf8());
        }
        QProcess daemon;
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        // -d keeps inetd in the foreground and logging; its output and errors are merged into one
        // channel.
        daemon.start(inetd, {QStringLiteral("-d"), config});
        QVERIFY(daemon.waitForStarted());
        QByteArray log;
        // The log grows across polls; the wait ends on "ADD:" or on inetd exiting, and the next
        // line tells the two apart.
        QTRY_VERIFY_WITH_TIMEOUT((log += daemon.readAll()).contains("ADD:") || daemon.state() != QProcess::Running, 10000);
        QVERIFY2(daemon.state() == QProcess::Running, log.constData());

        QPointer<QQuickWindow> win = m_maker.create(QStringLiteral("TelnetTerminalWindow"),
                                                    {{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                     {QStringLiteral("port"), port}});
        QVERIFY(win);
        // Without a label, the name label shows host:port.
        QCOMPARE(NRRemoteWindowMaker::read(win, "nameLabel", "text").toString(), QStringLiteral("127.0.0.1:%1").arg(port));
        QVERIFY(NRRemoteWindowMaker::showActive(win));
        QTRY_VERIFY_WITH_TIMEOUT(output(win).contains(QStringLiteral("ready")), 20000);
        QVERIFY(NRRemoteWindowMaker::click(win, NRRemoteWindowMaker::item(win, "output")));
        NRRemoteWindowMaker::type(win, QStringLiteral("hello"));
        // Return sends CR LF (see the table), which `read` in the script takes as the end of the
        // line.
        QTest::keyClick(win, Qt::Key_Return);
        QTRY_VERIFY2_WITH_TIMEOUT(output(win).contains(QStringLiteral("got:hello")), qPrintable(output(win)), 15000);
        QVERIFY(NRRemoteWindowMaker::click(win, NRRemoteWindowMaker::item(win, "connectButton")));
        QTRY_COMPARE_WITH_TIMEOUT(status(win), QStringLiteral("Disconnected."), 15000);
        QVERIFY(NRRemoteWindowMaker::click(win, NRRemoteWindowMaker::item(win, "connectButton")));
        QTRY_VERIFY_WITH_TIMEOUT(output(win).count(QStringLiteral("ready")) == 2, 20000);
        // The earlier answer comes before the second greeting, so the new session's output was
        // appended after the old.
        QVERIFY(output(win).indexOf(QStringLiteral("got:hello")) < output(win).lastIndexOf(QStringLiteral("ready")));
        win->close();
        QTRY_VERIFY(win.isNull());
        // Terminated, and killed if it has not stopped within 5 s.
        daemon.terminate();
        if (!daemon.waitForFinished(5000)) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }
};

QTEST_MAIN(TestTerminalWindows)
#include "tst_terminal_windows.moc"
