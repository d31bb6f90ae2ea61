#pragma once

#include <QPalette>

namespace Norvik::Ui {
class NRThemeManager;
} // namespace Norvik::Ui

namespace Norvik::Tessel {

// The application palette drawn from the theme's tokens, so that controls of
// every window (the main window, the session windows, dialogs of their own)
// take the theme's surfaces and texts instead of the style's light defaults,
// in light mode as in dark.
class NRThemePalette
{
public:
    static QPalette fromTheme(const Norvik::Ui::NRThemeManager &theme);
    // Sets the application palette now and again on every theme change, for
    // as long as the theme object lives.
    static void follow(Norvik::Ui::NRThemeManager *theme);
};

} // namespace Norvik::Tessel
