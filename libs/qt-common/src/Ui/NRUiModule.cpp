#include "Norvik/Ui/NRUiModule.h"

#include "Norvik/Network/NRGuacClient.h"
#include "Norvik/Ui/NRGuacViewer.h"

#include <QtQml/qqml.h>

namespace Norvik::Ui {

void registerUiModule()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // Remote-protocol clients.
    qmlRegisterType<Network::NRGuacClient>(kUiModuleUri, kUiModuleMajor, kUiModuleMinor, "NRGuacClient");
    qmlRegisterType<NRGuacViewer>(kUiModuleUri, kUiModuleMajor, kUiModuleMinor, "NRGuacViewer");
}

} // namespace Norvik::Ui
