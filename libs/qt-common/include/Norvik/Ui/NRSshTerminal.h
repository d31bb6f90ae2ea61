#pragma once

#include "Norvik/Ui/NRTextTerminal.h"

#include <QByteArray>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringDecoder>

class QSocketNotifier;

namespace Norvik::Ui {

// Back end of a plain-text SSH terminal: runs the system's OpenSSH client on a
// pseudo-terminal (it reads passwords and host-key answers from its terminal),
// passes the user's keystrokes to it and hands everything it writes to QML.
class NRSshTerminal : public NRTextTerminal
{
    Q_OBJECT
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString sshExecutablePath READ sshExecutablePath WRITE setSshExecutablePath NOTIFY sshExecutablePathChanged)

public:
    explicit NRSshTerminal(QObject *parent = nullptr);
    ~NRSshTerminal() override;

    QString username() const { return m_username; }
    void setUsername(const QString &username);
    QString sshExecutablePath() const { return m_sshExecutablePath; }
    void setSshExecutablePath(const QString &path);

    Q_INVOKABLE void connectToHost() override;
    Q_INVOKABLE void disconnectFromHost() override;
    Q_INVOKABLE void sendInput(const QString &utf8) override;

    // The client's arguments for a destination; "--" keeps the destination
    // from ever being read as an option.
    static QStringList argumentsFor(const QString &username, const QString &host, int port);
    // Names that could pass for an option or smuggle a second destination.
    static bool isValidHost(const QString &host);
    static bool isValidUsername(const QString &username);

    // How long disconnectFromHost() waits before terminating, and again
    // before killing (1000 ms each; tests shorten it).
    void setEscalationDelayMs(int ms) { m_escalationMs = ms; }

Q_SIGNALS:
    void usernameChanged();
    void sshExecutablePathChanged();

private Q_SLOTS:
    void onProcessStarted();
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void onProcessError(QProcess::ProcessError err);
    // The client's standard output and error arrive merged on the terminal.
    void onTerminalReadable();
    void onTerminalWritable();

private:
    bool processRunning() const;
    void closeTerminal();
    void writeToTerminal(const QByteArray &bytes);

    QString m_username;
    QString m_sshExecutablePath = QStringLiteral("ssh");
    QPointer<QProcess> m_process;
    int m_escalationMs = 1000;

    // The pseudo-terminal's master side: the client's standard input, output
    // and error in one. -1 when closed.
    int m_master = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_pendingInput;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};

} // namespace Norvik::Ui
