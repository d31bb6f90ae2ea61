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
};

} // namespace Norvik::Platform
