import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import NorvikTest.SignIn

// The sign-in page where it differs from the dialog: one step, a kept
// sign-in, the error line read from the application object, the drawn eye,
// the agent-only link and the version line.
Item {
    id: stage
    width: 900
    height: 720

    LoginPage { id: page; anchors.fill: parent }

    SignalSpy { id: successSpy; target: tesselApp; signalName: "loginSuccess" }
    SignalSpy { id: failedSpy; target: tesselApp; signalName: "loginFailed" }
    SignalSpy { id: shakeSpy; target: page.shakeAnim; signalName: "started" }
    SignalSpy { id: skippedSpy; target: page; signalName: "skipped" }

    TestCase {
        name: "LoginPage"
        when: windowShown

        property var account

        function child(name) {
            const item = findChild(page, name)
            verify(item, "no " + name)
            return item
        }

        function initTestCase() {
            NRI18n.switchLanguage("en")
            account = SignInKit.makeAccount("page-user@test.local", false, false)
            tryCompare(tesselApp, "deploymentMode", "self_hosted", 20000)
        }
        function init() {
            successSpy.clear()
            failedSpy.clear()
            shakeSpy.clear()
            page.emailField.text = ""
            page.passwordField.text = ""
        }
        function cleanup() {
            if (tesselApp.serverUrl !== SignInKit.serverBaseUrl()) {
                tesselApp.setServerUrl(SignInKit.serverBaseUrl())
                tryCompare(tesselApp, "deploymentMode", "self_hosted", 20000)
            }
            SignInKit.clearAnswers()
            tryCompare(tesselApp, "isLoggingIn", false, 10000)
            if (tesselApp.isAuthenticated)
                tesselApp.logout()
            tesselApp.clearLoginState()
        }

        function test_return_in_email_moves_on() {
            page.emailField.forceActiveFocus()
            page.emailField.text = account.email
            page.passwordField.text = account.password
            keyClick(Qt.Key_Return)
            verify(page.passwordField.activeFocus)
            wait(200)
            compare(successSpy.count + failedSpy.count, 0)
            verify(!tesselApp.isLoggingIn)
        }

        function test_wrong_then_right() {
            page.emailField.text = " " + account.email + " "
            page.passwordField.text = " nope "
            page.passwordField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(failedSpy, "count", 1, 20000)
            compare(child("errorText").text, tesselApp.loginError)
            compare(tesselApp.loginError, "Could not sign in. The email or password is incorrect.")
            compare(shakeSpy.count, 1)
            compare(page.passwordField.selectedText, " nope ")
            verify(page.passwordField.activeFocus)

            page.passwordField.text = account.password
            mouseClick(child("loginButton"))
            tryCompare(successSpy, "count", 1, 20000)
            compare(tesselApp.username, account.email)
        }

        function test_empty_fields_send_nothing() {
            page.emailField.text = "   "
            page.passwordField.text = "x"
            mouseClick(child("loginButton"))
            page.emailField.text = account.email
            page.passwordField.text = ""
            mouseClick(child("loginButton"))
            wait(200)
            verify(!tesselApp.isLoggingIn)
            compare(failedSpy.count + successSpy.count, 0)
        }

        function test_no_address_no_shake() {
            tesselApp.setServerUrl("")
            page.emailField.text = account.email
            page.passwordField.text = account.password
            page.passwordField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(child("errorText").text, "The server address is not set. Enter it in Settings.")
            compare(shakeSpy.count, 0)
            compare(failedSpy.count, 0)
            tesselApp.setServerUrl(SignInKit.serverBaseUrl())
            tryCompare(tesselApp, "deploymentMode", "self_hosted", 20000)
        }

        function test_eye_and_links() {
            const canvas = child("eyeCanvas")
            compare(page.passwordField.echoMode, TextInput.Password)
            const before = canvas.paints
            mouseClick(child("eyeToggle"))
            compare(page.showPassword, true)
            compare(page.passwordField.echoMode, TextInput.Normal)
            tryVerify(function() { return canvas.paints > before })
            const afterToggle = canvas.paints
            NRThemeManager.darkMode = !NRThemeManager.darkMode
            tryVerify(function() { return canvas.paints > afterToggle })
            NRThemeManager.darkMode = !NRThemeManager.darkMode
            mouseClick(child("eyeToggle"))
            compare(page.showPassword, false)

            mouseClick(child("agentLink"))
            compare(skippedSpy.count, 1)
            // The runner sets no version: the line falls back.
            compare(Qt.application.version, "")
            compare(child("versionLine").text, "Norvik Tessel v1.0.0")
            compare(child("serverLine").text, "Server: " + SignInKit.serverBaseUrl())
            tesselApp.setServerUrl(SignInKit.serverBaseUrl() + "/api/v1/")
            compare(child("serverLine").text, "Server: " + SignInKit.serverBaseUrl())
            tesselApp.setServerUrl(SignInKit.serverBaseUrl())
        }

        function test_screenshots() {
            page.emailField.text = account.email
            page.passwordField.text = "secret"
            wait(300)
            screenshots.saveAll(stage, "login_page")
        }
    }
}
