#pragma once

#include "Norvik/Platform/NRXMonitorInfo.h"

struct _XDisplay;

namespace Norvik::Platform {

// Lists the monitors of the default screen in the server's order: the RandR
// monitors when the extension answers, else the whole screen as one primary
// monitor.
class NRXMonitorReader
{
public:
    NRXMonitorReader() = delete;
    static QList<NRXMonitorInfo> read(_XDisplay *display);
};

} // namespace Norvik::Platform
