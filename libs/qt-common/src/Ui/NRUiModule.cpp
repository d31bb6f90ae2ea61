#include "Norvik/Ui/NRUiModule.h"

#include "Norvik/Network/NRGuacClient.h"
#include "Norvik/Ui/NRFramelessHelper.h"
#include "Norvik/Ui/NRGuacViewer.h"
#include "Norvik/Ui/NRSshTerminal.h"
#include "Norvik/Ui/NRTelnetTerminal.h"
#include "Norvik/Ui/NRVncViewer.h"
#include "Ui/NRPasswordAccessible.h"
#include "Ui/NRQuickAccessibleItem.h"

#include <QtQml/qqml.h>

namespace Norvik::Ui {

void registerUiModule()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // Passwords never reach the accessibility bus, whichever screen shows
    // the field: the bus is readable by every program of the session.
    installPasswordAccessibility();
    // Screen readers hear which controls take input.
    NRQuickAccessibleItem::install();
    // Frameless windows: each declares its own helper.
    qmlRegisterType<NRFramelessHelper>(kUiModuleUri, kUiModuleMajor, kUiModuleMinor, "NRFramelessHelper");
    // Remote-protocol clients.
    qmlRegisterType<Network::NRGuacClient>(kUiModuleUri, kUiModuleMajor, kUiModuleMinor, "NRGuacClient");
    qmlRegisterType<NRGuacViewer>(kUiModuleUri, kUiModuleMajor, kUiModuleMinor, "NRGuacViewer");
    // VNC viewer and plain-text terminals.
    qmlRegisterType<NRVncViewer>(kUiModuleUri, kUiModuleMajor, kUiModuleMinor, "NRVncViewer");
    qmlRegisterType<NRSshTerminal>(kUiModuleUri, kUiModuleMajor, kUiModuleMinor, "NRSshTerminal");
    qmlRegisterType<NRTelnetTerminal>(kUiModuleUri, kUiModuleMajor, kUiModuleMinor, "NRTelnetTerminal");
}

} // namespace Norvik::Ui
