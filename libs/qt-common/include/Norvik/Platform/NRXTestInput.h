#pragma once

#include "Norvik/Platform/NRIInputInjector.h"

#include <QMutex>

#include <memory>

namespace Norvik::Input {

// Synthetic input on the X11 desktop through XTEST: Qt keys become keysyms
// and then keycodes of the current keyboard map; characters the map lacks
// are typed through spare keycodes bound for the purpose.
class NRXTestInput : public NRIInputInjector
{
public:
    NRXTestInput();
    ~NRXTestInput() override;

    bool initialize() override;
    void injectMouseMove(float x, float y) override;
    void injectMouseButton(float x, float y, quint8 button, bool pressed) override;
    void injectMouseWheel(float x, float y, int delta) override;
    void injectKey(int key, bool pressed, int modifiers) override;
    void injectText(const QString &text) override;
    void shutdown() override;
    void setTargetArea(const QRect &area) override;
    bool isForegroundElevated() const override;

private:
    struct Private;

    bool openDisplay();
    void readVirtualDesktop();
    QPoint mapToDesktop(float x, float y) const;
    void releaseHeldLocked();

    std::unique_ptr<Private> d;
    mutable QMutex m_mutex;
    int m_desktopWidth = 0;
    int m_desktopHeight = 0;
    int m_desktopX = 0;
    int m_desktopY = 0;
    QRect m_targetArea;
    bool m_initialized = false;
};

} // namespace Norvik::Input
