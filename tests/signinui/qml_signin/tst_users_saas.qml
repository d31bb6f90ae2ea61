import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import NorvikTest.SignIn

// The users page and its add-user dialog on a server whose accounts belong to
// the account service: the dialog follows the mode as the program learns it,
// an organisation's administrator signs in through the browser (a fake one
// that follows the identity-provider stand-in), every role shows as a badge,
// and the account service's members page goes to the browser.
Item {
    id: stage
    width: 1100
    height: 760

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        UsersPage {
            width: stage.width
            height: stage.height
        }
    }

    // The dialog alone, before anyone has signed in.
    AddUserDialog {
        id: loneDialog
    }

    TestCase {
        id: saas
        name: "UsersPageSaas"
        when: windowShown

        property var admin
        property var member

        function idp(behaviour) {
            compare(SignInKit.post("/test/idp", behaviour).status, 200)
        }
        // The mode is asked again after a change of server.
        function reprobe(mode) {
            tesselApp.setServerUrl("")
            tesselApp.setServerUrl(SignInKit.serverBaseUrl())
            tryCompare(tesselApp, "deploymentMode", mode, 20000)
        }
        // An account of the administrator's organisation with that role.
        function account(email, role) {
            const password = "Passw0rd-" + email.length
            const r = SignInKit.post("/test/users", { email: email, password: password, role: role })
            verify(r.status === 200 || r.status === 201, JSON.stringify(r))
            return { email: email, password: password }
        }
        function rowOf(page, email) {
            const list = findChild(page, "userList")
            for (let i = 0; i < list.count; ++i) {
                list.currentIndex = i
                if (list.currentItem && list.currentItem.email === email)
                    return list.currentItem
            }
            return null
        }
        // Clicked once laid out where it shows.
        function clickPlaced(item) {
            tryVerify(function() { return item.visible && item.width > 0 })
            for (let p = item; p; p = p.parent) {
                if (isPolishScheduled(p))
                    waitForItemPolished(p)
            }
            let last = null
            tryVerify(function() {
                const p = item.mapToItem(null, 0, 0)
                const same = last !== null && last.x === p.x && last.y === p.y
                last = p
                return same
            })
            mouseClick(item)
        }
        function views(dlg) {
            const shown = []
            for (const name of ["checkingView", "accountServiceView", "formView", "linkView"]) {
                if (findChild(dlg.contentItem, name).visible)
                    shown.push(name)
            }
            return shown
        }
        function buttons(dlg) {
            const shown = []
            for (const name of ["openVestraButton", "copyLinkButton", "closeButton", "cancelButton", "createButton"]) {
                if (findChild(dlg.contentItem, name).visible)
                    shown.push(name)
            }
            return shown
        }

        function initTestCase() {
            NRI18n.switchLanguage("en")
            admin = account("saas-orgadmin@test.local", "OrgAdmin")
            member = account("saas-member@test.local", "Technician")
            SignInKit.pointAccountServiceAtStandIn()
            idp({ enabled: true, signIn: admin.email, error: "", discovery: true, tokenError: false })
        }
        function cleanupTestCase() {
            loneDialog.close()
            SignInKit.setBrowserMode("record")
            if (tesselApp.isAuthenticated)
                tesselApp.logout()
            idp({ enabled: false, signIn: "", error: "" })
        }

        // Opened while the kind of server is not known yet: only the checking
        // text and Close; the account-service view as soon as the server says
        // that it is hosted, and never the form.
        function test_1_dialogFollowsTheMode() {
            tesselApp.setServerUrl("")
            compare(tesselApp.deploymentMode, "")
            loneDialog.open()
            tryCompare(loneDialog, "visible", true)
            compare(views(loneDialog), ["checkingView"])
            compare(buttons(loneDialog), ["closeButton"])
            tesselApp.setServerUrl(SignInKit.serverBaseUrl())
            tryCompare(tesselApp, "deploymentMode", "saas", 20000)
            compare(views(loneDialog), ["accountServiceView"])
            compare(buttons(loneDialog), ["openVestraButton", "closeButton"])
            compare(loneDialog.formShown, false)
            clickPlaced(findChild(loneDialog.contentItem, "closeButton"))
            tryCompare(loneDialog, "visible", false)
        }

        // Signed in through the browser as an organisation's administrator:
        // the page explains where roles come from, shows every role as a
        // badge and still offers deletion by the usual rule; Add User sends
        // the administrator to the account service's members page.
        function test_2_signedInThroughTheAccountService() {
            SignInKit.setBrowserMode("follow")
            // A password sign-in on a hosted server goes through the browser.
            tesselApp.login(admin.email, admin.password, false)
            tryCompare(tesselApp, "isAuthenticated", true, 60000)
            compare(tesselApp.username, admin.email)
            compare(tesselApp.userRole, "OrgAdmin")
            SignInKit.setBrowserMode("record")

            const page = createTemporaryObject(pageComponent, stage)
            tryVerify(function() { return !userListModel.loading && userListModel.count > 0 }, 20000)
            const note = findChild(page, "saasRolesNote")
            verify(note.visible)
            compare(note.text, "Roles follow the Norvik Vestra membership and are matched at every sign-in: OWNER, ADMIN and BILLING are org admins, MEMBER is a technician (a viewer stays a viewer).")
            // Whether each row offers deletion: not the own row, not the
            // server's SuperAdmin, the technician yes.
            const want = {}
            want[admin.email] = false
            want[member.email] = true
            want[testServer.adminEmail] = false
            for (const email in want) {
                const row = rowOf(page, email)
                verify(row !== null, email)
                verify(findChild(row, "roleBadge").visible, email)
                verify(!findChild(row, "roleChoice").visible, email)
                compare(findChild(row, "deleteUserButton").visible, want[email], email)
            }
            compare(page.roleChoices("Technician", member.email).length, 0)
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "users_saas_rows")

            clickPlaced(findChild(page, "addUserButton"))
            const dlg = findChild(page, "addUserDialog")
            tryCompare(dlg, "visible", true)
            compare(views(dlg), ["accountServiceView"])
            compare(buttons(dlg), ["openVestraButton", "closeButton"])
            verify(dlg.height >= 500)
            waitForRendering(dlg.contentItem)
            screenshots.saveAll(dlg, "adduser_saas")
            // The members page opens in the browser; the dialog stays.
            clickPlaced(findChild(dlg.contentItem, "openVestraButton"))
            tryVerify(function() { return SignInKit.browserCalls().length > 0 }, 10000)
            compare(SignInKit.browserCalls(), ["xdg-open " + tesselApp.vestraMembersUrl])
            verify(tesselApp.vestraMembersUrl.indexOf(SignInKit.post("/test/idp", {}).data.issuer) === 0)
            wait(300)
            verify(dlg.visible)
            dlg.close()
            tryCompare(dlg, "visible", false)
        }
    }
}
