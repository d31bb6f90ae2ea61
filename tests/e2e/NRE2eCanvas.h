#pragma once

#include "Viewer/NRCanvasRenderer.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

// The technician's canvas as a session window shows it, in a window of its
// own on the technician's display, with a look at what it actually painted:
// after each paint the colour at one watched remote pixel, and on request a
// copy of the whole painted item.
class NRE2eCanvas : public Norvik::Hub::NRCanvasRenderer
{
public:
    // The window (960x540: half the remote screen) and the item filling it.
    static std::unique_ptr<QQuickWindow> makeWindow(NRE2eCanvas *&canvas)
    {
        auto window = std::make_unique<QQuickWindow>();
        window->setGeometry(0, 0, 960, 540);
        canvas = new NRE2eCanvas(window->contentItem());
        canvas->setSize(QSizeF(960, 540));
        window->show();
        return window;
    }

    using NRCanvasRenderer::NRCanvasRenderer;

    // The remote pixel whose painted colour paint() records.
    void watch(const QPoint &remote) { m_watched = remote; }
    QColor watchedColour() const { return m_watchedColour; }
    // Monotonic time (ns) of the paint that recorded watchedColour().
    qint64 watchedAtNs() const { return m_watchedAtNs; }
    int paints() const { return m_paints; }
    void keepCopies(bool on) { m_keepCopies = on; }
    QImage lastPainted() const { return m_lastPainted; }

    // The item point showing a pixel of the remote screen (its top-left corner).
    QPointF localOf(const QPoint &remote) const
    {
        if (sourceWidth() <= 0 || sourceHeight() <= 0)
            return {-1, -1};
        return localPoint(double(remote.x()) / sourceWidth(), double(remote.y()) / sourceHeight());
    }

    // The colour painted for a remote pixel in the last kept copy.
    QColor colourAt(const QPoint &remote) const
    {
        const QPointF local = localOf(remote);
        const QPoint at = local.toPoint();
        if (m_lastPainted.isNull() || !m_lastPainted.rect().contains(at))
            return {};
        return m_lastPainted.pixelColor(at);
    }

    void paint(QPainter *painter) override
    {
        NRCanvasRenderer::paint(painter);
        ++m_paints;
        // The item paints into an image (threaded and OpenGL back ends) or a
        // pixmap (the software back end) that keeps what earlier paints left.
        QPaintDevice *device = painter->device();
        const auto *image = device->devType() == QInternal::Image ? static_cast<QImage *>(device) : nullptr;
        const auto *pixmap = device->devType() == QInternal::Pixmap ? static_cast<QPixmap *>(device) : nullptr;
        if (!image && !pixmap)
            return;
        if (m_watched.x() >= 0) {
            const QPoint at = localOf(m_watched).toPoint();
            const QRect bounds = image ? image->rect() : pixmap->rect();
            if (bounds.contains(at)) {
                m_watchedColour = image ? image->pixelColor(at) : pixmap->copy(QRect(at, QSize(1, 1))).toImage().pixelColor(0, 0);
                m_watchedAtNs = clock().nsecsElapsed();
            }
        }
        if (m_keepCopies)
            m_lastPainted = image ? image->copy() : pixmap->toImage();
    }

    static const QElapsedTimer &clock()
    {
        static const QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer;
    }

private:
    QPoint m_watched{-1, -1};
    QColor m_watchedColour;
    qint64 m_watchedAtNs = 0;
    int m_paints = 0;
    bool m_keepCopies = false;
    QImage m_lastPainted;
};
