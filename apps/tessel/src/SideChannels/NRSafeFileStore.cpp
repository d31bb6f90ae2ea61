/*
 * Stores files that come from outside in one folder through a directory descriptor that open()
 * opens once. Every later step works relative to m_dirFd, not the folder's path, so the checks
 * made at open stay tied to that directory. A delivery runs createTemp, then writeAll and
 * optionally startWriteback on the returned descriptor, then commit, or removeTemp when it is
 * given up. removeStaleTemps clears temporary files that no delivery finished, and m_dirFd is -1
 * until open succeeds.
 */
#include "SideChannels/NRSafeFileStore.h"

#include "Norvik/Core/NRLogger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Norvik::Agent {

namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Creates each missing folder of the path with mode 0700.
bool makeFolders(const QString &folder, QString &error)
{
    // Calls mkdir on each prefix that ends at a slash and on the whole path: "/srv/in" tries
    // "/srv", then "/srv/in". EEXIST counts as success, so existing folders keep their own mode,
    // and a file at that path passes here and is refused later by open().
    const QByteArray path = QFile::encodeName(QFileInfo(folder).absoluteFilePath());
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        const QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            error = QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(part), errnoText(errno));
            return false;
        }
    }
    return true;
}

} // namespace

NRSafeFileStore::~NRSafeFileStore()
{
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}

bool NRSafeFileStore::isTempName(const QString &name)
{
    return name.startsWith(QLatin1String(".nr-upload-"), Qt::CaseInsensitive)
        && name.endsWith(QLatin1String(".part"), Qt::CaseInsensitive);
}

bool NRSafeFileStore::isSafeName(const QString &name)
{
    // Temporary names are refused as well, so a delivered file can never be taken for one and
    // deleted by removeStaleTemps.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || isTempName(name))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F
            || c.category() == QChar::Other_Control)
            return false;
    }
    // Counts UTF-8 bytes, not characters: 128 "é" make 256 bytes and are refused.
    return name.toUtf8().size() <= 255;
}

QString NRSafeFileStore::numberedName(const QString &name, int n)
{
    // Only the last extension is kept apart: "archive.tar.gz" with 1 gives "archive.tar (1).gz",
    // and "README" with 3 gives "README (3)".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString tag = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) // no extension, or a hidden name such as ".profile"
        return name + tag;
    return name.left(dot) + tag + name.mid(dot);
}

bool NRSafeFileStore::open(const QString &folder, QString &error)
{
    if (m_dirFd >= 0) {
        ::close(m_dirFd);
        m_dirFd = -1;
    }
    m_folder = QFileInfo(folder).absoluteFilePath();
    if (!makeFolders(m_folder, error))
        return false;
    // O_NOFOLLOW fails with ELOOP on a symbolic link and O_DIRECTORY fails with ENOTDIR on a file;
    // both are reported as not a real directory.
    const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP || errno == ENOTDIR
            ? QStringLiteral("%1 is not a real directory (a link or a file)").arg(m_folder)
            : QStringLiteral("cannot open %1: %2").arg(m_folder, errnoText(errno));
        return false;
    }
    // fstat on the descriptor just opened checks the same directory that all later calls work in.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = QStringLiteral("%1 is not a directory").arg(m_folder);
        ::close(fd);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = QStringLiteral("%1 belongs to another account").arg(m_folder);
        ::close(fd);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = QStringLiteral("%1 is writable by other accounts").arg(m_folder);
        ::close(fd);
        return false;
    }
    m_dirFd = fd;
    return true;
}

int NRSafeFileStore::createTemp(QString &tempName, QString &error)
{
    if (m_dirFd < 0) {
        error = QStringLiteral("no folder");
        return -1;
    }
    // O_EXCL with O_NOFOLLOW makes the create fail rather than open anything already under that
    // name, whether it is a link or not.
    tempName = QStringLiteral(".nr-upload-%1.part").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const int fd = ::openat(m_dirFd, QFile::encodeName(tempName).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        error = QStringLiteral("cannot create %1/%2: %3").arg(m_folder, tempName, errnoText(errno));
    return fd;
}

bool NRSafeFileStore::writeAll(int fd, const char *data, qint64 size, QString &error)
{
    // write may take fewer bytes than asked, so the loop advances by what was written and retries
    // after EINTR.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errnoText(errno);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

void NRSafeFileStore::startWriteback(int fd, qint64 offset, qint64 length)
{
    // Only a hint: where the file system cannot, the commit's sync does it all.
    if (fd >= 0 && length > 0)
        ::sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
}

std::optional<QString> NRSafeFileStore::commit(int fd, const QString &tempName, const QString &name, QString &error)
{
    // The errno of fsync is kept before close can overwrite it. close runs whatever fsync
    // returned, so commit always consumes fd and the caller must not close it again.
    const bool synced = ::fsync(fd) == 0;
    const int syncErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        error = QStringLiteral("cannot write %1/%2: %3").arg(m_folder, tempName, errnoText(synced ? errno : syncErrno));
        removeTemp(tempName);
        return std::nullopt;
    }
    const QByteArray from = QFile::encodeName(tempName);
    // Tries name, then "name (1)" up to "name (1000)". RENAME_NOREPLACE fails with EEXIST on a
    // taken candidate, which moves on to the next number, so an existing file is never replaced.
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        const QString candidate = n == 0 ? name : numberedName(name, n);
        const QByteArray to = QFile::encodeName(candidate);
        int rc = ::renameat2(m_dirFd, from.constData(), m_dirFd, to.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a hard link fails
            // the same way when the name is taken.
            rc = ::linkat(m_dirFd, from.constData(), m_dirFd, to.constData(), 0);
            if (rc == 0)
                ::unlinkat(m_dirFd, from.constData(), 0);
        }
        if (rc == 0) {
            // The rename itself must survive a power loss as well.
            ::fsync(m_dirFd);
            return candidate;
        }
        if (errno != EEXIST) {
            error = QStringLiteral("cannot move %1 into place as %2: %3").arg(tempName, candidate, errnoText(errno));
            removeTemp(tempName);
            return std::nullopt;
        }
    }
    error = QStringLiteral("no free name for %1 in %2").arg(name, m_folder);
    removeTemp(tempName);
    return std::nullopt;
}

void NRSafeFileStore::removeTemp(const QString &tempName)
{
    if (m_dirFd < 0 || tempName.isEmpty())
        return;
    if (::unlinkat(m_dirFd, QFile::encodeName(tempName).constData(), 0) != 0 && errno != ENOENT)
        NR_LOG_WARN(QStringLiteral("FILE_SEND_CHUNK could not remove its temporary file - a later upload does"),
                    {QStringLiteral("path"), m_folder + QLatin1Char('/') + tempName});
}

void NRSafeFileStore::removeStaleTemps(qint64 maxAgeSecs)
{
    if (m_dirFd < 0)
        return;
    // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate is listed
    // and m_dirFd stays open. The duplicate shares m_dirFd's read position, hence the rewinddir.
    const int listFd = ::dup(m_dirFd);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    ::rewinddir(dir);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isTempName(name))
            continue;
        struct stat st {};
        if (::fstatat(m_dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Age comes from the last modification: with the default 3600, a file last written 7200
        // seconds ago is removed, while one that an upload still writes keeps a recent time and
        // stays.
        if (now - st.st_mtim.tv_sec > maxAgeSecs && ::unlinkat(m_dirFd, entry->d_name, 0) == 0)
            NR_LOG_INFO(QStringLiteral("FILE_SEND_CHUNK removed a temporary file an earlier upload left"),
                        {QStringLiteral("path"), m_folder + QLatin1Char('/') + name});
    }
    ::closedir(dir);
}

} // namespace Norvik::Agent
