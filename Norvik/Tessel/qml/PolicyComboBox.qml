import QtQuick
import QtQuick.Controls

// The style's drop-down in the theme's colours wherever it is placed, its
// list included: the style would otherwise draw it light on a dark page.
ComboBox {
    palette.window: NRThemeManager.surfaceElevated
    palette.windowText: NRThemeManager.textPrimary
    palette.base: NRThemeManager.surfaceElevated
    palette.alternateBase: NRThemeManager.surface
    palette.text: NRThemeManager.textPrimary
    palette.button: NRThemeManager.surfaceElevated
    palette.buttonText: NRThemeManager.textPrimary
    palette.highlight: NRThemeManager.norvikRed
    palette.highlightedText: "#FFFFFF"
    palette.light: NRThemeManager.surfaceHover
    palette.midlight: NRThemeManager.surfaceHover
    palette.mid: NRThemeManager.border
    palette.dark: NRThemeManager.border
    palette.shadow: NRThemeManager.pageBg
    font.family: NRThemeManager.fontFamily
}
