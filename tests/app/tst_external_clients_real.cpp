// The console's RDP and SSH launches with the real clients on the test's
// display: xfreerdp reads the settings file and the stored sign-in and asks a
// loopback listener for a connection as that user; the terminal emulator runs
// ssh, which signs in to a private sshd as the user and port it was given.

#include "App/NRExternalClients.h"
#include "NRSessionTabKit.h"
#include "Norvik/Core/NRCredentialStore.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

using namespace NRSessionTabKit;

namespace {

// Writes the shebang line plus the body over any earlier file, then makes it owner read, write and
// execute only. Returns false when the file cannot be opened or its permissions cannot be set.
bool writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write("#!/bin/sh\n" + body);
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Listening on port 0 lets the system pick a free loopback port. The server closes when it goes
// out of scope, so sshd can bind the number it returns.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

} // namespace

// m_sshd lives for the whole test case and is stopped in cleanupTestCase. m_sshPort holds the port
// written into its configuration.
class TestExternalClientsReal : public QObject
{
    Q_OBJECT

    Fixture m_fx;
    QTemporaryDir m_runtime;
    QProcess m_sshd;
    quint16 m_sshPort = 0;

    // A private sshd that logs who signs in on which port, and an "ssh" first
    // on the PATH that signs in to it by key.
    bool startSshd()
    {
        const QString sshd = QStringLiteral("/usr/sbin/sshd");
        const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
        // Without /usr/sbin/sshd, an ssh client on PATH and root rights, this returns false, and
        // the caller skips the test.
        if (!QFile::exists(sshd) || ssh.isEmpty() || geteuid() != 0)
            return false;
        // OpenSSH's sshd expects its privilege-separation folder /run/sshd to exist before it
        // starts.
        QDir().mkpath(QStringLiteral("/run/sshd"));
        const QDir dir(m_fx.dir.path());
        // A host key and a client key, both ed25519 with an empty passphrase, so signing in needs
        // no prompt.
        for (const char *key : {"host_key", "client_key"}) {
            if (QProcess::execute(QStringLiteral("ssh-keygen"),
                                  {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                   QStringLiteral("-N"), QString(), QStringLiteral("-f"), dir.filePath(QString::fromLatin1(key))})
                != 0)
                return false;
        }
        // Copying the client's public key to authorized_keys lets the client key sign in.
        QFile::copy(dir.filePath(QStringLiteral("client_key.pub")), dir.filePath(QStringLiteral("authorized_keys")));
        m_sshPort = freePort();
        const QString config = dir.filePath(QStringLiteral("sshd_config"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // sshd listens on loopback only. StrictModes off accepts key files in the test folder
        // whatever their modes. With passwords and PAM off, signing in by key is the only way in.
        // VERBOSE logging records each accepted key. ForceCommand /bin/true ends every session at
        // once.
        f.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4\n"
                               "StrictModes no\nPermitRootLogin yes\nPasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\nUsePAM no\nLogLevel VERBOSE\nForceCommand /bin/true\n")
                    .arg(m_sshPort)
                    .arg(dir.filePath(QStringLiteral("host_key")), dir.filePath(QStringLiteral("sshd.pid")),
                         dir.filePath(QStringLiteral("authorized_keys")))
                    .toUtf8());
        f.close();
        const QString clientConfig = dir.filePath(QStringLiteral("ssh_config"));
        QFile c(clientConfig);
        if (!c.open(QIODevice::WriteOnly))
            return false;
        // The client offers only the test key, keeps known hosts in the test folder and accepts a
        // new host key without asking.
        c.write(QStringLiteral("Host *\n  IdentityFile %1\n  IdentitiesOnly yes\n  PasswordAuthentication no\n"
                               "  UserKnownHostsFile %2\n  GlobalKnownHostsFile /dev/null\n"
                               "  StrictHostKeyChecking accept-new\n")
                    .arg(dir.filePath(QStringLiteral("client_key")), dir.filePath(QStringLiteral("known_hosts")))
                    .toUtf8());
        c.close();
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        // The script runs the real ssh with the test configuration and passes every argument on
        // unchanged. Prepending its folder to PATH makes the terminal find this ssh first.
        writeScript(bin + QStringLiteral("/ssh"), "exec '" + ssh.toUtf8() + "' -F '" + clientConfig.toUtf8() + "' \"$@\"\n");
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
        // -D keeps sshd in the foreground, so QProcess tracks it; -E writes its log to sshdLog.
        m_sshd.start(sshd, {QStringLiteral("-D"), QStringLiteral("-f"), config, QStringLiteral("-E"), sshdLog()});
        if (!m_sshd.waitForStarted())
            return false;
        // sshd counts as ready once it has written its pid file and is still running.
        return QTest::qWaitFor([&] { return QFile::exists(dir.filePath(QStringLiteral("sshd.pid"))); }, 10000)
            && m_sshd.state() == QProcess::Running;
    }
    QString sshdLog() const { return m_fx.dir.filePath(QStringLiteral("sshd.log")); }
    QByteArray sshdLogText() const
    {
        QFile f(sshdLog());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fx.start("Norvik Tessel Real Clients Test"));
        QVERIFY(m_runtime.isValid());
        // The owner-only runtime folder is set before any launch, so xfreerdp's settings file is
        // written there.
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void init() { QVERIFY(m_fx.reset()); }

    void cleanupTestCase()
    {
        // Only a started sshd is stopped, with up to 5 s for it to exit.
        if (m_sshd.state() != QProcess::NotRunning) {
            m_sshd.terminate();
            m_sshd.waitForFinished(5000);
        }
    }

    void xfreerdpConnectsAsTheStoredUser()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xfreerdp")).isEmpty())
            QSKIP("xfreerdp is not installed");
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        QByteArray request;
        // QPointer turns null if the accepted socket is deleted, so the later abort is skipped.
        QPointer<QTcpSocket> peer;
        connect(&listener, &QTcpServer::newConnection, this, [&] {
            peer = listener.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, [&] { request += peer->readAll(); });
        });
        QCOMPARE(Norvik::Core::NRCredentialStore().writeWindowsRdpAutoFill(QStringLiteral("127.0.0.1"),
                                                                           QStringLiteral("rdpadmin"),
                                                                           QStringLiteral("Pw-on-stdin")),
                 Norvik::Core::NRCredentialStatus::Done);
        const auto seeded = m_fx.server.post(
            QStringLiteral("/test/console/devices"),
            {{QStringLiteral("devices"), QJsonArray{QJsonObject{{"hostname", "rdp-real"}, {"ipAddress", "127.0.0.1"},
                                                                 {"rdpPort", int(listener.serverPort())}}}}},
            NRTestServer::bearer(m_fx.admin));
        const QString device = seeded.data().value(QStringLiteral("ids")).toArray().first().toString();
        auto app = signedInApp(m_fx.server);
        QVERIFY(app);
        app->launchRdp(device);
        // The X.224 connection request in a TPKT, with the user's routing cookie.
        QTRY_VERIFY_WITH_TIMEOUT(request.contains("mstshash=rdpadmin"), 30000);
        // The first byte, 0x03, is the TPKT version. The routing cookie "mstshash=" carries the
        // stored user, and the password must not appear in the request.
        QCOMPARE(request.at(0), '\x03');
        QVERIFY(!request.contains("Pw-on-stdin"));
        if (peer)
            peer->abort();
    }

    // The app runs ssh through the terminal emulator with the port and user given. sshd's verbose
    // log must then show an accepted key for root from loopback, on the port written into its
    // configuration.
    void sshSignsInAsTheUserGiven()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator")).isEmpty())
            QSKIP("no terminal emulator");
        if (!startSshd())
            QSKIP("sshd (run as root) or ssh not available");
        NRTesselApp app;
        app.launchSsh(QStringLiteral("127.0.0.1"), m_sshPort, QStringLiteral("root"));
        const QByteArray port = QByteArray::number(m_sshPort);
        QTRY_VERIFY2_WITH_TIMEOUT(sshdLogText().contains("Accepted publickey for root from 127.0.0.1"),
                                  sshdLogText().constData(), 30000);
        QVERIFY2(sshdLogText().contains("on 127.0.0.1 port " + port), sshdLogText().constData());
    }
};

QTEST_MAIN(TestExternalClientsReal)
#include "tst_external_clients_real.moc"
