/*
 * Appends time-stamped lines to the launcher's log file, printf-style. writeLauncherLog formats
 * the message with vformat, stamps it in UTC through formatLogLine and hands it to appendLogLine.
 * appendLogLine opens the file for each line, moves it to "<log>.1" once it has grown past
 * kLogRotateBytes, writes the line and closes the file again. g_logPath is the process-wide target
 * and g_appendLock serialises every append.
 */
#include "LauncherLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string g_logPath = kDefaultLogPath;
// Lines come from the service loop and from the signal thread; one writer at a
// time keeps a rotation from moving aside the copy another one just made.
std::mutex g_appendLock;

// Measures first on a copy of the list, since a vsnprintf pass consumes it. It then formats into a
// buffer one byte longer for the terminating NUL and trims that byte off. A format error or an
// empty result both give "".
std::string vformat(const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0)
        return {};
    std::string out(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(size));
    return out;
}

int openLog(const std::string &path)
{
    // O_NOFOLLOW refuses a symlink standing in place of the log; the 0640 mode applies only when
    // the file is created.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
}
} // namespace

void setLauncherLogPath(const std::string &path)
{
    g_logPath = path;
}

const std::string &launcherLogPath()
{
    return g_logPath;
}

std::string formatLogLine(const timespec &utc, const std::string &message)
{
    struct tm parts {};
    const time_t seconds = utc.tv_sec;
    gmtime_r(&seconds, &parts);
    char stamp[64];
    // Milliseconds are truncated from nanoseconds: 123456789 ns prints as ".123".
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ",
                  static_cast<unsigned>(parts.tm_year + 1900), static_cast<unsigned>(parts.tm_mon + 1),
                  static_cast<unsigned>(parts.tm_mday), static_cast<unsigned>(parts.tm_hour),
                  static_cast<unsigned>(parts.tm_min), static_cast<unsigned>(parts.tm_sec),
                  static_cast<unsigned>(utc.tv_nsec / 1000000));
    std::string line = stamp;
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

void appendLogLine(const std::string &path, const std::string &line)
{
    const std::lock_guard<std::mutex> lock(g_appendLock);
    int fd = openLog(path);
    if (fd < 0)
        return;
    struct stat st {};
    // Only a file strictly above the limit rotates, and the check comes before the write, so the
    // log can end up one line past kLogRotateBytes.
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kLogRotateBytes)) {
        ::close(fd);
        // Moving aside replaces the previous ".1"; a failed rename keeps
        // appending to the big file rather than losing the line.
        ::rename(path.c_str(), (path + ".1").c_str());
        fd = openLog(path);
        if (fd < 0)
            return;
    }
    const char *data = line.data();
    std::size_t left = line.size();
    // Short writes resume where they stopped and EINTR retries; any other failure or a zero-byte
    // write drops the rest of the line.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string formatMessage(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = vformat(format, args);
    va_end(args);
    return message;
}

void writeLauncherLog(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = vformat(format, args);
    va_end(args);
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    appendLogLine(g_logPath, formatLogLine(now, message));
}
