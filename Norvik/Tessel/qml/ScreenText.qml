import QtQuick

// A line of the sign-in and settings screens: the theme's ordinary font and
// plain text, so that an address or a server message never renders markup.
Text {
    color: NRThemeManager.textPrimary
    font.family: NRThemeManager.fontFamily
    font.pixelSize: 13
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
