import QtQuick
import Norvik.Ui

// A frameless window as the program's windows build it: its own helper, a
// title bar, resize handles over everything and the animated background.
Window {
    id: window

    property alias helper: frameHelper
    property alias titleBar: bar
    property alias background: bg

    flags: Qt.Window | Qt.FramelessWindowHint
    width: 900
    height: 600
    visible: true
    title: "Frame test"
    color: NRThemeManager.pageBg

    NRFramelessHelper {
        id: frameHelper
        resizable: true
        minimumSize: Qt.size(480, 320)
    }

    NRWindowResizer {
        objectName: "resizer"
        anchors.fill: parent
        frameless: frameHelper
    }

    NRCircuitRelayBg {
        id: bg
        objectName: "background"
        anchors.fill: parent
        intensity: "high"
        idleAfterMs: 0
    }

    NRTitleBar {
        id: bar
        objectName: "titleBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        z: 10
        title: window.title
        showMaximize: true
        frameless: frameHelper
        windowObj: window
    }

    Component.onCompleted: {
        frameHelper.install(window)
        NRWindowEffect.animateIn(window)
    }
}
