#pragma once

struct _XDisplay;

namespace Norvik::Platform {

// Xlib's default error handler ends the process. Connections attached here
// have their protocol errors recorded instead, so that a failed request (an
// XShmAttach the server refuses, an XGetImage outside the screen) becomes a
// failure result of the operation that issued it.
class NRXErrorTrap
{
public:
    NRXErrorTrap() = delete;

    static void attach(_XDisplay *display);
    static void detach(_XDisplay *display);
    // The first error recorded on the connection since the last call, or 0.
    static int take(_XDisplay *display);
    // Waits until the server processed every request sent so far, then take().
    static int syncAndTake(_XDisplay *display);
    // The connection to the server broke (the server ended). Xlib would end
    // the process there; an attached connection is only marked, and must not
    // be used for anything but closing it.
    static bool broken(_XDisplay *display);
};

} // namespace Norvik::Platform
