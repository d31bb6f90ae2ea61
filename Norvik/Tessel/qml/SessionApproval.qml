import QtQuick
import QtQuick.Layouts
import Norvik.Ui
import Norvik.Tessel

// Asks the person at this PC whether a technician may connect: a screen
// session, or (with gatewayProtocol set) a gateway connection through this
// PC. A window of its own with no transient parent, so that it shows while
// the main window sits in the notification area; unanswered, it refuses
// after its countdown.
Window {
    id: root

    property string sessionId: ""
    property string technicianName: ""
    property string technicianIp: ""
    property int countdownSeconds: 60
    property string gatewayProtocol: ""

    // An approval is taken only 800 ms after the prompt came up or its
    // subject changed: a click meant for what was there before must not
    // approve what is there now.
    property bool _approveArmed: false
    // Return approves only after the person pressed or tabbed inside this
    // prompt since it came up: the prompt takes the focus as it appears, and
    // an Enter typed into another program must not approve a remote session.
    property bool _engaged: false

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _effects: typeof NRWindowEffect !== "undefined" ? NRWindowEffect : null
    readonly property bool _isGateway: gatewayProtocol !== ""
    // A technician who controls this PC could approve his own gateway
    // connection; as with claims, only the person at the PC may.
    readonly property bool _approveAllowed: _approveArmed && (!_isGateway || (_app ? _app.claimAcceptAllowed : false))

    function answer(yes) {
        if (!_app)
            return
        if (_isGateway) {
            if (yes)
                _app.approveGateway(sessionId)
            else
                _app.rejectGateway(sessionId)
        } else if (yes) {
            _app.approveSession(sessionId)
        } else {
            _app.rejectSession(sessionId)
        }
    }

    function _approve() {
        if (!_approveAllowed)
            return
        answer(true)
        close()
    }
    function _reject() {
        answer(false)
        close()
    }
    function _disarm() {
        _approveArmed = false
        _engaged = false
        armTimer.restart()
    }

    title: qsTr("Session Request")
    width: 420
    height: 360
    minimumWidth: 380
    minimumHeight: 340
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    transientParent: null
    visible: false
    color: _theme ? _theme.surface : "transparent"

    onSessionIdChanged: {
        // A new request while the title bar's close still fades the window
        // out: it stays, fully there.
        if (visible)
            opacity = 1
        _disarm()
        // A request handed to the hidden prompt has its whole minute before
        // the window shows: no frame shows the last request's count (the
        // visibility handler may run after the first reads of the window).
        if (!visible && sessionId !== "")
            countdownSeconds = 60
    }
    onVisibleChanged: {
        if (!visible)
            return
        // A request without its session cannot be answered: close rather
        // than show an empty question. An unnamed technician is still asked
        // about (shown as unknown); hiding that request would refuse it
        // unseen when the receiver's timeout runs out.
        if (sessionId === "") {
            console.warn("[SessionApproval] Received empty session data, auto-closing to prevent ghost dialog")
            hide()
            return
        }
        // A fade-out of an earlier closing leaves the window transparent.
        opacity = 1
        countdownSeconds = 60
        _disarm()
        content.forceActiveFocus()
    }

    NRStandaloneWindow { window: root }

    NRFramelessHelper {
        id: frameHelper
        resizable: false
    }

    Component.onCompleted: {
        frameHelper.install(root)
        if (_effects)
            _effects.animateIn(root)
    }

    // Its close fades the window out and answers nothing: the receiver's own
    // timeout disposes of the request.
    NRTitleBar {
        id: titleBar
        objectName: "approvalTitleBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        z: 10
        title: qsTr("Remote Access Request")
        showMaximize: false
        showFullscreen: false
        showLanguage: false
        frameless: frameHelper
        windowObj: root
    }

    Timer {
        id: armTimer
        interval: 800
        onTriggered: root._approveArmed = true
    }

    // Runs while the window is shown, minimised included.
    Timer {
        id: countdown
        interval: 1000
        repeat: true
        running: root.visible
        onTriggered: {
            root.countdownSeconds -= 1
            // Closing stops the timer; stop() here would end its binding
            // to the window's visibility.
            if (root.countdownSeconds <= 0)
                root._reject()
        }
    }

    Item {
        id: content
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        focus: true

        Keys.onPressed: function(event) {
            if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                root._engaged = true
                event.accepted = true
            } else if (event.key === Qt.Key_Return) {
                if (root._engaged)
                    root._approve()
                event.accepted = true
            } else if (event.key === Qt.Key_Escape) {
                root._reject()
                event.accepted = true
            }
        }

        // Notes a press anywhere in the prompt without taking it from the
        // buttons.
        TapHandler {
            gesturePolicy: TapHandler.DragThreshold
            onPressedChanged: if (pressed) root._engaged = true
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 24
            spacing: 20

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                Rectangle {
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    radius: 24
                    color: root._theme ? Qt.rgba(root._theme.norvikRed.r, root._theme.norvikRed.g,
                                                 root._theme.norvikRed.b, 0.15) : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: "!"
                        textFormat: Text.PlainText
                        font.pixelSize: 22
                        font.bold: true
                        font.family: root._theme ? root._theme.fontFamily : ""
                        color: root._theme ? root._theme.norvikRed : "transparent"
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "approvalHeading"
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: root._isGateway ? qsTr("Gateway Connection Request") : qsTr("Remote Session Request")
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.bold: true
                        font.family: root._theme ? root._theme.fontFamily : ""
                        color: root._theme ? root._theme.textPrimary : "transparent"
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "approvalSubtitle"
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: root._isGateway
                              ? qsTr("A technician wants to open a %1 connection to this device").arg(root.gatewayProtocol.toUpperCase())
                              : qsTr("A technician wants to connect to this device")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        font.family: root._theme ? root._theme.fontFamily : ""
                        color: root._theme ? root._theme.textSecondary : "transparent"
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 96
                radius: 8
                color: root._theme ? root._theme.surfaceHover : "transparent"
                border.width: 1
                border.color: root._theme ? root._theme.border : "transparent"

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: qsTr("Technician")
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.family: root._theme ? root._theme.fontFamily : ""
                                color: root._theme ? root._theme.textMuted : "transparent"
                            }
                            Text {
                                objectName: "approvalTechnician"
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                // A name comes from the server: markup in it shows as typed.
                                text: root.technicianName !== "" ? root.technicianName : qsTr("Unknown")
                                textFormat: Text.PlainText
                                font.pixelSize: 15
                                font.weight: Font.Medium
                                font.family: root._theme ? root._theme.fontFamily : ""
                                color: root._theme ? root._theme.textPrimary : "transparent"
                                elide: Text.ElideRight
                            }
                        }
                        Rectangle {
                            objectName: "approvalCountdown"
                            readonly property bool urgent: root.countdownSeconds <= 10
                            Layout.preferredWidth: 48
                            Layout.preferredHeight: 28
                            Layout.alignment: Qt.AlignTop
                            radius: 14
                            color: !root._theme ? "transparent"
                                 : urgent ? Qt.rgba(root._theme.safetyStop.r, root._theme.safetyStop.g, root._theme.safetyStop.b, 0.125)
                                 : root._theme.border
                            border.width: 1
                            border.color: !root._theme ? "transparent"
                                        : urgent ? Qt.rgba(root._theme.safetyStop.r, root._theme.safetyStop.g, root._theme.safetyStop.b, 0.25)
                                        : root._theme.textMuted
                            Text {
                                objectName: "approvalCountdownText"
                                anchors.centerIn: parent
                                text: root.countdownSeconds + "s"
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.family: root._theme ? root._theme.monoFontFamily : ""
                                color: !root._theme ? "transparent"
                                     : parent.urgent ? root._theme.safetyStop : root._theme.textSecondary
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            text: qsTr("IP Address")
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.family: root._theme ? root._theme.fontFamily : ""
                            color: root._theme ? root._theme.textMuted : "transparent"
                        }
                        Text {
                            objectName: "approvalAddress"
                            Layout.fillWidth: true
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            text: root.technicianIp !== "" ? root.technicianIp : qsTr("Unknown")
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.family: root._theme ? root._theme.monoFontFamily : ""
                            color: root._theme ? root._theme.textSecondary : "transparent"
                            elide: Text.ElideRight
                        }
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                Rectangle {
                    id: rejectButton
                    objectName: "approvalReject"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 40
                    radius: 6
                    color: !root._theme ? "transparent"
                         : rejectArea.containsMouse || rejectArea.pressed ? root._theme.border : root._theme.surfaceHover
                    border.width: 1
                    border.color: root._theme ? root._theme.border : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: qsTr("Reject")
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        font.family: root._theme ? root._theme.fontFamily : ""
                        color: root._theme ? root._theme.textPrimary : "transparent"
                    }
                    MouseArea {
                        id: rejectArea
                        objectName: "approvalRejectArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Reject")
                        Accessible.onPressAction: root._reject()
                        onClicked: root._reject()
                    }
                }

                Rectangle {
                    id: approveButton
                    objectName: "approvalApprove"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 40
                    radius: 6
                    enabled: root._approveAllowed
                    opacity: enabled ? 1.0 : 0.5
                    color: !root._theme ? "transparent"
                         : approveArea.pressed ? Qt.darker(root._theme.safetyRun, 1.15)
                         : approveArea.containsMouse ? Qt.darker(root._theme.safetyRun, 1.1)
                         : root._theme.safetyRun
                    Text {
                        anchors.centerIn: parent
                        text: qsTr("Approve")
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        font.family: root._theme ? root._theme.fontFamily : ""
                        color: root._theme ? root._theme.textPrimary : "transparent"
                    }
                    MouseArea {
                        id: approveArea
                        objectName: "approvalApproveArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: approveButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Approve")
                        Accessible.onPressAction: root._approve()
                        onClicked: root._approve()
                    }
                }
            }
        }
    }
}
