/*
 * Runs the system ssh client under a pseudo-terminal and bridges it to the shared text-terminal
 * base. connectToHost checks the target, opens the pty and starts the client with the slave side
 * as its controlling terminal, while the parent keeps the non-blocking master. Two socket
 * notifiers on the master drive the data: reads are drained, decoded and emitted as
 * outputAppended, and writes go through a pending buffer that is flushed as far as the descriptor
 * accepts. The QProcess signals set the connecting and connected flags and report the end.
 * disconnectFromHost escalates from sending an exit to terminate and then kill.
 */
#include "Norvik/Ui/NRSshTerminal.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Norvik::Ui {

namespace {

// True for C0 controls (below 0x20), DEL (0x7f), and any other character Unicode puts in the
// control category, such as the C1 range.
bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control;
}

// Read-modify-write of a descriptor's flag word: the flag is OR-ed into the current flags, and
// nothing is set if reading them fails.
void setFlag(int fd, int getCmd, int setCmd, int flag)
{
    const int flags = ::fcntl(fd, getCmd);
    if (flags >= 0)
        ::fcntl(fd, setCmd, flags | flag);
}

} // namespace

// Port 22 is only the starting value of the base's port property.
NRSshTerminal::NRSshTerminal(QObject *parent)
    : NRTextTerminal(22, parent)
{
}

// Disconnecting first keeps the dying process's finished and error signals out of a half-destroyed
// object; the kill is given at most 500 ms to be reaped before the terminal is closed.
NRSshTerminal::~NRSshTerminal()
{
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(500);
        }
    }
    closeTerminal();
}

void NRSshTerminal::setUsername(const QString &username)
{
    if (m_username == username)
        return;
    m_username = username;
    Q_EMIT usernameChanged();
}

void NRSshTerminal::setSshExecutablePath(const QString &path)
{
    if (m_sshExecutablePath == path)
        return;
    m_sshExecutablePath = path;
    Q_EMIT sshExecutablePathChanged();
}

// Rejects a leading '-', whitespace, '@' and control characters; an empty host passes here and is
// stopped earlier by mayStart.
bool NRSshTerminal::isValidHost(const QString &host)
{
    if (host.startsWith(QLatin1Char('-')))
        return false;
    for (QChar c : host) {
        if (c.isSpace() || c == QLatin1Char('@') || isControl(c))
            return false;
    }
    return true;
}

// Looser than the host rule: spaces and '@' pass, and only a leading '-' and control characters
// are refused.
bool NRSshTerminal::isValidUsername(const QString &username)
{
    if (username.startsWith(QLatin1Char('-')))
        return false;
    for (QChar c : username) {
        if (isControl(c))
            return false;
    }
    return true;
}

QStringList NRSshTerminal::argumentsFor(const QString &username, const QString &host, int port)
{
    return {QStringLiteral("-tt"), QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
            QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"), QStringLiteral("-o"),
            QStringLiteral("ServerAliveInterval=30"), QStringLiteral("-p"), QString::number(port),
            QStringLiteral("--"), username + QLatin1Char('@') + host};
}

void NRSshTerminal::connectToHost()
{
    if (!mayStart())
        return;
    // The checks come before openpty, so a refused request leaves no descriptor open and no flag
    // set.
    if (m_username.isEmpty())
        return fail(QStringLiteral("username is required"));
    if (!isValidHost(host()))
        return fail(QStringLiteral("host is not valid"));
    if (!isValidUsername(m_username))
        return fail(QStringLiteral("username is not valid"));

    int master = -1;
    int slave = -1;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    // The pty starts at 24 rows by 80 columns; a failure here is reported before the connecting
    // flag is raised.
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return fail(QStringLiteral("I/O error talking to ssh."));
    // Close-on-exec keeps both ends out of any other child this process starts; the dup2 copies
    // made in the child do not carry the flag, so ssh still gets its streams.
    setFlag(master, F_GETFD, F_SETFD, FD_CLOEXEC);
    setFlag(slave, F_GETFD, F_SETFD, FD_CLOEXEC);
    // Only the master is non-blocking, so the read and write loops end with EAGAIN instead of
    // stalling the event loop.
    setFlag(master, F_GETFL, F_SETFL, O_NONBLOCK);

    setLastError(QString());
    setConnecting(true);
    // Any earlier master and its notifiers are dropped before the new descriptor is stored.
    closeTerminal();
    m_decoder.resetState();
    m_master = master;
    m_readNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &NRSshTerminal::onTerminalReadable);
    m_writeNotifier = new QSocketNotifier(master, QSocketNotifier::Write, this);
    // Off while nothing waits to be written; onTerminalWritable turns it on only when a write
    // would block.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &NRSshTerminal::onTerminalWritable);

    // The previous process is cut off from this object before deletion, so its late signals cannot
    // touch the new attempt.
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    auto *process = new QProcess(this);
    m_process = process;
    // The terminal replaces the standard streams; the process opens none of its own.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setChildProcessModifier([slave]() {
        // In the child, between fork and exec: a session of its own whose
        // controlling terminal is the slave side, on all three streams.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
    });
    connect(process, &QProcess::started, this, &NRSshTerminal::onProcessStarted);
    connect(process, &QProcess::finished, this, &NRSshTerminal::onProcessFinished);
    connect(process, &QProcess::errorOccurred, this, &NRSshTerminal::onProcessError);
    // The arguments go as a list, so the username and host reach ssh without passing through a
    // shell.
    process->start(m_sshExecutablePath, argumentsFor(m_username, host(), port()));
    ::close(slave); // the child holds its own copies
}

// False while the process is still starting, so sendInput drops keystrokes until started has been
// emitted.
bool NRSshTerminal::processRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// The notifiers go before the descriptor is closed, so none watches a number that may be reused;
// input not yet written is lost.
void NRSshTerminal::closeTerminal()
{
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    m_pendingInput.clear();
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

// Appends to the queue and tries at once; whatever the pty does not take now waits for the write
// notifier.
void NRSshTerminal::writeToTerminal(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    m_pendingInput += bytes;
    onTerminalWritable();
}

// Example: with 10 bytes queued, a write returning 6 leaves 4 queued and the notifier enabled, and
// the next activation retries them. A zero return or EAGAIN stops the loop but keeps the data.
void NRSshTerminal::onTerminalWritable()
{
    while (!m_pendingInput.isEmpty() && m_master >= 0) {
        const ssize_t n = ::write(m_master, m_pendingInput.constData(), size_t(m_pendingInput.size()));
        if (n > 0) {
            m_pendingInput.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                m_pendingInput.clear(); // the terminal is gone: nothing can take it
            break;
        }
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_pendingInput.isEmpty());
}

// Drains the master until it would block, so one notification delivers everything buffered. The
// bytes go to the decoder in a single call, and m_decoder keeps its state between calls until the
// next connect resets it.
void NRSshTerminal::onTerminalReadable()
{
    if (m_master < 0)
        return;
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // Every slave side is closed (EIO): the client has ended; the
            // process's own signal reports that.
            if (m_readNotifier)
                m_readNotifier->setEnabled(false);
        }
        break;
    }
    if (bytes.isEmpty())
        return;
    const QString text = m_decoder.decode(bytes);
    if (!text.isEmpty())
        Q_EMIT outputAppended(text);
}

// Text is sent as UTF-8 bytes, unchanged, and only while the process runs.
void NRSshTerminal::sendInput(const QString &utf8)
{
    if (!processRunning())
        return;
    writeToTerminal(utf8.toUtf8());
}

// Sends the four bytes 0x04, '~', '.', CR, reads out what is left and closes the master. If the
// process still runs after m_escalationMs it gets terminate, and after another m_escalationMs
// kill; with 1000 ms these fall at one and two seconds.
void NRSshTerminal::disconnectFromHost()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    writeToTerminal(QByteArray("\x04~.\r", 4));
    // Closing the terminal hangs it up, as closing the client's input would.
    onTerminalReadable();
    closeTerminal();
    // QPointer, because the timers may fire after a new connect has deleted this process.
    QPointer<QProcess> process = m_process;
    QTimer::singleShot(m_escalationMs, this, [this, process]() {
        if (!process || process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        QTimer::singleShot(m_escalationMs, this, [process]() {
            if (process && process->state() != QProcess::NotRunning)
                process->kill();
        });
    });
}

// Connected means the client process runs, not that the remote login has finished.
void NRSshTerminal::onProcessStarted()
{
    setConnecting(false);
    setConnected(true);
}

void NRSshTerminal::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    // What the client wrote last is delivered before it is reported gone.
    onTerminalReadable();
    closeTerminal();
    setConnected(false);
    setConnecting(false);
    // A normal exit with any exit code counts as a disconnect; only a crash reports an error,
    // carrying the code that was returned.
    if (status == QProcess::NormalExit)
        Q_EMIT disconnected();
    else
        fail(QStringLiteral("ssh process crashed (exit %1)").arg(exitCode));
}

// Only FailedToStart closes the terminal here, as no finished signal follows it; for the other
// errors the terminal is left to onProcessFinished.
void NRSshTerminal::onProcessError(QProcess::ProcessError err)
{
    setConnecting(false);
    if (err == QProcess::FailedToStart)
        closeTerminal();
    switch (err) {
    case QProcess::FailedToStart:
        return fail(QStringLiteral("Failed to start ssh — is OpenSSH installed?"));
    case QProcess::Crashed:
        return fail(QStringLiteral("ssh crashed."));
    case QProcess::Timedout:
        return fail(QStringLiteral("ssh timed out."));
    case QProcess::ReadError:
    case QProcess::WriteError:
        return fail(QStringLiteral("I/O error talking to ssh."));
    default:
        return fail(QStringLiteral("Unknown ssh error (%1).").arg(int(err)));
    }
}

} // namespace Norvik::Ui
