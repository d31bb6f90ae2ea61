/*
 * Helpers for handing a device to programs outside this one. They produce an .rdp settings file
 * and its name, a private folder and a private write to put it there, and argument lists for a
 * terminal that runs ssh or another command and leaves a shell open afterwards. The folder and
 * file helpers check type, owner and mode after opening or creating, so an existing path of
 * another kind or owner is refused.
 */
#include "App/NRExternalClients.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Norvik::Tessel {

namespace {

// A folder that is this user's alone: a real directory (not a link), owned by
// us, with no rights for group or others.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

bool NRExternalClients::isSafeRdpValue(const QString &value)
{
    for (const QChar c : value) {
        // Any control character, CR and LF included, or a Unicode line or paragraph separator
        // would end the "name:type:value" line early and start another setting.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

QByteArray NRExternalClients::rdpSettingsFile(const QString &host, int port, const QJsonObject &rdpSettings)
{
    const bool fullscreen = rdpSettings.value(QStringLiteral("screenMode")).toString() == QLatin1String("fullscreen");
    const QJsonValue multiMonitor = rdpSettings.value(QStringLiteral("multiMonitor"));
    // Only a JSON true turns multimon on; the string "true" or the number 1 leaves it 0. A
    // "screenMode" of "fullscreen" gives screen mode id 2, and anything else gives 1.
    const bool multimon = multiMonitor.isBool() && multiMonitor.toBool();
    QStringList lines{
        QStringLiteral("full address:s:%1:%2").arg(host).arg(port),
        QStringLiteral("screen mode id:i:%1").arg(fullscreen ? 2 : 1),
        QStringLiteral("use multimon:i:%1").arg(multimon ? 1 : 0),
        QStringLiteral("session bpp:i:32"),
        QStringLiteral("audiomode:i:0"),
        QStringLiteral("redirectclipboard:i:1"),
        QStringLiteral("enablecredsspsupport:i:1"),
    };
    const QJsonValue username = rdpSettings.value(QStringLiteral("username"));
    // A username that fails any of these tests is left out of the file.
    if (username.isString() && !username.toString().isEmpty() && isSafeRdpValue(username.toString()))
        lines << QStringLiteral("username:s:%1").arg(username.toString());
    QByteArray text;
    for (const QString &line : lines)
        text += line.toUtf8() + QByteArrayLiteral("\r\n");
    return text;
}

QString NRExternalClients::rdpFileName(const QString &deviceId)
{
    QString id;
    // Keeps the first eight characters and drops any that are not ASCII letters, digits, '-' or
    // '_'. "3f9a-1b2c-..." gives "norvik_3f9a-1b2.rdp", and an empty id gives "norvik_.rdp".
    for (const QChar c : deviceId.left(8)) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_')
            id += c;
    }
    return QStringLiteral("norvik_%1.rdp").arg(id);
}

QString NRExternalClients::privateFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(QFile::encodeName(runtime)))
        return QDir::cleanPath(runtime);
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (temp.isEmpty())
        return {};
    // The folder is named after the effective user id, e.g. "<temp>/norvik-1000", so each user
    // gets a folder of their own.
    const QString folder = QStringLiteral("%1/norvik-%2").arg(QDir::cleanPath(temp)).arg(::geteuid());
    const QByteArray encoded = QFile::encodeName(folder);
    // mkdir refuses to follow a planted link; the check after it refuses
    // anything made by someone else.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(encoded) ? folder : QString();
}

bool NRExternalClients::writePrivateFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info = {};
    // An existing file keeps its old mode despite the 0600 given with O_CREAT, so fchmod sets it
    // again. fstat rejects a file that is not regular or is owned by someone else.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
              && ::fchmod(fd, 0600) == 0;
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // close runs even after a failure, and an error from close also counts as a failed write.
    return ::close(fd) == 0 && ok;
}

QStringList NRExternalClients::terminalArguments(const QString &title, const QStringList &command)
{
    return QStringList{QStringLiteral("-T"), title, QStringLiteral("-e")} + command;
}

QStringList NRExternalClients::sshCommand(const QString &host, int port, const QString &username)
{
    QStringList command{QStringLiteral("ssh")};
    if (!username.isEmpty())
        command << QStringLiteral("-l") << username;
    // "--" ends ssh's options, so a host beginning with '-' is still read as a host. ("h", 22, "")
    // gives ssh -p 22 -- h.
    command << QStringLiteral("-p") << QString::number(port) << QStringLiteral("--") << host;
    return command;
}

// After the program ends, exec replaces sh with $SHELL or /bin/sh, so the terminal stays open. The
// trailing "sh" becomes $0, and the arguments become $1 onward.
QStringList NRExternalClients::keepOpenCommand(const QString &program, const QStringList &arguments)
{
    // The program's name is one of ours; the values come in as "$@".
    return QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("%1 \"$@\"; exec \"${SHELL:-/bin/sh}\"").arg(program), QStringLiteral("sh")}
           + arguments;
}

} // namespace Norvik::Tessel
