/*
 * Downloads the offered release into the updates folder. downloadUpdate increments the generation,
 * enters Downloading and fetches the patch when acceptOffer kept one, otherwise the full archive.
 * fetch streams the file with a byte limit. onFetched either falls back from a failed patch to the
 * full archive, or records the path and starts verification at once.
 */
#include "Agent/NRAutoUpdaterPrivate.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QFile>

#include <unistd.h>

namespace Norvik::Agent {

// Example: version 2.3.1 gives "<updatesDir>/agent_2.3.1" for the archive and "agent_2.3.1.patch"
// for the patch.
QString NRAutoUpdaterPrivate::fileFor(bool isPatch) const
{
    return updatesDir + QStringLiteral("/agent_") + offer.version.toString()
        + (isPatch ? QStringLiteral(".patch") : QString());
}

void NRAutoUpdaterPrivate::downloadPatch()
{
    NR_LOG_INFO(QStringLiteral("Downloading delta patch"), {QStringLiteral("url"), offer.downloadUrlPatch},
                {QStringLiteral("size"), offer.patchSize});
    fetch(true);
}

void NRAutoUpdaterPrivate::downloadFull()
{
    NR_LOG_INFO(QStringLiteral("Downloading full binary"), {QStringLiteral("url"), offer.downloadUrlFull},
                {QStringLiteral("size"), offer.fullSize});
    fetch(false);
}

void NRAutoUpdaterPrivate::fetch(bool isPatch)
{
    const QString path = fileFor(isPatch);
    auto file = std::make_shared<QFile>(path);
    // Streamed straight into the file; it is only trusted once verified.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        NR_LOG_ERROR(QStringLiteral("Failed to write update file"), {QStringLiteral("path"), path});
        fail(QStringLiteral("download"), QStringLiteral("Failed to write file: ") + path);
        return;
    }
    // Only the service's own user may read or write the partial download.
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Never more than the signed release says: a patch is never larger than the
    // archive it produces.
    const qint64 limit = isPatch ? qMin(offer.patchSize, offer.fullSize) : offer.fullSize;
    if (!client) {
        onFetched(isPatch, path, Network::NRRestDownload{0, 0, QStringLiteral("No REST client")});
        return;
    }
    // Captured so that a reply reaching onFetched after a later step has started is ignored.
    const quint64 expected = generation;
    client->download(isPatch ? offer.downloadUrlPatch : offer.downloadUrlFull, file, limit)
        .then(q, [this, isPatch, path, file, expected](const Network::NRRestDownload &result) {
            // The flush, fsync and close happen even for a stale reply, so the file is always
            // closed. A download that could not be synced to disk is turned into a failure below.
            const bool flushed = file->flush() && ::fsync(file->handle()) == 0;
            file->close();
            if (expected != generation)
                return;
            Network::NRRestDownload outcome = result;
            if (outcome.succeeded() && !flushed)
                outcome.error = QStringLiteral("Failed to write file: ") + path;
            onFetched(isPatch, path, outcome);
        });
}

// A failed file is deleted. A failed patch retries with the full archive under the same
// generation, and a failed full download ends in Failed. The error text falls back to the HTTP
// status when the client gave none.
void NRAutoUpdaterPrivate::onFetched(bool isPatch, const QString &path, const Network::NRRestDownload &result)
{
    if (!result.succeeded()) {
        QFile::remove(path);
        const QString error = result.error.isEmpty() ? QStringLiteral("HTTP status %1").arg(result.status) : result.error;
        if (isPatch) {
            NR_LOG_WARN(QStringLiteral("Patch download failed, falling back to full download"),
                        {QStringLiteral("error"), error});
            downloadFull();
            return;
        }
        NR_LOG_ERROR(QStringLiteral("Full download failed"), {QStringLiteral("error"), error});
        fail(QStringLiteral("download"), error);
        return;
    }
    downloadedPath = path;
    NR_LOG_INFO(QStringLiteral("Update downloaded"), {QStringLiteral("path"), path},
                {QStringLiteral("size"), result.bytes}, {QStringLiteral("isPatch"), isPatch});
    setState(NRUpdateState::Downloaded);
    Q_EMIT q->updateDownloaded();
    // The byte count is reported as both the done and the total amount.
    Q_EMIT q->downloadProgressChanged(100, result.bytes, result.bytes);
    // Verification starts straight away, with no separate call needed.
    q->verifyUpdate();
}

void NRAutoUpdater::downloadUpdate()
{
    if (d->state != NRUpdateState::Available) {
        NR_LOG_WARN(QStringLiteral("Cannot download: no update available"));
        return;
    }
    ++d->generation;
    d->setState(NRUpdateState::Downloading);
    if (d->offer.patchSize >= 1 && !d->offer.downloadUrlPatch.isEmpty())
        d->downloadPatch();
    else
        d->downloadFull();
}

} // namespace Norvik::Agent
