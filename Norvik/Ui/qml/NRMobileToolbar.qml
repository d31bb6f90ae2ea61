import QtQuick
import QtQuick.Layouts

// The floating bar of a remote view on a touch screen: connection quality and
// the keyboard, settings and end buttons. It hides itself 3000 ms after the
// last touch unless its owner holds it; the owner acts on its three signals.
Item {
    id: root

    property bool keyboardVisible: false
    property string connectionQuality: "good"
    property bool forceVisible: false
    property bool _userInteracting: false
    readonly property bool _shouldShow: forceVisible || _userInteracting

    signal keyboardToggled()
    signal disconnectRequested()
    signal settingsRequested()

    function _keepShown() {
        autoHideTimer.restart()
        _userInteracting = true
    }

    implicitWidth: parent ? parent.width : 360
    implicitHeight: 56
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 16
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined

    opacity: _shouldShow ? 1.0 : 0.0
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
    // Seen while it fades out, but it stops taking input the moment hiding begins.
    visible: opacity > 0
    enabled: _shouldShow

    Component.onCompleted: {
        _userInteracting = true
        autoHideTimer.start()
    }

    Timer {
        id: autoHideTimer
        objectName: "autoHideTimer"
        interval: 3000
        onTriggered: root._userInteracting = false
    }

    // An upward swipe from the bar's bottom edge keeps it shown. It keeps
    // every press it gets, so the strip never presses a button.
    MouseArea {
        id: edgeSwipeArea
        objectName: "edgeSwipeArea"
        property real _startY: 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 24
        z: 100
        onPressed: (mouse) => { _startY = mouse.y }
        onReleased: (mouse) => {
            if (_startY - mouse.y > 20) {
                root._userInteracting = true
                autoHideTimer.restart()
            }
        }
    }

    Rectangle {
        id: toolbarBg
        objectName: "toolbarBg"
        anchors.fill: parent
        radius: 16
        color: Qt.rgba(NRThemeManager.surface.r, NRThemeManager.surface.g, NRThemeManager.surface.b, 0.92)
        border.width: 1
        border.color: NRThemeManager.border
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 12

        Rectangle {
            objectName: "qualityDot"
            Layout.preferredWidth: 8
            Layout.preferredHeight: 8
            Layout.alignment: Qt.AlignVCenter
            radius: 4
            color: root.connectionQuality === "good" ? NRThemeManager.safetyRun
                 : root.connectionQuality === "fair" ? NRThemeManager.safetyWarning
                 : root.connectionQuality === "poor" ? NRThemeManager.safetyStop
                 : NRThemeManager.textMuted
        }
        Item {
            Layout.fillWidth: true
        }
        NRButton {
            id: keyboardButton
            objectName: "keyboardButton"
            Layout.alignment: Qt.AlignVCenter
            compact: true
            text: root.keyboardVisible ? "Hide KB" : "Show KB"
            variant: root.keyboardVisible ? "primary" : "secondary"
            onClicked: {
                root.keyboardToggled()
                root._keepShown()
            }
        }
        NRButton {
            objectName: "settingsButton"
            Layout.alignment: Qt.AlignVCenter
            compact: true
            text: "Settings"
            variant: "ghost"
            onClicked: {
                root.settingsRequested()
                root._keepShown()
            }
        }
        NRButton {
            id: endButton
            objectName: "endButton"
            Layout.alignment: Qt.AlignVCenter
            compact: true
            text: "End"
            variant: "danger"
            // Ending the session is no reason to keep the bar up.
            onClicked: root.disconnectRequested()
        }
    }

    // A touch on the panel keeps the bar shown and goes on to the button
    // beneath. A touch on the end button keeps nothing shown: the session is
    // ending, and the bar hides on its old schedule.
    MouseArea {
        objectName: "panelTouchArea"
        anchors.fill: toolbarBg
        onPressed: (mouse) => {
            const onEnd = endButton.contains(mapToItem(endButton, mouse.x, mouse.y))
            if (!onEnd)
                root._keepShown()
            mouse.accepted = false
        }
    }
}
