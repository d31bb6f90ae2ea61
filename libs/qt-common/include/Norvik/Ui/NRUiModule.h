#pragma once

namespace Norvik::Ui {

// The QML module of the shared UI types.
inline constexpr const char *kUiModuleUri = "Norvik.Ui";
inline constexpr int kUiModuleMajor = 1;
inline constexpr int kUiModuleMinor = 0;

// Registers the C++ element types of "Norvik.Ui" 1.0 with the QML engine and
// installs what assistive technology sees of password fields.
// Call once before loading QML that imports the module; later calls do nothing.
void registerUiModule();

} // namespace Norvik::Ui
