// Native hide and show of top-level windows on the application's X connection.

#include "Norvik/Platform/NRX11WindowMapping.h"

#include <QGuiApplication>
#include <QMutex>
#include <QSet>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace Norvik::Platform {

namespace {

xcb_connection_t *appConnection()
{
    auto *app = qGuiApp;
    auto *x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    return c && !xcb_connection_has_error(c) ? c : nullptr;
}

// Windows unmapped here and not mapped again here.
QMutex g_mutex;
QSet<quintptr> g_unmapped;

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// The window that carries the user time: a separate one when the toolkit
// set _NET_WM_USER_TIME_WINDOW, else the window itself.
xcb_window_t userTimeWindow(xcb_connection_t *c, xcb_window_t window)
{
    const xcb_atom_t property = atom(c, "_NET_WM_USER_TIME_WINDOW");
    if (property == XCB_ATOM_NONE)
        return window;
    xcb_get_property_reply_t *reply
        = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t result = window;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        std::memcpy(&result, xcb_get_property_value(reply), sizeof(result));
    std::free(reply);
    return result ? result : window;
}

} // namespace

bool NRX11WindowMapping::isMapped(quintptr window)
{
    xcb_connection_t *c = appConnection();
    if (!c || window == 0)
        return false;
    xcb_get_window_attributes_reply_t *reply
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(window)), nullptr);
    if (!reply)
        return false; // the window is gone
    const bool mapped = reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    if (mapped)
        return true;
    QMutexLocker lock(&g_mutex);
    return !g_unmapped.contains(window);
}

void NRX11WindowMapping::unmap(quintptr window)
{
    xcb_connection_t *c = appConnection();
    if (!c || window == 0)
        return;
    {
        QMutexLocker lock(&g_mutex);
        g_unmapped.insert(window);
    }
    xcb_unmap_window(c, xcb_window_t(window));
    xcb_flush(c);
}

void NRX11WindowMapping::mapWithoutActivation(quintptr window)
{
    xcb_connection_t *c = appConnection();
    if (!c || window == 0)
        return;
    {
        QMutexLocker lock(&g_mutex);
        g_unmapped.remove(window);
    }
    const xcb_atom_t userTime = atom(c, "_NET_WM_USER_TIME");
    if (userTime != XCB_ATOM_NONE) {
        const quint32 zero = 0;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, userTimeWindow(c, xcb_window_t(window)), userTime,
                            XCB_ATOM_CARDINAL, 32, 1, &zero);
    }
    xcb_map_window(c, xcb_window_t(window));
    xcb_flush(c);
}

void NRX11WindowMapping::dropTransientFor(quintptr window)
{
    xcb_connection_t *c = appConnection();
    if (!c || window == 0)
        return;
    xcb_delete_property(c, xcb_window_t(window), XCB_ATOM_WM_TRANSIENT_FOR);
    xcb_flush(c);
}

} // namespace Norvik::Platform
