/*
 * Sets up an OpenSSH server and client that share only a generated key pair. start() first checks
 * for root, the daemon binary and an ssh client, then creates host and client keys, server and
 * client configs and a wrapper script, all under the given folder. Only then does it launch the
 * daemon and wait for its pid file. Both processes are pointed at this folder's files, and the
 * destructor stops the daemon.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <unistd.h>

// A private sshd on a loopback port of the test's own network, signing in
// only by a key made for it, and an "ssh" in a folder of its own that uses
// that key (put the folder first on PATH). The daemon logs who signed in on
// which port; it ends with the object.
class NRE2eSshd
{
public:
    explicit NRE2eSshd(const QString &folder)
        : m_dir(folder)
    {
    }
    ~NRE2eSshd()
    {
        // Nothing to stop if start() never launched the daemon or it has already ended.
        if (m_sshd.state() == QProcess::NotRunning)
            return;
        m_sshd.terminate();
        // terminate() asks politely; after 5 seconds without an exit the daemon is killed and
        // waited for again.
        if (!m_sshd.waitForFinished(5000)) {
            m_sshd.kill();
            m_sshd.waitForFinished(5000);
        }
    }
    NRE2eSshd(const NRE2eSshd &) = delete;
    NRE2eSshd &operator=(const NRE2eSshd &) = delete;

    // Empty once it listens; else why it cannot run here.
    QString start(quint16 port)
    {
        const QString sshd = QStringLiteral("/usr/sbin/sshd");
        const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
        if (!QFile::exists(sshd) || ssh.isEmpty() || geteuid() != 0)
            return QStringLiteral("sshd (run as root) or ssh not available");
        QDir().mkpath(m_dir.path());
        QDir().mkpath(QStringLiteral("/run/sshd"));
        for (const char *key : {"host_key", "client_key"}) {
            // -N with an empty string makes keys without a passphrase, so neither the daemon nor
            // the client prompts.
            if (QProcess::execute(QStringLiteral("ssh-keygen"),
                                  {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                                   QString(), QStringLiteral("-f"), path(key)})
                != 0)
                return QStringLiteral("ssh-keygen failed");
        }
        // The client's public key becomes the only authorized key, so only this client signs in.
        QFile::copy(path("client_key.pub"), path("authorized_keys"));
        const QString config = path("sshd_config");
        // ForceCommand /bin/true means a session runs nothing else; password, keyboard-interactive
        // and PAM sign-ins are off, leaving the key as the only way in.
        if (!write(config, QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4\n"
                                          "StrictModes no\nPermitRootLogin yes\nPasswordAuthentication no\n"
                                          "KbdInteractiveAuthentication no\nUsePAM no\nLogLevel VERBOSE\n"
                                          "ForceCommand /bin/true\n")
                               .arg(port)
                               .arg(path("host_key"), path("sshd.pid"), path("authorized_keys"))
                               .toUtf8()))
            return QStringLiteral("sshd_config not written");
        const QString clientConfig = path("ssh_config");
        // accept-new with a private known_hosts and /dev/null as the global file takes the fresh
        // host key on first contact without prompting.
        if (!write(clientConfig, QStringLiteral("Host *\n  IdentityFile %1\n  IdentitiesOnly yes\n  PasswordAuthentication no\n"
                                                "  UserKnownHostsFile %2\n  GlobalKnownHostsFile /dev/null\n"
                                                "  StrictHostKeyChecking accept-new\n")
                                     .arg(path("client_key"), path("known_hosts"))
                                     .toUtf8()))
            return QStringLiteral("ssh_config not written");
        QDir().mkpath(clientBin());
        const QString wrapper = clientBin() + QStringLiteral("/ssh");
        // Each "ssh" found through clientBin() runs the real client with -F, so it always uses
        // this client config.
        if (!write(wrapper, "#!/bin/sh\nexec '" + ssh.toUtf8() + "' -F '" + clientConfig.toUtf8() + "' \"$@\"\n"))
            return QStringLiteral("ssh wrapper not written");
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // -D keeps sshd in the foreground, so m_sshd tracks the daemon itself; -E sends its log to
        // log().
        m_sshd.start(sshd, {QStringLiteral("-D"), QStringLiteral("-f"), config, QStringLiteral("-E"), log()});
        if (!m_sshd.waitForStarted())
            return QStringLiteral("sshd did not start");
        // Stops waiting when the pid file appears or the daemon exits. If a bad config makes sshd
        // exit at once, the wait returns true but the state check fails, and the log text is
        // returned.
        if (!QTest::qWaitFor([&] { return QFile::exists(path("sshd.pid")) || m_sshd.state() != QProcess::Running; }, 10000)
            || m_sshd.state() != QProcess::Running)
            return QStringLiteral("sshd ended: ") + QString::fromLocal8Bit(logText());
        return {};
    }

    QString clientBin() const { return m_dir.filePath(QStringLiteral("bin")); }
    QString log() const { return m_dir.filePath(QStringLiteral("sshd.log")); }
    QByteArray logText() const
    {
        QFile f(log());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    static bool write(const QString &file, const QByteArray &body)
    {
        QFile f(file);
        // Succeeds only when the file opens and the whole body is written.
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(body) == body.size();
    }

    QDir m_dir;
    QProcess m_sshd;
};
