import QtQuick

// The square check box of the sign-in dialog: accent fill and a white tick
// while checked; a click, or Return, Enter or Space with the keys, flips it.
Rectangle {
    id: box

    property bool checked: false
    property string name: ""
    property bool focusable: true
    signal toggled()

    function flip() {
        toggled()
    }

    width: 18
    height: 18
    radius: 4
    activeFocusOnTab: focusable
    color: checked ? NRThemeManager.norvikRed : NRThemeManager.pageBg
    border.width: activeFocus ? 2 : 1.5
    border.color: (checked || activeFocus) ? NRThemeManager.norvikRed : NRThemeManager.border
    Behavior on color { ColorAnimation { duration: 150 } }

    Accessible.role: Accessible.CheckBox
    Accessible.name: name
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: box.flip()
    Accessible.onToggleAction: box.flip()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            box.flip()
            event.accepted = true
        }
    }

    Text {
        anchors.centerIn: parent
        visible: box.checked
        text: "\u2713"
        color: "#FFFFFF"
        font.pixelSize: 12
        font.bold: true
        Accessible.ignored: true
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: box.flip()
    }
}
