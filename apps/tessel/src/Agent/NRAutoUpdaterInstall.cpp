/*
 * Installs a verified release and rolls back to the previous one. applyUpdate checks the versioned
 * folder layout and write access, then runs installJob on a worker thread: it re-verifies the
 * archive, digests the running folder, unpacks the new version and removes all folders but the
 * running one and the new one. onInstalled writes the install record before it switches the
 * current link and asks systemd to restart; if the switch or restart fails, it restores the link
 * and the earlier record. rollback digests the recorded previous folder on a worker thread, then
 * onRollbackChecked switches to it, restarts and swaps the record's previous and installed
 * entries.
 */
#include "Agent/NRAutoUpdaterPrivate.h"

#include "Agent/NRManifestVerifier.h"
#include "Agent/NRReleaseKey.h"
#include "Agent/NRSystemdUnitControl.h"
#include "Agent/NRUpdateInstaller.h"
#include "Norvik/Core/NRLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

#include <openssl/crypto.h>

namespace Norvik::Agent {

namespace {

// By when the switched-to version should be running, kept in the record for
// whoever looks after a stalled update.
constexpr int kRestartDeadlineSecs = 600;

// installJob fills in both digests, and onInstalled stores them in the record so that rollback can
// later confirm a folder is unchanged.
struct InstallResult
{
    bool ok = false;
    QString error;
    QString previousDigest;
    QString newDigest;
};

// Runs on a pool thread. The steps are re-verify, digest the running folder, install, then remove
// old folders, and the first failure stops the job with ok false and an error.
InstallResult installJob(const NRInstallLayout &layout, const QString &archive, const NRUpdateManifest &manifest,
                         const QByteArray &keyPem)
{
    InstallResult r;
    // The archive is checked once more right before it is unpacked: the file
    // that is installed is the file the release key vouches for.
    QString reason;
    // The manifest is verified again from its raw bytes and signature and must name the offered
    // version. The archive's SHA-256 and size must match the signed values.
    const auto signedManifest = NRManifestVerifier::verifyBytes(manifest.bytes, manifest.signature, keyPem, reason);
    if (!signedManifest || signedManifest->version != manifest.version
        || !NRUpdateVerifier::verifySha256(archive, signedManifest->sha256, signedManifest->size)) {
        r.error = QStringLiteral("the archive no longer matches its signed manifest");
        return r;
    }
    // An empty digest stops the install. Without that digest, rollback would later refuse the
    // backup folder, because it requires a recorded previousDigest.
    r.previousDigest = NRUpdateInstaller::folderDigest(layout.folderOf(layout.running));
    if (r.previousDigest.isEmpty()) {
        r.error = QStringLiteral("the running version's folder cannot be read");
        return r;
    }
    // installVersion fills newDigest on success and error on failure.
    if (!NRUpdateInstaller::installVersion(layout, archive, manifest.version, r.newDigest, r.error))
        return r;
    // The previous folder is the backup; older ones go.
    NRUpdateInstaller::removeOtherVersions(layout, {layout.running.toString(), manifest.version.toString()});
    // ok is set only after the old folders have been removed; a failure to remove them is not
    // reported.
    r.ok = true;
    return r;
}

} // namespace

// applyUpdate passes requireCurrent true; rollback passes false, so it can still find the folders
// when the current link is in doubt.
std::optional<NRInstallLayout> NRAutoUpdaterPrivate::layout(QString &reason, bool requireCurrent) const
{
    return NRInstallLayout::find(programPath, currentVersion, reason, requireCurrent);
}

// Acts only in the Verified state; in any other state it returns without a log line or signal.
void NRAutoUpdater::applyUpdate()
{
    if (d->state != NRUpdateState::Verified)
        return;
    d->setState(NRUpdateState::Applying);
    QString reason;
    const auto layout = d->layout(reason, true);
    if (!layout) {
        NR_LOG_ERROR(QStringLiteral("Update install folder layout not found"), {QStringLiteral("reason"), reason});
        d->fail(QStringLiteral("apply"), QStringLiteral("The program is not installed in a versioned folder: ") + reason);
        return;
    }
    // Both the install root and the versions folder must be writable before any work starts, so a
    // read-only install fails before the worker thread is used.
    if (::access(QFile::encodeName(layout->root).constData(), W_OK) != 0
        || ::access(QFile::encodeName(layout->versionsDir()).constData(), W_OK) != 0) {
        NR_LOG_ERROR(QStringLiteral("Update install folder is not writable"), {QStringLiteral("path"), layout->root});
        d->fail(QStringLiteral("apply"), QStringLiteral("The install folder is not writable: ") + layout->root);
        return;
    }
    // The increment makes late replies from earlier steps stale. While the state is Applying,
    // checkNow also refuses to start a new check.
    ++d->generation;
    const quint64 expected = d->generation;
    // OpenSSL's per-thread state goes with the job, as in the verify step.
    QtConcurrent::run([layout = *layout, archive = d->installPath, manifest = d->offer.manifest,
                       key = NRReleaseKey::pinnedPublicKeyPem()] {
        InstallResult r = installJob(layout, archive, manifest, key);
        OPENSSL_thread_stop();
        return r;
    })
        .then(this, [this, expected, layout = *layout](const InstallResult &r) {
            // A result that arrives after a later step has started is dropped.
            if (expected == d->generation)
                d->onInstalled(layout, r.ok, r.error, r.previousDigest, r.newDigest);
        });
}

// The record is saved before the link switches, so the new version can find its record when it
// starts. If the switch or the restart fails, the link goes back to the running version and the
// earlier record is written back.
void NRAutoUpdaterPrivate::onInstalled(const NRInstallLayout &layout, bool ok, const QString &error,
                                       const QString &previousDigest, const QString &newDigest)
{
    if (!ok) {
        NR_LOG_ERROR(QStringLiteral("Failed to swap binaries"), {QStringLiteral("error"), error});
        fail(QStringLiteral("apply"), QStringLiteral("Failed to replace binary"));
        return;
    }
    const NRInstallRecord before = NRInstallRecord::load(q->recordPath());
    NRInstallRecord record = before;
    record.previous = layout.running;
    record.previousDigest = previousDigest;
    record.installed = offer.version;
    record.installedDigest = newDigest;
    // The deadline is set ten minutes (kRestartDeadlineSecs) from now, in UTC.
    record.deadline = QDateTime::currentDateTimeUtc().addSecs(kRestartDeadlineSecs);
    // highestInstalled only goes up. Example: a record at 2.4 installing 2.5 becomes 2.5;
    // acceptOffer has already refused anything below 2.4.
    if (record.highestInstalled.isNull() || record.highestInstalled < offer.version)
        record.highestInstalled = offer.version;
    if (!record.save(q->recordPath())) {
        NR_LOG_ERROR(QStringLiteral("Failed to write the update record"), {QStringLiteral("path"), q->recordPath()});
        fail(QStringLiteral("apply"), QStringLiteral("Failed to record the installed version"));
        return;
    }
    QString switchError;
    if (!NRUpdateInstaller::switchCurrent(layout, offer.version, switchError)) {
        NR_LOG_ERROR(QStringLiteral("Failed to swap binaries"), {QStringLiteral("error"), switchError});
        QString ignored;
        // A best-effort return to the running version; its own error is ignored because the apply
        // has already failed.
        NRUpdateInstaller::switchCurrent(layout, layout.running, ignored);
        before.save(q->recordPath());
        fail(QStringLiteral("apply"), QStringLiteral("Failed to replace binary"));
        return;
    }
    NR_LOG_INFO(QStringLiteral("Switched to the new version"), {QStringLiteral("version"), offer.version.toString()},
                {QStringLiteral("link"), layout.currentLink()});
    // The callback keeps the earlier record so that a failed restart can restore it.
    serviceControl()->restartUnit(QString::fromLatin1(NRAutoUpdater::kServiceUnit),
                                  [this, layout, before](bool restarted, const QString &restartError) {
                                      onRestartAnswer(layout, before, restarted, restartError);
                                  });
}

// On success the state becomes PendingRestart and the restart replaces the process. On failure the
// link and record are restored and the apply fails.
void NRAutoUpdaterPrivate::onRestartAnswer(const NRInstallLayout &layout, const NRInstallRecord &before, bool ok,
                                           const QString &error)
{
    if (!ok) {
        // Nothing will start the new version: go back to the running one.
        NR_LOG_ERROR(QStringLiteral("Failed to restart the service"), {QStringLiteral("unit"), NRAutoUpdater::kServiceUnit},
                     {QStringLiteral("error"), error});
        QString switchError;
        if (!NRUpdateInstaller::switchCurrent(layout, layout.running, switchError))
            NR_LOG_ERROR(QStringLiteral("Failed to switch back to the running version"), {QStringLiteral("error"), switchError});
        before.save(q->recordPath());
        fail(QStringLiteral("apply"), QStringLiteral("Failed to restart the service: ") + error);
        return;
    }
    NR_LOG_INFO(QStringLiteral("Update applied, pending restart"), {QStringLiteral("version"), offer.version.toString()});
    setState(NRUpdateState::PendingRestart);
    Q_EMIT q->updateApplied();
}

// Allows at most kMaxRollbackAttempts attempts for this updater, and failed attempts count too. A
// call made while a rollback is already running is refused without counting.
void NRAutoUpdater::rollback()
{
    if (d->rollbackAttempts >= kMaxRollbackAttempts) {
        NR_LOG_FATAL(QStringLiteral("Max rollback attempts exceeded"));
        Q_EMIT rollbackCompleted(false);
        return;
    }
    if (d->rollbackRunning) {
        NR_LOG_WARN(QStringLiteral("Rollback already running"));
        return;
    }
    // The attempt is counted before its outcome is known.
    ++d->rollbackAttempts;
    d->setState(NRUpdateState::RollingBack);
    NR_LOG_WARN(QStringLiteral("Rolling back update"), {QStringLiteral("attempt"), d->rollbackAttempts});

    QString reason;
    const auto layout = d->layout(reason, false);
    const NRInstallRecord record = NRInstallRecord::load(recordPath());
    // The backup path is set only when the layout was found and the record names a previous
    // version.
    const QString backup = layout && !record.previous.isNull() ? layout->folderOf(record.previous) : QString();
    // Rollback is refused when there is no layout, no previous version, no folder for it, or no
    // recorded digest. rollbackRunning is not set yet, so a later call may try again.
    if (backup.isEmpty() || !QFileInfo(backup).isDir() || record.previousDigest.isEmpty()) {
        NR_LOG_ERROR(QStringLiteral("Backup binary not found"), {QStringLiteral("path"), backup},
                     {QStringLiteral("reason"), layout ? QStringLiteral("no previous version recorded") : reason});
        d->setState(NRUpdateState::Failed);
        Q_EMIT rollbackCompleted(false);
        return;
    }
    d->rollbackRunning = true;
    // The folder digest is computed off the main thread. layout is known to be set here, because
    // the check above returns when backup is empty.
    QtConcurrent::run([backup] { return NRUpdateInstaller::folderDigest(backup); })
        .then(this, [this, layout = *layout, record](const QString &digest) {
            // No generation test applies here; rollbackRunning keeps a second rollback from
            // overlapping this one.
            d->onRollbackChecked(layout, record, digest == record.previousDigest);
        });
}

// A backup whose digest differs from the recorded one is not switched to. Otherwise the current
// link target is noted first, so a failed switch or restart can point the link back at it.
void NRAutoUpdaterPrivate::onRollbackChecked(const NRInstallLayout &layout, const NRInstallRecord &record,
                                             bool digestHolds)
{
    if (!digestHolds) {
        NR_LOG_ERROR(QStringLiteral("Backup folder does not match its record"),
                     {QStringLiteral("path"), layout.folderOf(record.previous)});
        finishRollback(false);
        return;
    }
    // A null result (link unreadable) skips both of the restore attempts below.
    const QVersionNumber leaving = NRUpdateInstaller::currentTarget(layout);
    QString error;
    if (!NRUpdateInstaller::switchCurrent(layout, record.previous, error)) {
        NR_LOG_ERROR(QStringLiteral("Failed to switch back to the previous version"), {QStringLiteral("error"), error});
        if (!leaving.isNull())
            NRUpdateInstaller::switchCurrent(layout, leaving, error);
        finishRollback(false);
        return;
    }
    serviceControl()->restartUnit(
        QString::fromLatin1(NRAutoUpdater::kServiceUnit), [this, layout, record, leaving](bool ok, const QString &err) {
            if (!ok) {
                NR_LOG_ERROR(QStringLiteral("Failed to restart the service"),
                             {QStringLiteral("unit"), NRAutoUpdater::kServiceUnit}, {QStringLiteral("error"), err});
                QString ignored;
                if (!leaving.isNull())
                    NRUpdateInstaller::switchCurrent(layout, leaving, ignored);
                finishRollback(false);
                return;
            }
            // The version left behind becomes the one to return to.
            NRInstallRecord next = record;
            // Example: previous 2.2 (digest A), installed 2.3 (digest B), with the link at 2.3.
            // Afterwards previous is 2.3 with digest B and installed is 2.2 with digest A. If the
            // link had pointed somewhere other than the recorded installed version, the new
            // previous digest is empty, so a later rollback is refused.
            next.previous = leaving;
            next.previousDigest = leaving == record.installed ? record.installedDigest : QString();
            next.installed = record.previous;
            next.installedDigest = record.previousDigest;
            next.deadline = QDateTime::currentDateTimeUtc().addSecs(kRestartDeadlineSecs);
            // A failed save only logs a warning, because the link has already switched and the
            // service has been restarted.
            if (!next.save(q->recordPath()))
                NR_LOG_WARN(QStringLiteral("Failed to write the update record"), {QStringLiteral("path"), q->recordPath()});
            NR_LOG_INFO(QStringLiteral("Rollback launched"), {QStringLiteral("version"), record.previous.toString()});
            finishRollback(true);
        });
}

// Clears the running flag. On success the state stays RollingBack; on failure it becomes Failed.
// Either way rollbackCompleted reports the outcome.
void NRAutoUpdaterPrivate::finishRollback(bool success)
{
    rollbackRunning = false;
    if (!success)
        setState(NRUpdateState::Failed);
    Q_EMIT q->rollbackCompleted(success);
}

} // namespace Norvik::Agent
