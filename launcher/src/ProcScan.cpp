/*
 * Inspects processes through a /proc-shaped tree under procRoot, reading each file up to a size
 * cap and treating a vanished or unreadable entry as empty. Per-process helpers read the exe link,
 * the real uid, the start time and the argument list. scanForReceiver walks the pid directories
 * with these helpers to find a given executable run by a given user. findXServer maps a local
 * display to its server by matching the listening socket's inode from net/unix against every
 * process's descriptors, falls back to the lock file's pid, checks the owner and takes the "-auth"
 * argument from the command line.
 */
#include "ProcScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {
constexpr const char *kDeletedMark = " (deleted)";

std::string readWholeFile(const std::string &path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return {};
    std::string content;
    char buffer[4096];
    // Reads in 4096-byte chunks until end of file, an error or the limit. The last chunk can
    // overshoot, so the result is cut back to exactly `limit` bytes. A file that cannot be opened
    // reads as "".
    while (content.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (content.size() > limit)
        content.resize(limit);
    return content;
}

// Accepts only a non-empty run of decimal digits naming a value from 1 to INT_MAX, so /proc
// entries such as "self" or "net" fail.
bool parsePid(const char *name, pid_t &pid)
{
    if (!*name)
        return false;
    long value = 0;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
        if (value > INT_MAX)
            return false;
    }
    pid = static_cast<pid_t>(value);
    return pid > 0;
}

std::string pidDir(const std::string &procRoot, pid_t pid)
{
    return procRoot + "/" + std::to_string(pid);
}

// The process holding the listening unix socket `socketPath` (or its abstract
// twin "@socketPath", which X servers open as well).
pid_t listenerOf(const std::string &procRoot, const std::string &socketPath)
{
    constexpr unsigned long kListening = 0x10000; // __SO_ACCEPTCON
    const std::string table = readWholeFile(procRoot + "/net/unix", 4u << 20);
    std::vector<std::string> inodes;
    // Starting at the first newline skips the table's header line.
    std::size_t start = table.find('\n');
    while (start != std::string::npos && start + 1 < table.size()) {
        const std::size_t end = table.find('\n', start + 1);
        const std::string line = table.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        start = end;
        char path[512] = {};
        unsigned long flags = 0;
        unsigned long inode = 0;
        // The columns are Num, RefCount, Protocol, Flags, Type, St, Inode and Path, with the flags
        // in hex and the inode in decimal. An unbound socket has no path, gives fewer than three
        // fields and is skipped.
        if (std::sscanf(line.c_str(), "%*s %*s %*s %lx %*s %*s %lu %511s", &flags, &inode, path) != 3)
            continue;
        if ((flags & kListening) && (socketPath == path || "@" + socketPath == path))
            inodes.push_back("socket:[" + std::to_string(inode) + "]");
    }
    if (inodes.empty())
        return 0;
    DIR *dir = ::opendir(procRoot.c_str());
    if (!dir)
        return 0;
    pid_t found = 0;
    while (const dirent *entry = ::readdir(dir)) {
        pid_t pid = 0;
        if (!parsePid(entry->d_name, pid))
            continue;
        const std::string fdDir = pidDir(procRoot, pid) + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (const dirent *fd = ::readdir(fds)) {
            char target[64] = {};
            // readlink adds no NUL, so the target is built from the returned length. A target
            // longer than the buffer is cut short and fails to match.
            const ssize_t n = ::readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::find(inodes.begin(), inodes.end(), std::string(target, static_cast<std::size_t>(n))) != inodes.end()) {
                found = pid;
                break;
            }
        }
        ::closedir(fds);
        if (found)
            break;
    }
    ::closedir(dir);
    return found;
}
} // namespace

std::string exePathOf(const std::string &procRoot, pid_t pid)
{
    std::string buffer(PATH_MAX + 16, '\0');
    const ssize_t n = ::readlink((pidDir(procRoot, pid) + "/exe").c_str(), buffer.data(), buffer.size());
    // A result that fills the whole buffer may be truncated, so it counts as unreadable.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    const std::size_t markLength = std::strlen(kDeletedMark);
    // For example, "/opt/app/recv (deleted)" becomes "/opt/app/recv"; a link reading just "
    // (deleted)" is kept as it is.
    if (buffer.size() > markLength && buffer.compare(buffer.size() - markLength, markLength, kDeletedMark) == 0)
        buffer.resize(buffer.size() - markLength);
    return buffer;
}

long realUidOf(const std::string &procRoot, pid_t pid)
{
    const std::string status = readWholeFile(pidDir(procRoot, pid) + "/status", 16384);
    // The Uid line lists the real, effective, saved and filesystem uids, and strtoul stops after
    // the first of them, the real one. The name is looked for after a newline so that a longer
    // field name ending in "Uid:" cannot match.
    std::size_t at = status.rfind("\nUid:", std::string::npos);
    if (at == std::string::npos) {
        if (status.compare(0, 4, "Uid:") != 0)
            return -1;
        at = 0;
    } else {
        at += 1;
    }
    const char *cursor = status.c_str() + at + 4;
    while (*cursor == '\t' || *cursor == ' ')
        ++cursor;
    if (*cursor < '0' || *cursor > '9')
        return -1;
    char *end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(cursor, &end, 10);
    if (errno != 0 || uid > 0xFFFFFFFFul)
        return -1;
    return static_cast<long>(uid);
}

unsigned long long startTimeOf(const std::string &procRoot, pid_t pid)
{
    const std::string stat = readWholeFile(pidDir(procRoot, pid) + "/stat", 4096);
    // The name in parentheses may hold blanks and parentheses of its own:
    // the fields are counted from the last ')', which is field 2's end.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::size_t at = close + 1;
    // Each step moves to the next blank. Starting from the blank after ')', which begins field 3,
    // nineteen steps land on the blank before field 22.
    for (int field = 3; field < 22; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos)
            return 0;
    }
    const char *cursor = stat.c_str() + at + 1;
    if (*cursor < '0' || *cursor > '9')
        return 0;
    errno = 0;
    char *end = nullptr;
    const unsigned long long ticks = std::strtoull(cursor, &end, 10);
    // The number must end at a field boundary; a value too large for unsigned long long sets errno
    // and gives 0.
    if (errno != 0 || (*end != ' ' && *end != '\n' && *end != '\0'))
        return 0;
    return ticks;
}

std::vector<std::string> cmdlineOf(const std::string &procRoot, pid_t pid)
{
    const std::string raw = readWholeFile(pidDir(procRoot, pid) + "/cmdline", 65536);
    std::vector<std::string> args;
    std::size_t start = 0;
    // Arguments are NUL-separated with a final NUL, and that last NUL leaves start at the end, so
    // no empty trailing argument appears. "Xorg\0:0\0-auth\0f\0" gives four arguments.
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        args.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    return args;
}

ReceiverScan scanForReceiver(const std::string &procRoot, const std::string &receiverPath, uid_t owner,
                             std::string *errorText)
{
    DIR *dir = ::opendir(procRoot.c_str());
    if (!dir) {
        if (errorText)
            *errorText = std::strerror(errno);
        return ReceiverScan::Unreadable;
    }
    ReceiverScan result = ReceiverScan::NotFound;
    int readError = 0;
    for (;;) {
        // readdir() reports its own failure only through errno; the reads
        // of each entry below set errno too.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            readError = errno;
            break;
        }
        pid_t pid = 0;
        if (!parsePid(entry->d_name, pid))
            continue;
        // A process that ends while we look is simply not there.
        if (exePathOf(procRoot, pid) != receiverPath)
            continue;
        if (realUidOf(procRoot, pid) != static_cast<long>(owner))
            continue;
        result = ReceiverScan::Found;
        break;
    }
    // Only a listing that failed before any match makes the scan Unreadable; a match already found
    // stands.
    if (result == ReceiverScan::NotFound && readError != 0) {
        if (errorText)
            *errorText = std::strerror(readError);
        result = ReceiverScan::Unreadable;
    }
    ::closedir(dir);
    return result;
}

int localDisplayNumber(const std::string &display)
{
    if (display.size() < 2 || display[0] != ':')
        return -1;
    long number = 0;
    std::size_t i = 1;
    for (; i < display.size() && display[i] != '.'; ++i) {
        // At most six digits are read, because i counts from 1 and a seventh digit sits at i == 7.
        // ":0" gives 0 and ":12.3" gives 12, while ":", ":.1", ":0." and "host:0" give -1.
        if (display[i] < '0' || display[i] > '9' || i > 6)
            return -1;
        number = number * 10 + (display[i] - '0');
    }
    if (i == 1)
        return -1;
    if (i < display.size()) {
        if (i + 1 == display.size())
            return -1;
        for (std::size_t j = i + 1; j < display.size(); ++j)
            if (display[j] < '0' || display[j] > '9')
                return -1;
    }
    return static_cast<int>(number);
}

XServerInfo findXServer(const std::string &procRoot, const std::string &xDir, const std::string &display,
                        const std::vector<uid_t> &owners)
{
    XServerInfo info;
    const int number = localDisplayNumber(display);
    if (number < 0) {
        info.error = "display " + display + " is not a local X display";
        return info;
    }
    pid_t pid = listenerOf(procRoot, xDir + "/.X11-unix/X" + std::to_string(number));
    const std::string lockPath = xDir + "/.X" + std::to_string(number) + "-lock";
    if (pid == 0) {
        // A server started with -displayfd writes no lock file; one that
        // listens on no socket we can see still may.
        const std::string lock = readWholeFile(lockPath, 64);
        std::string digits;
        // Digits are gathered while blanks and newlines are skipped, so a padded "      1234\n"
        // yields 1234. The first other character ends the scan, and an empty result leaves pid at
        // 0.
        for (const char c : lock)
            if (c >= '0' && c <= '9')
                digits += c;
            else if (c != ' ' && c != '\n')
                break;
        parsePid(digits.c_str(), pid);
    }
    if (pid == 0) {
        info.error = "no X server found for display " + display;
        return info;
    }
    const long uid = realUidOf(procRoot, pid);
    // The owner check covers both sources of the pid, the socket and the lock file.
    if (uid < 0 || std::find(owners.begin(), owners.end(), static_cast<uid_t>(uid)) == owners.end()) {
        info.error = "the X server pid " + std::to_string(pid) + " of display " + display +
                     " is not run by root or the session's user";
        return info;
    }
    info.pid = pid;
    const std::vector<std::string> args = cmdlineOf(procRoot, pid);
    // Starting at 1 skips the program name, and the bound leaves room for a value after "-auth". A
    // trailing "-auth" with no value leaves authFile empty.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-auth") {
            info.authFile = args[i + 1];
            break;
        }
    }
    return info;
}
