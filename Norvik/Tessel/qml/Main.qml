import QtQuick
import Norvik.Ui

// The first window: the program's status and version until the main window
// with its navigation and home screen takes its place. Frameless, with its
// own title bar, resize handles and background.
Window {
    id: root

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _effect: typeof NRWindowEffect !== "undefined" ? NRWindowEffect : null

    flags: Qt.Window | Qt.FramelessWindowHint
    width: 480
    height: 200
    visible: true
    title: "Norvik Tessel"
    color: _theme ? _theme.pageBg : "black"

    NRFramelessHelper {
        id: frameHelper
        resizable: true
        minimumSize: Qt.size(480, 200)
    }

    NRWindowResizer {
        anchors.fill: parent
        frameless: frameHelper
    }

    NRCircuitRelayBg {
        anchors.fill: parent
        intensity: "low"
    }

    NRTitleBar {
        id: titleBar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        z: 10
        title: root.title
        showMaximize: true
        frameless: frameHelper
        windowObj: root
    }

    Column {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: titleBar.height / 2
        spacing: 8

        Text {
            objectName: "statusText"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: root._theme ? root._theme.textPrimary : "white"
            font.family: root._theme ? root._theme.fontFamily : ""
            textFormat: Text.PlainText
            text: typeof tesselApp !== "undefined" && tesselApp ? tesselApp.statusText : ""
        }
        Text {
            objectName: "appVersion"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: root._theme ? root._theme.textMuted : "gray"
            font.family: root._theme ? root._theme.fontFamily : ""
            textFormat: Text.PlainText
            text: typeof tesselApp !== "undefined" && tesselApp ? tesselApp.appVersion : ""
        }
    }

    Component.onCompleted: {
        frameHelper.install(root)
        if (_effect)
            _effect.animateIn(root)
    }
}
