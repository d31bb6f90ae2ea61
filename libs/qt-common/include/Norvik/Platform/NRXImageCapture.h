#pragma once

#include "Norvik/Platform/NRICaptureBackend.h"
#include "Norvik/Platform/NRXMonitorInfo.h"

#include <QMutex>

#include <memory>

namespace Norvik::Capture {

// Compatible X11 capture: XGetImage of one monitor per capture, every pixel
// opaque, no change tracking. Works on any X server, also a remote one.
class NRXImageCapture : public NRICaptureBackend
{
public:
    NRXImageCapture();
    ~NRXImageCapture() override;

    bool initialize() override;
    QImage captureFrame(int monitorIndex) override;
    QImage captureFrameWithDirtyRects(int monitorIndex, QList<QRect> &dirtyRects) override;
    bool lastCaptureTimedOut() const override;
    int monitorCount() const override;
    QSize monitorSize(int index) const override;
    QRect monitorGeometry(int index) const override;
    void shutdown() override;

protected:
    // The monitors of the display in the server's order (kept unsorted).
    virtual QList<Platform::NRXMonitorInfo> readMonitors();

private:
    QImage grabMonitor(int index);
    void shutdownLocked();

    struct Private;
    std::unique_ptr<Private> d;
    mutable QMutex m_mutex;
    QList<QRect> m_monitors;
    bool m_initialized = false;
};

} // namespace Norvik::Capture
