import QtQuick
import QtQuick.Controls

// A text field of the receiver policy editor: the toolkit's field on the page
// colour with a 1 px frame, at the style's own height.
TextField {
    id: field

    property bool focusAccent: false
    property bool invalid: false

    color: NRThemeManager.textPrimary
    placeholderTextColor: NRThemeManager.textMuted
    selectionColor: NRThemeManager.norvikRed
    selectedTextColor: "#FFFFFF"
    font.family: NRThemeManager.monoFontFamily
    font.pixelSize: 12
    Accessible.name: placeholderText

    background: Rectangle {
        radius: 6
        color: NRThemeManager.pageBg
        border.width: field.invalid ? 1.5 : 1
        border.color: field.invalid ? NRThemeManager.safetyStop
                    : (field.focusAccent && field.activeFocus) ? NRThemeManager.norvikRed : NRThemeManager.border
    }
}
