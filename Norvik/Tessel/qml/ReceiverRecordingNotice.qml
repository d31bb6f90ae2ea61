import QtQuick
import QtQuick.Layouts
import Norvik.Tessel

// Tells the person at this PC that the incoming session is recorded: a slim
// window at the top of the monitor the session shows, which the technician
// sees in the picture too. Never takes the focus.
Window {
    id: root

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    readonly property bool recording: _app ? _app.incomingSessionRecording : false
    readonly property string notice: _app ? _app.incomingRecordingNotice : ""
    property bool dismissed: false

    readonly property int captureMonitor: _app ? _app.receiverCaptureMonitor : 0
    readonly property var targetScreen: {
        const screens = Qt.application.screens
        if (!screens || screens.length === 0)
            return null
        return screens[Math.max(0, Math.min(captureMonitor, screens.length - 1))]
    }
    readonly property int topMargin: 12

    // A changed text (the technician records as well as the server, or a
    // new recording) is news again.
    onNoticeChanged: dismissed = false

    title: qsTr("녹화 중")
    width: Math.min(row.implicitWidth + 24, 520)
    height: 44
    x: targetScreen ? targetScreen.virtualX + Math.round((targetScreen.width - width) / 2) : 0
    y: targetScreen ? targetScreen.virtualY + topMargin : 0
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool | Qt.WindowDoesNotAcceptFocus
    transientParent: null
    visible: recording && notice !== "" && !dismissed
    color: "transparent"

    NRStandaloneWindow { window: root }

    // Without a compositor the transparent corners would be black.
    NRWindowShape {
        window: root
        rects: [{ x: 0, y: 0, width: root.width, height: root.height, radius: 8 }]
    }

    Rectangle {
        anchors.fill: parent
        color: root._theme ? root._theme.surface : "transparent"
        radius: 8
        border.width: 1
        border.color: root._theme ? root._theme.safetyStop : "transparent"

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 4
            spacing: 8

            Rectangle {
                Layout.preferredWidth: 10
                Layout.preferredHeight: 10
                Layout.alignment: Qt.AlignVCenter
                radius: 5
                color: root._theme ? root._theme.safetyStop : "transparent"
            }
            Text {
                objectName: "recordingNoticeText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: root.notice
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.Medium
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._theme ? root._theme.textPrimary : "transparent"
            }
            Rectangle {
                objectName: "recordingNoticeClose"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                Layout.alignment: Qt.AlignVCenter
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
                    objectName: "recordingNoticeCloseArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("녹화 알림 닫기")
                    Accessible.onPressAction: root.dismissed = true
                    onClicked: root.dismissed = true
                }
            }
        }
    }
}
