/*
 * Maps the theme manager's colour tokens onto a QPalette and installs it for the whole
 * application, then installs it again on each themeChanged. Every role is first set for all colour
 * groups alike, and the text roles of the Disabled group are then dimmed.
 */
#include "App/NRThemePalette.h"

#include "Norvik/Ui/NRThemeManager.h"

#include <QGuiApplication>

using Norvik::Ui::NRThemeManager;

namespace Norvik::Tessel {

QPalette NRThemePalette::fromTheme(const NRThemeManager &theme)
{
    QPalette palette;
    // Writes the brush into QPalette::All, so the Active, Inactive and Disabled groups start with
    // the same colours.
    const auto set = [&palette](QPalette::ColorRole role, const QColor &colour) {
        palette.setBrush(QPalette::All, role, QBrush(colour));
    };
    set(QPalette::Window, theme.surface());
    set(QPalette::WindowText, theme.textPrimary());
    set(QPalette::Base, theme.surfaceElevated());
    set(QPalette::AlternateBase, theme.surfaceHover());
    set(QPalette::Text, theme.textPrimary());
    set(QPalette::PlaceholderText, theme.textMuted());
    set(QPalette::Button, theme.surface());
    set(QPalette::ButtonText, theme.textPrimary());
    set(QPalette::BrightText, QColor(Qt::white));
    set(QPalette::Highlight, theme.norvikRed());
    set(QPalette::HighlightedText, QColor(Qt::white));
    set(QPalette::Light, theme.border());
    set(QPalette::Midlight, theme.border());
    set(QPalette::Mid, theme.border());
    set(QPalette::Dark, theme.pageBg());
    set(QPalette::Shadow, QColor(Qt::black));
    set(QPalette::ToolTipBase, theme.surfaceHover());
    set(QPalette::ToolTipText, theme.textPrimary());
    // This runs after the All writes, so it overrides only the Disabled group. Disabled text,
    // window text and button text show in the muted colour.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setBrush(QPalette::Disabled, role, QBrush(theme.textMuted()));
    return palette;
}

void NRThemePalette::follow(NRThemeManager *theme)
{
    if (!theme)
        return;
    QGuiApplication::setPalette(fromTheme(*theme));
    // The theme is the context object, so the connection ends when the theme is destroyed. Each
    // call to follow adds another connection.
    QObject::connect(theme, &NRThemeManager::themeChanged, theme,
                     [theme] { QGuiApplication::setPalette(fromTheme(*theme)); });
}

} // namespace Norvik::Tessel
