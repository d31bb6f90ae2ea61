#pragma once

// Deterministic desktop-like pictures for the encoder tests and benchmarks:
// a gradient wallpaper, window chrome, rows of text-like glyphs and a smooth,
// detailed "photo" region. No fonts involved, so every machine draws the same
// pixels.

#include <QImage>
#include <QtGlobal>

#include <cmath>
#include <cstdint>

namespace NRTestPictures {

inline QRgb glyphPixel(int x, int y, uint32_t seed)
{
    // 7x12 glyph cells with pseudo-random strokes.
    const int cellX = x / 7, cellY = y / 16;
    const int gx = x % 7, gy = y % 16;
    uint32_t h = static_cast<uint32_t>(cellX) * 73856093u ^ static_cast<uint32_t>(cellY) * 19349663u ^ seed;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    if (gy >= 12 || gx >= 6 || (h & 7) == 0)
        return qRgb(255, 255, 255);
    const bool vertical = gx == static_cast<int>(h % 5) + 1;
    const bool horizontal = gy == static_cast<int>((h >> 4) % 10) + 1;
    const bool dot = ((h >> (gx + gy)) & 1) && gy > 3 && gy < 10 && gx > 1 && gx < 5;
    return (vertical || horizontal || dot) ? qRgb(20, 20, 30) : qRgb(255, 255, 255);
}

// variant shifts the text, moves a window and changes the photo a little, so a
// sequence of variants behaves like a desktop that is being used.
inline QImage makeDesktopPicture(int width, int height, int variant = 0,
                                 QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, QImage::Format_RGB32);
    const int winX = width / 8 + (variant * 7) % qMax(1, width / 8);
    const int winY = height / 10;
    const int winW = width / 2, winH = (height * 6) / 10;
    const int photoX = (width * 5) / 8, photoY = height / 6;
    const int photoW = width / 3, photoH = height / 3;
    const double phase = variant * 0.15;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            QRgb px;
            if (x >= photoX && x < photoX + photoW && y >= photoY && y < photoY + photoH) {
                const double u = double(x - photoX) / photoW, v = double(y - photoY) / photoH;
                const int r = int(128 + 90 * std::sin(9 * u + phase) * std::cos(5 * v) + 30 * std::sin(60 * u * v));
                const int g = int(110 + 80 * std::sin(7 * v + 2 * u + phase) + 20 * std::cos(45 * u));
                const int b = int(100 + 70 * std::cos(11 * u - 3 * v) + 25 * std::sin(70 * v + phase));
                px = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
            } else if (x >= winX && x < winX + winW && y >= winY && y < winY + winH) {
                if (y < winY + 28)
                    px = qRgb(45, 90, 170); // title bar
                else if (x < winX + 4 || x >= winX + winW - 4 || y >= winY + winH - 4)
                    px = qRgb(200, 200, 205);
                else
                    px = glyphPixel(x - winX, y - winY, static_cast<uint32_t>(variant));
            } else if (y >= height - 40) {
                px = qRgb(30 + (x % 200 < 40 ? 40 : 0), 32, 40); // task bar
            } else {
                px = qRgb(20 + (60 * x) / qMax(1, width), 60 + (100 * y) / qMax(1, height), 140);
            }
            line[x] = px;
        }
    }
    return format == QImage::Format_RGB32 ? image : image.convertToFormat(format);
}

// Peak signal-to-noise ratio over the R, G and B channels of two pictures of
// the same size; +inf for identical pictures, 0 when the sizes differ.
inline double psnr(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 0.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0.0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = qRed(p[col]) - qRed(q[col]);
            const int dg = qGreen(p[col]) - qGreen(q[col]);
            const int db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    if (mse == 0.0)
        return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace NRTestPictures
