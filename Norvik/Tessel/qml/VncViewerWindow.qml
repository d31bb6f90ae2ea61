import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Norvik.Ui

// The built-in VNC viewer: one connection, started as soon as the creator has
// made the window, and ended when the window closes. The creator owns the
// window and shows it.
Window {
    id: win

    property alias host: viewer.host
    property alias port: viewer.port
    property alias password: viewer.password
    property string deviceLabel: ""

    // A failure reported before the first picture: the dot says so until a
    // picture arrives.
    property bool _failed: false

    function _toggleFullscreen() {
        win.visibility = win.visibility === Window.FullScreen ? Window.AutomaticVisibility : Window.FullScreen
    }

    width: 1280
    height: 800
    minimumWidth: 640
    minimumHeight: 400
    visible: false
    color: "#000000"
    title: {
        let name = win.deviceLabel !== "" ? win.deviceLabel
                                          : (viewer.host !== "" ? viewer.host : qsTr("VNC Viewer"))
        if (viewer.remoteWidth > 0)
            name += " \u2014 " + viewer.remoteWidth + "\u00d7" + viewer.remoteHeight
        return name + "  (" + viewer.status + ")"
    }

    Component.onCompleted: viewer.connectToHost()
    onClosing: viewer.disconnectFromHost()

    Shortcut {
        sequence: "F11"
        onActivated: win._toggleFullscreen()
    }
    Shortcut {
        sequence: "Ctrl+Alt+End"
        onActivated: viewer.sendCtrlAltDel()
    }
    Shortcut {
        sequence: "Ctrl+Shift+1"
        onActivated: viewer.scaleToFit = !viewer.scaleToFit
    }

    component VncToolButton: ToolButton {
        id: tb
        property string tip: ""
        property color labelColor: NRThemeManager.textPrimary
        Layout.preferredHeight: 28
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
        Accessible.name: text
        Accessible.description: tip
        // A screen reader's press acts as a click (the toolkit's own press
        // does nothing); so for every button made from this component.
        Accessible.onPressAction: if (tb.enabled) tb.clicked()
        ToolTip.visible: tip !== "" && hovered
        ToolTip.text: tip
        contentItem: Text {
            text: tb.text
            font: tb.font
            color: tb.labelColor
            opacity: tb.enabled ? 1.0 : 0.4
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: toolbar
            objectName: "toolbar"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            visible: win.visibility !== Window.FullScreen
            color: NRThemeManager.surface

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 6

                Rectangle {
                    id: statusDot
                    objectName: "statusDot"
                    Layout.alignment: Qt.AlignVCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: viewer.connected ? NRThemeManager.safetyRun
                                            : (win._failed ? NRThemeManager.safetyStop : NRThemeManager.safetyWarning)
                }
                Text {
                    objectName: "nameLabel"
                    Layout.fillWidth: true
                    text: win.deviceLabel !== "" ? win.deviceLabel : viewer.host + ":" + viewer.port
                    color: NRThemeManager.textPrimary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                VncToolButton {
                    objectName: "cadButton"
                    text: "Ctrl+Alt+Del"
                    tip: qsTr("Send Ctrl+Alt+Del (Ctrl+Alt+End)")
                    enabled: viewer.connected && !viewer.viewOnly
                    onClicked: viewer.sendCtrlAltDel()
                }
                VncToolButton {
                    objectName: "fitButton"
                    // Names the mode a click gives.
                    text: viewer.scaleToFit ? "1:1" : qsTr("Fit")
                    tip: qsTr("Toggle fit / 1:1 (Ctrl+Shift+1)")
                    onClicked: viewer.scaleToFit = !viewer.scaleToFit
                }
                VncToolButton {
                    objectName: "viewOnlyButton"
                    // Names the state in force.
                    text: viewer.viewOnly ? qsTr("View-only: ON") : qsTr("View-only")
                    tip: qsTr("Block input forwarding")
                    onClicked: viewer.viewOnly = !viewer.viewOnly
                }
                VncToolButton {
                    objectName: "refreshButton"
                    text: qsTr("Refresh")
                    tip: qsTr("Request full framebuffer update")
                    enabled: viewer.connected
                    onClicked: viewer.requestRefresh()
                }
                VncToolButton {
                    objectName: "fullscreenButton"
                    text: qsTr("Fullscreen")
                    tip: qsTr("Toggle fullscreen (F11)")
                    onClicked: win._toggleFullscreen()
                }
                VncToolButton {
                    objectName: "disconnectButton"
                    text: qsTr("Disconnect")
                    labelColor: NRThemeManager.safetyStop
                    onClicked: {
                        viewer.disconnectFromHost()
                        win.close()
                    }
                }
            }
        }

        Flickable {
            id: area
            objectName: "viewerArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            interactive: !viewer.scaleToFit
            contentWidth: viewer.scaleToFit ? width : Math.max(viewer.remoteWidth, width)
            contentHeight: viewer.scaleToFit ? height : Math.max(viewer.remoteHeight, height)

            NRVncViewer {
                id: viewer
                objectName: "viewer"
                width: area.contentWidth
                height: area.contentHeight
                focus: true
                Accessible.role: Accessible.Graphic
                Accessible.name: win.title

                onErrorOccurred: (reason) => {
                    errorPanel.text = reason
                    errorPanel.visible = true
                    if (!viewer.connected)
                        win._failed = true
                }
                onConnectedChanged: {
                    if (viewer.connected) {
                        errorPanel.visible = false
                        win._failed = false
                    }
                }
            }
        }
    }

    Rectangle {
        id: errorPanel
        objectName: "errorPanel"
        property string text: ""
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        y: 52
        width: Math.min(win.width - 32, 520)
        height: visible ? errorCol.implicitHeight + 20 : 0
        radius: 8
        color: Qt.rgba(NRThemeManager.safetyStop.r, NRThemeManager.safetyStop.g, NRThemeManager.safetyStop.b, 0.15)
        border.width: 1
        border.color: NRThemeManager.safetyStop

        Column {
            id: errorCol
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 10
            spacing: 4

            Text {
                width: parent.width
                text: qsTr("VNC connection error")
                color: NRThemeManager.safetyStop
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                textFormat: Text.PlainText
            }
            Text {
                objectName: "errorText"
                width: parent.width
                text: errorPanel.text
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }
}
