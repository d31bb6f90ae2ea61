#include "Receiver/NRWatermarkWindow.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QScreen>

namespace Norvik::Agent {

NRWatermarkWindow::NRWatermarkWindow(const QString &text)
    : m_text(text)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
             | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    setTitle(QString());
    setOpacity(kOpacity);
    QRect desktop;
    for (QScreen *screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    if (desktop.isEmpty())
        desktop = QRect(0, 0, 1, 1);
    setGeometry(desktop);
}

QFont NRWatermarkWindow::watermarkFont() const
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(28);
    font.setWeight(QFont::DemiBold);
    return font;
}

template<typename F>
void NRWatermarkWindow::forEachTile(const QSize &size, F &&draw) const
{
    for (int y = 0; y < size.height() + kTileStep; y += kTileStep) {
        const int shift = (y / kTileStep) % 2 == 1 ? kTileStep : 0;
        for (int x = -2 * kTileStep; x < size.width(); x += 2 * kTileStep)
            draw(x + shift, y);
    }
}

void NRWatermarkWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
    painter.setFont(watermarkFont());
    painter.setPen(QColor(150, 150, 150));
    const QFontMetrics metrics(painter.font());
    forEachTile(size(), [&](int x, int y) { painter.drawText(QPoint(x, y + metrics.ascent()), m_text); });
}

void NRWatermarkWindow::resizeEvent(QResizeEvent *)
{
    updateMask();
}

void NRWatermarkWindow::updateMask()
{
    // Only the text's own pixels belong to the window; everything between the
    // tiles stays the desktop underneath.
    const QSize area = size();
    if (area.isEmpty())
        return;
    QImage shape(area, QImage::Format_Mono);
    shape.fill(0);
    {
        QPainter painter(&shape);
        painter.setFont(watermarkFont());
        painter.setPen(Qt::color1);
        const QFontMetrics metrics(painter.font());
        forEachTile(area, [&](int x, int y) { painter.drawText(QPoint(x, y + metrics.ascent()), m_text); });
    }
    setMask(QRegion(QBitmap::fromImage(shape)));
}

} // namespace Norvik::Agent
