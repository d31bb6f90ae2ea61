#include "App/NRNativeWindowOps.h"

#include "App/NRSessionDisplayWatch.h"
#include "Norvik/Platform/NRX11WindowMapping.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

using Norvik::Platform::NRX11WindowMapping;

namespace Norvik::Hub {

namespace {
// The application's window with this native handle, if it still has one.
QWindow *windowWithHandle(quintptr handle)
{
    if (handle == 0)
        return nullptr;
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *window : windows) {
        if (window->handle() && window->winId() == handle)
            return window;
    }
    return nullptr;
}
} // namespace

NRNativeWindowOps platformWindowOps(const NRSessionDisplayWatch *watch)
{
    NRNativeWindowOps ops;
    QPointer<const NRSessionDisplayWatch> guarded(watch);
    ops.hasDisplay = [guarded] { return !guarded || guarded->hasDisplay(); };
    ops.nativeHandle = [](QWindow *window) -> quintptr {
        return window && window->handle() ? quintptr(window->winId()) : 0;
    };
    ops.isNativeVisible = [](quintptr handle) {
        const QWindow *window = windowWithHandle(handle);
        return window && !(window->windowStates() & Qt::WindowMinimized)
            && !window->flags().testFlag(Qt::WindowTransparentForInput) && NRX11WindowMapping::isMapped(handle);
    };
    ops.hideNative = [](quintptr handle) { NRX11WindowMapping::unmap(handle); };
    ops.showNative = [](quintptr handle) {
        if (windowWithHandle(handle))
            NRX11WindowMapping::mapWithoutActivation(handle);
    };
    return ops;
}

} // namespace Norvik::Hub
