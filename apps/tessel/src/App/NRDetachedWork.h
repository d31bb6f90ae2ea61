#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <thread>
#include <utility>

namespace Norvik::Tessel {

// Runs `work` on a detached thread and hands its result to `done` on the
// application's thread, unless `context` is gone by then. The work holds
// shares of what it touches and never reaches `context` itself.
template <typename Work, typename Done>
void runDetachedThenPost(QObject *context, Work work, Done done)
{
    QPointer<QObject> guarded(context);
    std::thread([guarded, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [guarded, done = std::move(done), result = std::move(result)] {
                if (guarded)
                    done(result);
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace Norvik::Tessel
