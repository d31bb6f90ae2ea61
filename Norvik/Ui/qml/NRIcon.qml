import QtQuick
import "NRIcons.js" as NRIcons

// One icon of the icon font, by name. A name outside the table shows nothing.
Text {
    id: root

    property string name: ""
    property int size: 18

    text: NRIcons.glyph(name)
    textFormat: Text.PlainText
    color: typeof NRThemeManager !== "undefined" ? NRThemeManager.textSecondary : "transparent"
    font.family: typeof NRThemeManager !== "undefined" ? NRThemeManager.iconFontFamily : ""
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    // The platform's native rendering would snap the glyph outlines to its own
    // hinting grid; Qt's rendering draws them as the font designs them.
    renderType: Text.QtRendering
    antialiasing: true
}
