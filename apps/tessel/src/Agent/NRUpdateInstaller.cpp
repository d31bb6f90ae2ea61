/*
 * Installs versions on disk. A new version is unpacked into a hidden staging folder under
 * versions, digested, renamed into place, and its archive is kept beside it. The current link is
 * replaced by renaming a fresh link over it, then read back. Folders are fsynced after the
 * renames.
 */
#include "Agent/NRUpdateInstaller.h"

#include "Agent/NRUpdateArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Norvik::Agent {

namespace {

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A 64-bit random number in base 36, at most 13 characters, keeps temporary names apart.
QString randomSuffix()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

// On POSIX this is rename(2), which replaces an existing target in one step; switchCurrent relies
// on that.
bool renamePath(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool copyFlushed(const QString &from, const QString &to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return false;
    }
    return out.flush() && ::fsync(out.handle()) == 0;
}

} // namespace

QString NRUpdateInstaller::fileSha256(const QString &path, qint64 *size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    if (size)
        *size = file.size();
    return QString::fromLatin1(hash.result().toHex());
}

QString NRUpdateInstaller::folderDigest(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return {};
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        it.next();
        names.append(base.relativeFilePath(it.filePath()));
    }
    // Sorting makes the digest independent of the order in which the directory is listed.
    names.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &name : names) {
        const QFileInfo info(base.filePath(name));
        // Each entry becomes one line: its path, a NUL, a kind letter and a detail. A folder "lib"
        // gives "lib\0d", and an executable file gives "\0fx" followed by its hex digest.
        QByteArray line = name.toUtf8();
        if (info.isSymLink()) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(info.absoluteFilePath()).constData(), target, sizeof target);
            if (n < 0)
                return {};
            line += QByteArray("\0l", 2) + QByteArray(target, n);
        } else if (info.isDir()) {
            line += QByteArray("\0d", 2);
        } else if (info.isFile()) {
            const QString digest = fileSha256(info.absoluteFilePath());
            if (digest.isEmpty())
                return {};
            line += QByteArray("\0f", 2) + (info.isExecutable() ? "x" : "-") + digest.toLatin1();
        } else {
            return {}; // sockets, devices: not part of a version folder
        }
        hash.addData(line + '\n');
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool NRUpdateInstaller::installVersion(const NRInstallLayout &layout, const QString &archive,
                                       const QVersionNumber &version, QString &digest, QString &error)
{
    // The running version's folder is never replaced, so offering that version again is refused.
    if (version == layout.running) {
        error = QStringLiteral("the offered version is the running one");
        return false;
    }
    // Staging sits inside versions, so the final rename stays in one folder. Its leading dot keeps
    // removeOtherVersions away from it.
    const QString staging = layout.versionsDir() + QStringLiteral("/.incoming-") + version.toString()
        + QLatin1Char('-') + randomSuffix();
    if (!QDir().mkdir(staging)) {
        error = QStringLiteral("cannot create %1").arg(staging);
        return false;
    }
    // Every failure below removes the staging folder, so no half-unpacked tree is left.
    const auto discard = [&staging] { QDir(staging).removeRecursively(); };
    if (!NRUpdateArchive::extract(archive, staging, error)) {
        discard();
        return false;
    }
    if (!QFileInfo(staging + QLatin1Char('/') + layout.programName).isExecutable()) {
        error = QStringLiteral("the archive holds no executable %1").arg(layout.programName);
        discard();
        return false;
    }
    // The digest is taken before the move; the rename keeps the contents, so it describes the
    // final folder.
    digest = folderDigest(staging);
    const QString target = layout.folderOf(version);
    // A left-over folder of this version is cleared first, because rename cannot replace a
    // non-empty folder.
    if (QFileInfo::exists(target) && !QDir(target).removeRecursively()) {
        error = QStringLiteral("cannot remove the old %1").arg(target);
        discard();
        return false;
    }
    if (digest.isEmpty() || !renamePath(staging, target)) {
        error = QStringLiteral("cannot move the unpacked version into %1").arg(target);
        discard();
        return false;
    }
    // The archive is copied to a .part name and then renamed, so the kept archive name only ever
    // holds a whole, flushed copy.
    const QString archiveTemp = layout.archiveOf(version) + QStringLiteral(".part");
    if (!copyFlushed(archive, archiveTemp) || !renamePath(archiveTemp, layout.archiveOf(version))) {
        // Only the base of a later delta patch is lost; the next update is a full one.
        QFile::remove(archiveTemp);
    }
    syncFolder(layout.versionsDir());
    return true;
}

bool NRUpdateInstaller::switchCurrent(const NRInstallLayout &layout, const QVersionNumber &version, QString &error)
{
    if (!QFileInfo(layout.folderOf(version)).isDir()) {
        error = QStringLiteral("%1 is missing").arg(layout.folderOf(version));
        return false;
    }
    // The target is relative, so it resolves from the link's own folder, the root.
    const QString linkTarget = QStringLiteral("versions/") + version.toString();
    const QString temp = layout.root + QStringLiteral("/.current-") + randomSuffix();
    if (::symlink(QFile::encodeName(linkTarget).constData(), QFile::encodeName(temp).constData()) != 0) {
        error = QStringLiteral("cannot create the new link");
        return false;
    }
    // Renaming the new link over the old one switches in one step, so current never lacks a
    // target.
    if (!renamePath(temp, layout.currentLink())) {
        QFile::remove(temp);
        error = QStringLiteral("cannot rename the new link over %1").arg(layout.currentLink());
        return false;
    }
    syncFolder(layout.root);
    if (currentTarget(layout) != version) {
        error = QStringLiteral("%1 does not lead to version %2 after the switch").arg(layout.currentLink(), version.toString());
        return false;
    }
    return true;
}

QVersionNumber NRUpdateInstaller::currentTarget(const NRInstallLayout &layout)
{
    const QFileInfo link(layout.currentLink());
    if (!link.isSymLink())
        return {};
    // canonicalFilePath resolves every link on the way, and the result must be a folder directly
    // inside versions.
    const QFileInfo target(link.canonicalFilePath());
    if (!target.isDir() || QFileInfo(target.absolutePath()) != QFileInfo(layout.versionsDir()))
        return {};
    qsizetype suffix = 0;
    const QVersionNumber v = QVersionNumber::fromString(target.fileName(), &suffix);
    // The whole name must parse: "1.4.2" stops at 5 of 5 characters and is accepted, while
    // "1.4.2-rc" stops at 5 of 8 and gives null.
    return suffix == target.fileName().size() ? v : QVersionNumber();
}

void NRUpdateInstaller::removeOtherVersions(const NRInstallLayout &layout, const QSet<QString> &keep)
{
    const QDir versions(layout.versionsDir());
    const QFileInfoList entries = versions.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        QString name = entry.fileName();
        // An archive "1.4.2.tar" is matched under "1.4.2", so keeping a version keeps its archive
        // too.
        if (name.endsWith(QLatin1String(".tar")))
            name.chop(4);
        // Names starting with a dot, such as staging folders and temporary links, are never
        // removed here.
        if (keep.contains(name) || name.startsWith(QLatin1Char('.')))
            continue;
        // A link to a folder also reports isDir, so links are removed as files rather than deleted
        // through.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace Norvik::Agent
