#include "Platform/Linux/NRXErrorTrap.h"

#include <QHash>
#include <QSet>

#include <mutex>

#include <X11/Xlib.h>

namespace Norvik::Platform {

namespace {

std::mutex g_mutex;
QHash<Display *, int> g_errors;
QSet<Display *> g_broken;
XErrorHandler g_previous = nullptr;
XIOErrorHandler g_previousIO = nullptr;
std::once_flag g_installed;

int recordError(Display *display, XErrorEvent *event)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_errors.find(display);
        if (it != g_errors.end()) {
            if (it.value() == 0)
                it.value() = event->error_code;
            return 0;
        }
    }
    // Not one of ours (another library's connection): keep its old behaviour.
    return g_previous ? g_previous(display, event) : 0;
}

// The default handler prints and ends the process; for our connections the
// exit handler below marks them broken instead.
int ioError(Display *display)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_errors.contains(display))
            return 0;
    }
    return g_previousIO ? g_previousIO(display) : 0;
}

void markBroken(Display *display, void *)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_broken.insert(display);
}

} // namespace

void NRXErrorTrap::attach(Display *display)
{
    if (!display)
        return;
    std::call_once(g_installed, [] {
        g_previous = XSetErrorHandler(recordError);
        g_previousIO = XSetIOErrorHandler(ioError);
    });
    XSetIOErrorExitHandler(display, markBroken, nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_errors.insert(display, 0);
    g_broken.remove(display);
}

void NRXErrorTrap::detach(Display *display)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_errors.remove(display);
}

bool NRXErrorTrap::broken(Display *display)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_broken.contains(display);
}

int NRXErrorTrap::take(Display *display)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_errors.find(display);
    if (it == g_errors.end())
        return 0;
    const int code = it.value();
    it.value() = 0;
    return code;
}

int NRXErrorTrap::syncAndTake(Display *display)
{
    if (!display || broken(display))
        return 0;
    XSync(display, False);
    return take(display);
}

} // namespace Norvik::Platform
