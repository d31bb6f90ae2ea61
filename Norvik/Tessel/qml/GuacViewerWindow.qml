import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Norvik.Ui

// An RDP, SSH or Telnet session carried by the server's gateway. The creator
// hands over the credentials and owns the window; the window connects as soon
// as it is made and disconnects when it closes.
Window {
    id: win

    property string apiBaseUrl: ""
    property string accessCookie: ""
    property string deviceId: ""
    property string protocol: "rdp"
    property string deviceLabel: ""
    property string username: ""
    property string password: ""
    property string domain: ""
    property string privateKey: ""
    property string passphrase: ""
    property string route: "auto"

    readonly property bool _fullscreen: win.visibility === Window.FullScreen

    function _toggleFullscreen() {
        win.visibility = win.visibility === Window.FullScreen ? Window.AutomaticVisibility : Window.FullScreen
    }

    function _tint(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    width: 1280
    height: 800
    minimumWidth: 640
    minimumHeight: 400
    visible: false
    color: "#000000"
    title: (win.deviceLabel !== "" ? win.deviceLabel : (win.deviceId !== "" ? win.deviceId : qsTr("Remote Session")))
           + " \u2014 " + win.protocol.toUpperCase() + "  (" + client.statusLabel + ")"

    // The display asked of the gateway is the window's size at creation;
    // later resizes only scale the picture.
    Component.onCompleted: client.connectToDevice(win.apiBaseUrl, win.accessCookie, win.deviceId, win.protocol,
                                                  win.width, win.height, 96, win.username, win.password, win.domain,
                                                  win.privateKey, win.passphrase, win.route)
    onClosing: client.disconnectFromServer()

    NRGuacClient {
        id: client
        objectName: "guacClient"
        onConnectionError: (reason) => {
            errorBanner.text = reason
            errorBanner.visible = true
        }
    }

    Shortcut {
        sequence: "F11"
        onActivated: win._toggleFullscreen()
    }
    Shortcut {
        sequence: "Ctrl+Alt+End"
        onActivated: viewer.sendCtrlAltDel()
    }

    component FlatButton: Button {
        id: fb
        flat: true
        Layout.preferredHeight: 28
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
        Accessible.name: text
        // A screen reader's press acts as a click (the toolkit's own press
        // does nothing); so for every button made from this component.
        Accessible.onPressAction: if (fb.enabled) fb.clicked()
        contentItem: Text {
            text: fb.text
            font: fb.font
            color: NRThemeManager.textPrimary
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "toolbar"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            visible: !win._fullscreen
            color: NRThemeManager.surface

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 6

                FlatButton {
                    objectName: "backButton"
                    text: qsTr("뒤로")
                    onClicked: win.close()
                }
                Text {
                    objectName: "nameLabel"
                    Layout.leftMargin: 4
                    text: win.deviceLabel !== "" ? win.deviceLabel : win.deviceId.substring(0, 8)
                    color: NRThemeManager.textPrimary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 13
                    textFormat: Text.PlainText
                }
                Rectangle {
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    width: 1
                    height: 20
                    color: NRThemeManager.border
                }
                Rectangle {
                    id: pill
                    objectName: "statusPill"
                    readonly property color tone: client.statusLabel === "connected" ? NRThemeManager.safetyRun
                                                : client.statusLabel === "connecting" ? NRThemeManager.safetyInfo
                                                : client.statusLabel === "error" ? NRThemeManager.safetyStop
                                                : NRThemeManager.textMuted
                    radius: 10
                    implicitHeight: 20
                    implicitWidth: pillLabel.implicitWidth + 14
                    color: win._tint(tone, 0.15)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: pillLabel.text

                    Text {
                        id: pillLabel
                        objectName: "pillLabel"
                        anchors.centerIn: parent
                        text: client.statusLabel
                        color: NRThemeManager.textPrimary
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 12
                        textFormat: Text.PlainText
                    }
                }
                GatewayRouteBadge {
                    objectName: "routeBadge"
                    route: client.route
                }
                Item {
                    Layout.fillWidth: true
                }
                FlatButton {
                    objectName: "cadButton"
                    text: "Ctrl+Alt+Del"
                    visible: win.protocol === "rdp"
                    onClicked: viewer.sendCtrlAltDel()
                }
                FlatButton {
                    objectName: "fullscreenButton"
                    text: win._fullscreen ? qsTr("전체화면 해제") : qsTr("전체화면")
                    onClicked: win._toggleFullscreen()
                }
                FlatButton {
                    objectName: "endButton"
                    text: qsTr("종료")
                    onClicked: win.close()
                }
            }
        }

        Rectangle {
            id: canvas
            objectName: "canvas"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "#000000"

            NRGuacViewer {
                id: viewer
                objectName: "viewer"
                anchors.fill: parent
                client: client
                focus: true
                Accessible.role: Accessible.Graphic
                Accessible.name: win.title
            }

            Rectangle {
                objectName: "overlay"
                anchors.centerIn: parent
                width: Math.min(canvas.width - 32, 320)
                height: 72
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.65)
                visible: client.statusLabel !== "connected"

                Text {
                    objectName: "overlayText"
                    anchors.centerIn: parent
                    text: client.statusLabel === "connecting" ? qsTr("연결 중…")
                        : client.statusLabel === "error" ? qsTr("연결 실패")
                        : client.statusLabel === "disconnected" ? qsTr("연결이 종료되었습니다.")
                        : qsTr("대기 중")
                    color: "#ffffff"
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 14
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Rectangle {
                id: errorBanner
                objectName: "errorBanner"
                property string text: ""
                visible: false
                anchors.horizontalCenter: parent.horizontalCenter
                y: 12
                width: canvas.width - 32
                height: 40
                radius: 6
                color: win._tint(NRThemeManager.safetyStop, 0.15)
                border.width: 1
                border.color: win._tint(NRThemeManager.safetyStop, 0.4)

                Text {
                    objectName: "errorText"
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    text: errorBanner.text
                    color: "#ffffff"
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
        }
    }

    // An error while the connection is being set up or stands goes after
    // 8 s; one that ended the connection stays, since the overlay only says
    // that it failed. Bound, so it starts only when the condition turns true.
    Timer {
        id: bannerTimer
        objectName: "bannerTimer"
        interval: 8000
        running: errorBanner.visible
                 && (client.statusLabel === "connecting" || client.statusLabel === "connected")
        onTriggered: errorBanner.visible = false
    }
}
