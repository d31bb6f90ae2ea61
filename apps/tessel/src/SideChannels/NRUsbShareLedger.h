#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Norvik::Redirect {
class NRIUsbRedirect;
}

class NRUsbShareLedgerTestAccess;

namespace Norvik::Hub {

// Every USB device this PC bound for a technician, and the promise to unbind
// it again: when the technician asks, when USB stops being allowed, when the
// session ends and when the program exits. An unbind runs the USB/IP tool and
// may take seconds, so each release is one flight on a worker; its result
// comes back to the GUI thread, where the tables live and the signals go out.
// A release that fails is kept and tried again later. The ledger never binds
// and never talks to the technician itself.
class NRUsbShareLedger : public QObject
{
    Q_OBJECT

public:
    enum class Reason { Controller = 0, Revoked = 1, SessionEnded = 2, AppExit = 3 };
    Q_ENUM(Reason)

    using Backend = std::shared_ptr<Redirect::NRIUsbRedirect>;
    using Step = std::function<void()>;
    // Runs a release: the work step (any thread) and then the completion step
    // (the GUI thread).
    using Runner = std::function<void(Step work, Step completion)>;

    // How a bind in progress tells the exit drain that it ended: the bind's
    // worker calls finish() right after the tool returns, before it posts its
    // result to the GUI thread, which the drain blocks.
    class BindTicket
    {
    public:
        // backend: the one that bound the device, released by the drain.
        void finish(bool ok, const Backend &backend);

    private:
        friend class NRUsbShareLedger;
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
        bool ok = false;
        Backend backend;
    };

    static constexpr qint64 kDrainTimeoutMs = 12000;

    explicit NRUsbShareLedger(QObject *parent = nullptr);
    // Tests run flights synchronously and drain with a short deadline.
    NRUsbShareLedger(Runner runner, qint64 drainTimeoutMs, QObject *parent = nullptr);
    ~NRUsbShareLedger() override;

    void beginSession();
    void endSession();
    quint64 currentSessionToken() const;
    bool isCurrentSession(quint64 token) const;
    void setUsbAllowed(bool allowed, const QString &detail);

    // The ticket lets the exit drain wait for this bind; callers that never
    // drain may ignore it.
    std::shared_ptr<BindTicket> bindStarted(const QString &busId, quint64 token);
    void bindSucceeded(const Backend &backend, const QString &busId, quint64 token);
    void bindFailed(const QString &busId);

    void requestRelease(const Backend &backend, const QString &busId, Reason reason);
    void releaseAll(Reason reason, const QString &detail);
    void retryStaleReleases();
    // Blocks the calling thread at most drainTimeoutMs in all.
    void drainOnExit(Reason reason);

    static void runDetached(Step work, Step completion);

Q_SIGNALS:
    void released(const QString &busId, Norvik::Hub::NRUsbShareLedger::Reason reason, const QString &detail,
                  bool forController);
    void releaseFailed(const QString &busId, const QString &error, Norvik::Hub::NRUsbShareLedger::Reason reason,
                       const QString &detail, bool forController);

private:
    friend class ::NRUsbShareLedgerTestAccess;

    struct Flight
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool started = false;
        bool done = false;
        bool ok = false;
        bool stillBound = false;
        QString error;
        bool reported = false; // GUI thread only
        Reason reason = Reason::Controller;
        QString detail;
        quint64 token = 0;
    };
    using FlightPtr = std::shared_ptr<Flight>;

    struct DeferredStart
    {
        Reason reason = Reason::Controller;
        QString detail;
        quint64 token = 0;
    };

    struct Share
    {
        Backend backend;
        FlightPtr flight;
        Backend nextBackend;
        quint64 nextToken = 0;
        Reason deferredReason = Reason::Controller;
        bool deferredRequested = false;
        quint64 deferredToken = 0;
        int attempts = 0;
        int ticks = 0;
    };

    struct PendingBind
    {
        int count = 0;
        quint64 maxToken = 0;
        Reason releaseReason = Reason::Controller;
        bool releaseRequested = false;
        quint64 releaseToken = 0;
        Backend releaseBackend;
        std::optional<DeferredStart> revokedRelease;
        std::optional<DeferredStart> otherRelease;
        QList<std::shared_ptr<BindTicket>> tickets;
    };

    using Deadline = std::chrono::steady_clock::time_point;

    void start(const QString &busId, Reason reason, const QString &detail, quint64 token);
    FlightPtr newFlight(const QString &busId, Reason reason, const QString &detail, quint64 token);
    static bool runRelease(const FlightPtr &flight, const Backend &backend, const QString &busId);
    void finishFlight(const QString &busId, const FlightPtr &flight);
    std::optional<PendingBind> takePendingBind(const QString &busId);
    void applyDeferredRelease(const QString &busId, const PendingBind &entry, const Backend &backend, bool current);
    void settleBindsForDrain(Reason reason, Deadline deadline);
    void drainShare(const QString &busId, Reason reason, Deadline deadline, QSet<QString> &handled);
    bool sessionIs(quint64 token) const { return m_sessionActive && token == m_sessionToken; }

    QHash<QString, Share> m_shares;
    QHash<QString, PendingBind> m_pending;
    Runner m_runner;
    qint64 m_drainTimeoutMs = kDrainTimeoutMs;
    quint64 m_sessionToken = 0;
    bool m_sessionActive = false;
    bool m_usbAllowed = true;
    bool m_drained = false;
};

} // namespace Norvik::Hub
