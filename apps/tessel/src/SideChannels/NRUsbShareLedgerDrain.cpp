// The ledger's last act at exit: every device this program bound is unbound
// before it ends, waiting for workers at most one deadline in all.

#include "SideChannels/NRUsbShareLedger.h"

#include "Norvik/Core/NRLogger.h"

namespace Norvik::Hub {

namespace {
const QString kStillUnbinding = QStringLiteral("still unbinding when the app exited");
const QString kStillBinding = QStringLiteral("still binding when the app exited");
constexpr int kMaxFinishesPerBusId = 3;
} // namespace

void NRUsbShareLedger::drainOnExit(Reason reason)
{
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_drainTimeoutMs);
    settleBindsForDrain(reason, deadline);

    QSet<QString> handled;
    const QStringList busIds = m_shares.keys();
    for (const QString &busId : busIds)
        drainShare(busId, reason, deadline, handled);
}

// A bind still running would leave its device bound to usbip-host after the
// program is gone, unusable at the PC even when replugged: wait for it within
// the deadline and release what it bound.
void NRUsbShareLedger::settleBindsForDrain(Reason reason, Deadline deadline)
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        const QString &busId = it.key();
        PendingBind &entry = it.value();
        Backend boundBy;
        bool unsettled = false;
        for (const auto &ticket : std::as_const(entry.tickets)) {
            std::unique_lock lock(ticket->mutex);
            if (!ticket->condition.wait_until(lock, deadline, [&] { return ticket->done; })) {
                unsettled = true;
                continue;
            }
            if (ticket->ok)
                boundBy = ticket->backend;
        }
        if (unsettled) {
            NR_LOG_WARN(QStringLiteral("USB share still binding at exit"), {QStringLiteral("busId"), busId});
            Q_EMIT releaseFailed(busId, kStillBinding, reason, {}, false);
        }
        if (!boundBy && entry.releaseRequested)
            boundBy = entry.releaseBackend;
        if (!boundBy)
            continue;
        const auto share = m_shares.find(busId);
        if (share != m_shares.end() && share->flight) {
            // Moved in and released again when the running release ends.
            share->nextBackend = boundBy;
            share->nextToken = 0;
        } else if (!m_shares[busId].backend) {
            m_shares[busId].backend = boundBy;
        }
    }
    m_pending.clear();
    m_drained = true;
}

void NRUsbShareLedger::drainShare(const QString &busId, Reason reason, Deadline deadline, QSet<QString> &handled)
{
    for (int finishes = 0; finishes < kMaxFinishesPerBusId; ++finishes) {
        const auto it = m_shares.constFind(busId);
        if (it == m_shares.cend())
            return;
        FlightPtr flight = it->flight;
        const Backend backend = it->backend;
        if (!flight) {
            // A release the drain ran itself is not repeated.
            if (handled.contains(busId))
                return;
            flight = newFlight(busId, reason, {}, m_sessionToken);
        }
        if (runRelease(flight, backend, busId)) {
            handled.insert(busId);
            finishFlight(busId, flight);
            continue;
        }
        // A worker claimed it first: wait for its outcome.
        std::unique_lock lock(flight->mutex);
        const bool done = flight->condition.wait_until(lock, deadline, [&] { return flight->done; });
        lock.unlock();
        if (!done) {
            flight->reported = true;
            Q_EMIT releaseFailed(busId, kStillUnbinding, reason, {}, false);
            return;
        }
        finishFlight(busId, flight);
    }
}

} // namespace Norvik::Hub
