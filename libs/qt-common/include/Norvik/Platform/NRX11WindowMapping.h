#pragma once

#include <QtGlobal>

namespace Norvik::Platform {

// Hides and shows top-level windows on the X server only, behind the toolkit's
// back: the toolkit keeps the window as visible, stops drawing it while it is
// unmapped and draws again once it is mapped. Works on the application's own
// X connection; without one every call does nothing and no window is mapped.
class NRX11WindowMapping
{
public:
    NRX11WindowMapping() = delete;

    // The window is mapped, or was last mapped by the toolkit rather than
    // unmapped here (a window manager may not have mapped it yet).
    static bool isMapped(quintptr window);
    static void unmap(quintptr window);
    // Maps the window with a user time of 0, which tells the window manager
    // not to give it the focus.
    static void mapWithoutActivation(quintptr window);
    // Removes WM_TRANSIENT_FOR, which the toolkit gives every tool window
    // without a parent (pointing at its client leader): a window that must
    // stand alone is then no window's transient.
    static void dropTransientFor(quintptr window);
};

} // namespace Norvik::Platform
