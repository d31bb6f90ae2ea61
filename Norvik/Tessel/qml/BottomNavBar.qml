import QtQuick

// The persistent strip above the status bar: Home, Management and Settings on
// the left; the incoming session's controls and the sign-in button or the
// signed-in user's badge on the right. It owns no page state: it reads the
// current page and only asks the navigation controller for another.
Rectangle {
    id: root

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _nav: typeof navController !== "undefined" ? navController : null
    readonly property int _activePage: _nav ? _nav.currentPage : 0
    readonly property bool _isManagementPage: _nav ? _nav.onManagementPage : false
    readonly property bool _signedIn: !!_app && _app.isAuthenticated

    signal loginRequired()
    // Declared for the main window, which treats it like loginRequired.
    signal loginRequested()

    height: 52
    color: _theme ? _theme.surface : "transparent"
    Accessible.role: Accessible.ToolBar
    Accessible.name: qsTr("Main navigation")

    component NavButton: Item {
        id: nav

        property string icon: ""
        property string label: ""
        property bool active: false
        property bool requiresAuth: false
        property bool showBadge: false
        readonly property bool _gated: requiresAuth && !!root._app && !root._app.isAuthenticated

        signal navClicked()

        function _activate() {
            if (requiresAuth && root._app && !root._app.isAuthenticated) {
                root.loginRequired()
                return
            }
            navClicked()
        }

        implicitWidth: 90
        height: root.height
        opacity: _gated ? 0.4 : 1.0
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.description: requiresAuth ? qsTr("Requires sign in") : ""
        Accessible.onPressAction: _activate()
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                nav._activate()
                event.accepted = true
            }
        }

        Column {
            anchors.centerIn: parent
            spacing: 2

            Item {
                id: glyphBox
                anchors.horizontalCenter: parent.horizontalCenter
                width: glyph.implicitWidth + 8
                height: glyph.implicitHeight

                Text {
                    id: glyph
                    anchors.centerIn: parent
                    text: nav.icon
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    color: !root._theme ? "transparent" : nav.active ? root._theme.norvikRed : root._theme.textSecondary
                }
                Rectangle {
                    objectName: "navBadge"
                    width: 8
                    height: 8
                    radius: 4
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.rightMargin: -2
                    anchors.topMargin: -2
                    visible: nav.showBadge
                    color: root._theme ? root._theme.safetyRun : "transparent"
                    SequentialAnimation on opacity {
                        running: nav.showBadge
                        loops: Animation.Infinite
                        NumberAnimation { from: 1.0; to: 0.4; duration: 1000; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 0.4; to: 1.0; duration: 1000; easing.type: Easing.InOutQuad }
                    }
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: nav.label
                textFormat: Text.PlainText
                font.family: root._theme ? root._theme.fontFamily : ""
                font.pixelSize: 12
                font.bold: nav.active
                color: !root._theme ? "transparent" : nav.active ? root._theme.textPrimary : root._theme.textSecondary
            }
        }
        Rectangle {
            objectName: "activeUnderline"
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 16
            height: 2
            radius: 1
            visible: nav.active
            color: root._theme ? root._theme.norvikRed : "transparent"
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            radius: 6
            color: "transparent"
            border.width: 1
            border.color: root._theme ? root._theme.norvikRed : "transparent"
            visible: nav.activeFocus
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: nav._gated ? Qt.ForbiddenCursor : Qt.PointingHandCursor
            onClicked: nav._activate()
        }
    }

    // A small boxed text button of the right side: sign-in, user badge, disconnect.
    component BarButton: Rectangle {
        id: barButton

        property color hoverFill: "transparent"
        property color restFill: "transparent"
        property bool hovered: barArea.containsMouse

        signal activated()

        activeFocusOnTab: visible
        radius: 6
        color: hovered || activeFocus ? hoverFill : restFill
        border.width: activeFocus ? 1 : 0
        border.color: root._theme ? root._theme.norvikRed : "transparent"
        Accessible.role: Accessible.Button
        Accessible.onPressAction: activated()
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                barButton.activated()
                event.accepted = true
            }
        }

        MouseArea {
            id: barArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: barButton.activated()
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: root._theme ? root._theme.border : "transparent"
    }

    Item {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8

        Row {
            id: navRow
            anchors.left: parent.left
            height: parent.height
            spacing: 4

            NavButton {
                id: homeButton
                objectName: "navHome"
                icon: "\u2302"
                label: qsTr("Home")
                active: root._activePage === 0
                showBadge: !!root._app && root._app.hasActiveSessions
                onNavClicked: {
                    if (root._app && root._app.hasActiveSessions && root._activePage !== 5)
                        navController.navigateTo(5)
                    else
                        navController.navigateTo(0)
                }
            }
            NavButton {
                id: managementButton
                objectName: "navManagement"
                icon: "\u2637"
                label: qsTr("Management")
                active: root._isManagementPage
                requiresAuth: true
                onNavClicked: navController.navigateTo(2)
            }
            NavButton {
                id: settingsButton
                objectName: "navSettings"
                icon: "\u2699"
                label: qsTr("Settings")
                active: root._activePage === 8
                onNavClicked: navController.navigateTo(8)
            }
        }

        Row {
            anchors.right: parent.right
            height: parent.height
            spacing: 4

            Row {
                objectName: "incomingGroup"
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                visible: !!root._app && root._app.isIncomingSessionActive

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: root._theme ? root._theme.norvikRed : "transparent"
                    SequentialAnimation on opacity {
                        running: !!root._app && root._app.isIncomingSessionActive
                        loops: Animation.Infinite
                        NumberAnimation { from: 1.0; to: 0.3; duration: 800 }
                        NumberAnimation { from: 0.3; to: 1.0; duration: 800 }
                    }
                }
                // A technician's name comes from the server: never markup.
                Text {
                    objectName: "incomingName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 160)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: root._app && root._app.incomingTechnicianName !== "" ? root._app.incomingTechnicianName
                                                                              : qsTr("Connected")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: root._theme ? root._theme.fontFamily : ""
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: root._theme ? root._theme.norvikRed : "transparent"
                }
                Rectangle {
                    objectName: "incomingRecordingBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!root._app && root._app.incomingSessionRecording
                    width: recordingLabel.implicitWidth + 12
                    height: 22
                    radius: 4
                    color: "transparent"
                    border.width: 1
                    border.color: root._theme ? root._theme.safetyStop : "transparent"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root._app ? root._app.incomingRecordingNotice : ""

                    Text {
                        id: recordingLabel
                        anchors.centerIn: parent
                        text: qsTr("Being recorded")
                        textFormat: Text.PlainText
                        font.family: root._theme ? root._theme.fontFamily : ""
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: root._theme ? root._theme.safetyStop : "transparent"
                    }
                }
                BarButton {
                    id: disconnectButton
                    objectName: "disconnectIncoming"
                    anchors.verticalCenter: parent.verticalCenter
                    width: disconnectLabel.implicitWidth + 12
                    height: 22
                    radius: 4
                    restFill: root._theme ? root._theme.safetyStop : "transparent"
                    hoverFill: root._theme ? Qt.darker(root._theme.safetyStop, 1.2) : "transparent"
                    Accessible.name: qsTr("Disconnect incoming session")
                    onActivated: if (root._app) root._app.endIncomingSession()

                    Text {
                        id: disconnectLabel
                        anchors.centerIn: parent
                        text: qsTr("Disconnect")
                        textFormat: Text.PlainText
                        font.family: root._theme ? root._theme.fontFamily : ""
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: "#FFFFFF"
                    }
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: 20
                    color: root._theme ? root._theme.border : "transparent"
                }
            }

            BarButton {
                id: signInButton
                objectName: "signInButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: !!root._app && !root._app.isAuthenticated
                width: signInRow.implicitWidth + 16
                height: 32
                hoverFill: root._theme ? root._theme.surfaceHover : "transparent"
                Accessible.name: qsTr("Sign In")
                Accessible.description: qsTr("Open the sign-in dialog to access management features")
                onActivated: root.loginRequired()

                Row {
                    id: signInRow
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\uD83D\uDD12"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: root._theme ? root._theme.norvikRed : "transparent"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Sign In")
                        textFormat: Text.PlainText
                        font.family: root._theme ? root._theme.fontFamily : ""
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: root._theme ? root._theme.norvikRed : "transparent"
                    }
                }
            }

            BarButton {
                id: userBadge
                objectName: "userBadge"
                anchors.verticalCenter: parent.verticalCenter
                visible: root._signedIn
                width: userRow.implicitWidth + 16
                height: 32
                hoverFill: root._theme ? root._theme.surfaceHover : "transparent"
                Accessible.name: qsTr("Account") + ": " + (root._app ? root._app.username : "")
                Accessible.description: qsTr("Open settings to manage account")
                onActivated: navController.navigateTo(8)

                Row {
                    id: userRow
                    anchors.centerIn: parent
                    spacing: 6
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 6
                        height: 6
                        radius: 3
                        color: root._theme ? root._theme.safetyRun : "transparent"
                    }
                    Text {
                        objectName: "userName"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root._app ? root._app.username : ""
                        textFormat: Text.PlainText
                        font.family: root._theme ? root._theme.fontFamily : ""
                        font.pixelSize: 12
                        color: root._theme ? root._theme.textSecondary : "transparent"
                    }
                }
            }
        }
    }
}
