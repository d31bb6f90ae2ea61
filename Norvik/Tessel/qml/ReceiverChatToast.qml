import QtQuick
import QtQuick.Layouts
import Norvik.Ui
import Norvik.Tessel

// The technician's latest chat message on a PC whose main window is hidden or
// minimised, in the bottom-right corner of the monitor the session shows (so
// the technician sees it too). Never takes the focus: the person may be
// typing into another program.
Window {
    id: root

    property string message: ""
    signal replyRequested()

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    readonly property int captureMonitor: _app ? _app.receiverCaptureMonitor : 0
    readonly property var targetScreen: {
        const screens = Qt.application.screens
        if (!screens || screens.length === 0)
            return null
        return screens[Math.max(0, Math.min(captureMonitor, screens.length - 1))]
    }
    readonly property int edgeMargin: 24
    // Clear of a taskbar along the bottom: the full screen is used, not its
    // available area.
    readonly property int bottomMargin: 72

    title: qsTr("기술자 메시지")
    width: 360
    height: card.height
    x: targetScreen ? targetScreen.virtualX + targetScreen.width - width - edgeMargin : 0
    y: targetScreen ? targetScreen.virtualY + targetScreen.height - height - bottomMargin : 0
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool | Qt.WindowDoesNotAcceptFocus
    transientParent: null
    visible: false
    color: "transparent"

    NRStandaloneWindow { window: root }

    // Without a compositor the transparent corners would be black.
    NRWindowShape {
        window: root
        rects: [{ x: 0, y: 0, width: root.width, height: root.height, radius: 8 }]
    }

    Rectangle {
        id: card
        width: root.width
        height: column.implicitHeight + 24
        color: root._theme ? root._theme.surface : "transparent"
        radius: 8
        border.width: 1
        border.color: root._theme ? root._theme.border : "transparent"

        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: qsTr("기술자 메시지")
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    font.family: root._theme ? root._theme.fontFamily : ""
                    color: root._theme ? root._theme.textPrimary : "transparent"
                }
                Rectangle {
                    objectName: "chatToastClose"
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    radius: 4
                    color: closeArea.containsMouse && root._theme ? root._theme.surfaceHover : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: "\u2715"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.family: root._theme ? root._theme.fontFamily : ""
                        color: root._theme ? root._theme.textMuted : "transparent"
                    }
                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("메시지 닫기")
                        Accessible.onPressAction: root.hide()
                        onClicked: root.hide()
                    }
                }
            }
            Text {
                objectName: "chatToastMessage"
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: root.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 6
                elide: Text.ElideRight
                font.pixelSize: 14
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._theme ? root._theme.textPrimary : "transparent"
            }
            NRButton {
                objectName: "chatToastReply"
                Layout.alignment: Qt.AlignRight
                variant: "secondary"
                text: qsTr("답장")
                onClicked: root.replyRequested()
            }
        }
    }
}
