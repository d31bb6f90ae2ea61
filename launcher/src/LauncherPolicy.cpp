/*
 * Decides from a machine policy file whether pre-logon access is allowed. readPreLogonPolicy opens
 * the file without following links and insists on a root-owned regular file that group and others
 * cannot write. It reads at most kMaxPolicyBytes through readSmallFile and passes the value of the
 * first line that starts with kKey to parsePolicyNumber. Only a nonzero number enables the
 * setting.
 */
#include "LauncherPolicy.h"

#include "LauncherLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::string_view kKey = "allowPreLogonAccess=";
constexpr std::size_t kMaxPolicyBytes = 65536;

std::optional<std::string> readSmallFile(int fd)
{
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        // A file that grows past the cap fails as a whole rather than being read in part.
        if (content.size() > kMaxPolicyBytes)
            return std::nullopt;
    }
    return content;
}
} // namespace

std::optional<unsigned long> parsePolicyNumber(std::string_view text)
{
    // 4294967295 is accepted, while 4294967296 and any text of eleven or more digits are not.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 0xFFFFFFFFul)
        return std::nullopt;
    return value;
}

bool readPreLogonPolicy(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        writeLauncherLog("policy file %s is not root-owned or is writable by group or others; "
                         "allowPreLogonAccess ignored",
                         path.c_str());
        return false;
    }
    const std::optional<std::string> content = readSmallFile(fd);
    ::close(fd);
    if (!content)
        return false;

    std::string_view rest = *content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The key must start the line with no leading blanks. The first such line decides and
        // later ones are never looked at, so "allowPreLogonAccess=0" above "allowPreLogonAccess=1"
        // gives false.
        if (line.substr(0, kKey.size()) != kKey)
            continue;
        const std::optional<unsigned long> value = parsePolicyNumber(line.substr(kKey.size()));
        // "1" gives true, while "0", "yes" or "1" followed by a blank or a carriage return give
        // false.
        return value && *value != 0;
    }
    return false;
}
