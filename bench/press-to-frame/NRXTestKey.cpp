#include "NRXTestKey.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

namespace {

Display *display()
{
    // One connection for the whole run: opening one per press would add its
    // handshake to every figure.
    static Display *const d = XOpenDisplay(std::getenv("DISPLAY"));
    return d;
}

} // namespace

bool nrXTestTap(const char *keysymName)
{
    Display *d = display();
    if (!d)
        return false;
    const KeySym sym = XStringToKeysym(keysymName);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
    return true;
}
