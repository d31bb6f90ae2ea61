#pragma once

#include <QByteArray>
#include <QImage>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Norvik::Capture {
class NRTurboJpegEncoder;
} // namespace Norvik::Capture

namespace Norvik::Agent {

// Makes the JPEG companion of a relay picture on a thread of its own while the
// capture thread runs the main encoder over the same picture. One after the
// other, the two encodes of a whole screen added up on the way to the
// technician's screen; side by side the turn takes as long as the slower one.
class NRCompanionEncoder
{
public:
    NRCompanionEncoder() = default;
    ~NRCompanionEncoder();
    NRCompanionEncoder(const NRCompanionEncoder &) = delete;
    NRCompanionEncoder &operator=(const NRCompanionEncoder &) = delete;

    // Starts on `picture` with `encoder`. The encoder is used on the worker
    // until take(), so the caller leaves it alone (and alive) until then.
    void begin(Capture::NRTurboJpegEncoder *encoder, const QImage &picture);
    // Waits for the picture begun last and gives its JPEG; empty when nothing
    // was begun or the encoder gave nothing.
    QByteArray take();
    // The picture begun last is encoded and waits to be taken.
    bool isDone() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    Capture::NRTurboJpegEncoder *m_encoder = nullptr;
    QImage m_picture;
    QByteArray m_result;
    bool m_queued = false;
    bool m_done = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace Norvik::Agent
