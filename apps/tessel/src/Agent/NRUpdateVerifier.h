#pragma once

#include "Agent/NRUpdateManifest.h"

#include <QByteArray>
#include <QString>

namespace Norvik::Agent {

// The checks of a downloaded update, run on a worker thread: size and SHA-256
// of the download, for a delta patch the patch tool and the produced archive's
// digest, and finally the release signature over the manifest that vouches for
// the archive. Logs each finding; touches nothing but the files it is given.
class NRUpdateVerifier
{
public:
    static constexpr auto kPatchTool = "/usr/bin/bspatch";
    static constexpr int kPatchTimeoutMs = 300000;

    struct Job
    {
        QString downloadedPath;
        bool isPatch = false;
        QString installPath;   // where a patch's output goes
        QString baseArchive;   // the running version's archive, a patch's input
        NRUpdateManifest manifest;
        QByteArray publicKeyPem;
    };

    enum class Outcome {
        Verified,
        NoDigest,        // "No SHA-256 for the update file"
        DigestMismatch,  // "SHA-256 hash mismatch"
        PatchFailed,     // patch tool failed: fall back to the full file
        NoPatchedDigest, // "No SHA-256 for the patched binary"
        PatchedMismatch, // produced archive differs: fall back to the full file
        SignatureFailed, // "Code signature verification failed"
    };

    static Outcome run(const Job &job);

    // Size (when `expectedSize` is 0 or more) and digest, compared without
    // regard to letter case; logs "Hash mismatch" on a difference.
    static bool verifySha256(const QString &path, const QString &expected, qint64 expectedSize = -1);
    static bool applyPatch(const QString &base, const QString &patch, const QString &output);
};

} // namespace Norvik::Agent
