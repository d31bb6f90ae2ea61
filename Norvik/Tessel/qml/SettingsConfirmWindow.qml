import QtQuick
import QtQuick.Window

// A confirmation of the settings page: a separate window, modal for the whole
// program, with a heading, a question, Cancel and the confirming button.
// Closing it by its title bar counts as Cancel.
Window {
    id: win

    property string heading: ""
    property string message: ""
    property string confirmText: ""
    property color confirmColor: NRThemeManager.safetyStop
    property bool shown: false

    // The owner holds `shown` and clears it on dismissed(), which follows
    // every hiding: Cancel, the confirming button and the title bar's close.
    signal dismissed()
    signal confirmed()

    width: 400
    height: Math.max(180, content.implicitHeight + 48 + 36 + 16)
    title: heading
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    modality: Qt.ApplicationModal
    color: NRThemeManager.surface
    visible: shown
    onVisibleChanged: if (!visible && shown) dismissed()

    Column {
        id: content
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
            Accessible.name: qsTr("Cancel")
            Accessible.onPressAction: win.dismissed()
            ScreenText {
                anchors.centerIn: parent
                text: qsTr("Cancel")
                Accessible.ignored: true
            }
            MouseArea {
                id: cancelMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: win.dismissed()
            }
        }
        Rectangle {
            objectName: "confirmAccept"
            width: 80
            height: 36
            radius: 6
            color: acceptMouse.containsMouse ? Qt.darker(win.confirmColor, 1.1) : win.confirmColor
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Accessible.role: Accessible.Button
            Accessible.name: win.confirmText
            Accessible.onPressAction: win._accept()
            Text {
                anchors.centerIn: parent
                text: win.confirmText
                color: "#FFFFFF"
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 13
                font.weight: Font.Medium
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
            MouseArea {
                id: acceptMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: win._accept()
            }
        }
    }

    function _accept() {
        dismissed()
        confirmed()
    }
}
