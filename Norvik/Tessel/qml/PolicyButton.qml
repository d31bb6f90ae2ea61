import QtQuick
import QtQuick.Controls

// A button of the receiver policy editor: the toolkit's button with a flat
// fill for rest, hover and press, switching at once.
Button {
    id: button

    property color fill: "transparent"
    property color hoverFill: NRThemeManager.surfaceHover
    property color pressedFill: NRThemeManager.border
    property color outline: "transparent"
    property color labelColor: NRThemeManager.textPrimary
    property int labelSize: 13
    property int labelWeight: Font.Normal

    font.family: NRThemeManager.fontFamily
    font.pixelSize: labelSize
    font.weight: labelWeight
    Accessible.name: text
    // The toolkit's own press action does nothing here: a screen reader's
    // press acts as a click does (an inactive button ignores it, as it
    // ignores the pointer).
    Accessible.onPressAction: if (button.enabled) button.clicked()

    background: Rectangle {
        implicitHeight: 36
        radius: 6
        color: button.pressed ? button.pressedFill : button.hovered ? button.hoverFill : button.fill
        border.width: button.outline.a > 0 ? 1 : 0
        border.color: button.outline
    }
    contentItem: Text {
        text: button.text
        font: button.font
        color: button.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        Accessible.ignored: true
    }
}
