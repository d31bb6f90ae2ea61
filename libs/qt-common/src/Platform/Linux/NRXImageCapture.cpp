#include "Norvik/Platform/NRXImageCapture.h"

#include "Norvik/Core/NRLogger.h"
#include "Platform/Linux/NRXErrorTrap.h"
#include "Platform/Linux/NRXMonitorReader.h"

#include <bit>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Norvik::Capture {

using Platform::NRXErrorTrap;

struct NRXImageCapture::Private
{
    Display *display = nullptr;
};

namespace {

// Scales a colour channel taken through its mask to 8 bits.
inline quint32 channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long v = (pixel & mask) >> shift;
    if (bits >= 8)
        return quint32(v >> (bits - 8));
    return quint32((v * 255) / ((1ul << bits) - 1));
}

} // namespace

NRXImageCapture::NRXImageCapture()
    : d(std::make_unique<Private>())
{
}

NRXImageCapture::~NRXImageCapture()
{
    QMutexLocker lock(&m_mutex);
    shutdownLocked();
}

QList<Platform::NRXMonitorInfo> NRXImageCapture::readMonitors()
{
    return Platform::NRXMonitorReader::read(d->display);
}

bool NRXImageCapture::initialize()
{
    QMutexLocker lock(&m_mutex);
    if (m_initialized)
        return true;
    m_monitors.clear();
    if (!d->display) {
        d->display = XOpenDisplay(nullptr);
        if (d->display)
            NRXErrorTrap::attach(d->display);
    }
    if (d->display) {
        for (const Platform::NRXMonitorInfo &info : readMonitors())
            m_monitors.append(info.geometry);
    }
    if (m_monitors.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("XImageCapture: no monitors enumerated"));
        shutdownLocked();
        return false;
    }
    m_initialized = true;
    NR_LOG_INFO(QStringLiteral("XImageCapture: initialized"), {QStringLiteral("monitors"), int(m_monitors.size())});
    return true;
}

QImage NRXImageCapture::captureFrame(int monitorIndex)
{
    QMutexLocker lock(&m_mutex);
    return grabMonitor(monitorIndex);
}

QImage NRXImageCapture::captureFrameWithDirtyRects(int monitorIndex, QList<QRect> &dirtyRects)
{
    dirtyRects.clear();
    QMutexLocker lock(&m_mutex);
    return grabMonitor(monitorIndex);
}

QImage NRXImageCapture::grabMonitor(int index)
{
    if (!m_initialized || index < 0 || index >= m_monitors.size())
        return {};
    const QRect g = m_monitors.at(index);
    if (g.width() <= 0 || g.height() <= 0)
        return {};

    Display *dpy = d->display;
    if (NRXErrorTrap::broken(dpy)) {
        NR_LOG_WARN(QStringLiteral("XImageCapture: X server connection lost"));
        return {};
    }
    XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), g.x(), g.y(), unsigned(g.width()),
                              unsigned(g.height()), AllPlanes, ZPixmap);
    const int err = NRXErrorTrap::take(dpy);
    if (!image) {
        NR_LOG_WARN(QStringLiteral("XImageCapture: XGetImage failed"), {QStringLiteral("err"), err},
                    {QStringLiteral("w"), g.width()}, {QStringLiteral("h"), g.height()},
                    {QStringLiteral("offX"), g.x()}, {QStringLiteral("offY"), g.y()});
        return {};
    }

    QImage picture(g.width(), g.height(), QImage::Format_ARGB32);
    if (picture.isNull()) {
        XDestroyImage(image);
        return {};
    }
    const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00
                        && image->blue_mask == 0xFF && image->byte_order == LSBFirst;
    for (int y = 0; y < g.height(); ++y) {
        auto *dst = reinterpret_cast<quint32 *>(picture.scanLine(y));
        if (direct) {
            const auto *src = reinterpret_cast<const quint32 *>(image->data + qsizetype(y) * image->bytes_per_line);
            for (int x = 0; x < g.width(); ++x)
                dst[x] = src[x] | 0xFF000000u;
        } else {
            for (int x = 0; x < g.width(); ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                dst[x] = 0xFF000000u | (channel(p, image->red_mask) << 16) | (channel(p, image->green_mask) << 8)
                         | channel(p, image->blue_mask);
            }
        }
    }
    XDestroyImage(image);
    return picture;
}

bool NRXImageCapture::lastCaptureTimedOut() const
{
    return false;
}

int NRXImageCapture::monitorCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_monitors.size());
}

QSize NRXImageCapture::monitorSize(int index) const
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || index >= m_monitors.size())
        return QSize();
    return m_monitors.at(index).size();
}

QRect NRXImageCapture::monitorGeometry(int index) const
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || index >= m_monitors.size())
        return QRect();
    return m_monitors.at(index);
}

void NRXImageCapture::shutdown()
{
    QMutexLocker lock(&m_mutex);
    shutdownLocked();
}

void NRXImageCapture::shutdownLocked()
{
    m_monitors.clear();
    m_initialized = false;
    if (d->display) {
        NRXErrorTrap::detach(d->display);
        XCloseDisplay(d->display);
        d->display = nullptr;
    }
}

} // namespace Norvik::Capture
