#pragma once

#include <QString>

namespace Norvik::Tessel {

class NRTesselApp;

// The "connect-to" option (a developer's shortcut): 1500 ms after start-up
// the program connects to that Connection ID as if it had been typed into
// the connect panel, and opens the session's tab.
void scheduleAutoConnect(NRTesselApp *app, const QString &connectionId);

} // namespace Norvik::Tessel
