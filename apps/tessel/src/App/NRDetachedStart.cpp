/*
 * Launches a program through a double fork, so it ends up in a session of its own and not as a
 * child of this process. The middle process calls setsid, forks the program's process and exits at
 * once. The caller reaps it, then learns from a close-on-exec error pipe whether execv succeeded,
 * and only after that feeds standardInput through a second pipe.
 */
#include "App/NRDetachedStart.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Norvik::Tessel {

namespace {

void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool NRDetachedStart::start(const QString &program, const QStringList &arguments, const QByteArray &standardInput)
{
    if (standardInput.size() > kMaxStandardInput)
        return false;
    // A name without '/' is looked up in PATH. A name with '/' is used as given, relative to the
    // working directory.
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty() || !QFileInfo(path).isExecutable())
        return false;

    // Everything the child needs is prepared before the fork: after it only
    // async-signal-safe calls run.
    std::vector<QByteArray> argBytes;
    argBytes.reserve(size_t(arguments.size()) + 1);
    // argv[0] is the name as the caller gave it, while execv gets the resolved path.
    argBytes.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        argBytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &bytes : argBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    const QByteArray file = QFile::encodeName(path);

    int inPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // Both pipes are close-on-exec, so a successful execv closes the program's copies of both
    // write ends. dup2 onto standard input clears that flag on the copy the program reads.
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        closeIfOpen(errPipe[0]);
        closeIfOpen(errPipe[1]);
        return false;
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        // The program's standard input: the pipe, or nothing at all.
        if (standardInput.isEmpty()) {
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull >= 0)
                ::dup2(devNull, STDIN_FILENO);
        } else {
            ::dup2(inPipe[0], STDIN_FILENO);
        }
        ::execv(file.constData(), argv.data());
        const int failure = errno;
        [[maybe_unused]] const ssize_t written = ::write(errPipe[1], &failure, sizeof failure);
        ::_exit(127);
    }
    closeIfOpen(errPipe[1]);
    bool started = child > 0;
    if (started) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // If the middle process ended abnormally or with a nonzero code, the program's process was
        // never created.
        started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (started) {
        // End of file without an errno: the exec happened.
        int failure = 0;
        ssize_t n = 0;
        do {
            n = ::read(errPipe[0], &failure, sizeof failure);
        } while (n < 0 && errno == EINTR);
        // n == 0 is end of file: every write end closed without an errno arriving. A full read
        // means execv failed and sent its errno.
        started = n == 0;
    }
    // This end of the pipe is still open while writing, so a program that
    // already ended cannot raise SIGPIPE here.
    if (started && !standardInput.isEmpty())
        writeAll(inPipe[1], standardInput);
    closeIfOpen(inPipe[0]);
    closeIfOpen(inPipe[1]);
    closeIfOpen(errPipe[0]);
    return started;
}

} // namespace Norvik::Tessel
