#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

namespace Norvik::Capture {

// Screen capture of the local monitors. Pictures are 32 bits per pixel; the
// alpha byte carries no meaning.
class NRICaptureBackend
{
public:
    virtual ~NRICaptureBackend() = default;

    // Finds the monitors and prepares capture; false when the technique cannot
    // work in this session.
    virtual bool initialize() = 0;
    // Null image when the index is out of range, before initialize(), when
    // nothing new arrived within the backend's wait, or on failure.
    virtual QImage captureFrame(int monitorIndex) = 0;
    // Empties dirtyRects first; with a picture, fills it with the rectangles
    // changed since the previous capture (picture coordinates). Backends without
    // change tracking leave it empty.
    virtual QImage captureFrameWithDirtyRects(int monitorIndex, QList<QRect> &dirtyRects) = 0;
    // True when the latest capture gave a null image only because the screen
    // did not change within the wait. Cleared at the start of every capture.
    virtual bool lastCaptureTimedOut() const = 0;
    virtual int monitorCount() const = 0;
    // Empty size (width or height not above 0) for an index out of range.
    virtual QSize monitorSize(int index) const = 0;
    // The monitor's rectangle on the virtual desktop; empty when out of range.
    virtual QRect monitorGeometry(int index) const = 0;
    // Releases what initialize() acquired; captures return null images until
    // initialize() succeeds again.
    virtual void shutdown() = 0;

protected:
    NRICaptureBackend() = default;
    NRICaptureBackend(const NRICaptureBackend &) = delete;
    NRICaptureBackend &operator=(const NRICaptureBackend &) = delete;
};

} // namespace Norvik::Capture
