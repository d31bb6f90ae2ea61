/*
 * Collects the inventory snapshot on a worker QThread and uploads it through a caller-supplied
 * sender on the collector's own thread. startSync refuses while a collection runs. The worker
 * posts the snapshot back through a shared hand-over whose target the destructor clears under its
 * lock. onCollected skips the upload when the hash matches the last one sent, unless the sync was
 * forced. A failed send marks the upload pending so the next channel connection retries it, and
 * the repeating timer calls syncNow at the configured interval.
 */
#include "Agent/NRInventoryCollector.h"
#include "Agent/NRInventoryCollectorPrivate.h"

#include "Norvik/Core/NRLogger.h"

#include <QMutexLocker>
#include <QThread>

namespace Norvik::Agent {

namespace {

// Longest the destructor waits for a running collection.
constexpr int kWorkerWaitMs = 5000;

// The worker's body: gathers the snapshot with local state only and posts a
// copy back to the collector's thread, if the collector is still there.
void collect(const std::shared_ptr<NRInventoryHandover> &handover,
             const std::function<NRInventorySnapshot()> &gather, bool forced)
{
    NR_LOG_INFO(QStringLiteral("Starting inventory collection"));
    // A test-supplied gather replaces the real system collection.
    const NRInventorySnapshot snapshot = gather ? gather() : NRInventoryCollector::collectSnapshot();
    NR_LOG_INFO(QStringLiteral("Inventory collected"), {QStringLiteral("hash"), snapshot.hash});
    // Holding the lock across the check and the post means the destructor cannot clear the target
    // in between.
    QMutexLocker locker(&handover->lock);
    if (!handover->target)
        return;
    NRInventoryCollector *target = handover->target;
    QMetaObject::invokeMethod(
        target,
        [target, snapshot, forced] { NRInventoryCollectorPrivate::get(target)->onCollected(snapshot, forced); },
        Qt::QueuedConnection);
}

} // namespace

NRInventoryCollectorPrivate::NRInventoryCollectorPrivate(NRInventoryCollector *owner)
    : q(owner)
    , handover(std::make_shared<NRInventoryHandover>())
{
    // The hand-over is shared with each worker, so it stays valid after the collector goes.
    handover->target = owner;
}

NRInventoryCollector::NRInventoryCollector(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<NRInventoryCollectorPrivate>(this))
{
    // Repeating, so syncNow fires every interval until stop.
    d->timer.setSingleShot(false);
    connect(&d->timer, &QTimer::timeout, this, &NRInventoryCollector::syncNow);
}

NRInventoryCollector::~NRInventoryCollector()
{
    d->timer.stop();
    {
        // A collection still running finds nobody to hand to; a hand-over
        // already posted is discarded with this object's pending events.
        QMutexLocker locker(&d->handover->lock);
        d->handover->target = nullptr;
    }
    // It is waited for (a collection takes about a second), so that it never
    // runs on past the program's end, when what it logs to is gone.
    if (d->worker && d->worker->isRunning() && !d->worker->wait(QDeadlineTimer(kWorkerWaitMs)))
        NR_LOG_WARN(QStringLiteral("Inventory collection still running at shutdown"));
}

void NRInventoryCollector::setDeviceId(const QString &deviceId)
{
    // A new device id forgets the last hash, so its first snapshot is uploaded even if unchanged.
    if (deviceId != d->deviceId)
        d->lastSentHash.clear();
    d->deviceId = deviceId;
}

void NRInventoryCollector::setSender(Sender sender)
{
    d->sender = std::move(sender);
}

bool NRInventoryCollector::collecting() const
{
    return d->collecting;
}

void NRInventoryCollector::start()
{
    NR_LOG_INFO(QStringLiteral("Inventory collector started"), {QStringLiteral("intervalSecs"), d->intervalSecs});
    startSync(false);
    // With no positive interval, only this first sync runs.
    if (d->intervalSecs > 0)
        d->timer.start(d->intervalSecs * 1000);
}

void NRInventoryCollector::stop()
{
    d->timer.stop();
    NR_LOG_INFO(QStringLiteral("Inventory collector stopped"));
}

void NRInventoryCollector::syncNow()
{
    startSync(false);
}

void NRInventoryCollector::forceSync()
{
    startSync(true);
}

void NRInventoryCollector::onChannelConnected()
{
    // Syncs on connect only when nothing has been sent yet or the last send failed.
    if (d->lastSentHash.isEmpty() || d->uploadPending)
        startSync(false);
}

void NRInventoryCollector::startSync(bool forced)
{
    // Requests arriving mid-collection are dropped, not queued, forced ones included.
    if (d->collecting) {
        NR_LOG_DEBUG(QStringLiteral("Inventory collection already in progress, skipping"));
        return;
    }
    d->collecting = true;
    Q_EMIT collectingChanged();
    Q_EMIT syncStarted();
    // The shared_ptr is copied into the thread, which keeps the hand-over alive as long as the
    // worker runs.
    QThread *thread = QThread::create(collect, d->handover, d->gather, forced);
    // The thread object deletes itself once finished.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    d->worker = thread;
    thread->start(QThread::InheritPriority);
}

void NRInventoryCollectorPrivate::onCollected(const NRInventorySnapshot &snapshot, bool forced)
{
    // Cleared first, so a new sync can start whatever the outcome below.
    collecting = false;
    Q_EMIT q->collectingChanged();
    // An unchanged hash reports false with an empty message, meaning nothing needed sending rather
    // than an error.
    if (!forced && snapshot.hash == lastSentHash) {
        NR_LOG_INFO(QStringLiteral("Inventory unchanged, skipping upload"));
        Q_EMIT q->syncCompleted(false, QString());
        return;
    }
    if (deviceId.isEmpty()) {
        NR_LOG_ERROR(QStringLiteral("Cannot upload inventory: deviceId not set"));
        Q_EMIT q->syncCompleted(false, QStringLiteral("deviceId not set"));
        return;
    }
    // No sender set counts as not sent.
    const bool sent = sender && sender(NRInventoryCollector::buildInventoryPush(deviceId, snapshot));
    if (sent) {
        lastSentHash = snapshot.hash;
        uploadPending = false;
        NR_LOG_INFO(QStringLiteral("Inventory sent"), {QStringLiteral("hash"), snapshot.hash},
                    {QStringLiteral("forced"), forced});
        Q_EMIT q->syncCompleted(true, QString());
        return;
    }
    // lastSentHash stays at its old value, so the same snapshot is uploaded on a later attempt.
    uploadPending = true;
    NR_LOG_WARN(QStringLiteral("Inventory not sent: the management channel is not connected"));
    Q_EMIT q->syncCompleted(false, QStringLiteral("The management channel is not connected"));
}

} // namespace Norvik::Agent
