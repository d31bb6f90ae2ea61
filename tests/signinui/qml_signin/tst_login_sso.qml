import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import NorvikTest.SignIn

// The sign-in dialog on a hosted server: the single-sign-on block through a
// fake browser (curl) and the identity-provider stand-in, state by state.
Item {
    id: stage
    width: 900
    height: 720

    LoginDialog { id: dialog }

    SignalSpy { id: successSpy; target: tesselApp; signalName: "loginSuccess" }
    SignalSpy { id: failedSpy; target: tesselApp; signalName: "loginFailed" }
    SignalSpy { id: shakeSpy; target: dialog.shakeAnim; signalName: "started" }

    TestCase {
        name: "LoginDialogSso"
        when: windowShown

        property var account

        function child(name) {
            const item = findChild(dialog.contentItem, name)
            verify(item, "no " + name)
            return item
        }
        // The mode is asked again after a change of server.
        function reprobe(mode) {
            tesselApp.setServerUrl("")
            tesselApp.setServerUrl(SignInKit.serverBaseUrl())
            tryCompare(tesselApp, "deploymentMode", mode, 20000)
        }
        function idp(behaviour) {
            compare(SignInKit.post("/test/idp", behaviour).status, 200)
        }

        function initTestCase() {
            NRI18n.switchLanguage("en")
            account = SignInKit.makeAccount("sso-dialog@test.local", false, true)
            SignInKit.pointAccountServiceAtStandIn()
            idp({ enabled: false, signIn: "", error: "", discovery: true, tokenError: false })
            tryCompare(tesselApp, "deploymentMode", "self_hosted", 20000)
        }
        function init() {
            successSpy.clear()
            failedSpy.clear()
            shakeSpy.clear()
        }
        function cleanupTestCase() {
            tesselApp.cancelSsoFlow()
            if (tesselApp.isAuthenticated)
                tesselApp.logout()
            idp({ enabled: false, signIn: "", error: "" })
            SignInKit.setBrowserMode("record")
        }

        // The blocks follow the mode live; the step stays.
        function test_1_mode_switches_live() {
            dialog.openDialog()
            tryCompare(dialog, "opened", true)
            dialog.emailField.text = "x@test.local"
            dialog.goToStep2()
            idp({ enabled: true, signIn: account.email, error: "" })
            reprobe("saas")
            verify(child("ssoBlock").visible)
            verify(!child("step2").visible)
            compare(dialog._step, 2)
            compare(child("subtitle").text, "Sign in with your unified Norvik account")
            dialog.close()
            tryCompare(dialog, "visible", false)
        }

        function test_2_waiting_and_back() {
            SignInKit.setBrowserMode("record")
            dialog.openDialog()
            tryCompare(dialog, "opened", true)
            const button = child("ssoBtn")
            compare(button.text, "Norvik Single Sign-On")
            compare(button.Accessible.name, "Norvik Single Sign-On")
            verify(child("ssoKeepRow").visible)
            verify(!child("ssoBackBtn").visible)
            compare(child("ssoHint").text, "A browser will open. Sign in there; the app finishes the rest automatically.")

            mouseClick(child("ssoKeepCheckbox"))
            compare(child("ssoKeepNote").text, "이번 세션만")
            mouseClick(child("ssoKeepCheckbox"))
            compare(child("ssoKeepNote").text, "7일 유지")

            mouseClick(button)
            tryCompare(tesselApp, "ssoState", "awaitingBrowser", 10000)
            tryVerify(function() { return SignInKit.browserCalls().length > 0 }, 10000)
            compare(button.text, "Waiting for browser…")
            verify(button.busy)
            verify(!child("ssoKeepRow").visible)
            verify(child("ssoBackBtn").visible)
            // The column places the back button at its next polish; until
            // then it lies over the sign-on button and takes its clicks.
            const back = child("ssoBackBtn")
            tryVerify(function() { return back.y >= button.y + button.height }, 5000)
            compare(child("ssoHint").text, "Complete sign-in in the browser tab that just opened. This window updates automatically when you're done.")
            // A second click while busy starts nothing.
            const calls = SignInKit.browserCalls().length
            mouseClick(button)
            wait(300)
            compare(SignInKit.browserCalls().length, calls)

            // Past the double-click interval, so this is a click of its own.
            wait(Qt.styleHints.mouseDoubleClickInterval + 100)
            mouseClick(back)
            tryCompare(tesselApp, "ssoState", "idle")
            compare(button.text, "Norvik Single Sign-On")
            verify(child("ssoKeepRow").visible)
            verify(!child("ssoBackBtn").visible)
            dialog.close()
        }

        function test_3_failure_then_retry() {
            idp({ enabled: true, signIn: "", error: "access_denied" })
            SignInKit.setBrowserMode("follow")
            dialog.openDialog()
            tryCompare(dialog, "opened", true)
            mouseClick(child("ssoBtn"))
            tryCompare(tesselApp, "ssoState", "failed", 30000)
            compare(failedSpy.count, 1)
            compare(shakeSpy.count, 1)
            const pill = child("ssoErrorPill")
            verify(pill.visible)
            compare(tesselApp.loginError, "Vestra returned error: access_denied")
            compare(child("ssoBtn").text, "Try sign-in again")
            compare(child("ssoHint").text, "If the browser opened but didn't return, close it and click above to retry.")
            wait(300)
            screenshots.saveAll(stage, "dialog_sso_failed")

            // The retry hides the pill at once; the error stays for the
            // background until the next opening.
            SignInKit.setBrowserMode("record")
            mouseClick(child("ssoBtn"))
            tryCompare(tesselApp, "ssoState", "awaitingBrowser", 10000)
            verify(!pill.visible)
            compare(tesselApp.loginError, "Vestra returned error: access_denied")
            wait(300)
            screenshots.saveAll(stage, "dialog_sso_waiting")
            tesselApp.cancelSsoFlow()
            dialog.close()
        }

        function test_4_sign_in_through_the_browser() {
            idp({ enabled: true, signIn: account.email, error: "" })
            SignInKit.setBrowserMode("follow")
            dialog.openDialog()
            tryCompare(dialog, "opened", true)
            compare(tesselApp.loginError, "")
            verify(!child("ssoErrorPill").visible)
            wait(300)
            screenshots.saveAll(stage, "dialog_sso")
            mouseClick(child("ssoBtn"))
            tryCompare(successSpy, "count", 1, 60000)
            tryCompare(dialog, "visible", false)
            compare(tesselApp.username, account.email)
            compare(tesselApp.ssoState, "idle")
        }

        function test_5_back_to_self_hosted() {
            SignInKit.setBrowserMode("record")
            if (tesselApp.isAuthenticated)
                tesselApp.logout()
            idp({ enabled: false, signIn: "", error: "" })
            reprobe("self_hosted")
        }
    }
}
