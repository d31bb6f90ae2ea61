#pragma once

#include <QtGlobal>

#include <functional>

class QWindow;

namespace Norvik::Hub {

class NRSessionDisplayWatch;

// The five native operations the window parker needs, gathered so that the
// parking logic holds no platform calls (and tests can hand in their own).
struct NRNativeWindowOps
{
    // The session has a display; a failed or missing answer counts as one.
    std::function<bool()> hasDisplay;
    // The window's native handle, 0 for no window or one without a native window.
    std::function<quintptr(QWindow *)> nativeHandle;
    // Shown on screen, not minimised and not an overlay that lets input
    // through (the watermark), which is never parked.
    std::function<bool(quintptr)> isNativeVisible;
    std::function<void(quintptr)> hideNative;
    // Shows without taking the focus, only while the window still exists.
    std::function<void(quintptr)> showNative;
};

// This platform's operations; the display answer comes from the watch (a
// display while there is none).
NRNativeWindowOps platformWindowOps(const NRSessionDisplayWatch *watch);

} // namespace Norvik::Hub
