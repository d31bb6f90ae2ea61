/*
 * Builds release files for the updater tests by running the tar, bsdiff and openssl command-line
 * tools through run(), which blocks on each child process. makeVersionFolder writes a program and
 * library for one version, makeArchive tars that folder and returns its bytes, and makePatch diffs
 * two archive files. manifest and sign produce the signed JSON, and publish or publishPatch copy
 * the results into the server's updates tree. Scratch files live under the work folder, which the
 * constructor creates: patch output, the message to sign with its signature, and the foreign key.
 */
#include "NRReleaseFactory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

NRReleaseFactory::NRReleaseFactory(const QString &workDir)
    : m_work(workDir)
{
    QDir().mkpath(m_work);
}

bool NRReleaseFactory::run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // Fails when the tool does not finish within 60 seconds, crashes or exits non-zero; the output
    // is read either way, with stderr merged into it.
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

QByteArray NRReleaseFactory::readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened and an empty file both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void NRReleaseFactory::writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates missing parent folders first; a file that cannot be opened is skipped without any
    // error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QString NRReleaseFactory::makeVersionFolder(const QString &parent, const QString &version, int variant) const
{
    const QString folder = parent + QLatin1Char('/') + version;
    QDir().mkpath(folder);
    // The same 48 KiB body for every version, a few bytes changed per variant.
    QRandomGenerator body(2024);
    QByteArray program = QByteArrayLiteral("#!/bin/sh\necho ") + version.toLatin1() + "\nexit 0\n";
    // Appends 12288 random 32-bit words from the fixed seed after the short script text.
    for (int i = 0; i < 48 * 1024 / 4; ++i) {
        const quint32 word = body.generate();
        program.append(reinterpret_cast<const char *>(&word), 4);
    }
    // Overwrites one byte at each of 4000, 8000 and so on up to 32000 bytes from the end, all
    // inside the random body; variant 1 writes 32 through 39, so two versions differ only there,
    // in the script line and in the library.
    for (int i = 1; i <= 8; ++i)
        program[program.size() - i * 4000] = char(variant * 31 + i);
    const QString programPath = folder + QLatin1Char('/') + QLatin1String(kProgram);
    writeFile(programPath, program);
    // Marks the program executable: in Qt's flag values, owner read, write and execute, and group
    // and others read and execute.
    QFile::setPermissions(programPath, QFileDevice::Permissions(0x7755));
    const QString library = QStringLiteral("libnorvik-qt-common.so.") + version;
    writeFile(folder + QLatin1Char('/') + library, QByteArray(4096, char('a' + variant)) + version.toLatin1());
    // The link target is relative, so the link still resolves after the folder is archived and
    // unpacked elsewhere.
    QFile::link(library, folder + QStringLiteral("/libnorvik-qt-common.so.0"));
    return folder;
}

QByteArray NRReleaseFactory::makeArchive(const QString &folder, const QString &archivePath) const
{
    QDir().mkpath(QFileInfo(archivePath).absolutePath());
    // -C with . stores entries relative to the version folder; an empty result means tar failed.
    if (!run(QStringLiteral("tar"), {QStringLiteral("--format=gnu"), QStringLiteral("-C"), folder,
                                      QStringLiteral("-cf"), archivePath, QStringLiteral(".")}))
        return {};
    return readFile(archivePath);
}

QByteArray NRReleaseFactory::makePatch(const QString &oldArchive, const QString &newArchive) const
{
    // A random name under the work folder keeps successive patches from overwriting each other;
    // the file is deleted once it has been read.
    const QString out = m_work + QStringLiteral("/patch-") + QString::number(QRandomGenerator::global()->generate());
    if (!run(QStringLiteral("bsdiff"), {oldArchive, newArchive, out}))
        return {};
    const QByteArray bytes = readFile(out);
    QFile::remove(out);
    return bytes;
}

QByteArray NRReleaseFactory::manifest(const QString &version, const QByteArray &archive, const QString &patchFrom,
                                      const QByteArray &patch, qint64 size)
{
    QJsonObject o{
        {QStringLiteral("product"), QStringLiteral("norvik-tessel-agent")},
        {QStringLiteral("version"), version},
        {QStringLiteral("size"), double(size >= 0 ? size : archive.size())},
        {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())},
    };
    // Patch fields appear only with a patchFrom version; sha256 is still the hash of the full
    // archive, which the patch must rebuild.
    if (!patchFrom.isEmpty()) {
        o.insert(QStringLiteral("patchFrom"), patchFrom);
        o.insert(QStringLiteral("patchSha256"),
                 QString::fromLatin1(QCryptographicHash::hash(patch, QCryptographicHash::Sha256).toHex()));
    }
    // The compact output is the exact byte string that gets signed and published, so changing one
    // byte breaks the signature.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray NRReleaseFactory::sign(const QByteArray &message, const QString &privateKeyPath) const
{
    const QString in = m_work + QStringLiteral("/to-sign");
    const QString out = m_work + QStringLiteral("/signature");
    writeFile(in, message);
    // Removing the old signature stops a run that writes nothing from returning the previous
    // call's bytes.
    QFile::remove(out);
    // -rawin makes openssl sign the message itself rather than a digest of it, as Ed25519 keys
    // require.
    if (!run(QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                                          QStringLiteral("-inkey"), privateKeyPath, QStringLiteral("-in"), in,
                                          QStringLiteral("-out"), out}))
        return {};
    return readFile(out);
}

QString NRReleaseFactory::testPrivateKey()
{
    return QStringLiteral(NR_TEST_KEY_DIR "/release-test-private.pem");
}

QString NRReleaseFactory::foreignPrivateKey() const
{
    const QString path = m_work + QStringLiteral("/foreign.pem");
    // Generated once per work folder and reused afterwards; the path is returned even if genpkey
    // failed.
    if (!QFileInfo::exists(path))
        run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                                        QStringLiteral("-out"), path});
    return path;
}

void NRReleaseFactory::publish(const QString &updatesDir, const QString &version, const QByteArray &archive,
                               const QByteArray &manifest, const QByteArray &signature)
{
    const QString folder = updatesDir + QLatin1Char('/') + version;
    writeFile(folder + QStringLiteral("/agent.tar"), archive);
    // A null array skips that file, which is how a release without a manifest or signature is
    // published; sign() returns null on failure, so a failed signature is also left out.
    if (!manifest.isNull())
        writeFile(folder + QStringLiteral("/manifest.json"), manifest);
    if (!signature.isNull())
        writeFile(folder + QStringLiteral("/manifest.sig"), signature);
}

void NRReleaseFactory::publishPatch(const QString &updatesDir, const QString &version, const QString &from,
                                    const QByteArray &patch, const QByteArray &manifest, const QByteArray &signature)
{
    // Patches live under <updates>/<version>/from-<from>/, beside the files of the full release.
    const QString folder = updatesDir + QLatin1Char('/') + version + QStringLiteral("/from-") + from;
    writeFile(folder + QStringLiteral("/agent.patch"), patch);
    writeFile(folder + QStringLiteral("/manifest.json"), manifest);
    writeFile(folder + QStringLiteral("/manifest.sig"), signature);
}
