#include "Agent/NRAutoUpdaterPrivate.h"

#include "Agent/NRReleaseKey.h"
#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>

namespace Norvik::Agent {

void NRAutoUpdater::verifyUpdate()
{
    if (d->state != NRUpdateState::Downloaded)
        return;
    d->setState(NRUpdateState::Verifying);

    NRUpdateVerifier::Job job;
    job.downloadedPath = d->downloadedPath;
    job.isPatch = d->downloadedPath.endsWith(QLatin1String(".patch"));
    job.installPath = d->fileFor(false);
    job.manifest = d->offer.manifest;
    job.publicKeyPem = NRReleaseKey::pinnedPublicKeyPem();
    QString reason;
    if (const auto layout = d->layout(reason, false))
        job.baseArchive = layout->archiveOf(d->currentVersion);

    // Hashing, patching (up to five minutes) and the signature check run on a
    // worker; the job holds copies of everything it reads.
    ++d->generation;
    const quint64 expected = d->generation;
    // The pool thread lives on after the job; OpenSSL's per-thread state is
    // let go here rather than left to the thread's exit, which at process exit
    // may come after OpenSSL has already shut down.
    QtConcurrent::run([job] {
        const auto outcome = NRUpdateVerifier::run(job);
        OPENSSL_thread_stop();
        return outcome;
    })
        .then(this, [this, expected, installed = job.isPatch ? job.installPath : job.downloadedPath](
                        NRUpdateVerifier::Outcome outcome) {
            if (expected == d->generation)
                d->onVerified(outcome, installed);
        });
}

void NRAutoUpdaterPrivate::onVerified(NRUpdateVerifier::Outcome outcome, const QString &installed)
{
    using Outcome = NRUpdateVerifier::Outcome;
    const bool isPatch = downloadedPath.endsWith(QLatin1String(".patch"));
    switch (outcome) {
    case Outcome::Verified:
        installPath = installed;
        setState(NRUpdateState::Verified);
        return;
    case Outcome::NoDigest:
        QFile::remove(downloadedPath);
        fail(QStringLiteral("verify"), QStringLiteral("No SHA-256 for the update file"));
        return;
    case Outcome::DigestMismatch:
        QFile::remove(downloadedPath);
        fail(QStringLiteral("verify"), QStringLiteral("SHA-256 hash mismatch"));
        return;
    case Outcome::NoPatchedDigest:
        QFile::remove(downloadedPath);
        QFile::remove(installed);
        fail(QStringLiteral("verify"), QStringLiteral("No SHA-256 for the patched binary"));
        return;
    case Outcome::PatchFailed:
    case Outcome::PatchedMismatch:
        QFile::remove(downloadedPath);
        if (outcome == Outcome::PatchedMismatch || isPatch)
            QFile::remove(installed);
        // The full archive follows in the patch's place. It is fetched in
        // DOWNLOADING, so no check or second download can cut across it.
        setState(NRUpdateState::Available);
        ++generation;
        setState(NRUpdateState::Downloading);
        downloadFull();
        return;
    case Outcome::SignatureFailed:
        QFile::remove(installed);
        if (installed != downloadedPath)
            QFile::remove(downloadedPath);
        fail(QStringLiteral("verify"), QStringLiteral("Code signature verification failed"));
        return;
    }
}

} // namespace Norvik::Agent
