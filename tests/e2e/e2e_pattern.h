#pragma once

#include <QColor>
#include <QRect>

// The receiving PC's screen in the end-to-end tests and the press-to-frame
// benchmark, shared by the window that paints it (e2e_pattern_window) and the
// code that looks for it on a technician's canvas.
namespace NRE2ePattern {

// Quadrants in reading order: top left, top right, bottom left, bottom right.
inline QColor quadrant(int index)
{
    static const QColor colours[] = {QColor(220, 40, 40), QColor(40, 190, 70), QColor(40, 70, 220), QColor(230, 200, 40)};
    return colours[index & 3];
}

// Recoloured at every key press: the colour after n presses.
inline QColor blockColour(int presses)
{
    return (presses & 1) ? QColor(250, 250, 250) : QColor(10, 10, 10);
}

// In the top-left quadrant, away from its edges.
inline const QRect kBlock{160, 160, 240, 240};
// Along the bottom of the screen, changed 20 times a second on demand.
inline const QRect kStripe{0, 1000, 1920, 60};

// Whether two colours agree within what JPEG leaves of a flat area.
inline bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace NRE2ePattern
