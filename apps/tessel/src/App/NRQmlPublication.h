#pragma once

class QQmlEngine;

namespace Norvik::Hub {
class NRConsoleObjects;
class NRSettingsManager;
} // namespace Norvik::Hub

namespace Norvik::Tessel {

class NRSecuritySettings;
class NRTesselApp;

// The program's objects that the screens reach; owned by whoever created them.
struct NRQmlObjects
{
    NRTesselApp *tessel = nullptr;
    Norvik::Hub::NRConsoleObjects *console = nullptr;
    Norvik::Hub::NRSettingsManager *settingsManager = nullptr;
    NRSecuritySettings *securitySettings = nullptr;
};

// Everything a screen may use, set on the engine before any QML loads: the
// modules in the resources (import path "qrc:/"), the theme ("NRThemeManager", "NRTheme"), the language ("NRI18n", with the engine
// registered for retranslation), the window fades ("NRWindowEffect", one object
// kept until exit), the element types of "Norvik.Ui" and
// "Norvik.Tessel", the plain-text tool tip behind every attached ToolTip, and
// the program's objects under their context names. The
// program and the QML tests publish through this one function, so a screen
// under test sees what it sees in the program. Needs the GUI application.
void publishToQml(QQmlEngine *engine, const NRQmlObjects &objects);

} // namespace Norvik::Tessel
