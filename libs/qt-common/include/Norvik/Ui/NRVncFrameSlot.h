#pragma once

#include <QImage>
#include <QMutex>

#include <atomic>

namespace Norvik::Ui {

// The hand-over point between a VNC worker and its item: the worker publishes
// the latest complete frame, the item takes it. At most one notification is
// outstanding; the item always takes the newest frame.
class NRVncFrameSlot
{
public:
    // Publishes a frame; true when the item must be notified (no
    // notification is outstanding).
    bool publish(const QImage &frame)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_frame = frame;
        }
        return !m_pending.exchange(true);
    }

    // Takes the newest frame and clears the outstanding notification.
    QImage take()
    {
        m_pending.store(false);
        QMutexLocker lock(&m_mutex);
        return m_frame;
    }

    // Set when the library reports an updated rectangle; cleared when the
    // update is published. Touched by the worker's thread alone.
    bool regionChanged = false;

private:
    std::atomic<bool> m_pending{false};
    QMutex m_mutex;
    QImage m_frame;
};

} // namespace Norvik::Ui
