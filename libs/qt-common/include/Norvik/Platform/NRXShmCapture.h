#pragma once

#include "Norvik/Platform/NRICaptureBackend.h"
#include "Norvik/Platform/NRXMonitorInfo.h"

#include <QMutex>

#include <atomic>
#include <memory>

namespace Norvik::Capture {

// Primary X11 capture: one MIT-SHM segment per monitor, DAMAGE for the changed
// rectangles, RandR for the monitor list (primary first). A RandR change
// counts as lost access; the monitor is taken up again at its next capture.
class NRXShmCapture : public NRICaptureBackend
{
public:
    NRXShmCapture();
    ~NRXShmCapture() override;

    bool initialize() override;
    QImage captureFrame(int monitorIndex) override;
    QImage captureFrameWithDirtyRects(int monitorIndex, QList<QRect> &dirtyRects) override;
    bool lastCaptureTimedOut() const override;
    int monitorCount() const override;
    QSize monitorSize(int index) const override;
    QRect monitorGeometry(int index) const override;
    void shutdown() override;

    // How long a capture waits for the screen to change.
    static constexpr int kWaitMs = 100;

protected:
    // The monitors of the display in the server's order. The one place the
    // monitor layout comes from, so that a test can describe layouts its
    // server cannot show.
    virtual QList<Platform::NRXMonitorInfo> readMonitors();

private:
    struct Private;
    struct Monitor;

    QImage captureLocked(int monitorIndex, QList<QRect> *dirtyRects);
    int enumerateMonitors();
    bool attachSegment(Monitor &monitor);
    void releaseSegment(Monitor &monitor);
    bool reacquireMonitor(int index);
    bool drainEvents();
    bool fetchRegion(Monitor &monitor, const QRegion &region);
    void shutdownLocked();

    std::unique_ptr<Private> d;
    mutable QMutex m_mutex;
    bool m_initialized = false;
    std::atomic<bool> m_timedOut{false};
};

} // namespace Norvik::Capture
