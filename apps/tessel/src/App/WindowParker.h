#pragma once

#include "App/NRNativeWindowOps.h"

#include <QList>
#include <QPointer>
#include <QWindow>

namespace Norvik::Hub {

// Hides the program's visible windows while the session has no display and
// shows them again once two checks in a row found it back.
struct WindowParker
{
    struct ParkedWindow
    {
        QPointer<QWindow> window;
        quintptr handle = 0;
    };

    explicit WindowParker(NRNativeWindowOps ops);

    // True when a restore check should be scheduled.
    bool parkAllWindows(const QList<QWindow *> &windows);
    // True when the restore check should run again; shown: windows shown now.
    bool restoreParkedWindows(int &shown);
    // A window shown while parked.
    void parkWindow(QWindow *window);

    NRNativeWindowOps windowOps;
    QList<ParkedWindow> parkedWindows;
    bool parked = false;
    bool displaySeenOnce = false;
    bool displayPresent = true;

private:
    void hideAndList(QWindow *window, quintptr handle);
};

} // namespace Norvik::Hub
