import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import NorvikTest.SignIn

// The account tab: the inline sign-in, the user's facts, the password change
// against the server (other sessions lose their refresh tokens) and the
// sign-out behind its confirmation window.
Item {
    id: stage
    width: 1000
    height: 1100

    Component {
        id: pageComponent
        SettingsPage { anchors.fill: parent }
    }

    SignalSpy { id: successSpy; target: tesselApp; signalName: "loginSuccess" }
    SignalSpy { id: loggedOutSpy; target: tesselApp; signalName: "loggedOut" }

    TestCase {
        name: "SettingsAccount"
        when: windowShown

        property var account
        property var page
        property var card

        function child(name) {
            const item = findChild(page, name)
            verify(item, "no " + name)
            return item
        }
        function signInFromCard(email, password) {
            card.settingsEmailField.text = email
            card.settingsPwField.text = password
            card.settingsPwField.forceActiveFocus()
            keyClick(Qt.Key_Return)
        }

        function initTestCase() {
            NRI18n.switchLanguage("en")
            account = SignInKit.makeAccount("account-tab@test.local", false, false)
            tryCompare(tesselApp, "deploymentMode", "self_hosted", 20000)
        }
        function init() {
            successSpy.clear()
            loggedOutSpy.clear()
            page = createTemporaryObject(pageComponent, stage)
            page.settingsTabBar.currentIndex = 2
            card = findChild(page, "accountSection")
            verify(card)
            waitForRendering(page)
        }
        function cleanup() {
            if (tesselApp.isAuthenticated)
                tesselApp.logout()
            tesselApp.clearLoginState()
        }

        function test_sign_in_form() {
            verify(child("signInForm").visible)
            verify(!child("signedInPart").visible)
            // Blank e-mail or empty password: nothing goes out.
            signInFromCard("   ", "x")
            signInFromCard(account.email, "")
            wait(200)
            verify(!tesselApp.isLoggingIn)
            compare(successSpy.count, 0)

            signInFromCard(account.email, "wrong")
            tryCompare(child("settingsLoginError"), "text", "Could not sign in. The email or password is incorrect.", 20000)
            verify(child("settingsLoginError").visible)

            signInFromCard(" " + account.email + " ", account.password)
            tryCompare(successSpy, "count", 1, 20000)
            tryCompare(child("signedInPart"), "visible", true)
            compare(card.settingsEmailField.text, "")
            compare(card.settingsPwField.text, "")
            compare(child("userEmailValue").text, account.email)
            compare(child("roleBadge").children[0].text, tesselApp.userRole)
            verify(Qt.colorEqual(child("roleBadge").children[0].color, page.roleColor(tesselApp.userRole)))
            verify(child("changePasswordButton").visible)
        }

        function test_role_colours() {
            const t = NRThemeManager
            const rows = [["SuperAdmin", t.norvikRed], ["OrgAdmin", t.safetyInfo], ["Technician", t.safetyRun],
                          ["Viewer", t.textMuted], ["Auditor", t.textMuted], ["", t.textMuted]]
            for (const row of rows)
                verify(Qt.colorEqual(page.roleColor(row[0]), row[1]), row[0])
        }

        function test_password_change_data() {
            return [
                { tag: "empty new", current: "x", next: "", confirm: "", mismatch: false, error: "", success: "" },
                { tag: "mismatch", current: "x", next: "Another-Pass-1", confirm: "Another-Pass-2", mismatch: true,
                  error: "", success: "" },
                { tag: "same as current", current: "Same-Pass-1", next: "Same-Pass-1", confirm: "Same-Pass-1",
                  mismatch: false, error: "The new password must differ from the current one.", success: "" },
                { tag: "wrong current", current: "not-it", next: "Another-Pass-1", confirm: "Another-Pass-1",
                  mismatch: false, error: "The current password is incorrect.", success: "" },
                { tag: "too weak", current: null, next: "ab", confirm: "ab", mismatch: false,
                  error: "The new password does not meet the password policy: Use at least ", success: "", prefix: true },
                { tag: "accepted", current: null, next: "Changed-Pass-77", confirm: "Changed-Pass-77", mismatch: false,
                  error: "", success: "Password changed. Other signed-in sessions were signed out." }
            ]
        }
        function test_password_change(data) {
            const fresh = SignInKit.makeAccount("pw-" + data.tag.replace(/ /g, "-") + "@test.local", false, false)
            // A second session of the same account, whose refresh token the
            // change must revoke.
            const other = SignInKit.post("/auth/login", { email: fresh.email, password: fresh.password })
            compare(other.status, 200)
            signInFromCard(fresh.email, fresh.password)
            tryCompare(tesselApp, "isAuthenticated", true, 20000)
            mouseClick(child("changePasswordButton"))
            verify(page._showPasswordForm)
            tryCompare(child("passwordForm"), "opacity", 1)
            verify(!child("changePasswordButton").visible)

            card.currentPwField.text = data.current === null ? fresh.password : data.current
            card.newPwField.text = data.next
            card.confirmPwField.text = data.confirm
            mouseClick(child("pwSaveButton"))
            compare(child("pwMismatchError").visible, data.mismatch)
            if (data.success !== "" || data.current === "not-it" || data.prefix)
                tryVerify(function() { return !settingsManager.loading && (settingsManager.errorMessage !== "" || settingsManager.successMessage !== "") }, 20000)
            if (data.prefix)
                verify(child("pwErrorLine").text.startsWith(data.error), child("pwErrorLine").text)
            else
                tryCompare(child("pwErrorLine"), "text", data.error, 20000)
            tryCompare(child("pwSuccessLine"), "text", data.success, 20000)
            if (data.success !== "") {
                compare(card.currentPwField.text, "")
                compare(card.newPwField.text, "")
                compare(card.confirmPwField.text, "")
                verify(page._showPasswordForm)
                verify(tesselApp.isAuthenticated)
                const refreshed = SignInKit.post("/auth/refresh", { refreshToken: other.data.refreshToken })
                verify(refreshed.status === 401, "the other session's refresh token still works: " + refreshed.status)
                const again = SignInKit.post("/auth/login", { email: fresh.email, password: data.next })
                compare(again.status, 200)
            }
            // Cancel closes, empties, and keeps the manager's texts.
            mouseClick(child("pwCancelButton"))
            verify(!page._showPasswordForm)
            compare(card.currentPwField.text, "")
            verify(!child("pwMismatchError").visible)
        }

        function test_logout_needs_confirmation() {
            signInFromCard(account.email, account.password)
            tryCompare(tesselApp, "isAuthenticated", true, 20000)
            const window = page.logoutConfirmDialog
            mouseClick(child("logoutButton"))
            tryCompare(window, "visible", true)
            verify(page._logoutConfirmVisible)
            waitForRendering(window.contentItem)
            screenshots.saveAll(window, "settings_logout_confirm")
            // Closed by its title bar: that is Cancel.
            window.close()
            tryCompare(page, "_logoutConfirmVisible", false)
            verify(tesselApp.isAuthenticated)
            mouseClick(child("logoutButton"))
            tryCompare(window, "visible", true)
            mouseClick(findChild(window.contentItem, "confirmCancel"))
            tryCompare(window, "visible", false)
            verify(tesselApp.isAuthenticated)
            mouseClick(child("logoutButton"))
            tryCompare(window, "visible", true)
            waitForRendering(window.contentItem)
            mouseClick(findChild(window.contentItem, "confirmAccept"))
            tryCompare(loggedOutSpy, "count", 1, 20000)
            verify(!tesselApp.isAuthenticated)
            verify(!page._logoutConfirmVisible)
            verify(child("signInForm").visible)
        }

        function test_screenshots() {
            wait(200)
            screenshots.saveAll(stage, "settings_account_signed_out")
            signInFromCard(account.email, account.password)
            tryCompare(tesselApp, "isAuthenticated", true, 20000)
            page._showPasswordForm = true
            wait(400)
            screenshots.saveAll(stage, "settings_account_signed_in")
        }
    }
}
