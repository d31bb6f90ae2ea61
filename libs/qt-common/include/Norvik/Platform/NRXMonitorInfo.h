#pragma once

#include <QList>
#include <QRect>
#include <QString>

namespace Norvik::Platform {

// One monitor of an X11 screen as RandR describes it.
struct NRXMonitorInfo
{
    QRect geometry; // on the virtual desktop (the root window)
    bool primary = false;
    QString name; // RandR monitor name; identifies the monitor across reconfigurations
    // Filled by NRXMonitorList only (inventory and monitor listings); the capture
    // path reads the fields above.
    QString outputName; // the first RandR output driving the monitor
    QString edidName; // the display's own name from its EDID, when it reports one
    int refreshHz = 0; // of the output's current mode, rounded
    int depth = 0; // bits per pixel of the screen's root window
};

} // namespace Norvik::Platform
