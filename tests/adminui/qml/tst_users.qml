import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The users page and its add-user dialog with the program's user model and
// application object on the reference server, signed in with each role.
Item {
    id: testRoot
    width: 1100
    height: 760

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        UsersPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    // Reads the clipboard back the way a person would: pasting it.
    TextEdit {
        id: pasteTarget
        visible: false
    }

    SignalSpy { id: roleChanged; target: userListModel; signalName: "userRoleChanged" }
    SignalSpy { id: deleted; target: userListModel; signalName: "userDeleted" }
    SignalSpy { id: listReset; target: userListModel; signalName: "modelReset" }

    TestCase {
        id: users
        name: "UsersPage"
        when: windowShown

        function initTestCase() {
            NRI18n.switchLanguage("en")
        }

        function cleanup() {
            F.clearScript()
            F.release()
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

        // Clicked once laid out where it shows: controls of a view that has
        // just appeared move into place after the next polish.
        function clickPlaced(item) {
            tryVerify(function() { return item.visible && item.width > 0 })
            // Layouts place their children at their next polish (after a
            // switch of language or theme, say): click only once all have.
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

        function loaded(page) {
            tryVerify(function() { return !userListModel.loading }, 10000)
        }

        function adminTenantUser(email, role) {
            const r = F.api("POST", "/test/users", { email: email, password: "pw-" + email, role: role }, testServer.adminToken())
            verify(r.status === 200 || r.status === 201 || r.status === 409, JSON.stringify(r))
        }

        // Role cells and delete buttons by the signed-in role, on one
        // organisation that holds every role.
        function test_rightsByRole_data() {
            return [
                { tag: "SuperAdmin", me: "r-super@rights.test",
                  cells: { "r-super@rights.test": ["badge", false], "r-org@rights.test": ["all", true],
                           "r-tech@rights.test": ["all", true], "r-viewer@rights.test": ["all", true] } },
                { tag: "OrgAdmin", me: "r-org@rights.test",
                  cells: { "r-super@rights.test": ["badge", false], "r-org@rights.test": ["badge", false],
                           "r-tech@rights.test": ["two", true], "r-viewer@rights.test": ["two", true] } },
                { tag: "Technician", me: "r-tech@rights.test",
                  cells: { "r-super@rights.test": ["badge", false], "r-org@rights.test": ["badge", false],
                           "r-tech@rights.test": ["badge", false], "r-viewer@rights.test": ["badge", false] } },
            ]
        }
        function test_rightsByRole(data) {
            adminTenantUser("r-super@rights.test", "SuperAdmin")
            adminTenantUser("r-org@rights.test", "OrgAdmin")
            adminTenantUser("r-tech@rights.test", "Technician")
            adminTenantUser("r-viewer@rights.test", "Viewer")
            F.signInAs(users, data.me, "pw-" + data.me)
            tryCompare(tesselApp, "deploymentMode", "self_hosted", 10000)
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded(page)
            for (const email in data.cells) {
                const row = rowOf(page, email)
                verify(row !== null, email)
                const want = data.cells[email]
                const choice = findChild(row, "roleChoice")
                compare(findChild(row, "roleBadge").visible, want[0] === "badge", email)
                compare(choice.visible, want[0] !== "badge", email)
                if (want[0] === "all")
                    compare(choice.model, ["SuperAdmin", "OrgAdmin", "Technician", "Viewer"])
                if (want[0] === "two")
                    compare(choice.model, ["Technician", "Viewer"])
                compare(findChild(row, "deleteUserButton").visible, want[1], email)
            }
            // The own row matches without regard to letter case.
            compare(page.canDelete("Viewer", data.me.toUpperCase()), false)
            compare(page.roleChoices("Viewer", data.me.toUpperCase()).length, 0)
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "users_rows_" + data.tag)
        }

        // A Viewer may not read the people of the organisation: the refusal
        // shows as a failed load with Retry, never as an empty organisation.
        function test_failedLoadShowsErrorAndRetry() {
            adminTenantUser("r-viewer@rights.test", "Viewer")
            F.signInAs(users, "r-viewer@rights.test", "pw-r-viewer@rights.test")
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded(page)
            const error = findChild(page, "usersLoadError")
            tryCompare(error, "visible", true)
            compare(error.message, "You do not have permission to view this list.")
            compare(findChild(page, "usersEmpty").visible, false)
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "users_error")

            // An organisation that can read: a scripted failure, then Retry.
            const token = F.signInNewOrg(users, "users-retry", "adminui.test")
            F.script(users, token, "/users", 500)
            page.destroy()
            const second = createTemporaryObject(pageComponent, testRoot)
            loaded(second)
            const err2 = findChild(second, "usersLoadError")
            tryCompare(err2, "visible", true)
            compare(err2.message, "The server could not answer. Please try again in a moment.")
            clickPlaced(findChild(err2, "loadErrorRetry"))
            loaded(second)
            tryCompare(err2, "visible", false)
            verify(rowOf(second, "users-retry@adminui.test") !== null)
        }

        // 25 users over two pages, each with its last sign-in; the pager keeps
        // its page while a fetch is out.
        function test_pagesWithLastSignIn() {
            const token = F.signInNewOrg(users, "pg-00", "adminui.test")
            for (let i = 1; i < 25; ++i) {
                const email = "pg-" + (i < 10 ? "0" : "") + i + "@adminui.test"
                compare(F.api("POST", "/users", { email: email, name: "P" + i, role: "Technician", password: "pw-" + email }, token).status, 201)
            }
            F.api("POST", "/auth/login", { email: "pg-21@adminui.test", password: "pw-pg-21@adminui.test" }, "")
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded(page)
            compare(userListModel.totalPages, 2)
            compare(findChild(page, "usersPager").visible, true)
            compare(findChild(page, "usersPageText").text, "Page 1 / 2")
            compare(findChild(page, "usersPrev").enabledState, false)
            compare(findChild(page, "userList").count, 20)
            const own = rowOf(page, "pg-00@adminui.test")
            verify(/^\d{4}-\d\d-\d\d\u00a0\d\d:\d\d:\d\d\u00a0\+09:00$/.test(findChild(own, "userLastLogin").text),
                   findChild(own, "userLastLogin").text)
            compare(findChild(rowOf(page, "pg-01@adminui.test"), "userLastLogin").text, "-")
            compare(findChild(rowOf(page, "pg-01@adminui.test"), "userName").text, "P1")

            // While a fetch is held, next does nothing.
            F.script(users, token, "/users", 0, "", true)
            userListModel.fetch()
            userListModel.refresh()
            F.waitHeld(users, token, 1)
            userListModel.nextPage()
            compare(userListModel.page, 1)
            compare(findChild(page, "usersSkeleton").visible, true)
            compare(findChild(page, "userList").visible, false)
            F.release()
            loaded(page)

            clickPlaced(findChild(page, "usersNext"))
            compare(userListModel.page, 2)
            loaded(page)
            compare(findChild(page, "userList").count, 5)
            compare(findChild(page, "usersNext").enabledState, false)
            const signedIn = rowOf(page, "pg-21@adminui.test")
            verify(findChild(signedIn, "userLastLogin").text !== "-")
            compare(findChild(rowOf(page, "pg-22@adminui.test"), "userLastLogin").text, "-")
            clickPlaced(findChild(page, "usersPrev"))
            loaded(page)
            compare(userListModel.page, 1)
        }

        // A role picked in the box asks first; the box never shows the
        // unconfirmed role; deletion goes through its window.
        function test_roleChangeAndDelete() {
            const token = F.signInNewOrg(users, "users-change", "adminui.test")
            compare(F.api("POST", "/users", { email: "victim@adminui.test", name: "<i>Vic</i>", role: "Technician", password: "pw-victim-1" }, token).status, 201)
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded(page)
            let row = rowOf(page, "victim@adminui.test")
            compare(findChild(row, "userName").text, "<i>Vic</i>")
            compare(findChild(row, "userName").textFormat, Text.PlainText)
            const box = findChild(row, "roleChoice")
            compare(box.currentText, "Technician")
            box.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(box.currentText, "Technician")
            const confirm = findChild(page, "roleConfirmDialog")
            tryCompare(confirm, "visible", true)
            compare(confirm.fromRole, "Technician")
            compare(confirm.toRole, "Viewer")
            compare(findChild(confirm.contentItem, "confirmMessage").text,
                    "Change the role of victim@adminui.test from Technician to Viewer? They will have to sign in again.")
            waitForRendering(confirm.contentItem)
            screenshots.saveAll(confirm, "users_role_confirm")
            roleChanged.clear()
            clickPlaced(findChild(confirm.contentItem, "confirmButton"))
            tryCompare(confirm, "visible", false)
            roleChanged.wait(10000)
            tryVerify(function() {
                const r = rowOf(page, "victim@adminui.test")
                return !userListModel.loading && r && r.role === "Viewer"
            }, 10000)

            row = rowOf(page, "victim@adminui.test")
            clickPlaced(findChild(row, "deleteUserButton"))
            const del = findChild(page, "deleteConfirmDialog")
            tryCompare(del, "visible", true)
            compare(findChild(del.contentItem, "confirmMessage").text, "Are you sure you want to delete victim@adminui.test?")
            waitForRendering(del.contentItem)
            screenshots.saveAll(del, "users_delete_confirm")
            clickPlaced(findChild(del.contentItem, "confirmCancel"))
            tryCompare(del, "visible", false)
            verify(rowOf(page, "victim@adminui.test") !== null)
            clickPlaced(findChild(rowOf(page, "victim@adminui.test"), "deleteUserButton"))
            tryCompare(del, "visible", true)
            deleted.clear()
            clickPlaced(findChild(del.contentItem, "confirmButton"))
            deleted.wait(10000)
            tryVerify(function() { return !userListModel.loading && rowOf(page, "victim@adminui.test") === null }, 10000)
        }

        function openDialog(page) {
            clickPlaced(findChild(page, "addUserButton"))
            const dlg = findChild(page, "addUserDialog")
            tryCompare(dlg, "visible", true)
            // Keys go to the window that has the focus: until the dialog
            // has it, what a test types lands in the page behind.
            tryCompare(dlg, "active", true, 20000)
            return dlg
        }

        // Invite: the one-time link in its web form, copied whole; a second
        // opening shows the form again.
        function test_inviteLinkAndCopy() {
            F.signInNewOrg(users, "users-invite", "adminui.test")
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded(page)
            const dlg = openDialog(page)
            compare(dlg.formShown, true)
            tryCompare(findChild(dlg.contentItem, "newEmailField"), "activeFocus", true)
            F.type(users, "  newbie@adminui.test ")
            clickPlaced(findChild(dlg.contentItem, "newNameField"))
            F.type(users, "newbie")
            // Return submits nothing.
            keyClick(Qt.Key_Return)
            compare(dlg.submitting, false)
            waitForRendering(dlg.contentItem)
            screenshots.saveAll(dlg, "adduser_form")
            clickPlaced(findChild(dlg.contentItem, "createButton"))
            tryVerify(function() { return dlg.inviteLink !== "" }, 30000,
                      "no link; the form held \"" + findChild(dlg.contentItem, "newEmailField").text + "\", \""
                      + findChild(dlg.contentItem, "newNameField").text + "\"")
            compare(dlg.submitting, false)
            compare(dlg.visible, true)
            verify(/^http:\/\/[^#]+\/invite#[A-Za-z0-9._~%-]+$/.test(dlg.inviteLink), dlg.inviteLink)
            const field = findChild(dlg.contentItem, "inviteLinkField")
            compare(field.text, dlg.inviteLink)
            compare(field.cursorPosition, 0)
            const copy = findChild(dlg.contentItem, "copyLinkButton")
            compare(copy.label, "Copy link")
            clickPlaced(copy)
            compare(copy.label, "Copied")
            pasteTarget.text = ""
            pasteTarget.paste()
            compare(pasteTarget.text, dlg.inviteLink)
            // The start of the address stays in view.
            compare(field.cursorPosition, 0)
            waitForRendering(dlg.contentItem)
            screenshots.saveAll(dlg, "adduser_link")
            tryVerify(function() { return !userListModel.loading && rowOf(page, "newbie@adminui.test") !== null }, 10000)
            clickPlaced(findChild(dlg.contentItem, "closeButton"))
            tryCompare(dlg, "visible", false)

            const again = openDialog(page)
            compare(again.inviteLink, "")
            compare(again.formShown, true)
            compare(findChild(again.contentItem, "copyLinkButton").label, "Copy link")
            compare(findChild(again.contentItem, "newEmailField").text, "")
            again.close()
        }

        // A password account closes the dialog; a refusal keeps the form.
        function test_passwordAccountAndRefusal() {
            F.signInNewOrg(users, "users-pw", "adminui.test")
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded(page)
            let dlg = openDialog(page)
            clickPlaced(findChild(dlg.contentItem, "passwordModeButton"))
            compare(dlg.inviteMode, false)
            findChild(dlg.contentItem, "newEmailField").text = "pwuser@adminui.test"
            findChild(dlg.contentItem, "newNameField").text = "Pw User"
            clickPlaced(findChild(dlg.contentItem, "roleOption_Viewer"))
            compare(dlg.selectedRoleIndex, 2)
            // Incomplete: no password, nothing sent.
            clickPlaced(findChild(dlg.contentItem, "createButton"))
            compare(dlg.submitting, false)
            findChild(dlg.contentItem, "newPasswordField").text = "  spaced pw  "
            waitForRendering(dlg.contentItem)
            screenshots.saveAll(dlg, "adduser_password")
            clickPlaced(findChild(dlg.contentItem, "createButton"))
            tryCompare(dlg, "visible", false, 10000)
            tryVerify(function() {
                const r = rowOf(page, "pwuser@adminui.test")
                return !userListModel.loading && r && r.role === "Viewer"
            }, 10000)
            const login = F.api("POST", "/auth/login", { email: "pwuser@adminui.test", password: "  spaced pw  " }, "")
            compare(login.status, 200)

            // The same address again is refused; the form keeps what was typed.
            dlg = openDialog(page)
            clickPlaced(findChild(dlg.contentItem, "passwordModeButton"))
            findChild(dlg.contentItem, "newEmailField").text = "pwuser@adminui.test"
            findChild(dlg.contentItem, "newNameField").text = "Again"
            findChild(dlg.contentItem, "newPasswordField").text = "x"
            clickPlaced(findChild(dlg.contentItem, "createButton"))
            const error = findChild(dlg.contentItem, "addUserError")
            tryCompare(error, "visible", true, 10000)
            verify(error.text.indexOf("Could not create the user.") === 0, error.text)
            compare(dlg.submitting, false)
            compare(dlg.visible, true)
            compare(findChild(dlg.contentItem, "newNameField").text, "Again")
            waitForRendering(dlg.contentItem)
            screenshots.saveAll(dlg, "adduser_refused")
            dlg.close()
        }

        // While the request is out Cancel is inert and the window stays, also
        // when a list reply comes meanwhile; sign-out frees it.
        function test_heldRequestKeepsTheDialog() {
            const token = F.signInNewOrg(users, "users-held", "adminui.test")
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded(page)
            const dlg = openDialog(page)
            findChild(dlg.contentItem, "newEmailField").text = "held@adminui.test"
            findChild(dlg.contentItem, "newNameField").text = "Held"
            F.script(users, token, "/users", 0, "", true, 1, "POST")
            // A list fetch goes out just before the create and is answered
            // while the create is held.
            listReset.clear()
            userListModel.fetch()
            clickPlaced(findChild(dlg.contentItem, "createButton"))
            F.waitHeld(users, token, 1)
            tryVerify(function() { return listReset.count > 0 }, 10000)
            compare(dlg.submitting, true)
            compare(userListModel.creating, true)
            compare(userListModel.loading, true)
            compare(findChild(page, "usersSkeleton").visible, true)
            const cancel = findChild(dlg.contentItem, "cancelButton")
            compare(cancel.opacity, 0.4)
            clickPlaced(cancel)
            compare(dlg.visible, true)
            dlg.close()
            compare(dlg.visible, true)
            // Further clicks send nothing.
            clickPlaced(findChild(dlg.contentItem, "createButton"))
            compare(F.answers().held, 1)
            waitForRendering(dlg.contentItem)
            screenshots.saveAll(dlg, "adduser_submitting")

            // Sign-out drops the answer and frees the dialog.
            tesselApp.logout()
            tryCompare(tesselApp, "isAuthenticated", false, 15000)
            tryCompare(userListModel, "creating", false)
            compare(dlg.submitting, false)
            compare(userListModel.loading, false)
            F.release()
            dlg.close()
            tryCompare(dlg, "visible", false)
        }

        // The two non-form views follow the deployment mode as it is now.
        function test_viewsAndFunctions() {
            F.signInNewOrg(users, "users-views", "adminui.test")
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded(page)
            compare(page.roleColor("SuperAdmin"), NRThemeManager.norvikRed)
            compare(page.roleColor("OrgAdmin"), NRThemeManager.safetyInfo)
            compare(page.roleColor("Technician"), NRThemeManager.safetyRun)
            compare(page.roleColor("Viewer"), NRThemeManager.textMuted)
            compare(page.roleColor("viewer"), NRThemeManager.textMuted)
            compare(page.formatTime(""), "-")
            compare(findChild(page, "saasRolesNote").visible, false)
            const dlg = openDialog(page)
            compare(findChild(dlg.contentItem, "formView").visible, true)
            compare(findChild(dlg.contentItem, "checkingView").visible, false)
            compare(findChild(dlg.contentItem, "accountServiceView").visible, false)
            verify(dlg.height >= 500)
            compare(dlg.height, Math.max(findChild(dlg.contentItem, "formView").parent.implicitHeight + 48, 500))
            dlg.close()
        }
    }
}
