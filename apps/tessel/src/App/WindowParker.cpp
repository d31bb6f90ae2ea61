/*
 * Keeps the list of windows hidden while the session has no display, together with the flags that
 * track it. parkAllWindows and parkWindow hide visible windows through the native operations and
 * list them once each. restoreParkedWindows shows them again, but only after two checks in a row
 * find a display.
 */
#include "App/WindowParker.h"

#include <algorithm>

namespace Norvik::Hub {

WindowParker::WindowParker(NRNativeWindowOps ops)
    : windowOps(std::move(ops))
{
}

void WindowParker::hideAndList(QWindow *window, quintptr handle)
{
    // Always hides the window, but lists each native handle only once, so parking the same window
    // twice leaves one entry.
    windowOps.hideNative(handle);
    const bool listed = std::any_of(parkedWindows.cbegin(), parkedWindows.cend(),
                                    [handle](const ParkedWindow &p) { return p.handle == handle; });
    if (!listed)
        parkedWindows.append({window, handle});
}

bool WindowParker::parkAllWindows(const QList<QWindow *> &windows)
{
    // With a display: if nothing is parked, gives false and there is nothing to do. Otherwise it
    // marks the display as seen once and gives true to keep checking.
    displayPresent = windowOps.hasDisplay();
    if (displayPresent) {
        if (!parked)
            return false;
        displaySeenOnce = true;
        return true;
    }
    // No display: marks the parker as parked, resets the seen flag, and hides every visible window
    // that has a native handle.
    parked = true;
    displaySeenOnce = false;
    for (QWindow *window : windows) {
        if (!window || !window->isVisible())
            continue;
        const quintptr handle = windowOps.nativeHandle(window);
        if (handle != 0 && windowOps.isNativeVisible(handle))
            hideAndList(window, handle);
    }
    return true;
}

void WindowParker::parkWindow(QWindow *window)
{
    if (!window || !window->isVisible())
        return;
    const quintptr handle = windowOps.nativeHandle(window);
    if (handle == 0 || !windowOps.isNativeVisible(handle))
        return;
    hideAndList(window, handle);
}

// Needs two checks in a row that find a display. For example, no display at 0 s, a display at 5 s
// (marked seen), and a display at 10 s restores the windows. If the display is missing again at 10
// s, the seen flag is reset.
bool WindowParker::restoreParkedWindows(int &shown)
{
    shown = 0;
    if (!parked)
        return false;
    displayPresent = windowOps.hasDisplay();
    if (!displayPresent) {
        displaySeenOnce = false;
        return true;
    }
    if (!displaySeenOnce) {
        displaySeenOnce = true;
        return true;
    }
    parked = false;
    for (const ParkedWindow &p : std::as_const(parkedWindows)) {
        // Closed, hidden by the program or given a new native window meanwhile: left alone.
        if (!p.window || !p.window->isVisible() || windowOps.nativeHandle(p.window.data()) != p.handle)
            continue;
        windowOps.showNative(p.handle);
        ++shown;
    }
    // Cleared even of the windows that were skipped, so parking starts from an empty list the next
    // time.
    parkedWindows.clear();
    return false;
}

} // namespace Norvik::Hub
