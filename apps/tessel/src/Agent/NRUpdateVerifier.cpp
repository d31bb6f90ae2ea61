/*
 * Checks a downloaded update in a fixed order and reports the first failing step as an Outcome.
 * run hashes the download against the manifest's digest; for a patch it runs the external patch
 * tool into installPath and hashes that output. It then verifies the signed manifest bytes and
 * hashes the resulting archive once more against the digest and size those bytes carry.
 * verifySha256 and applyPatch are the two building blocks: each logs its own failure, and run adds
 * a summary line.
 */
#include "Agent/NRUpdateVerifier.h"

#include "Agent/NRManifestVerifier.h"
#include "Agent/NRUpdateInstaller.h"
#include "Norvik/Core/NRLogger.h"

#include <QFileInfo>
#include <QProcess>

namespace Norvik::Agent {

bool NRUpdateVerifier::verifySha256(const QString &path, const QString &expected, qint64 expectedSize)
{
    qint64 size = 0;
    const QString computed = NRUpdateInstaller::fileSha256(path, &size);
    // An empty digest is treated as failure before any comparison, and nothing is logged for it
    // here.
    if (computed.isEmpty())
        return false;
    // A negative expectedSize skips the size test, so only the digest decides; run passes -1 for a
    // patch file, whose size the manifest does not state.
    if (computed.compare(expected, Qt::CaseInsensitive) == 0 && (expectedSize < 0 || size == expectedSize))
        return true;
    NR_LOG_ERROR(QStringLiteral("Hash mismatch"), {QStringLiteral("expected"), expected},
                 {QStringLiteral("computed"), computed}, {QStringLiteral("file"), path},
                 {QStringLiteral("expectedSize"), expectedSize}, {QStringLiteral("size"), size});
    return false;
}

bool NRUpdateVerifier::applyPatch(const QString &base, const QString &patch, const QString &output)
{
    if (!QFileInfo(base).isFile()) {
        NR_LOG_ERROR(QStringLiteral("bspatch failed"), {QStringLiteral("exitCode"), -1},
                     {QStringLiteral("stderr"), QStringLiteral("no archive of the running version at %1").arg(base)});
        return false;
    }
    // Any earlier file at the output path is removed first, so afterwards that path holds only
    // what this run of the tool writes.
    QFile::remove(output);
    QProcess tool;
    tool.setProgram(QString::fromLatin1(kPatchTool));
    // The arguments follow bspatch's order: old file, new file, patch. The null device as standard
    // input keeps the tool from waiting for input.
    tool.setArguments({base, output, patch});
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start();
    // The limit is kPatchTimeoutMs, 300000 ms. On expiry the tool is killed and given up to 5000
    // ms more to end.
    if (!tool.waitForStarted() || !tool.waitForFinished(kPatchTimeoutMs)) {
        NR_LOG_ERROR(QStringLiteral("bspatch timed out"));
        tool.kill();
        tool.waitForFinished(5000);
        return false;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        NR_LOG_ERROR(QStringLiteral("bspatch failed"), {QStringLiteral("exitCode"), tool.exitCode()},
                     {QStringLiteral("stderr"), QString::fromLocal8Bit(tool.readAllStandardError())});
        return false;
    }
    NR_LOG_INFO(QStringLiteral("Delta patch applied"), {QStringLiteral("patch"), patch}, {QStringLiteral("output"), output});
    return true;
}

NRUpdateVerifier::Outcome NRUpdateVerifier::run(const Job &job)
{
    const NRUpdateManifest &m = job.manifest;
    // A patch is checked against patchSha256 with no size; a full archive is checked against
    // sha256 and the manifest's size.
    const QString expected = job.isPatch ? m.patchSha256 : m.sha256;
    if (expected.isEmpty()) {
        NR_LOG_ERROR(QStringLiteral("Update refused: no SHA-256 for the downloaded file"),
                     {QStringLiteral("path"), job.downloadedPath});
        return Outcome::NoDigest;
    }
    if (!verifySha256(job.downloadedPath, expected, job.isPatch ? -1 : m.size)) {
        NR_LOG_ERROR(QStringLiteral("Hash verification failed"), {QStringLiteral("path"), job.downloadedPath});
        return Outcome::DigestMismatch;
    }
    // For a full download the archive to check against the signature is the download itself; for a
    // patch it is the tool's output at installPath.
    QString installPath = job.downloadedPath;
    if (job.isPatch) {
        installPath = job.installPath;
        if (!applyPatch(job.baseArchive, job.downloadedPath, installPath)) {
            NR_LOG_WARN(QStringLiteral("Patch apply failed, falling back to full download"));
            return Outcome::PatchFailed;
        }
        if (m.sha256.isEmpty()) {
            NR_LOG_ERROR(QStringLiteral("Update refused: no SHA-256 for the patched binary"));
            return Outcome::NoPatchedDigest;
        }
        if (!verifySha256(installPath, m.sha256, m.size)) {
            NR_LOG_ERROR(QStringLiteral("Patched binary hash mismatch"));
            return Outcome::PatchedMismatch;
        }
    }
    // The release signature: the manifest that names this archive's digest
    // verifies with the built-in key, and the archive is the one it names.
    QString reason;
    const auto signedManifest = NRManifestVerifier::verifyBytes(m.bytes, m.signature, job.publicKeyPem, reason);
    // The manifest is parsed again from its signed bytes, and the version, digest and size are
    // taken from that result rather than from m, so only fields the signature covers decide. A
    // full download is therefore hashed twice.
    if (!signedManifest || signedManifest->version != m.version
        || !verifySha256(installPath, signedManifest->sha256, signedManifest->size)) {
        NR_LOG_ERROR(QStringLiteral("Signature verification failed"), {QStringLiteral("path"), installPath},
                     {QStringLiteral("reason"), reason});
        return Outcome::SignatureFailed;
    }
    NR_LOG_INFO(QStringLiteral("Release signature verified"), {QStringLiteral("file"), installPath},
                {QStringLiteral("version"), m.version.toString()});
    NR_LOG_INFO(QStringLiteral("Update verified successfully"));
    return Outcome::Verified;
}

} // namespace Norvik::Agent
