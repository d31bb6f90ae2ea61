/*
 * Unpacks a tar archive into an empty folder, checking every header before acting on it. An
 * anonymous Reader walks the archive block by block and carries a long name over to the next
 * entry. It cleans each name, refuses duplicates and non-folder parents, then writes a file, makes
 * a folder or makes a sibling link. extract checks the target, runs the Reader, then fsyncs every
 * folder below it.
 */
#include "Agent/NRUpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Norvik::Agent {

namespace {

// This is tar's fixed block size: a header takes one block, and each payload is padded to a whole
// number of blocks.
constexpr qint64 kBlock = 512;
// A long name or extended header larger than this is not from a version folder.
constexpr qint64 kMaxMetaBytes = 64 * 1024;

QByteArray field(const QByteArray &header, int offset, int length)
{
    QByteArray f = header.mid(offset, length);
    const qsizetype nul = f.indexOf('\0');
    return nul >= 0 ? f.left(nul) : f;
}

// Parses a space-trimmed octal field; "0000644" gives 420. More than twelve digits, or any
// non-octal digit, is refused.
bool octal(const QByteArray &header, int offset, int length, qint64 &out)
{
    const QByteArray f = field(header, offset, length).trimmed();
    if (f.isEmpty() || f.size() > 11 + 1)
        return false;
    qint64 value = 0;
    for (const char c : f) {
        if (c < '0' || c > '7')
            return false;
        value = value * 8 + (c - '0');
    }
    out = value;
    return true;
}

// This is tar's checksum: the unsigned sum of all 512 header bytes, with the checksum field itself
// (bytes 148 to 155) counted as spaces.
bool checksumHolds(const QByteArray &header)
{
    qint64 stored = 0;
    if (!octal(header, 148, 8, stored))
        return false;
    qint64 sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header.at(i));
    return sum == stored;
}

// "./bin/x" -> "bin/x"; refuses absolute names, "..", empty or odd segments.
bool cleanName(const QByteArray &raw, QString &out)
{
    QString name = QString::fromUtf8(raw);
    while (name.startsWith(QStringLiteral("./")))
        name.remove(0, 2);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    // An empty result or "." is the archive's own top folder, reported as an empty name.
    if (name.isEmpty() || name == QLatin1String(".")) {
        out.clear();
        return true; // the folder itself
    }
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // Splitting keeps empty segments, so "a//b" is refused as well as "a/../b".
    for (const QString &segment : name.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
        for (const QChar c : segment) {
            if (c.unicode() < 0x20)
                return false;
        }
    }
    out = name;
    return true;
}

// Every folder on the way to `relative` must be a real folder inside the
// target, never a link, so no entry can land outside it.
bool parentsAreFolders(const QString &target, const QString &relative)
{
    const QStringList segments = relative.split(QLatin1Char('/'));
    QString path = target;
    // Checks every prefix except the last segment. For "lib/x/y" it lstats <target>/lib and
    // <target>/lib/x, and a link fails S_ISDIR.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        path += QLatin1Char('/') + segments.at(i);
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

bool syncPath(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Advances one shared read position through the archive, and remembers the names already taken so
// each appears once.
class Reader
{
public:
    Reader(QFile &file, const QString &target)
        : m_file(file)
        , m_target(target)
    {
    }

    bool run(QString &error);

private:
    bool readPayload(qint64 size, QByteArray &out);
    bool skipPadding(qint64 size);
    bool writeFile(const QString &name, qint64 size, qint64 mode, QString &error);
    static QString paxPath(const QByteArray &records);

    QFile &m_file;
    QString m_target;
    QSet<QString> m_seen;
};

bool Reader::readPayload(qint64 size, QByteArray &out)
{
    out = m_file.read(size);
    return out.size() == size && skipPadding(size);
}

bool Reader::skipPadding(qint64 size)
{
    // For a 700-byte payload, 700 % 512 = 188 bytes sit in the last block, so 324 bytes of padding
    // follow. Sizes of 512 or 0 need none.
    const qint64 pad = (kBlock - size % kBlock) % kBlock;
    return pad == 0 || m_file.read(pad).size() == pad;
}

QString Reader::paxPath(const QByteArray &records)
{
    // Records are "<length> <key>=<value>\n".
    qsizetype at = 0;
    while (at < records.size()) {
        const qsizetype space = records.indexOf(' ', at);
        if (space < 0)
            break;
        bool ok = false;
        const qsizetype length = records.mid(at, space - at).toLongLong(&ok);
        // A non-numeric or non-positive length, or one running past the data, stops the scan with
        // no path.
        if (!ok || length <= 0 || at + length > records.size())
            break;
        // Drops the length and the trailing newline: for "19 path=bin/tessel\n" at 0, space is 2
        // and the record is "path=bin/tessel".
        const QByteArray record = records.mid(space + 1, at + length - space - 2);
        if (record.startsWith("path="))
            return QString::fromUtf8(record.mid(5));
        at += length;
    }
    return {};
}

bool Reader::writeFile(const QString &name, qint64 size, qint64 mode, QString &error)
{
    const QString path = m_target + QLatin1Char('/') + name;
    QFile out(path);
    // NewOnly fails when anything already sits at the path. Any executable bit in the archive
    // gives 0755.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || ::fchmod(out.handle(), (mode & 0111) ? 0755 : 0644) != 0) {
        error = QStringLiteral("cannot create %1").arg(name);
        return false;
    }
    qint64 left = size;
    while (left > 0) {
        // Copies in chunks of 1 MiB; an empty read means the archive ended early.
        const QByteArray chunk = m_file.read(qMin<qint64>(left, 1 << 20));
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            error = QStringLiteral("archive is cut off or %1 cannot be written").arg(name);
            return false;
        }
        left -= chunk.size();
    }
    // The data is on disk before the padding is skipped and success is reported.
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        error = QStringLiteral("cannot flush %1").arg(name);
        return false;
    }
    return skipPadding(size);
}

bool Reader::run(QString &error)
{
    QString longName;
    bool sawEnd = false;
    while (true) {
        const QByteArray header = m_file.read(kBlock);
        if (header.size() != kBlock) {
            error = QStringLiteral("archive is cut off");
            return false;
        }
        // A block of only zeros ends the archive; one such block is enough.
        if (header.count('\0') == kBlock) {
            sawEnd = true;
            break;
        }
        if (!checksumHolds(header)) {
            error = QStringLiteral("archive header checksum is wrong");
            return false;
        }
        qint64 size = 0, mode = 0;
        if (!octal(header, 124, 12, size) || !octal(header, 100, 8, mode)) {
            error = QStringLiteral("archive header is malformed");
            return false;
        }
        const char type = header.at(156);
        // Long-name ('L') and pax ('x', 'g') headers are read whole, up to kMaxMetaBytes. A global
        // header is only skipped.
        if (type == 'L' || type == 'x' || type == 'g') {
            QByteArray meta;
            if (size > kMaxMetaBytes || !readPayload(size, meta)) {
                error = QStringLiteral("archive extended header is malformed");
                return false;
            }
            if (type == 'L')
                longName = QString::fromUtf8(field(meta, 0, int(meta.size())));
            else if (type == 'x') {
                const QString path = paxPath(meta);
                if (!path.isEmpty())
                    longName = path;
            }
            continue;
        }

        QByteArray rawName = field(header, 0, 100);
        const QByteArray prefix = field(header, 345, 155);
        // A ustar header may split a long name into prefix and name; they are joined with a slash.
        if (header.mid(257, 5) == "ustar" && !prefix.isEmpty())
            rawName = prefix + '/' + rawName;
        if (!longName.isEmpty())
            rawName = std::exchange(longName, QString()).toUtf8();
        QString name;
        if (!cleanName(rawName, name)) {
            error = QStringLiteral("archive entry name refused: %1").arg(QString::fromUtf8(rawName));
            return false;
        }
        // This is the top folder itself. Only a folder entry may have an empty name, and it is
        // skipped without being recorded.
        if (name.isEmpty()) {
            if (type != '5' || !skipPadding(0)) {
                error = QStringLiteral("archive entry without a name");
                return false;
            }
            continue;
        }
        // A repeated name, or a parent that is missing or is a link, refuses the whole archive.
        // Folders must therefore come before their contents.
        if (m_seen.contains(name) || !parentsAreFolders(m_target, name)) {
            error = QStringLiteral("archive entry refused: %1").arg(name);
            return false;
        }
        m_seen.insert(name);

        switch (type) {
        case '0':
        case '\0':
            if (!writeFile(name, size, mode, error))
                return false;
            break;
        case '5':
            // mkdir fails on an existing path, and folder entries must carry no data.
            if (!QDir().mkdir(m_target + QLatin1Char('/') + name)) {
                error = QStringLiteral("cannot create folder %1").arg(name);
                return false;
            }
            if (!skipPadding(size) || size != 0) {
                error = QStringLiteral("archive folder entry carries data");
                return false;
            }
            break;
        case '2': {
            // A library's version link ("libx.so.1 -> libx.so.1.2.3") names a
            // sibling; any other link target could reach outside the folder.
            const QString linkTarget = QString::fromUtf8(field(header, 157, 100));
            QString clean;
            // The target must be one clean segment equal to its raw text: "libx.so.1.2.3" passes,
            // while "./libx.so", "../x" and "lib/x" are refused.
            if (!cleanName(linkTarget.toUtf8(), clean) || clean.isEmpty() || clean.contains(QLatin1Char('/'))
                || linkTarget != clean || size != 0) {
                error = QStringLiteral("archive link refused: %1 -> %2").arg(name, linkTarget);
                return false;
            }
            if (!QFile::link(clean, m_target + QLatin1Char('/') + name)) {
                error = QStringLiteral("cannot create link %1").arg(name);
                return false;
            }
            break;
        }
        default:
            error = QStringLiteral("archive entry type refused: %1").arg(name);
            return false;
        }
    }
    // An archive with no entry beyond the top folder counts as empty.
    if (!sawEnd || m_seen.isEmpty()) {
        error = QStringLiteral("archive holds nothing");
        return false;
    }
    return true;
}

} // namespace

bool NRUpdateArchive::extract(const QString &archivePath, const QString &targetFolder, QString &error)
{
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open the archive");
        return false;
    }
    // The target must already exist and be empty, so every name in it comes from this archive.
    if (!QFileInfo(targetFolder).isDir() || !QDir(targetFolder).isEmpty()) {
        error = QStringLiteral("the target folder is not an empty folder");
        return false;
    }
    Reader reader(archive, QFileInfo(targetFolder).absoluteFilePath());
    if (!reader.run(error))
        return false;
    // Folders hold the names of what was written; flush them too.
    QStringList folders{targetFolder};
    // Walks the folder tree breadth first, since the list grows as subfolders are appended.
    // NoSymLinks keeps links to folders out.
    for (int i = 0; i < folders.size(); ++i) {
        const QFileInfoList subs = QDir(folders.at(i)).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QFileInfo &sub : subs)
            folders.append(sub.absoluteFilePath());
        syncPath(folders.at(i), true);
    }
    return true;
}

} // namespace Norvik::Agent
