#include "Platform/Linux/NRXErrorTrap.h"

#include <QHash>

#include <mutex>

#include <X11/Xlib.h>

namespace Norvik::Platform {

namespace {

std::mutex g_mutex;
QHash<Display *, int> g_errors;
XErrorHandler g_previous = nullptr;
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

} // namespace

void NRXErrorTrap::attach(Display *display)
{
    if (!display)
        return;
    std::call_once(g_installed, [] { g_previous = XSetErrorHandler(recordError); });
    std::lock_guard<std::mutex> lock(g_mutex);
    g_errors.insert(display, 0);
}

void NRXErrorTrap::detach(Display *display)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_errors.remove(display);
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
    if (!display)
        return 0;
    XSync(display, False);
    return take(display);
}

} // namespace Norvik::Platform
