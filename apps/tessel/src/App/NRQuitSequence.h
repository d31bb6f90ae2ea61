#pragma once

#include <QFuture>
#include <QList>
#include <QObject>

#include <functional>

class QTimer;

namespace Norvik::Tessel {

// The first half of a quit, run while the event loop still turns: each
// session-ending step sends its requests to the server (the end of the incoming
// session, the end of every outgoing tab), and the loop is left once all of
// them have answered or the deadline (3 s) has passed. Only then does the rest
// of the shutdown run, so the requests are really sent and answered.
class NRQuitSequence : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDeadlineMs = 3000;
    // A session-ending step: starts its requests and gives their futures.
    using Step = std::function<QList<QFuture<void>>()>;

    explicit NRQuitSequence(QObject *parent = nullptr);

    void addStep(Step step);
    void setDeadlineMs(int ms) { m_deadlineMs = ms; }

    // Runs the steps once; later calls while it runs change nothing.
    void start();
    bool isRunning() const { return m_running; }
    int pendingRequests() const { return m_pending; }

Q_SIGNALS:
    // Every request answered or the deadline passed: leave the event loop.
    void finished();

private:
    void onRequestFinished();
    void finish(bool timedOut);

    QList<Step> m_steps;
    QTimer *m_deadline = nullptr;
    int m_deadlineMs = kDeadlineMs;
    int m_pending = 0;
    bool m_running = false;
    bool m_done = false;
};

} // namespace Norvik::Tessel
