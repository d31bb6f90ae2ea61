/*
 * Keeps the table of shared bus IDs and runs each unbind as a Flight through the injected Runner,
 * settling its outcome on the GUI thread in finishFlight. Binds still in progress are counted in
 * m_pending, and a release asked for during a bind is parked there until applyDeferredRelease runs
 * it after the last overlapping bind ends. beginSession bumps a session token, and that token
 * decides whether a finished bind stays shared and whether a signal is reported for the
 * controller. Failed releases stay in m_shares and retryStaleReleases tries them again with
 * backoff.
 */
#include "SideChannels/NRUsbShareLedger.h"

#include "Norvik/Platform/NRIUsbRedirect.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <thread>
#include <utility>

namespace Norvik::Hub {

namespace {
const QString kEndedBeforeShareCompleted = QStringLiteral("the session ended before the share completed");
const QString kLeftFromEndedSession = QStringLiteral("left from a session that ended");
const QString kTurnedOffWhileReleasing = QStringLiteral("USB was turned off while the device was being released");
const QString kUnbindFailed = QStringLiteral("usbip unbind failed");
} // namespace

// done, ok and backend are set together under the mutex, so a drain waiting on the condition never
// sees done without the other two.
void NRUsbShareLedger::BindTicket::finish(bool succeeded, const Backend &boundBy)
{
    {
        std::lock_guard lock(mutex);
        ok = succeeded;
        backend = boundBy;
        done = true;
    }
    condition.notify_all();
}

NRUsbShareLedger::NRUsbShareLedger(QObject *parent)
    : NRUsbShareLedger(&NRUsbShareLedger::runDetached, kDrainTimeoutMs, parent)
{
}

NRUsbShareLedger::NRUsbShareLedger(Runner runner, qint64 drainTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_runner(std::move(runner))
    , m_drainTimeoutMs(drainTimeoutMs)
{
}

// Releases nothing and waits for nothing: workers hold their own shares of
// what they touch, and their completions find the ledger gone.
NRUsbShareLedger::~NRUsbShareLedger() = default;

void NRUsbShareLedger::runDetached(Step work, Step completion)
{
    // The thread is detached and never joined, so the work step must own what it uses; start
    // captures the flight and backend by value. The completion is queued to the application object
    // on the GUI thread, and if no application exists it never runs.
    std::thread([work = std::move(work), completion = std::move(completion)] {
        work();
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, completion, Qt::QueuedConnection);
    }).detach();
}

void NRUsbShareLedger::beginSession()
{
    // A fresh token makes binds and releases tagged in an earlier session fail sessionIs even
    // while a later session runs.
    ++m_sessionToken;
    m_sessionActive = true;
}

void NRUsbShareLedger::endSession()
{
    m_sessionActive = false;
    releaseAll(Reason::SessionEnded, {});
}

quint64 NRUsbShareLedger::currentSessionToken() const
{
    // 0 means no session; after the first beginSession the token is at least 1, so 0 never passes
    // sessionIs.
    return m_sessionActive ? m_sessionToken : 0;
}

bool NRUsbShareLedger::isCurrentSession(quint64 token) const
{
    return sessionIs(token);
}

void NRUsbShareLedger::setUsbAllowed(bool allowed, const QString &detail)
{
    m_usbAllowed = allowed;
    // Turning USB off releases every idle share as Revoked. Turning it on with no session running
    // serves as a retry tick for failed releases.
    if (!allowed)
        releaseAll(Reason::Revoked, detail);
    else if (!m_sessionActive)
        retryStaleReleases();
}

NRUsbShareLedger::FlightPtr NRUsbShareLedger::newFlight(const QString &busId, Reason reason, const QString &detail,
                                                        quint64 token)
{
    auto flight = std::make_shared<Flight>();
    flight->reason = reason;
    flight->detail = detail;
    flight->token = token;
    // operator[] creates the share if it is absent, and any earlier flight pointer is replaced.
    m_shares[busId].flight = flight;
    return flight;
}

void NRUsbShareLedger::start(const QString &busId, Reason reason, const QString &detail, quint64 token)
{
    // A bind for the running session is still under way: releasing beside it
    // would race the tool; the release waits for the bind's end.
    const auto pending = m_pending.find(busId);
    // Only a pending bind whose newest token is the running session's defers the release. Revoked
    // and other releases are stored apart, so applyDeferredRelease can choose by whether USB is
    // still allowed; a later deferral of the same kind overwrites the earlier one.
    if (pending != m_pending.end() && sessionIs(pending->maxToken)) {
        DeferredStart later{reason, detail, token};
        if (reason == Reason::Revoked)
            pending->revokedRelease = later;
        else
            pending->otherRelease = later;
        return;
    }

    const FlightPtr flight = newFlight(busId, reason, detail, token);
    // With no share the backend is empty, so runRelease reports failure without stillBound, which
    // finishFlight counts as success.
    const Backend backend = m_shares.value(busId).backend;
    Step work = [flight, backend, busId] { runRelease(flight, backend, busId); };
    // The completion may arrive after the ledger is destroyed; the guard then makes it do nothing.
    QPointer<NRUsbShareLedger> guard(this);
    Step completion = [guard, busId, flight] {
        if (guard)
            guard->finishFlight(busId, flight);
    };
    m_runner(std::move(work), std::move(completion));
}

bool NRUsbShareLedger::runRelease(const FlightPtr &flight, const Backend &backend, const QString &busId)
{
    {
        // started is claimed under the mutex, so a worker and the exit drain never run one flight
        // twice. The caller that loses gets false and must wait on done.
        std::lock_guard lock(flight->mutex);
        if (flight->started)
            return false;
        flight->started = true;
    }
    bool ok = false;
    bool stillBound = false;
    QString error;
    if (backend) {
        Redirect::NRUsbRedirectStatus status = Redirect::NRUsbRedirectStatus::Available;
        ok = backend->releaseDevice(busId, &error, &status);
        // Only a failure that leaves the device Shared counts as still bound; finishFlight treats
        // every other failure as released.
        stillBound = !ok && status == Redirect::NRUsbRedirectStatus::Shared;
    }
    {
        std::lock_guard lock(flight->mutex);
        flight->ok = ok;
        flight->stillBound = stillBound;
        flight->error = error.isEmpty() ? kUnbindFailed : error;
        flight->done = true;
    }
    flight->condition.notify_all();
    return true;
}

void NRUsbShareLedger::finishFlight(const QString &busId, const FlightPtr &flight)
{
    bool ok = false;
    bool stillBound = false;
    QString error;
    {
        std::lock_guard lock(flight->mutex);
        // reported stops the worker's completion and the drain from both reporting one flight; a
        // flight not yet done is left to its own completion.
        if (!flight->done || flight->reported)
            return;
        flight->reported = true;
        ok = flight->ok;
        stillBound = flight->stillBound;
        error = flight->error;
    }
    // The token is read now, not at start, because requestRelease may retag a running flight with
    // the current session.
    const bool forController = sessionIs(flight->token);
    // Example: a failure with status Shared gives ok false and stillBound true, so success is
    // false, attempts grows and the share is kept for a retry.
    const bool success = ok || !stillBound;

    const auto it = m_shares.find(busId);
    // A flight that is no longer the share's still emits its signal but leaves the table alone.
    if (it != m_shares.end() && it->flight == flight) {
        Share &share = *it;
        share.flight.reset();
        if (!success)
            ++share.attempts;
        if (share.nextBackend) {
            // A newer bind finished while this release ran: it becomes the
            // share, and is released again unless it belongs to the running
            // session with USB still allowed.
            share.backend = std::exchange(share.nextBackend, {});
            share.attempts = 0;
            const quint64 nextToken = std::exchange(share.nextToken, 0);
            const bool deferred = std::exchange(share.deferredRequested, false);
            const Reason deferredReason = std::exchange(share.deferredReason, Reason::Controller);
            const quint64 deferredToken = std::exchange(share.deferredToken, 0);
            // The checks run in order: an explicit deferred request, then USB turned off, then a
            // session that ended. Otherwise the new bind stays shared. The return means no signal
            // goes out for the release that just ended.
            if (deferred)
                start(busId, deferredReason, {}, deferredToken);
            else if (!m_usbAllowed)
                start(busId, Reason::Revoked, kTurnedOffWhileReleasing, nextToken);
            else if (!sessionIs(nextToken))
                start(busId, Reason::SessionEnded, kEndedBeforeShareCompleted, nextToken);
            return;
        }
        if (success)
            m_shares.erase(it);
    }
    if (success)
        Q_EMIT released(busId, flight->reason, flight->detail, forController);
    else
        Q_EMIT releaseFailed(busId, error, flight->reason, flight->detail, forController);
}

void NRUsbShareLedger::requestRelease(const Backend &backend, const QString &busId, Reason reason)
{
    // While a bind runs, the request is only recorded, the last one overwriting earlier ones;
    // applyDeferredRelease carries it out when the bind ends.
    const auto pending = m_pending.find(busId);
    if (pending != m_pending.end()) {
        pending->releaseReason = reason;
        pending->releaseRequested = true;
        pending->releaseToken = currentSessionToken();
        pending->releaseBackend = backend;
        return;
    }
    Share &share = m_shares[busId];
    // A backend already recorded for the share wins over the caller's.
    if (!share.backend)
        share.backend = backend;
    if (share.flight) {
        // Asking twice never runs two releases.
        if (share.nextBackend) {
            share.deferredReason = reason;
            share.deferredRequested = true;
            share.deferredToken = currentSessionToken();
        } else if (m_sessionActive) {
            share.flight->token = m_sessionToken;
        }
        return;
    }
    start(busId, reason, {}, m_sessionToken);
}

void NRUsbShareLedger::releaseAll(Reason reason, const QString &detail)
{
    // The loop runs over a copy of the keys because start may change the table. Shares with a
    // flight already running are skipped.
    const QStringList busIds = m_shares.keys();
    for (const QString &busId : busIds) {
        const auto it = m_shares.constFind(busId);
        if (it != m_shares.cend() && !it->flight)
            start(busId, reason, detail, m_sessionToken);
    }
}

void NRUsbShareLedger::retryStaleReleases()
{
    const QStringList busIds = m_shares.keys();
    for (const QString &busId : busIds) {
        const auto it = m_shares.find(busId);
        if (it == m_shares.end() || it->flight)
            continue;
        // 1, 2, 4, 8, 16 calls after the first failures, then every 32.
        if (++it->ticks < (1 << std::min(it->attempts, 5)))
            continue;
        it->ticks = 0;
        start(busId, Reason::SessionEnded, kLeftFromEndedSession, m_sessionToken);
    }
}

std::shared_ptr<NRUsbShareLedger::BindTicket> NRUsbShareLedger::bindStarted(const QString &busId, quint64 token)
{
    PendingBind &entry = m_pending[busId];
    ++entry.count;
    // maxToken holds the newest token of overlapping binds, so start defers whenever any of them
    // belongs to the running session.
    entry.maxToken = std::max(entry.maxToken, token);
    if (sessionIs(token)) {
        // A new share request of this session cancels earlier release requests.
        entry.releaseRequested = false;
        const auto share = m_shares.find(busId);
        if (share != m_shares.end()) {
            share->deferredRequested = false;
            share->deferredToken = 0;
        }
    }
    auto ticket = std::make_shared<BindTicket>();
    entry.tickets.append(ticket);
    return ticket;
}

std::optional<NRUsbShareLedger::PendingBind> NRUsbShareLedger::takePendingBind(const QString &busId)
{
    const auto it = m_pending.find(busId);
    if (it == m_pending.end())
        return std::nullopt;
    // Only the last of overlapping binds for a bus ID gets the entry, so deferred releases wait
    // until all of them end.
    if (--it->count > 0)
        return std::nullopt;
    PendingBind entry = std::move(*it);
    m_pending.erase(it);
    return entry;
}

void NRUsbShareLedger::bindFailed(const QString &busId)
{
    // The drain clears m_pending, so bind results that arrive later are ignored.
    if (m_drained)
        return;
    if (const auto entry = takePendingBind(busId))
        applyDeferredRelease(busId, *entry, entry->releaseBackend, false);
}

void NRUsbShareLedger::bindSucceeded(const Backend &backend, const QString &busId, quint64 token)
{
    // The exit drain already settled every bind it saw end, and reported
    // those it could not wait for.
    if (m_drained)
        return;
    const std::optional<PendingBind> entry = takePendingBind(busId);
    Share &share = m_shares[busId];
    // A release is running, so the new backend waits in nextBackend and finishFlight swaps it in
    // when that release ends.
    if (share.flight) {
        share.nextBackend = backend;
        share.nextToken = token;
        if (sessionIs(token)) {
            share.deferredRequested = false;
            share.deferredToken = 0;
        }
    } else {
        share.backend = backend;
        // A bind that finishes after its session ended is released at once.
        if (!sessionIs(token))
            start(busId, Reason::SessionEnded, kEndedBeforeShareCompleted, token);
    }
    if (entry)
        applyDeferredRelease(busId, *entry, backend, sessionIs(token));
}

void NRUsbShareLedger::applyDeferredRelease(const QString &busId, const PendingBind &entry, const Backend &backend,
                                            bool current)
{
    // An explicit request from the running session takes precedence, and the freshly bound backend
    // is preferred over the one recorded with it.
    if (entry.releaseRequested && sessionIs(entry.releaseToken)) {
        requestRelease(backend ? backend : entry.releaseBackend, busId, entry.releaseReason);
        return;
    }
    const auto share = m_shares.constFind(busId);
    // Nothing to release, or a release is already under way (for example the one started for an
    // ended session above).
    if (share == m_shares.cend() || share->flight)
        return;
    if (entry.revokedRelease && !m_usbAllowed) {
        // Runs only if USB is still off. A bind of the current session is tagged with the current
        // token so that its outcome is reported for the controller.
        start(busId, Reason::Revoked, entry.revokedRelease->detail, current ? m_sessionToken : entry.revokedRelease->token);
        return;
    }
    // Other deferred releases apply only to binds that do not belong to the running session.
    if (entry.otherRelease && !current)
        start(busId, entry.otherRelease->reason, entry.otherRelease->detail, entry.otherRelease->token);
    // Otherwise a bind that succeeded for the current session stays shared.
}

} // namespace Norvik::Hub
