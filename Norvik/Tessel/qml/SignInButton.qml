import QtQuick
import Norvik.Ui

// The primary button of the sign-in surfaces: accent fill, darker while its
// action runs or while pressed, the light accent under the pointer or with
// the keys; an optional spinner before the label while busy.
Rectangle {
    id: button

    property string text: ""
    property string busyText: text
    property string description: ""
    property bool busy: false
    property bool showSpinner: true
    property int spinnerSize: 16
    property int spinnerSpacing: 8
    property bool focusBorder: true
    property bool focusHover: true
    property int labelSize: 15
    property int labelWeight: Font.Medium
    property real busyOpacity: 0.7
    property real busyDarken: 1.2
    property bool busyCursor: true
    property int colorDuration: 150
    property int colorEasing: Easing.Linear

    signal activated()

    function _press() {
        if (!busy)
            activated()
    }

    width: parent ? parent.width : 0
    height: 42
    radius: 6
    opacity: busy ? busyOpacity : 1
    activeFocusOnTab: true
    color: busy ? Qt.darker(NRThemeManager.norvikRed, busyDarken)
                : mouse.pressed ? Qt.darker(NRThemeManager.norvikRed, 1.15)
                : (mouse.containsMouse || (focusHover && activeFocus)) ? NRThemeManager.norvikRedLight
                : NRThemeManager.norvikRed
    border.width: focusBorder && activeFocus ? 2 : 0
    border.color: "#FFFFFF"
    Behavior on color { ColorAnimation { duration: button.colorDuration; easing.type: button.colorEasing } }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: description
    Accessible.onPressAction: button._press()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            button._press()
            event.accepted = true
        }
    }

    Row {
        anchors.centerIn: parent
        spacing: button.spinnerSpacing

        NRLoadingSpinner {
            anchors.verticalCenter: parent.verticalCenter
            size: button.spinnerSize
            color: "#FFFFFF"
            visible: button.busy && button.showSpinner
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.busy ? button.busyText : button.text
            color: "#FFFFFF"
            font.family: NRThemeManager.fontFamily
            font.pixelSize: button.labelSize
            font.weight: button.labelWeight
            textFormat: Text.PlainText
            Accessible.ignored: true
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.busy && button.busyCursor ? Qt.BusyCursor : Qt.PointingHandCursor
        onClicked: button._press()
    }
}
