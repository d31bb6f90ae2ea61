#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Builds fake agent releases the way a publisher would: a version folder (a
// program and a shared library with its version link), its tar archive, a
// bsdiff patch between two archives, the manifest and its Ed25519 signature
// made with the openssl tool, and lays them out in a server's --updates-dir.
class NRReleaseFactory
{
public:
    static constexpr auto kProgram = "Norvik_Tessel";

    explicit NRReleaseFactory(const QString &workDir);

    static bool run(const QString &program, const QStringList &arguments, QString *output = nullptr);

    // <parent>/<version>/ with the program (executable) and library; `variant`
    // changes a few bytes so two versions differ a little, as real builds do.
    QString makeVersionFolder(const QString &parent, const QString &version, int variant) const;
    QByteArray makeArchive(const QString &folder, const QString &archivePath) const;
    QByteArray makePatch(const QString &oldArchive, const QString &newArchive) const;

    static QByteArray manifest(const QString &version, const QByteArray &archive, const QString &patchFrom = {},
                               const QByteArray &patch = {}, qint64 size = -1);
    QByteArray sign(const QByteArray &message, const QString &privateKeyPath) const;
    static QString testPrivateKey();
    // A key pair the program does not trust, made with `openssl genpkey`.
    QString foreignPrivateKey() const;

    static void publish(const QString &updatesDir, const QString &version, const QByteArray &archive,
                        const QByteArray &manifest, const QByteArray &signature);
    static void publishPatch(const QString &updatesDir, const QString &version, const QString &from,
                             const QByteArray &patch, const QByteArray &manifest, const QByteArray &signature);

    static QByteArray readFile(const QString &path);
    static void writeFile(const QString &path, const QByteArray &bytes);

private:
    QString m_work;
};
