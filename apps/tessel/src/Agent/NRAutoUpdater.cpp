/*
 * Runs the update check and holds the state machine that the download and install steps share.
 * NRAutoUpdater forwards to NRAutoUpdaterPrivate, which owns the state, the current offer, the
 * folders and a generation counter. Each new step increments the generation, and each asynchronous
 * reply compares the value it captured before it acts, so only the newest step's reply takes
 * effect. checkNow asks the server, onCheckReply reads the offer, and acceptOffer checks it
 * against the signed manifest and the install record before the state becomes Available. The
 * constructor's repeating timer calls checkNow on every interval.
 */
#include "Agent/NRAutoUpdater.h"

#include "Agent/NRAutoUpdaterPrivate.h"
#include "Agent/NRManifestVerifier.h"
#include "Agent/NRReleaseKey.h"
#include "Agent/NRSystemdUnitControl.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Norvik::Agent {

namespace {

// Sizes may arrive as JSON strings or numbers. A string goes through toLongLong, which gives 0
// when the text is not an integer. A number is read as a double and truncated toward zero, and a
// missing value reads as 0.
qint64 readInt64(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().trimmed().toLongLong();
    return static_cast<qint64>(value.toDouble(0));
}

} // namespace

NRAutoUpdaterPrivate::NRAutoUpdaterPrivate(NRAutoUpdater *owner, Network::NRRestClient *restClient)
    : q(owner)
    , client(restClient)
{
}

// A repeat of the current state is dropped, so the log line and stateChanged fire only on a real
// change. The log reads the old state before it is overwritten.
void NRAutoUpdaterPrivate::setState(NRUpdateState next)
{
    if (next == state)
        return;
    NR_LOG_INFO(QStringLiteral("Update state changed"), {QStringLiteral("from"), updateStateName(state)},
                {QStringLiteral("to"), updateStateName(next)});
    state = next;
    Q_EMIT q->stateChanged();
}

// The state is set first, so listeners to updateFailed already see Failed.
void NRAutoUpdaterPrivate::fail(const QString &stage, const QString &error)
{
    setState(NRUpdateState::Failed);
    Q_EMIT q->updateFailed(stage, error);
}

// Created on first use with the updater as its Qt parent, unless setServiceControl already
// supplied one.
NRSystemdUnitControl *NRAutoUpdaterPrivate::serviceControl()
{
    if (!control)
        control = new NRSystemdUnitControl(q);
    return control;
}

// A refused offer returns to Idle rather than Failed, so the next periodic check can try again.
void NRAutoUpdaterPrivate::refuseOffer(const QString &version, const QString &reason)
{
    NR_LOG_WARN(QStringLiteral("Update offer refused: ") + reason, {QStringLiteral("version"), version},
                {QStringLiteral("current"), currentVersion.toString()});
    setState(NRUpdateState::Idle);
}

// Checks in this order: the manifest verifies against the pinned release key; its version equals
// the offered one; it is newer than the running version; it is not below the highest version ever
// installed; and both download paths lie under the API base. On success, fullSize and both hashes
// are replaced by the manifest's values. patchSize and the URLs still come from the server's
// reply.
bool NRAutoUpdaterPrivate::acceptOffer(const QJsonObject &body, NRUpdateInfo &info)
{
    const QString offered = body.value(QStringLiteral("version")).toString();
    QString reason;
    const auto manifest = NRManifestVerifier::verify(body.value(QStringLiteral("manifest")).toString(),
                                                     body.value(QStringLiteral("manifestSig")).toString(),
                                                     NRReleaseKey::pinnedPublicKeyPem(), reason);
    if (!manifest) {
        refuseOffer(offered, reason);
        return false;
    }
    if (manifest->version != info.version) {
        refuseOffer(offered, QStringLiteral("the signed version %1 is not the offered one").arg(manifest->version.toString()));
        return false;
    }
    if (!(manifest->version > currentVersion)) {
        refuseOffer(offered, QStringLiteral("the signed version is not newer than the running one"));
        return false;
    }
    bool recordOk = true;
    // The record's highestInstalled below is used only when it is not null, so a record that
    // yields no version leaves just the running-version bound.
    const NRInstallRecord record = NRInstallRecord::load(q->recordPath(), &recordOk);
    if (!recordOk)
        NR_LOG_WARN(QStringLiteral("Update record unreadable; only the running version bounds offers"),
                    {QStringLiteral("path"), q->recordPath()});
    // Example: running 2.1, the record says 2.4 was installed once, and the signed offer is 2.3.
    // The offer passes the newer-than-running check (2.3 > 2.1) but is refused here (2.3 < 2.4).
    if (!record.highestInstalled.isNull() && manifest->version < record.highestInstalled) {
        refuseOffer(offered, QStringLiteral("below the highest version ever installed (%1)")
                                 .arg(record.highestInstalled.toString()));
        return false;
    }
    if (!Network::NRRestClient::isPathUnderBase(info.downloadUrlFull)
        || (!info.downloadUrlPatch.isEmpty() && !Network::NRRestClient::isPathUnderBase(info.downloadUrlPatch))) {
        refuseOffer(offered, QStringLiteral("a download path is not under the API base address"));
        return false;
    }

    info.manifest = *manifest;
    info.fullSize = manifest->size;
    info.sha256Full = manifest->sha256;
    info.sha256Patch = manifest->patchSha256;
    const bool patchOffered = info.patchSize >= 1 && !info.downloadUrlPatch.isEmpty();
    // The patch is kept only when the server offered one (size at least 1 and a URL) and the
    // manifest has a patch built from exactly the running version that is no larger than the full
    // archive. Example: running 1.4 with patchFrom 1.3 drops the patch.
    const bool patchVouched = manifest->hasPatch() && manifest->patchFrom == currentVersion
        && info.patchSize <= manifest->size;
    if (patchOffered && !patchVouched) {
        NR_LOG_INFO(QStringLiteral("Offered delta patch not vouched for by the release; the full archive will be used"),
                    {QStringLiteral("patchFrom"), manifest->patchFrom.toString()});
    }
    // With all three cleared, the patch test in downloadUpdate fails, so only the full archive is
    // fetched.
    if (!patchVouched) {
        info.patchSize = 0;
        info.downloadUrlPatch.clear();
        info.sha256Patch.clear();
    }
    return true;
}

// A non-2xx status, a transport error, no offer, or a version that is not newer all return to
// Idle. Otherwise the raw reply fields fill an NRUpdateInfo for acceptOffer to check. An
// unparsable version string gives a null QVersionNumber, which is not greater than the running
// version.
void NRAutoUpdaterPrivate::onCheckReply(const Network::NRRestResponse &response)
{
    if (response.status < 200 || response.status > 299 || !response.error.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("Update check failed"), {QStringLiteral("status"), response.status},
                    {QStringLiteral("error"), response.error});
        setState(NRUpdateState::Idle);
        return;
    }
    const QJsonObject &body = response.data;
    if (!body.value(QStringLiteral("available")).toBool(false)) {
        NR_LOG_INFO(QStringLiteral("No update available"));
        setState(NRUpdateState::Idle);
        return;
    }
    NRUpdateInfo info;
    info.version = QVersionNumber::fromString(body.value(QStringLiteral("version")).toString());
    if (!(info.version > currentVersion)) {
        NR_LOG_INFO(QStringLiteral("Server version is not newer"), {QStringLiteral("server"), info.version.toString()},
                    {QStringLiteral("current"), currentVersion.toString()});
        setState(NRUpdateState::Idle);
        return;
    }
    info.fullSize = readInt64(body.value(QStringLiteral("fullSize")));
    info.patchSize = readInt64(body.value(QStringLiteral("patchSize")));
    info.sha256Full = body.value(QStringLiteral("sha256Full")).toString();
    info.sha256Patch = body.value(QStringLiteral("sha256Patch")).toString();
    info.downloadUrlFull = body.value(QStringLiteral("downloadUrlFull")).toString();
    info.downloadUrlPatch = body.value(QStringLiteral("downloadUrlPatch")).toString();
    info.releaseNotes = body.value(QStringLiteral("releaseNotes")).toString();
    info.mandatory = body.value(QStringLiteral("mandatory")).toBool(false);
    if (!acceptOffer(body, info))
        return;

    offer = info;
    setState(NRUpdateState::Available);
    // The reported size is the patch's when a patch survived acceptOffer, otherwise the full
    // archive's.
    const qint64 size = offer.patchSize >= 1 ? offer.patchSize : offer.fullSize;
    NR_LOG_INFO(QStringLiteral("Update available"), {QStringLiteral("version"), offer.version.toString()},
                {QStringLiteral("size"), size}, {QStringLiteral("mandatory"), offer.mandatory},
                {QStringLiteral("hasPatch"), offer.patchSize > 0});
    Q_EMIT q->updateAvailable(offer.version.toString(), size);
}

// ---------------------------------------------------------------------------

NRAutoUpdater::NRAutoUpdater(Network::NRRestClient *client, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<NRAutoUpdaterPrivate>(this, client))
{
    // Repeating timer. Each timeout runs checkNow, which skips itself while a download or install
    // is in progress.
    d->timer.setSingleShot(false);
    connect(&d->timer, &QTimer::timeout, this, &NRAutoUpdater::checkNow);
    // Downloads and the install record live in the machine data folder, beside
    // the machine configuration: root-owned, and private to the service.
    d->machineDir = QFileInfo(Core::NRConfig::defaultMachineStorePath()).absolutePath();
    d->updatesDir = d->machineDir + QStringLiteral("/updates");
    QDir().mkpath(d->updatesDir);
    // Owner-only read, write and enter on the updates folder.
    QFile::setPermissions(d->updatesDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The default program path; setProgramPath replaces it, and layout() looks up the install
    // folders from it.
    d->programPath = QCoreApplication::applicationFilePath();
}

NRAutoUpdater::~NRAutoUpdater()
{
    d->timer.stop();
}

void NRAutoUpdater::setCurrentVersion(const QVersionNumber &version)
{
    d->currentVersion = version;
}

QVersionNumber NRAutoUpdater::currentVersion() const
{
    return d->currentVersion;
}

// The interval is given in seconds and converted to milliseconds. A check also runs at once
// instead of waiting one interval.
void NRAutoUpdater::startPeriodic(int intervalSecs)
{
    d->timer.start(intervalSecs * 1000);
    NR_LOG_INFO(QStringLiteral("Periodic update check started"), {QStringLiteral("intervalSecs"), intervalSecs});
    checkNow();
}

void NRAutoUpdater::stop()
{
    d->timer.stop();
}

NRUpdateState NRAutoUpdater::state() const
{
    return d->state;
}

NRUpdateInfo NRAutoUpdater::offer() const
{
    return d->offer;
}

QString NRAutoUpdater::updatesDir() const
{
    return d->updatesDir;
}

QString NRAutoUpdater::recordPath() const
{
    // The record sits beside the updates folder, not inside it.
    return d->machineDir + QStringLiteral("/update-record.json");
}

void NRAutoUpdater::setProgramPath(const QString &path)
{
    d->programPath = path;
}

// A previous control that differs from the new one is deleted, and the new one is reparented to
// the updater. Passing the same pointer again keeps it. Passing null makes serviceControl create
// its own control on next use.
void NRAutoUpdater::setServiceControl(NRSystemdUnitControl *control)
{
    if (d->control && d->control != control)
        delete d->control;
    d->control = control;
    if (control)
        control->setParent(this);
}

// Skipped while downloading or applying. In any other state, including Available or Verified, a
// new check increments the generation and goes back to Checking.
void NRAutoUpdater::checkNow()
{
    if (d->state == NRUpdateState::Downloading || d->state == NRUpdateState::Applying) {
        NR_LOG_DEBUG(QStringLiteral("Update check skipped (busy)"));
        return;
    }
    ++d->generation;
    d->setState(NRUpdateState::Checking);
    const QString current = d->currentVersion.toString();
    NR_LOG_INFO(QStringLiteral("Checking for updates"), {QStringLiteral("currentVersion"), current});
    if (!d->client) {
        // With no client, a reply with status 0 and an error is built here, and onCheckReply
        // treats it as a failed check and returns to Idle.
        d->onCheckReply(Network::NRRestResponse{0, {}, QStringLiteral("No REST client")});
        return;
    }
    // A reply to an earlier check, or one that arrives after a download began,
    // is stale: the newest check decides.
    // The client ends a request still on the wire when it is deleted, which
    // the application does after deleting the updater: the continuation runs
    // in the client's context and looks whether the updater is still there.
    const quint64 generation = d->generation;
    d->client->get(QStringLiteral("/updates/agent?currentVersion=%1").arg(current))
        .then(d->client, [self = QPointer<NRAutoUpdater>(this), generation](const Network::NRRestResponse &response) {
            // The QPointer becomes null once the updater is destroyed. The generation test drops
            // replies to checks that a later step has superseded.
            if (self && generation == self->d->generation)
                self->d->onCheckReply(response);
        });
}

} // namespace Norvik::Agent
