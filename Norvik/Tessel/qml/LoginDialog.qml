import QtQuick
import QtQuick.Controls
import Norvik.Ui

// The console's sign-in: a modal popup over the main window. E-mail, then the
// password with the keep-me-signed-in choice, then a one-time code where the
// account asks for one; on a hosted server only the browser sign-in. The host
// calls openDialog(); the dialog closes itself on a successful sign-in.
Popup {
    id: root
    objectName: "loginDialog"

    property int _step: 1
    property bool rememberMe: true
    // The error line's text; empty: no error.
    property string errorMessage: ""

    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _auth: _app ? _app.authController : null
    readonly property bool _saas: _app !== null && _app.deploymentMode === "saas"
    readonly property bool _loggingIn: _app !== null && _app.isLoggingIn

    readonly property alias emailField: emailBox.field
    readonly property alias passwordField: passwordBox.field
    readonly property alias totpField: codeStep.totpField
    readonly property alias eyeBtn: eyeBtn
    readonly property alias shakeAnim: shakeAnim
    readonly property alias ssoBlock: ssoBlock

    function openDialog() {
        _step = 1
        emailField.text = ""
        passwordField.text = ""
        totpField.text = ""
        errorMessage = ""
        if (_app)
            _app.clearLoginState()
        open()
        emailField.forceActiveFocus()
    }

    function goToStep2() {
        if (emailField.text.trim() === "") {
            emailField.forceActiveFocus()
            return
        }
        _step = 2
        passwordField.text = ""
        errorMessage = ""
        passwordField.forceActiveFocus()
    }

    function doLogin() {
        const email = emailField.text.trim()
        const password = passwordField.text
        if (email === "" || password === "" || !_app)
            return
        errorMessage = ""
        _app.login(email, password, rememberMe)
    }

    function doVerifyTotp() {
        if (!_auth || _auth.isVerifying)
            return
        const code = totpField.text.trim()
        if (code === "")
            return
        errorMessage = ""
        _auth.verify(code)
    }

    function backFromCode() {
        if (_auth)
            _auth.cancel()
        _step = 2
        totpField.text = ""
        errorMessage = ""
        passwordField.forceActiveFocus()
    }

    function shake() {
        if (!shakeAnim.running)
            shakeAnim.start()
    }

    function _selectForRetry() {
        const field = _step === 3 ? totpField : passwordField
        field.selectAll()
        field.forceActiveFocus()
    }

    function _serverText(url) {
        const text = url || ""
        if (text.endsWith("/api/v1/"))
            return text.slice(0, -8)
        if (text.endsWith("/api/v1"))
            return text.slice(0, -7)
        return text
    }

    width: 400
    height: content.implicitHeight + 64
    anchors.centerIn: parent
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    background: Rectangle {
        color: NRThemeManager.surface
        radius: 12
        border.width: 1
        border.color: NRThemeManager.border
    }

    onOpened: {
        _step = 1
        if (_app)
            _app.clearLoginState()
        emailField.forceActiveFocus()
    }

    Connections {
        target: root._app
        function onLoginSuccess() {
            root.passwordField.text = ""
            root.totpField.text = ""
            root.close()
        }
        function onLoginFailed(error) {
            root.errorMessage = error
            root.shake()
            if (!root._saas)
                root._selectForRetry()
        }
        // Also a refusal that comes without loginFailed (no server address).
        function onLoginErrorChanged() {
            if (root._app.loginError !== "")
                root.errorMessage = root._app.loginError
        }
    }

    Connections {
        target: root._auth
        function onStateChanged() {
            if (root._auth.challenged && root._step !== 3) {
                root.totpField.text = ""
                root.errorMessage = ""
                root._step = 3
                root.totpField.forceActiveFocus()
            }
        }
        function onVerifyFailed(error) {
            root.errorMessage = error !== "" ? error : "2FA 검증 실패"
            root.shake()
            root.totpField.selectAll()
            root.totpField.forceActiveFocus()
        }
    }

    contentItem: Item {
        id: shakeHost
        objectName: "dialogContent"
        implicitHeight: content.implicitHeight + 64
        transform: Translate { id: shakeOffset }
        clip: true

        // The network picture behind the card answers the sign-in's progress.
        NRCircuitRelayBg {
            anchors.fill: parent
            intensity: "high"
            loginState: root._app && root._app.loginError !== "" ? "failure"
                        : root._loggingIn ? "submitting" : "idle"
        }

        SequentialAnimation {
            id: shakeAnim
            NumberAnimation { target: shakeOffset; property: "x"; from: 0; to: -10; duration: 50 }
            NumberAnimation { target: shakeOffset; property: "x"; from: -10; to: 10; duration: 50 }
            NumberAnimation { target: shakeOffset; property: "x"; from: 10; to: -6; duration: 50 }
            NumberAnimation { target: shakeOffset; property: "x"; from: -6; to: 0; duration: 50 }
        }

        Column {
            id: content
            x: 32
            y: 32
            width: parent.width - 64

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 160
                height: 36
                fillMode: Image.PreserveAspectFit
                sourceSize: Qt.size(320, 72)
                source: NRThemeManager.darkMode ? "qrc:/Norvik/Ui/resources/logo/logo-norvik-dark.svg"
                                                : "qrc:/Norvik/Ui/resources/logo/logo-norvik-light.svg"
                Accessible.ignored: true
            }
            Item { width: 1; height: 6 }
            ScreenText {
                objectName: "subtitle"
                width: Math.min(implicitWidth, parent.width)
                anchors.horizontalCenter: parent.horizontalCenter
                elide: Text.ElideRight
                color: NRThemeManager.textSecondary
                text: root._saas ? qsTr("Sign in with your unified Norvik account")
                                 : root._step === 1 ? qsTr("Sign in to access management features")
                                                    : qsTr("Welcome, ") + root.emailField.text
            }
            Item { width: 1; height: 24 }

            LoginSsoBlock {
                id: ssoBlock
                width: parent.width
                visible: root._saas
            }

            // Step 1: the e-mail.
            Column {
                objectName: "step1"
                width: parent.width
                spacing: 6
                visible: !root._saas && root._step === 1

                ScreenText { text: qsTr("Email"); color: NRThemeManager.textSecondary }
                SignInInputBox {
                    id: emailBox
                    fieldName: "emailField"
                    placeholder: "name@company.com"
                    fieldEnabled: !root._loggingIn
                    accessibleName: qsTr("Email")
                    accessibleDescription: qsTr("Enter the account email address to sign in")
                    onAccepted: root.goToStep2()
                }
                Item { width: 1; height: 4 }
                SignInButton {
                    id: nextBtn
                    objectName: "nextBtn"
                    text: qsTr("Next →")
                    Accessible.name: qsTr("Next")
                    description: qsTr("Continue to password step")
                    onActivated: root.goToStep2()
                }
            }

            // Step 2: the password.
            Column {
                objectName: "step2"
                width: parent.width
                spacing: 6
                visible: !root._saas && root._step === 2

                SignInLink {
                    objectName: "backToEmail"
                    width: Math.min(implicitWidth, parent.width)
                    elide: Text.ElideRight
                    text: qsTr("← ") + root.emailField.text
                    onClicked: root._step = 1
                }
                Item { width: 1; height: 8 }
                ScreenText { text: qsTr("Password"); color: NRThemeManager.textSecondary }
                SignInInputBox {
                    id: passwordBox
                    rightInset: 44
                    fieldName: "passwordField"
                    placeholder: qsTr("Password")
                    echoMode: eyeBtn.showPw ? TextInput.Normal : TextInput.Password
                    fieldEnabled: !root._loggingIn
                    accessibleName: qsTr("Password")
                    accessibleDescription: qsTr("Enter your password")
                    onAccepted: root.doLogin()

                    Text {
                        id: eyeBtn
                        objectName: "eyeBtn"
                        property bool showPw: false
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: showPw ? "🙈" : "👁"
                        font.pixelSize: 16
                        color: NRThemeManager.textMuted
                        // On the bus as the sign-in page's toggle is: a check
                        // box named for what it does, pressed as clicked.
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: qsTr("Show password")
                        Accessible.checkable: true
                        Accessible.checked: showPw
                        Accessible.onPressAction: eyeBtn.showPw = !eyeBtn.showPw
                        Accessible.onToggleAction: eyeBtn.showPw = !eyeBtn.showPw
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -4
                            cursorShape: Qt.PointingHandCursor
                            onClicked: eyeBtn.showPw = !eyeBtn.showPw
                        }
                    }
                }
                SignInErrorLine {
                    objectName: "errorText"
                    text: root._step === 2 ? root.errorMessage : ""
                }
                Item { width: 1; height: 4 }
                Row {
                    width: parent.width
                    spacing: 8
                    SignInCheckBox {
                        id: rememberBox
                        objectName: "rememberBox"
                        anchors.verticalCenter: parent.verticalCenter
                        checked: root.rememberMe
                        name: qsTr("Keep me signed in")
                        onToggled: root.rememberMe = !root.rememberMe
                    }
                    ScreenText {
                        id: rememberLabel
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Keep me signed in")
                        color: NRThemeManager.textSecondary
                        Accessible.ignored: true
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.rememberMe = !root.rememberMe
                        }
                    }
                    Item {
                        width: parent.width - rememberBox.width - rememberLabel.width - sessionNote.width - 24
                        height: 1
                    }
                    ScreenText {
                        id: sessionNote
                        objectName: "sessionNote"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Session only")
                        font.pixelSize: 12
                        color: root.rememberMe ? NRThemeManager.textMuted : NRThemeManager.textSecondary
                    }
                }
                Item { width: 1; height: 8 }
                SignInButton {
                    id: signInSubmit
                    objectName: "signInSubmit"
                    text: qsTr("Sign In")
                    busyText: qsTr("Signing in...")
                    description: qsTr("Submit credentials and sign in")
                    busy: root._loggingIn
                    onActivated: root.doLogin()
                }
            }

            LoginCodeStep {
                id: codeStep
                width: parent.width
                visible: !root._saas && root._step === 3
                auth: root._auth
                errorMessage: root._step === 3 ? root.errorMessage : ""
                onBackRequested: root.backFromCode()
                onVerifyRequested: root.doVerifyTotp()
            }

            Item { width: 1; height: 16 }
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
            Item { width: 1; height: 24 }
        }

        Text {
            objectName: "closeGlyph"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 12
            anchors.rightMargin: 12
            z: 10
            text: "✕"
            font.pixelSize: 18
            color: NRThemeManager.textMuted
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Close")
            Accessible.onPressAction: root.close()
            MouseArea {
                anchors.fill: parent
                anchors.margins: -6
                cursorShape: Qt.PointingHandCursor
                onClicked: root.close()
            }
        }
    }
}
