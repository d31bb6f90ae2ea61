#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QThreadPool>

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
    NRCompanionEncoder();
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
    // One worker, so the encoder never runs twice at once; the pool waits
    // for it as it goes.
    QThreadPool m_pool;
    QFuture<QByteArray> m_pending;
};

} // namespace Norvik::Agent
