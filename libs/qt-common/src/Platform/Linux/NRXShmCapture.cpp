#include "Norvik/Platform/NRXShmCapture.h"

#include "Norvik/Core/NRLogger.h"
#include "Platform/Linux/NRXErrorTrap.h"
#include "Platform/Linux/NRXMonitorReader.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QRegion>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <cerrno>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

// Xlib's macros (None, Bool, Status) clash with Qt names: X headers come last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace Norvik::Capture {

using Platform::NRXErrorTrap;
using Platform::NRXMonitorInfo;

struct NRXShmCapture::Monitor
{
    QRect geometry;
    bool primary = false;
    QString name;
    bool lost = false;
    XShmSegmentInfo shm{};
    bool attached = false;
    // A few pictures of the monitor, reused in turn. A picture the caller
    // still holds is left alone; a free one is brought up to date by copying
    // only what changed since it was last handed out, so that a caller that
    // keeps each picture for a while (an encoder) costs no full copy.
    struct Buffer
    {
        QImage image;
        QRegion stale; // changed on screen since this picture was last current
    };
    std::vector<Buffer> buffers;
    int latest = -1;
    QRegion pending; // changed since the last capture, in monitor coordinates
};

struct NRXShmCapture::Private
{
    Display *display = nullptr;
    Window root = 0;
    Visual *visual = nullptr;
    int depth = 0;
    Damage damage = 0;
    XserverRegion scratch = 0;
    int damageEventBase = 0;
    bool randr = false;
    int randrEventBase = 0;
    std::vector<std::unique_ptr<Monitor>> monitors;
};

namespace {

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Pictures are ARGB32 with an opaque alpha byte: the server leaves the top
// byte of a depth-24 pixel undefined.
void copyOpaque(uchar *dst, const uchar *src, int pixels)
{
    auto *d = reinterpret_cast<quint32 *>(dst);
    const auto *s = reinterpret_cast<const quint32 *>(src);
    for (int i = 0; i < pixels; ++i)
        d[i] = s[i] | 0xFF000000u;
}

} // namespace

NRXShmCapture::NRXShmCapture()
    : d(std::make_unique<Private>())
{
}

NRXShmCapture::~NRXShmCapture()
{
    QMutexLocker lock(&m_mutex);
    shutdownLocked();
}

QList<NRXMonitorInfo> NRXShmCapture::readMonitors()
{
    return Platform::NRXMonitorReader::read(d->display);
}

bool NRXShmCapture::initialize()
{
    QMutexLocker lock(&m_mutex);
    if (m_initialized)
        return true;

    d->display = XOpenDisplay(nullptr);
    if (!d->display) {
        qWarning().noquote() << "[NRXShmCapture] No X11 display — XShm capture unavailable";
        return false;
    }
    NRXErrorTrap::attach(d->display);
    Display *dpy = d->display;
    const int screen = DefaultScreen(dpy);
    d->root = RootWindow(dpy, screen);
    d->visual = DefaultVisual(dpy, screen);
    d->depth = DefaultDepth(dpy, screen);

    int damageError = 0;
    int fixesEvent = 0;
    int fixesError = 0;
    int fixesMajor = 0;
    int fixesMinor = 0;
    if (!XShmQueryExtension(dpy) || !XDamageQueryExtension(dpy, &d->damageEventBase, &damageError)
        || !XFixesQueryExtension(dpy, &fixesEvent, &fixesError)
        || !XFixesQueryVersion(dpy, &fixesMajor, &fixesMinor) || fixesMajor < 2) {
        qWarning().noquote() << "[NRXShmCapture] MIT-SHM, DAMAGE or XFIXES missing — XShm capture unavailable";
        shutdownLocked();
        return false;
    }

    // Pixels are copied as they come: 32 bits, x8r8g8b8, little-endian.
    XVisualInfo templ{};
    templ.visualid = XVisualIDFromVisual(d->visual);
    int found = 0;
    XVisualInfo *vi = XGetVisualInfo(dpy, VisualIDMask, &templ, &found);
    bool supported = vi && found > 0 && (d->depth == 24 || d->depth == 32) && vi->red_mask == 0xFF0000
                     && vi->green_mask == 0xFF00 && vi->blue_mask == 0xFF && ImageByteOrder(dpy) == LSBFirst;
    if (vi)
        XFree(vi);
    if (supported) {
        int formats = 0;
        XPixmapFormatValues *pf = XListPixmapFormats(dpy, &formats);
        supported = false;
        for (int i = 0; pf && i < formats; ++i) {
            if (pf[i].depth == d->depth)
                supported = pf[i].bits_per_pixel == 32;
        }
        if (pf)
            XFree(pf);
    }
    if (!supported) {
        qWarning().noquote() << "[NRXShmCapture] Unsupported screen format, depth" << d->depth;
        shutdownLocked();
        return false;
    }

    int ignored = 0;
    d->randr = XRRQueryExtension(dpy, &d->randrEventBase, &ignored);

    const int count = enumerateMonitors();
    if (count == 0) {
        qWarning().noquote() << "[NRXShmCapture] No monitors available for capture";
        shutdownLocked();
        return false;
    }

    d->damage = XDamageCreate(dpy, d->root, XDamageReportNonEmpty);
    d->scratch = XFixesCreateRegion(dpy, nullptr, 0);
    if (d->randr)
        XRRSelectInput(dpy, d->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    if (const int err = NRXErrorTrap::syncAndTake(dpy)) {
        qWarning().noquote() << "[NRXShmCapture] Damage tracking could not be set up, X error" << err;
        shutdownLocked();
        return false;
    }

    m_initialized = true;
    qDebug().noquote() << "[NRXShmCapture] Initialized with" << count << "monitor(s)";
    return true;
}

int NRXShmCapture::enumerateMonitors()
{
    const QRect screenRect(0, 0, DisplayWidth(d->display, DefaultScreen(d->display)),
                           DisplayHeight(d->display, DefaultScreen(d->display)));
    const QList<NRXMonitorInfo> listed = readMonitors();
    for (int i = 0; i < listed.size(); ++i) {
        const NRXMonitorInfo &info = listed.at(i);
        NR_LOG_INFO(QStringLiteral("XShm monitor found"), {QStringLiteral("output"), i},
                    {QStringLiteral("name"), info.name}, {QStringLiteral("rect"), rectText(info.geometry)},
                    {QStringLiteral("primary"), info.primary});
        // A monitor outside the root window could never be read.
        if (info.geometry.isEmpty() || !screenRect.contains(info.geometry)) {
            NR_LOG_WARN(QStringLiteral("XShm monitor outside the screen — skipped"), {QStringLiteral("output"), i},
                        {QStringLiteral("rect"), rectText(info.geometry)});
            continue;
        }
        auto monitor = std::make_unique<Monitor>();
        monitor->geometry = info.geometry;
        monitor->primary = info.primary;
        monitor->name = info.name;
        if (!attachSegment(*monitor)) {
            NR_LOG_WARN(QStringLiteral("XShm segment creation failed"), {QStringLiteral("output"), i},
                        {QStringLiteral("res"), QStringLiteral("%1x%2").arg(info.geometry.width()).arg(info.geometry.height())});
            continue;
        }
        d->monitors.push_back(std::move(monitor));
    }

    std::stable_sort(d->monitors.begin(), d->monitors.end(), [](const auto &a, const auto &b) {
        if (a->primary != b->primary)
            return a->primary;
        if (a->geometry.x() != b->geometry.x())
            return a->geometry.x() < b->geometry.x();
        return a->geometry.y() < b->geometry.y();
    });

    const int count = int(d->monitors.size());
    NR_LOG_INFO(QStringLiteral("XShm monitor enumeration complete"), {QStringLiteral("monitors"), count},
                {QStringLiteral("primaryFirst"), count > 0 && d->monitors.front()->primary});
    return count;
}

bool NRXShmCapture::attachSegment(Monitor &monitor)
{
    const int w = monitor.geometry.width();
    const int h = monitor.geometry.height();
    monitor.buffers.clear();
    monitor.latest = -1;
    if (qint64(w) * h * 4 > std::numeric_limits<int>::max())
        return false;
    monitor.shm = XShmSegmentInfo{};
    monitor.shm.shmid = shmget(IPC_PRIVATE, size_t(w) * size_t(h) * 4, IPC_CREAT | 0600);
    if (monitor.shm.shmid < 0)
        return false;
    void *addr = shmat(monitor.shm.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) {
        shmctl(monitor.shm.shmid, IPC_RMID, nullptr);
        return false;
    }
    monitor.shm.shmaddr = static_cast<char *>(addr);
    monitor.shm.readOnly = False;
    const bool sent = XShmAttach(d->display, &monitor.shm);
    const int err = NRXErrorTrap::syncAndTake(d->display);
    // Marked for removal now: it goes away with the last detach, also if we crash.
    shmctl(monitor.shm.shmid, IPC_RMID, nullptr);
    if (!sent || err != 0) {
        shmdt(monitor.shm.shmaddr);
        monitor.shm = XShmSegmentInfo{};
        return false;
    }
    monitor.attached = true;
    // The first capture delivers the whole monitor.
    monitor.pending = QRegion(0, 0, w, h);
    return true;
}

void NRXShmCapture::releaseSegment(Monitor &monitor)
{
    if (monitor.attached) {
        XShmDetach(d->display, &monitor.shm);
        XSync(d->display, False);
        NRXErrorTrap::take(d->display);
        shmdt(monitor.shm.shmaddr);
        monitor.attached = false;
        monitor.shm = XShmSegmentInfo{};
    }
}

QImage NRXShmCapture::captureFrame(int monitorIndex)
{
    QMutexLocker lock(&m_mutex);
    return captureLocked(monitorIndex, nullptr);
}

QImage NRXShmCapture::captureFrameWithDirtyRects(int monitorIndex, QList<QRect> &dirtyRects)
{
    dirtyRects.clear();
    QMutexLocker lock(&m_mutex);
    return captureLocked(monitorIndex, &dirtyRects);
}

QImage NRXShmCapture::captureLocked(int monitorIndex, QList<QRect> *dirtyRects)
{
    m_timedOut = false;
    if (!m_initialized)
        return {};
    if (monitorIndex < 0 || monitorIndex >= int(d->monitors.size())) {
        if (!dirtyRects)
            qWarning().noquote() << "[NRXShmCapture] Invalid monitor index" << monitorIndex;
        return {};
    }
    auto connectionLost = []() {
        qWarning().noquote() << "[NRXShmCapture] X server connection lost";
        return QImage();
    };
    if (NRXErrorTrap::broken(d->display))
        return connectionLost();
    Monitor &monitor = *d->monitors[size_t(monitorIndex)];
    if (monitor.lost && !reacquireMonitor(monitorIndex))
        return {};

    auto accessLost = [&]() {
        if (dirtyRects)
            NR_LOG_WARN(QStringLiteral("XShm access lost — will reacquire"), {QStringLiteral("monitorIndex"), monitorIndex});
        else
            qDebug().noquote() << "[NRXShmCapture] Access lost on monitor" << monitorIndex;
        return QImage();
    };

    if (!drainEvents()) {
        qWarning().noquote() << "[NRXShmCapture] Damage fetch failed";
        return {};
    }
    if (monitor.lost)
        return accessLost();

    const QDeadlineTimer deadline(kWaitMs);
    const int fd = ConnectionNumber(d->display);
    while (monitor.pending.isEmpty()) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0) {
            m_timedOut = true;
            return {};
        }
        pollfd pfd{fd, POLLIN, 0};
        const int rc = poll(&pfd, 1, int(remaining));
        if (rc < 0 && errno != EINTR) {
            qWarning().noquote() << "[NRXShmCapture] Waiting for the X server failed";
            return {};
        }
        if (NRXErrorTrap::broken(d->display))
            return connectionLost();
        if (!drainEvents()) {
            qWarning().noquote() << "[NRXShmCapture] Damage fetch failed";
            return {};
        }
        if (monitor.lost)
            return accessLost();
    }

    const QRegion region = monitor.pending & QRect(QPoint(0, 0), monitor.geometry.size());
    monitor.pending = QRegion();
    if (!fetchRegion(monitor, region)) {
        if (NRXErrorTrap::broken(d->display))
            return connectionLost();
        // Keep the change for the next attempt rather than lose it.
        monitor.pending |= region;
        if (dirtyRects)
            NR_LOG_WARN(QStringLiteral("XShmGetImage failed"), {QStringLiteral("monitorIndex"), monitorIndex});
        else
            qWarning().noquote() << "[NRXShmCapture] XShmGetImage failed on monitor" << monitorIndex;
        return {};
    }
    if (dirtyRects) {
        for (const QRect &r : region)
            dirtyRects->append(r);
    }
    return monitor.buffers[size_t(monitor.latest)].image;
}

// Reads every event that has arrived; collects the damage accumulated so far
// into the monitors' pending regions and marks all monitors lost on a RandR
// change. False when the damage could not be fetched.
bool NRXShmCapture::drainEvents()
{
    Display *dpy = d->display;
    bool damaged = false;
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == d->damageEventBase + XDamageNotify) {
            damaged = true;
        } else if (d->randr
                   && (event.type == d->randrEventBase + RRScreenChangeNotify
                       || event.type == d->randrEventBase + RRNotify)) {
            XRRUpdateConfiguration(&event);
            for (auto &m : d->monitors)
                m->lost = true;
        }
    }
    if (!damaged)
        return true;

    XDamageSubtract(dpy, d->damage, 0, d->scratch);
    int count = 0;
    XRectangle *rects = XFixesFetchRegion(dpy, d->scratch, &count);
    if (NRXErrorTrap::take(dpy) != 0) {
        if (rects)
            XFree(rects);
        return false;
    }
    for (int i = 0; rects && i < count; ++i) {
        const QRect r(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        for (auto &m : d->monitors) {
            const QRect hit = r & m->geometry;
            if (!hit.isEmpty())
                m->pending |= hit.translated(-m->geometry.topLeft());
        }
    }
    if (rects)
        XFree(rects);
    return true;
}

bool NRXShmCapture::fetchRegion(Monitor &monitor, const QRegion &region)
{
    constexpr size_t kBuffers = 3;
    const QSize size = monitor.geometry.size();
    for (auto &b : monitor.buffers)
        b.stale |= region;

    // Pick the picture to refresh: the current one when nobody holds it,
    // else a free one, else a new one while there are few, else the current
    // one again (which then copies itself away from the holder).
    int target = -1;
    if (monitor.latest >= 0 && monitor.buffers[size_t(monitor.latest)].image.isDetached())
        target = monitor.latest;
    for (size_t i = 0; target < 0 && i < monitor.buffers.size(); ++i) {
        if (monitor.buffers[i].image.isDetached())
            target = int(i);
    }
    if (target < 0 && monitor.buffers.size() < kBuffers) {
        Monitor::Buffer fresh;
        fresh.image = QImage(size, QImage::Format_ARGB32);
        if (fresh.image.isNull())
            return false;
        fresh.stale = QRegion(QRect(QPoint(0, 0), size));
        monitor.buffers.push_back(std::move(fresh));
        target = int(monitor.buffers.size()) - 1;
    }
    if (target < 0) {
        target = monitor.latest;
        monitor.buffers[size_t(target)].stale = region;
    }
    Monitor::Buffer &buffer = monitor.buffers[size_t(target)];

    // What changed earlier comes from the current picture; what changed now from the server.
    const QRegion carried = buffer.stale - region;
    if (!carried.isEmpty() && monitor.latest >= 0 && monitor.latest != target) {
        const QImage &current = monitor.buffers[size_t(monitor.latest)].image;
        for (const QRect &r : carried) {
            for (int row = r.top(); row <= r.bottom(); ++row)
                std::memcpy(buffer.image.scanLine(row) + r.x() * 4, current.constScanLine(row) + r.x() * 4,
                            size_t(r.width()) * 4);
        }
    }
    QRegion fromServer = region;
    if (monitor.latest < 0 || (!carried.isEmpty() && monitor.latest == target))
        fromServer = buffer.stale;

    // Few rectangles are read one by one; a scattered region as its bounding box.
    QList<QRect> parts;
    if (fromServer.rectCount() <= 8) {
        for (const QRect &r : fromServer)
            parts.append(r);
    } else {
        parts.append(fromServer.boundingRect());
    }
    for (const QRect &r : parts) {
        XImage *image = XShmCreateImage(d->display, d->visual, unsigned(d->depth), ZPixmap, monitor.shm.shmaddr,
                                        &monitor.shm, unsigned(r.width()), unsigned(r.height()));
        if (!image)
            return false;
        const bool ok = XShmGetImage(d->display, d->root, image, monitor.geometry.x() + r.x(),
                                     monitor.geometry.y() + r.y(), AllPlanes);
        const int err = NRXErrorTrap::take(d->display);
        if (ok && err == 0 && image->bits_per_pixel == 32) {
            for (int row = 0; row < r.height(); ++row) {
                copyOpaque(buffer.image.scanLine(r.y() + row) + r.x() * 4,
                           reinterpret_cast<const uchar *>(image->data) + qsizetype(row) * image->bytes_per_line,
                           r.width());
            }
        }
        // Only the header belongs to the image; the data is the shared segment.
        XDestroyImage(image);
        if (!ok || err != 0)
            return false;
    }
    buffer.stale = QRegion();
    monitor.latest = target;
    return true;
}

bool NRXShmCapture::reacquireMonitor(int index)
{
    if (index < 0 || index >= int(d->monitors.size()))
        return false;
    Monitor &monitor = *d->monitors[size_t(index)];
    releaseSegment(monitor);

    const QList<NRXMonitorInfo> listed = readMonitors();
    const NRXMonitorInfo *match = nullptr;
    for (const NRXMonitorInfo &info : listed) {
        if (!monitor.name.isEmpty() && info.name == monitor.name) {
            match = &info;
            break;
        }
    }
    if (!match && monitor.name.isEmpty() && index < listed.size())
        match = &listed.at(index);

    const QRect screenRect(0, 0, DisplayWidth(d->display, DefaultScreen(d->display)),
                           DisplayHeight(d->display, DefaultScreen(d->display)));
    if (!match || match->geometry.isEmpty() || !screenRect.contains(match->geometry)) {
        qWarning().noquote() << "[NRXShmCapture] Reacquire failed for monitor" << index;
        return false;
    }
    monitor.geometry = match->geometry;
    if (!attachSegment(monitor)) {
        qWarning().noquote() << "[NRXShmCapture] Reacquire failed for monitor" << index << "(shared memory)";
        return false;
    }
    monitor.lost = false;
    qDebug().noquote() << "[NRXShmCapture] Reacquired monitor" << index << monitor.geometry.width() << "x"
                       << monitor.geometry.height();
    return true;
}

bool NRXShmCapture::lastCaptureTimedOut() const
{
    return m_timedOut;
}

int NRXShmCapture::monitorCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(d->monitors.size());
}

QSize NRXShmCapture::monitorSize(int index) const
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || index >= int(d->monitors.size()))
        return QSize(0, 0);
    return d->monitors[size_t(index)]->geometry.size();
}

QRect NRXShmCapture::monitorGeometry(int index) const
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || index >= int(d->monitors.size()))
        return QRect();
    return d->monitors[size_t(index)]->geometry;
}

void NRXShmCapture::shutdown()
{
    QMutexLocker lock(&m_mutex);
    shutdownLocked();
}

void NRXShmCapture::shutdownLocked()
{
    if (d->display) {
        for (auto &m : d->monitors)
            releaseSegment(*m);
        if (d->damage)
            XDamageDestroy(d->display, d->damage);
        if (d->scratch)
            XFixesDestroyRegion(d->display, d->scratch);
        XSync(d->display, False);
        NRXErrorTrap::detach(d->display);
        XCloseDisplay(d->display);
    }
    d->monitors.clear();
    d->display = nullptr;
    d->damage = 0;
    d->scratch = 0;
    d->root = 0;
    m_timedOut = false;
    m_initialized = false;
}

} // namespace Norvik::Capture
