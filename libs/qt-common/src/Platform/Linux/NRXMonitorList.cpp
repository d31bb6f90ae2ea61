#include "Norvik/Platform/NRXMonitorList.h"

#include "Platform/Linux/NRXErrorTrap.h"
#include "Platform/Linux/NRXMonitorReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>

namespace Norvik::Platform {

namespace {

// The monitor name descriptor (tag 0xFC) of a 128-byte EDID base block.
QString edidMonitorName(const unsigned char *edid, int length)
{
    if (length < 128)
        return {};
    for (int offset = 54; offset + 18 <= 126; offset += 18) {
        const unsigned char *d = edid + offset;
        if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0xFC) {
            QByteArray text(reinterpret_cast<const char *>(d + 5), 13);
            const int end = text.indexOf('\n');
            if (end >= 0)
                text.truncate(end);
            return QString::fromLatin1(text).trimmed();
        }
    }
    return {};
}

QString readEdidName(Display *display, RROutput output)
{
    const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (edidAtom == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long rest = 0;
    unsigned char *data = nullptr;
    QString name;
    if (XRRGetOutputProperty(display, output, edidAtom, 0, 256, False, False, AnyPropertyType, &type, &format,
                             &items, &rest, &data)
            == Success
        && data && format == 8)
        name = edidMonitorName(data, static_cast<int>(items));
    if (data)
        XFree(data);
    return name;
}

int modeRefresh(const XRRScreenResources *resources, RRMode mode)
{
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo &info = resources->modes[i];
        if (info.id != mode)
            continue;
        const double dots = double(info.hTotal) * double(info.vTotal);
        if (dots <= 0 || info.dotClock == 0)
            return 0;
        return int(std::lround(double(info.dotClock) / dots));
    }
    return 0;
}

// Fills output, EDID name and refresh rate from the output whose CRTC covers
// the monitor's top-left corner.
void describeOutputs(Display *display, Window root, QList<NRXMonitorInfo> &monitors)
{
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources)
        return;
    for (int o = 0; o < resources->noutput; ++o) {
        XRROutputInfo *output = XRRGetOutputInfo(display, resources, resources->outputs[o]);
        if (!output)
            continue;
        if (output->connection == RR_Connected && output->crtc != None) {
            XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, output->crtc);
            if (crtc) {
                for (NRXMonitorInfo &monitor : monitors) {
                    if (!monitor.outputName.isEmpty() || monitor.geometry.topLeft() != QPoint(crtc->x, crtc->y))
                        continue;
                    monitor.outputName = QString::fromLocal8Bit(output->name, output->nameLen);
                    monitor.edidName = readEdidName(display, resources->outputs[o]);
                    monitor.refreshHz = modeRefresh(resources, crtc->mode);
                    break;
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
}

} // namespace

QList<NRXMonitorInfo> NRXMonitorList::read(const QByteArray &displayName, bool *displayOpened)
{
    Display *display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (displayOpened)
        *displayOpened = display != nullptr;
    if (!display)
        return {};
    // A reply for an output that vanished mid-read must not end the process
    // through Xlib's default handler.
    NRXErrorTrap::attach(display);
    QList<NRXMonitorInfo> monitors = NRXMonitorReader::read(display);
    const int screen = DefaultScreen(display);
    const int depth = DefaultDepth(display, screen);
    for (NRXMonitorInfo &monitor : monitors)
        monitor.depth = depth;
    int eventBase = 0;
    int errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase))
        describeOutputs(display, RootWindow(display, screen), monitors);
    NRXErrorTrap::syncAndTake(display);
    NRXErrorTrap::detach(display);
    XCloseDisplay(display);
    return monitors;
}

} // namespace Norvik::Platform
