import QtQuick
import QtQuick.Window

// A confirmation of the users page: a separate window, modal for the whole
// program, with a heading, a question, Cancel and the confirming button.
// Showing only shows it; every way of hiding it only hides it.
Window {
    id: win

    property string heading: ""
    property string message: ""
    property string confirmText: ""
    property color confirmColor: NRThemeManager.safetyStop
    property color confirmHoverColor: confirmColor

    signal confirmed()

    title: heading
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    modality: Qt.ApplicationModal
    color: NRThemeManager.surface
    visible: false

    Column {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 24
        spacing: 16

        ScreenText {
            text: win.heading
            font.pixelSize: 16
            font.bold: true
            Accessible.role: Accessible.Heading
        }
        ScreenText {
            objectName: "confirmMessage"
            width: parent.width
            text: win.message
            color: NRThemeManager.textSecondary
            font.pixelSize: 14
            wrapMode: Text.WordWrap
        }
    }

    Row {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        spacing: 12

        Rectangle {
            objectName: "confirmCancel"
            width: 80
            height: 36
            radius: 6
            color: cancelMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
            border.width: 1
            border.color: NRThemeManager.border
            Accessible.role: Accessible.Button
            Accessible.name: cancelText.text
            Accessible.onPressAction: win.close()
            ScreenText {
                id: cancelText
                anchors.centerIn: parent
                text: qsTranslate("UsersPage", "Cancel")
            }
            MouseArea {
                id: cancelMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: win.close()
            }
        }
        Rectangle {
            id: confirmButton
            objectName: "confirmButton"
            width: 80
            height: 36
            radius: 6
            color: confirmMouse.containsMouse ? win.confirmHoverColor : win.confirmColor
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Accessible.role: Accessible.Button
            Accessible.name: win.confirmText
            Accessible.onPressAction: confirm()
            function confirm() {
                win.confirmed()
                win.close()
            }
            ScreenText {
                anchors.centerIn: parent
                text: win.confirmText
                color: "#FFFFFF"
                font.weight: Font.Medium
            }
            MouseArea {
                id: confirmMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: confirmButton.confirm()
            }
        }
    }
}
