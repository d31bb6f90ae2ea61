import QtQuick
import QtQuick.Controls
import Norvik.Ui

// The settings page's Account card: a sign-in form while nobody is signed
// in; the user's e-mail and role, the password change (self-hosted servers
// only) and the sign-out with its confirmation otherwise.
SettingsCard {
    id: section

    property var page: null
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _settings: typeof settingsManager !== "undefined" ? settingsManager : null
    readonly property bool _signedIn: _app !== null && _app.isAuthenticated
    readonly property bool _loggingIn: _app !== null && _app.isLoggingIn
    readonly property bool _busy: _settings !== null && _settings.loading
    readonly property bool _showForm: page !== null && page._canChangePassword && page._showPasswordForm
    readonly property alias settingsEmailField: emailBox.field
    readonly property alias settingsPwField: pwBox.field
    readonly property alias currentPwField: passwordForm.currentPwField
    readonly property alias newPwField: passwordForm.newPwField
    readonly property alias confirmPwField: passwordForm.confirmPwField
    readonly property alias pwMismatchError: passwordForm.pwMismatchError
    readonly property alias logoutConfirmDialog: logoutConfirmDialog

    function doSettingsLogin() {
        const email = settingsEmailField.text.trim()
        const password = settingsPwField.text
        if (email === "" || password === "" || !_app)
            return
        _app.login(email, password)
    }

    function savePassword() {
        const current = currentPwField.text
        const next = newPwField.text
        if (current === "" || next === "" || !_settings)
            return
        if (next !== confirmPwField.text) {
            pwMismatchError.visible = true
            return
        }
        pwMismatchError.visible = false
        _settings.changePassword(current, next)
    }

    function cancelPassword() {
        page._showPasswordForm = false
        currentPwField.text = ""
        newPwField.text = ""
        confirmPwField.text = ""
        pwMismatchError.visible = false
    }

    title: qsTr("Account")

    Connections {
        target: section._app
        function onControllerStateChanged() {
            if (section._app.isAuthenticated) {
                section.settingsEmailField.text = ""
                section.settingsPwField.text = ""
            }
        }
    }
    Connections {
        target: section._settings
        function onSuccessMessageChanged() {
            if (section._settings.successMessage !== "") {
                section.currentPwField.text = ""
                section.newPwField.text = ""
                section.confirmPwField.text = ""
            }
        }
    }

    // Signed out: the sign-in form.
    Column {
        objectName: "signInForm"
        width: parent.width
        spacing: 12
        visible: section._app !== null && !section._signedIn

        ScreenText {
            width: parent.width
            text: qsTr("Sign in to manage your devices and sessions.")
            color: NRThemeManager.textSecondary
            wrapMode: Text.WordWrap
        }
        Item { width: 1; height: 4 }
        SignInInputBox {
            id: emailBox
            width: Math.min(360, parent.width)
            colorDuration: 200
            colorEasing: Easing.OutCubic
            fieldName: "settingsEmailField"
            placeholder: "name@company.com"
            accessibleName: qsTr("Email")
            fieldEnabled: !section._loggingIn
            onAccepted: section.settingsPwField.forceActiveFocus()
        }
        SignInInputBox {
            id: pwBox
            width: Math.min(360, parent.width)
            colorDuration: 200
            colorEasing: Easing.OutCubic
            fieldName: "settingsPwField"
            placeholder: qsTr("Password")
            accessibleName: qsTr("Password")
            echoMode: TextInput.Password
            fieldEnabled: !section._loggingIn
            onAccepted: section.doSettingsLogin()
        }
        ScreenText {
            objectName: "settingsLoginError"
            width: parent.width
            visible: text !== ""
            text: section._app ? section._app.loginError : ""
            color: NRThemeManager.safetyStop
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
        SignInButton {
            id: settingsSignIn
            objectName: "settingsSignInButton"
            width: signInLabelWidth.implicitWidth + 32
            height: 40
            text: qsTr("Sign In")
            busyText: qsTr("Signing in...")
            busy: section._loggingIn
            busyOpacity: 1
            busyDarken: 1
            labelSize: 14
            focusBorder: false
            focusHover: false
            showSpinner: false
            colorDuration: 200
            colorEasing: Easing.OutCubic
            onActivated: section.doSettingsLogin()

            // The label's width alone sets the button's; the indicator sits
            // beside it while a sign-in runs.
            Text {
                id: signInLabelWidth
                visible: false
                text: settingsSignIn.busy ? settingsSignIn.busyText : settingsSignIn.text
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
            }
            BusyIndicator {
                anchors.right: parent.horizontalCenter
                anchors.rightMargin: signInLabelWidth.implicitWidth / 2 + 8
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                visible: settingsSignIn.busy
                running: settingsSignIn.busy
                palette.dark: "#FFFFFF"
            }
        }
        Item { width: 1; height: 4 }
    }

    // Signed in: the user's facts, the password change and the sign-out.
    Column {
        objectName: "signedInPart"
        width: parent.width
        spacing: 0
        visible: section._app !== null && section._signedIn

        ScreenText { text: qsTr("Email"); color: NRThemeManager.textSecondary }
        Item { width: 1; height: 4 }
        ScreenText {
            objectName: "userEmailValue"
            text: section._settings ? section._settings.userEmail : ""
            font.pixelSize: 14
        }
        Item { width: 1; height: 16 }
        ScreenText { text: qsTr("Role"); color: NRThemeManager.textSecondary }
        Item { width: 1; height: 4 }
        Rectangle {
            id: roleBadge
            objectName: "roleBadge"
            readonly property color roleColor: section.page ? section.page.roleColor(roleText.text) : NRThemeManager.textMuted
            width: roleText.implicitWidth + 16
            height: 24
            radius: 12
            color: Qt.rgba(roleColor.r, roleColor.g, roleColor.b, 0.1)
            border.width: 1
            border.color: Qt.rgba(roleColor.r, roleColor.g, roleColor.b, 0.2)
            ScreenText {
                id: roleText
                anchors.centerIn: parent
                text: section._settings ? section._settings.userRole : ""
                color: roleBadge.roleColor
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }
        Item { width: 1; height: 20; visible: section.page !== null && section.page._canChangePassword }
        Rectangle {
            objectName: "changePasswordButton"
            visible: section.page !== null && section.page._canChangePassword && !section.page._showPasswordForm
            width: changeLabel.implicitWidth + 24
            height: 36
            radius: 6
            color: changeMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
            border.width: 1
            border.color: NRThemeManager.border
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Accessible.role: Accessible.Button
            Accessible.name: changeLabel.text
            Accessible.onPressAction: section.page._showPasswordForm = true
            ScreenText {
                id: changeLabel
                anchors.centerIn: parent
                text: qsTr("Change Password")
                Accessible.ignored: true
            }
            MouseArea {
                id: changeMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: section.page._showPasswordForm = true
            }
        }

        SettingsPasswordForm {
            id: passwordForm
            width: parent.width
            visible: section._showForm
            opacity: section._showForm ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            busy: section._busy
            onSaveRequested: section.savePassword()
            onCancelRequested: section.cancelPassword()
        }

        Item { width: 1; height: 20 }
        Rectangle { width: parent.width; height: 1; color: NRThemeManager.border }
        Item { width: 1; height: 16 }
        Rectangle {
            objectName: "logoutButton"
            width: logoutLabel.implicitWidth + 24
            height: 36
            radius: 6
            color: logoutMouse.containsMouse
                   ? Qt.rgba(NRThemeManager.safetyStop.r, NRThemeManager.safetyStop.g, NRThemeManager.safetyStop.b, 0.15)
                   : "transparent"
            border.width: 1
            border.color: Qt.rgba(NRThemeManager.safetyStop.r, NRThemeManager.safetyStop.g, NRThemeManager.safetyStop.b, 0.3)
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Accessible.role: Accessible.Button
            Accessible.name: logoutLabel.text
            Accessible.onPressAction: section.page._logoutConfirmVisible = true
            ScreenText {
                id: logoutLabel
                anchors.centerIn: parent
                text: qsTr("Logout")
                color: NRThemeManager.safetyStop
                font.weight: Font.Medium
                Accessible.ignored: true
            }
            MouseArea {
                id: logoutMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: section.page._logoutConfirmVisible = true
            }
        }
    }

    SettingsConfirmWindow {
        id: logoutConfirmDialog
        objectName: "logoutConfirmDialog"
        heading: qsTr("Confirm Logout")
        message: qsTr("Are you sure you want to logout?")
        confirmText: qsTr("Logout")
        shown: section.page !== null && section.page._logoutConfirmVisible
        onDismissed: if (section.page) section.page._logoutConfirmVisible = false
        onConfirmed: if (section._app) section._app.logout()
    }

    readonly property alias passwordForm: passwordForm
}
