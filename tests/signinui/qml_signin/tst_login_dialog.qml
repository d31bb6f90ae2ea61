import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import NorvikTest.SignIn

// The sign-in dialog against the reference server: opening and what it
// keeps, good, wrong, locked and held sign-ins, the two-factor step and the
// refusal without a server address.
Item {
    id: stage
    width: 900
    height: 720

    LoginDialog { id: dialog }

    SignalSpy { id: successSpy; target: tesselApp; signalName: "loginSuccess" }
    SignalSpy { id: failedSpy; target: tesselApp; signalName: "loginFailed" }
    SignalSpy { id: shakeSpy; target: dialog.shakeAnim; signalName: "started" }

    TestCase {
        id: test
        name: "LoginDialog"
        when: windowShown

        property var plain
        property var twoFactor

        function child(name) {
            const item = findChild(dialog.contentItem, name)
            verify(item, "no " + name)
            return item
        }
        function clickOn(name) {
            const item = child(name)
            mouseClick(item)
        }
        function openFresh() {
            dialog.openDialog()
            tryCompare(dialog, "opened", true)
        }
        // Step 1 and 2 by keyboard, as a person types them.
        function enterCredentials(email, password) {
            openFresh()
            verify(dialog.emailField.activeFocus)
            dialog.emailField.text = email
            keyClick(Qt.Key_Return)
            compare(dialog._step, 2)
            verify(dialog.passwordField.activeFocus)
            dialog.passwordField.text = password
        }
        function signIn(email, password) {
            enterCredentials(email, password)
            keyClick(Qt.Key_Return)
        }

        function initTestCase() {
            NRI18n.switchLanguage("en")
            plain = SignInKit.makeAccount("dialog-user@test.local", false, false)
            twoFactor = SignInKit.makeAccount("dialog-2fa@test.local", true, false)
            verify(twoFactor.totpSecret !== "")
            tryCompare(tesselApp, "deploymentMode", "self_hosted", 20000)
        }
        function init() {
            // A shake still running from the case before would swallow this
            // case's shake.
            tryCompare(dialog.shakeAnim, "running", false)
            successSpy.clear()
            failedSpy.clear()
            shakeSpy.clear()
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
            dialog.close()
            tryCompare(dialog, "visible", false)
        }

        function test_opening_keeps_choices_not_fields() {
            openFresh()
            compare(dialog._step, 1)
            verify(child("step1").visible)
            verify(!child("step2").visible)
            compare(child("subtitle").text, "Sign in to access management features")
            compare(child("serverLine").text, "Server: " + SignInKit.serverBaseUrl())
            // Blanks only: still step 1, the field keeps the keys.
            dialog.emailField.text = "   "
            keyClick(Qt.Key_Return)
            compare(dialog._step, 1)
            verify(dialog.emailField.activeFocus)

            dialog.emailField.text = "  someone@test.local "
            clickOn("nextBtn")
            compare(dialog._step, 2)
            compare(child("subtitle").text, "Welcome,   someone@test.local ")
            compare(child("backToEmail").text, "←   someone@test.local ")
            clickOn("rememberBox")
            compare(dialog.rememberMe, false)
            verify(Qt.colorEqual(child("sessionNote").color, NRThemeManager.textSecondary))
            mouseClick(dialog.eyeBtn)
            compare(dialog.eyeBtn.showPw, true)
            dialog.passwordField.text = "typed"
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)

            // open(): step 1 again, fields as they were, choices kept.
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(dialog._step, 1)
            compare(dialog.emailField.text, "  someone@test.local ")
            compare(dialog.passwordField.text, "typed")
            compare(dialog.rememberMe, false)
            compare(dialog.eyeBtn.showPw, true)
            dialog.close()
            tryCompare(dialog, "visible", false)

            // openDialog(): the fields empty, the choices still kept.
            openFresh()
            compare(dialog.emailField.text, "")
            compare(dialog.passwordField.text, "")
            compare(dialog.rememberMe, false)
            compare(dialog.eyeBtn.showPw, true)
            dialog.rememberMe = true
            dialog.eyeBtn.showPw = false
        }

        function test_tab_order() {
            openFresh()
            verify(dialog.emailField.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(child("nextBtn").activeFocus)
            dialog.emailField.text = "tab@test.local"
            keyClick(Qt.Key_Space)
            compare(dialog._step, 2)
            verify(dialog.passwordField.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(child("rememberBox").activeFocus)
            keyClick(Qt.Key_Space)
            compare(dialog.rememberMe, false)
            keyClick(Qt.Key_Return)
            compare(dialog.rememberMe, true)
            keyClick(Qt.Key_Tab)
            verify(child("signInSubmit").activeFocus)
            keyClick(Qt.Key_Tab)
            verify(dialog.passwordField.activeFocus)
        }

        function test_accessibility() {
            openFresh()
            const rows = [
                ["closeGlyph", Accessible.Button, "Close"],
                ["emailField", Accessible.EditableText, "Email"],
                ["nextBtn", Accessible.Button, "Next"]
            ]
            for (const row of rows) {
                const item = child(row[0])
                compare(item.Accessible.role, row[1], row[0])
                compare(item.Accessible.name, row[2], row[0])
            }
            compare(child("emailField").Accessible.description, "Enter the account email address to sign in")
            compare(child("nextBtn").Accessible.description, "Continue to password step")
            dialog.emailField.text = "a@test.local"
            dialog.goToStep2()
            const rows2 = [
                ["passwordField", Accessible.EditableText, "Password", "Enter your password"],
                ["rememberBox", Accessible.CheckBox, "Keep me signed in", ""],
                ["signInSubmit", Accessible.Button, "Sign In", "Submit credentials and sign in"]
            ]
            for (const row of rows2) {
                const item = child(row[0])
                compare(item.Accessible.role, row[1], row[0])
                compare(item.Accessible.name, row[2], row[0])
                compare(item.Accessible.description, row[3], row[0])
            }
            compare(child("rememberBox").Accessible.checked, true)
        }

        function test_good_sign_in() {
            signIn("  " + plain.email + "  ", plain.password)
            tryCompare(successSpy, "count", 1, 20000)
            tryCompare(dialog, "visible", false)
            compare(dialog.passwordField.text, "")
            verify(tesselApp.isAuthenticated)
            compare(tesselApp.username, plain.email)
        }

        function test_refusals_data() {
            return [
                { tag: "wrong password", script: null, password: "wrong-password",
                  text: "Could not sign in. The email or password is incorrect." },
                { tag: "locked", script: { path: "/auth/login", method: "POST", status: 423, code: "AUTH_ACCOUNT_LOCKED" },
                  password: "any", text: "Could not sign in. The account is locked after too many failed attempts. Try again in a few minutes." },
                { tag: "deactivated", script: { path: "/auth/login", method: "POST", status: 403, code: "AUTH_FORBIDDEN" },
                  password: "any", text: "Could not sign in. This account is deactivated. Ask your administrator." }
            ]
        }
        function test_refusals(data) {
            if (data.script)
                compare(SignInKit.post("/test/answers", data.script).status, 200)
            signIn(plain.email, data.password)
            tryCompare(failedSpy, "count", 1, 20000)
            compare(child("errorText").text, data.text)
            verify(child("errorText").visible)
            compare(shakeSpy.count, 1)
            compare(dialog.passwordField.selectedText, data.password)
            verify(dialog.passwordField.activeFocus)
            // A second shake while one runs changes nothing.
            dialog.shake()
            dialog.shake()
            compare(shakeSpy.count, 1)
            // Back and forward: the line and the password are empty again.
            mouseClick(child("backToEmail"))
            compare(dialog._step, 1)
            dialog.emailField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(child("errorText").text, "")
            compare(dialog.passwordField.text, "")
        }

        function test_held_sign_in_then_escape() {
            compare(SignInKit.post("/test/answers", { path: "/auth/login", method: "POST", hold: true }).status, 200)
            signIn(plain.email, plain.password)
            tryCompare(tesselApp, "isLoggingIn", true, 10000)
            verify(!dialog.emailField.enabled)
            verify(!dialog.passwordField.enabled)
            const submit = child("signInSubmit")
            verify(submit.busy)
            compare(submit.opacity, 0.7)
            // Nothing more goes out while it runs.
            mouseClick(submit)
            keyClick(Qt.Key_Return)
            wait(300)
            compare(SignInKit.heldRequests(), 1)

            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            SignInKit.clearAnswers()
            tryCompare(successSpy, "count", 1, 20000)
            verify(!dialog.visible)
            tesselApp.logout()

            // A held refusal after Escape leaves nothing for the next opening.
            compare(SignInKit.post("/test/answers", { path: "/auth/login", method: "POST", hold: true }).status, 200)
            signIn(plain.email, "wrong-password")
            tryCompare(tesselApp, "isLoggingIn", true, 10000)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            SignInKit.clearAnswers()
            tryCompare(failedSpy, "count", 1, 20000)
            openFresh()
            compare(tesselApp.loginError, "")
            compare(dialog.errorMessage, "")
            compare(dialog._step, 1)
        }

        function test_two_factor() {
            signIn(twoFactor.email, twoFactor.password)
            tryCompare(dialog, "_step", 3, 20000)
            compare(failedSpy.count, 0)
            verify(dialog.totpField.activeFocus)
            verify(child("step3").visible)
            verify(!child("step2").visible)

            // Eight characters at most, letters accepted.
            for (const key of [Qt.Key_1, Qt.Key_2, Qt.Key_A, Qt.Key_4, Qt.Key_5, Qt.Key_6, Qt.Key_7, Qt.Key_8, Qt.Key_9])
                keyClick(key)
            compare(dialog.totpField.text, "12a45678")
            verify(dialog.totpField.inputMethodHints & Qt.ImhDigitsOnly)

            dialog.totpField.text = " " + SignInKit.wrongTotpCode(twoFactor.totpSecret) + " "
            keyClick(Qt.Key_Return)
            tryCompare(failedSpy, "count", 1, 20000)
            compare(child("totpErrorText").text, "Could not verify the code. The code is incorrect.")
            compare(shakeSpy.count, 1)
            verify(dialog.totpField.activeFocus)
            compare(dialog.totpField.selectedText, dialog.totpField.text)
            compare(dialog._step, 3)

            // Back to the password and forward again by a new sign-in.
            mouseClick(child("backFromCode"))
            compare(dialog._step, 2)
            compare(dialog.passwordField.text, twoFactor.password)
            compare(dialog.errorMessage, "")
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "_step", 3, 20000)
            compare(dialog.totpField.text, "")

            dialog.totpField.text = SignInKit.totpCode(twoFactor.totpSecret)
            mouseClick(child("verifyBtn"))
            tryCompare(successSpy, "count", 1, 20000)
            tryCompare(dialog, "visible", false)
            compare(dialog.totpField.text, "")
            compare(tesselApp.username, twoFactor.email)
        }

        // Without an address the refusal comes without loginFailed: the line
        // says why, and nothing shakes.
        function test_no_server_address() {
            tesselApp.setServerUrl("")
            tryCompare(tesselApp, "serverUrl", "")
            signIn(plain.email, plain.password)
            tryCompare(dialog, "errorMessage", "The server address is not set. Enter it in Settings.")
            verify(child("errorText").visible)
            compare(failedSpy.count, 0)
            compare(shakeSpy.count, 0)
            compare(child("serverLine").text, "Server: ")
            dialog.close()
            tesselApp.setServerUrl(SignInKit.serverBaseUrl())
            tryCompare(tesselApp, "deploymentMode", "self_hosted", 20000)
        }

        function test_screenshots() {
            openFresh()
            wait(300)
            screenshots.saveAll(stage, "dialog_step1")
            dialog.emailField.text = plain.email
            dialog.goToStep2()
            dialog.passwordField.text = "secret"
            dialog.errorMessage = "Could not sign in. The email or password is incorrect."
            wait(300)
            screenshots.saveAll(stage, "dialog_step2_error")
            dialog.errorMessage = ""
            dialog._step = 3
            wait(300)
            screenshots.saveAll(stage, "dialog_step3")
        }
    }
}
