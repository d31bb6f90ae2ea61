import QtQuick
import QtQuick.Controls
import Norvik.Ui

// A full-page sign-in: one card with e-mail and password over the page, and a
// way to use the program as an agent only. Every sign-in from here is kept on
// this PC. The host decides what follows a sign-in or `skipped()`.
Item {
    id: root
    objectName: "loginPage"

    property bool showPassword: false
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property bool _loggingIn: _app !== null && _app.isLoggingIn
    readonly property alias emailField: emailBox.field
    readonly property alias passwordField: passwordBox.field
    readonly property alias cardContainer: cardContainer
    readonly property alias shakeAnim: shakeAnim

    signal skipped()

    function doLogin() {
        const email = emailField.text.trim()
        const password = passwordField.text
        if (email === "" || password === "" || !_app)
            return
        _app.login(email, password)
    }

    function _serverText(url) {
        const text = url || ""
        if (text.endsWith("/api/v1/"))
            return text.slice(0, -8)
        if (text.endsWith("/api/v1"))
            return text.slice(0, -7)
        return text
    }

    Component.onCompleted: emailField.forceActiveFocus()
    onVisibleChanged: if (visible) emailField.forceActiveFocus()

    Connections {
        target: root._app
        function onLoginFailed(error) {
            if (!shakeAnim.running)
                shakeAnim.start()
            root.passwordField.selectAll()
            root.passwordField.forceActiveFocus()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    NRCircuitRelayBg {
        anchors.fill: parent
        intensity: "high"
        loginState: root._app && root._app.loginError !== "" ? "failure"
                    : root._loggingIn ? "submitting" : "idle"
    }

    Rectangle {
        id: cardContainer
        objectName: "cardContainer"
        anchors.centerIn: parent
        width: 400
        height: column.implicitHeight + 64
        radius: 12
        color: NRThemeManager.surface
        border.width: 1
        border.color: NRThemeManager.border
        transform: Translate { id: shakeOffset }
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

        SequentialAnimation {
            id: shakeAnim
            NumberAnimation { target: shakeOffset; property: "x"; from: 0; to: -10; duration: 50; easing.type: Easing.OutQuad }
            NumberAnimation { target: shakeOffset; property: "x"; from: -10; to: 10; duration: 50; easing.type: Easing.OutQuad }
            NumberAnimation { target: shakeOffset; property: "x"; from: 10; to: -6; duration: 50; easing.type: Easing.OutQuad }
            NumberAnimation { target: shakeOffset; property: "x"; from: -6; to: 0; duration: 50; easing.type: Easing.OutQuad }
        }

        Column {
            id: column
            x: 32
            y: 32
            width: parent.width - 64

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 180
                height: 40
                fillMode: Image.PreserveAspectFit
                sourceSize: Qt.size(360, 80)
                source: NRThemeManager.darkMode ? "qrc:/Norvik/Ui/resources/logo/logo-norvik-dark.svg"
                                                : "qrc:/Norvik/Ui/resources/logo/logo-norvik-light.svg"
                Accessible.ignored: true
            }
            Item { width: 1; height: 8 }
            ScreenText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Remote Desktop Management Platform")
                color: NRThemeManager.textSecondary
                font.pixelSize: 14
            }
            Item { width: 1; height: 32 }
            ScreenText { text: qsTr("Email"); color: NRThemeManager.textSecondary }
            Item { width: 1; height: 6 }
            SignInInputBox {
                id: emailBox
                color: NRThemeManager.surface
                colorDuration: 200
                colorEasing: Easing.OutCubic
                fieldName: "emailField"
                placeholder: "name@company.com"
                fieldEnabled: !root._loggingIn
                accessibleName: qsTr("Email")
                onAccepted: root.passwordField.forceActiveFocus()
            }
            Item { width: 1; height: 16 }
            ScreenText { text: qsTr("Password"); color: NRThemeManager.textSecondary }
            Item { width: 1; height: 6 }
            SignInInputBox {
                id: passwordBox
                color: NRThemeManager.surface
                colorDuration: 200
                colorEasing: Easing.OutCubic
                rightInset: 40
                fieldName: "passwordField"
                placeholder: qsTr("Password")
                echoMode: root.showPassword ? TextInput.Normal : TextInput.Password
                fieldEnabled: !root._loggingIn
                accessibleName: qsTr("Password")
                onAccepted: root.doLogin()

                Item {
                    id: eyeToggle
                    objectName: "eyeToggle"
                    width: 32
                    height: 32
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: qsTr("Show password")
                    Accessible.checkable: true
                    Accessible.checked: root.showPassword
                    Accessible.onPressAction: root.showPassword = !root.showPassword

                    Canvas {
                        id: eyeCanvas
                        objectName: "eyeCanvas"
                        width: 16
                        height: 16
                        anchors.centerIn: parent
                        property int paints: 0
                        onPaint: {
                            paints++
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.clearRect(0, 0, width, height)
                            ctx.strokeStyle = NRThemeManager.textMuted
                            ctx.lineWidth = 1.5
                            ctx.lineCap = "round"
                            ctx.beginPath()
                            ctx.moveTo(1, 8)
                            ctx.quadraticCurveTo(8, 2, 15, 8)
                            ctx.moveTo(1, 8)
                            ctx.quadraticCurveTo(8, 14, 15, 8)
                            ctx.stroke()
                            ctx.beginPath()
                            ctx.arc(8, 8, 2.5, 0, 2 * Math.PI)
                            ctx.stroke()
                            if (!root.showPassword) {
                                ctx.beginPath()
                                ctx.moveTo(3, 3)
                                ctx.lineTo(13, 13)
                                ctx.stroke()
                            }
                        }
                        Connections {
                            target: root
                            function onShowPasswordChanged() { eyeCanvas.requestPaint() }
                        }
                        Connections {
                            target: NRThemeManager
                            function onThemeChanged() { eyeCanvas.requestPaint() }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.showPassword = !root.showPassword
                    }
                }
            }
            Item { width: 1; height: 8 }
            SignInErrorLine {
                objectName: "errorText"
                text: root._app ? root._app.loginError : ""
                fadeDuration: 200
                fadeEasing: Easing.OutCubic
            }
            Item { width: 1; height: 24 }
            SignInButton {
                id: loginButton
                objectName: "loginButton"
                height: 44
                text: qsTr("Sign In")
                busyText: qsTr("Signing in...")
                busy: root._loggingIn
                busyOpacity: 1
                spinnerSize: 18
                focusBorder: false
                colorDuration: 200
                colorEasing: Easing.OutCubic
                focusHover: false
                onActivated: root.doLogin()
            }
            Item { width: 1; height: 8 }
            ScreenText {
                id: agentLink
                objectName: "agentLink"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Use as agent only (no login)")
                font.pixelSize: 12
                font.underline: agentMouse.containsMouse
                color: agentMouse.containsMouse ? NRThemeManager.textSecondary : NRThemeManager.textMuted
                Behavior on color { ColorAnimation { duration: 150 } }
                Accessible.role: Accessible.Link
                Accessible.onPressAction: root.skipped()
                MouseArea {
                    id: agentMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.skipped()
                }
            }
            Item { width: 1; height: 12 }
            ScreenText {
                objectName: "serverLine"
                width: Math.min(implicitWidth, parent.width)
                anchors.horizontalCenter: parent.horizontalCenter
                elide: Text.ElideMiddle
                color: NRThemeManager.textMuted
                font.family: NRThemeManager.monoFontFamily
                font.pixelSize: 12
                text: qsTr("Server") + ": " + root._serverText(root._app ? root._app.serverUrl : "")
            }
        }
    }

    ScreenText {
        objectName: "versionLine"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        color: NRThemeManager.textMuted
        font.family: NRThemeManager.monoFontFamily
        font.pixelSize: 12
        text: "Norvik Tessel v" + (Qt.application.version !== "" ? Qt.application.version : "1.0.0")
    }
}
