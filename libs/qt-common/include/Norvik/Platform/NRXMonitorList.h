#pragma once

#include "Norvik/Platform/NRXMonitorInfo.h"

#include <QByteArray>
#include <QList>

namespace Norvik::Platform {

// Reads the monitors of an X display on a connection of its own, so that any
// thread may call it (QScreen belongs to the GUI thread). Besides placement it
// reports each monitor's output, EDID name, refresh rate and colour depth.
class NRXMonitorList
{
public:
    NRXMonitorList() = delete;

    // displayName empty: the DISPLAY of the environment. Sets *displayOpened
    // to whether the display could be opened at all; no display = empty list.
    static QList<NRXMonitorInfo> read(const QByteArray &displayName = {}, bool *displayOpened = nullptr);
};

} // namespace Norvik::Platform
