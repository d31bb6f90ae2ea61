#include "App/NRQuitSequence.h"

#include "Norvik/Core/NRLogger.h"

#include <QFutureWatcher>
#include <QTimer>

namespace Norvik::Tessel {

NRQuitSequence::NRQuitSequence(QObject *parent)
    : QObject(parent)
{
}

void NRQuitSequence::addStep(Step step)
{
    m_steps.append(std::move(step));
}

void NRQuitSequence::start()
{
    if (m_running || m_done)
        return;
    m_running = true;

    QList<QFuture<void>> requests;
    for (const Step &step : std::as_const(m_steps))
        requests += step();

    for (const QFuture<void> &request : std::as_const(requests)) {
        if (request.isFinished())
            continue;
        ++m_pending;
        auto *watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
            watcher->deleteLater();
            onRequestFinished();
        });
        watcher->setFuture(request);
    }
    NR_LOG_INFO(QStringLiteral("Quit requested: ending sessions before exit"),
                {QStringLiteral("pendingRequests"), m_pending});
    if (m_pending == 0) {
        // Leave the loop from the loop, not from inside the caller.
        QTimer::singleShot(0, this, [this] { finish(false); });
        return;
    }
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { finish(true); });
    m_deadline->start(m_deadlineMs);
}

void NRQuitSequence::onRequestFinished()
{
    if (m_done)
        return;
    if (--m_pending == 0)
        finish(false);
}

void NRQuitSequence::finish(bool timedOut)
{
    if (m_done)
        return;
    m_done = true;
    m_running = false;
    if (m_deadline)
        m_deadline->stop();
    if (timedOut)
        NR_LOG_WARN(QStringLiteral("Quit: session-ending requests unanswered at the deadline"),
                    {QStringLiteral("pendingRequests"), m_pending}, {QStringLiteral("deadlineMs"), m_deadlineMs});
    Q_EMIT finished();
}

} // namespace Norvik::Tessel
