#pragma once

#include <QRect>
#include <QString>
#include <QtGlobal>

namespace Norvik::Input {

// Synthetic mouse and keyboard input. Every inject operation is ignored until
// initialize() succeeded and again after shutdown().
class NRIInputInjector
{
public:
    virtual ~NRIInputInjector() = default;

    virtual bool initialize() = 0;
    // x and y are fractions 0 to 1 of the target area from its top-left corner.
    virtual void injectMouseMove(float x, float y) = 0;
    // button 0 left, 1 right, 2 middle; any other is logged and ignored.
    virtual void injectMouseButton(float x, float y, quint8 button, bool pressed) = 0;
    // Moves to the point, then one vertical wheel event carrying delta.
    virtual void injectMouseWheel(float x, float y, int delta) = 0;
    // A Qt key code; modifiers: bit 0 Shift, 1 Control, 2 Alt, 3 Meta.
    virtual void injectKey(int key, bool pressed, int modifiers) = 0;
    virtual void injectText(const QString &text) = 0;
    virtual void shutdown() = 0;
    // The rectangle of the virtual desktop the fractions refer to; an empty
    // rectangle means the whole virtual desktop.
    virtual void setTargetArea(const QRect &area) = 0;
    // The foreground window belongs to a more privileged process, so that the
    // system would drop injected input.
    virtual bool isForegroundElevated() const = 0;

protected:
    NRIInputInjector() = default;
    NRIInputInjector(const NRIInputInjector &) = delete;
    NRIInputInjector &operator=(const NRIInputInjector &) = delete;
};

} // namespace Norvik::Input
