#pragma once

#include "App/WindowParker.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace Norvik::Hub {

class NRSessionDisplayWatch;
class NRWindowShownFilter;

// Joins the session display watch, the window parker and the window-shown
// filter: a session change parks the windows when the display is gone, a
// re-check every five seconds brings them back, and a window shown meanwhile
// is hidden too. Set up in GUI mode once the main window is loaded.
class NRWindowParking : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRecheckMs = 5000;

    // The platform's watch and window operations.
    NRWindowParking();
    // A watch and operations of the caller's (ops without hasDisplay ask the watch).
    NRWindowParking(std::unique_ptr<NRSessionDisplayWatch> watch, NRNativeWindowOps ops, int recheckMs);
    ~NRWindowParking() override;

    // Connects the watch and the re-check, parks when there is no display now.
    void start();

    const WindowParker &parker() const { return *m_parker; }
    NRSessionDisplayWatch *watch() const { return m_watch.get(); }
    bool recheckPending() const { return m_recheck.isActive(); }

    void onSessionChange(int wtsCode);

private:
    void recheck();
    void onShown(QWindow *window);

    std::unique_ptr<NRSessionDisplayWatch> m_watch;
    std::unique_ptr<WindowParker> m_parker;
    std::unique_ptr<NRWindowShownFilter> m_filter;
    QTimer m_recheck;
};

} // namespace Norvik::Hub
