#include "Platform/Linux/NRXMonitorReader.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Norvik::Platform {

QList<NRXMonitorInfo> NRXMonitorReader::read(Display *display)
{
    QList<NRXMonitorInfo> result;
    if (!display)
        return result;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);

    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Monitors arrived with RandR 1.5.
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor)
        && (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo *monitors = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            NRXMonitorInfo info;
            info.geometry = QRect(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
            info.primary = monitors[i].primary != 0;
            if (monitors[i].name != 0) {
                char *name = XGetAtomName(display, monitors[i].name);
                if (name) {
                    info.name = QString::fromLocal8Bit(name);
                    XFree(name);
                }
            }
            result.append(info);
        }
        if (monitors)
            XRRFreeMonitors(monitors);
    }
    if (result.isEmpty()) {
        NRXMonitorInfo whole;
        whole.geometry = QRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
        whole.primary = true;
        whole.name = QStringLiteral("screen");
        result.append(whole);
    }
    return result;
}

} // namespace Norvik::Platform
