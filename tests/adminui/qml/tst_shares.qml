import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The device-shares page with the program's share model, between two
// organisations of the reference server.
Item {
    id: testRoot
    width: 1024
    height: 760

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        DeviceSharesPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    Component {
        id: devicesComponent
        DevicesPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    TestCase {
        id: shares
        name: "DeviceSharesPage"
        when: windowShown

        function initTestCase() {
            NRI18n.switchLanguage("en")
        }

        function cleanup() {
            F.clearScript()
            F.release()
        }

        // Clicked once laid out where it shows.
        function clickItem(item) {
            tryVerify(function() { return item.visible && item.width > 0 })
            let last = null
            tryVerify(function() {
                const p = item.mapToItem(null, 0, 0)
                const same = last !== null && last.x === p.x && last.y === p.y
                last = p
                return same
            })
            mouseClick(item)
        }

        function rows(page) {
            const list = findChild(page, "shareListView")
            const out = []
            for (let i = 0; i < list.count; ++i) {
                list.currentIndex = i
                out.push(list.currentItem)
            }
            return out
        }

        // The Devices tab hosts the page: Shares shows it, back returns.
        function test_hostedByTheDevicesTab() {
            F.signInNewOrg(shares, "share-host", "adminui.test")
            const devices = createTemporaryObject(devicesComponent, testRoot)
            const page = findChild(devices, "sharesPage")
            compare(page.visible, false)
            clickItem(findChild(devices, "sharesButton"))
            compare(devices._showShares, true)
            tryCompare(page, "visible", true)
            clickItem(findChild(page, "sharesBackButton"))
            compare(devices._showShares, false)
            compare(page.visible, false)
        }

        // Row texts, status badges and dates, by the page's own functions.
        function test_formats_data() {
            return [
                { tag: "date", fn: "formatDate", arg: "2026-03-07T10:00:00Z", want: "2026-03-07" },
                { tag: "date late utc", fn: "formatDate", arg: "2026-03-07T20:00:00Z", want: "2026-03-08" },
                { tag: "date empty", fn: "formatDate", arg: "", want: "-" },
                { tag: "date junk", fn: "formatDate", arg: "soon", want: "-" },
                { tag: "active", fn: "statusLabel", arg: "ACTIVE", want: "Active" },
                { tag: "pending", fn: "statusLabel", arg: "PENDING", want: "Pending" },
                { tag: "expired", fn: "statusLabel", arg: "EXPIRED", want: "Expired" },
                { tag: "revoked", fn: "statusLabel", arg: "REVOKED", want: "Revoked" },
                { tag: "other", fn: "statusLabel", arg: "active", want: "active" },
                { tag: "short id", fn: "_shortDeviceId", arg: "abc", want: "abc..." },
                { tag: "long id", fn: "_shortDeviceId", arg: "0123456789abcdef", want: "01234567..." },
                { tag: "no id", fn: "_shortDeviceId", arg: "", want: "-" },
            ]
        }
        function test_formats(data) {
            const page = createTemporaryObject(pageComponent, testRoot)
            compare(page[data.fn](data.arg), data.want)
        }

        function test_statusColours() {
            const page = createTemporaryObject(pageComponent, testRoot)
            compare(page.statusColor("ACTIVE"), NRThemeManager.safetyRun)
            compare(page.statusColor("PENDING"), NRThemeManager.safetyWarning)
            compare(page.statusColor("EXPIRED"), NRThemeManager.textMuted)
            compare(page.statusColor("REVOKED"), NRThemeManager.safetyStop)
            compare(page.statusColor("Active"), NRThemeManager.textMuted)
        }

        // Invite in one organisation, the code accepted in the other, the
        // inbound row there, then revoked by the owner.
        function test_inviteAcceptRevoke() {
            const ownerToken = F.signInNewOrg(shares, "share-owner", "adminui.test")
            const deviceId = F.seed(shares, ownerToken, [{ hostname: "shared-pc", status: "ONLINE" }])[0]
            const partner = F.api("POST", "/test/users", { email: "partner@adminui-b.test", password: "pw-partner-Secret1",
                                                           role: "OrgAdmin", newTenant: true }, testServer.adminToken())
            verify(partner.status === 200 || partner.status === 201)

            // A page made while the model shows inbound shares still opens on outbound.
            deviceShareListModel.setMode("inbound")
            let page = createTemporaryObject(pageComponent, testRoot)
            compare(deviceShareListModel.mode, "outbound")
            compare(page._activeMode, "outbound")
            tryCompare(deviceShareListModel, "loading", false)
            tryVerify(function() { return findChild(page, "sharesEmpty").visible })
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "shares_empty")

            clickItem(findChild(page, "newInviteButton"))
            const dialog = findChild(page, "addShareDialog")
            tryCompare(dialog, "visible", true)
            const create = findChild(page, "createInviteButton")
            compare(create.enabledState, false)
            const deviceField = findChild(page, "deviceField")
            deviceField.forceActiveFocus()
            deviceField.text = deviceId
            tryCompare(dialog, "active", true)
            const email = findChild(page, "emailField")
            mouseClick(email)
            tryCompare(email, "activeFocus", true)
            F.type(shares, "partner@adminui-b.test")
            compare(dialog.targetEmail, "partner@adminui-b.test")
            compare(dialog.expiresInDays, 7)
            findChild(page, "noteField").text = "<b>weekly</b> check"
            compare(create.enabledState, true)
            waitForRendering(dialog.contentItem)
            screenshots.saveAll(dialog, "shares_invite_window")

            clickItem(create)
            const result = findChild(page, "inviteResultDialog")
            tryCompare(result, "visible", true, 10000)
            tryCompare(dialog, "visible", false)
            const code = result.code
            verify(code.length > 0)
            compare(findChild(page, "inviteCodeResult").text, code)
            waitForRendering(result.contentItem)
            screenshots.saveAll(result, "shares_invite_result")
            clickItem(findChild(page, "inviteResultClose"))
            tryCompare(result, "visible", false)

            // The outbound row: pending until accepted, the note as plain text.
            tryVerify(function() { return !deviceShareListModel.loading && deviceShareListModel.count === 1 }, 10000)
            let row = rows(page)[0]
            compare(findChild(row, "shareStatusText").text, "Pending")
            compare(findChild(row, "shareNote").text, "<b>weekly</b> check")
            compare(findChild(row, "shareNote").textFormat, Text.PlainText)
            compare(findChild(row, "shareDeviceId").text, deviceId.substring(0, 8) + "...")
            compare(findChild(row, "revokeButton").visible, false)
            page.destroy()

            // The partner accepts it.
            F.signInAs(shares, "partner@adminui-b.test", "pw-partner-Secret1")
            page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(deviceShareListModel, "loading", false)
            clickItem(findChild(page, "modeTab_inbound"))
            compare(deviceShareListModel.mode, "inbound")
            const field = findChild(page, "inviteCodeField")
            const accept = findChild(page, "acceptButton")
            compare(accept.enabledState, false)
            page.Window.window.requestActivate()
            tryCompare(page.Window.window, "active", true)
            // The form has just appeared: clicked once it is laid out.
            tryVerify(function() { return field.width > 100 && field.mapToItem(page, 0, 0).y > 0 })
            waitForRendering(page)
            mouseClick(field)
            tryCompare(field, "activeFocus", true)
            F.type(shares, code)
            compare(page._inviteCodeInput, code)
            compare(accept.enabledState, true)
            clickItem(accept)
            tryCompare(page, "_inviteCodeInput", "", 10000)
            compare(field.text, "")
            tryVerify(function() { return !deviceShareListModel.loading && deviceShareListModel.count === 1 }, 10000)
            row = rows(page)[0]
            compare(findChild(row, "shareStatusText").text, "Active")
            verify(findChild(row, "shareOtherSide").text.indexOf("Owner: ") === 0)
            compare(findChild(row, "revokeButton").visible, false)
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "shares_inbound_rows")
            page.destroy()

            // The owner revokes it.
            F.signInAs(shares, "share-owner@adminui.test", "pw-share-owner-Secret1")
            page = createTemporaryObject(pageComponent, testRoot)
            tryVerify(function() { return !deviceShareListModel.loading && deviceShareListModel.count === 1 }, 10000)
            row = rows(page)[0]
            compare(findChild(row, "shareStatusText").text, "Active")
            verify(findChild(row, "shareOtherSide").text.indexOf("Target: ") === 0)
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "shares_outbound_rows")
            clickItem(findChild(row, "revokeButton"))
            tryVerify(function() {
                if (deviceShareListModel.loading || deviceShareListModel.count !== 1)
                    return false
                return findChild(rows(page)[0], "shareStatusText").text === "Revoked"
            }, 10000)
        }

        // A second click while an invite is out sends nothing: one invite,
        // one code.
        function test_heldInviteTakesOneClick() {
            const token = F.signInNewOrg(shares, "share-held", "adminui.test")
            const deviceId = F.seed(shares, token, [{ hostname: "held-pc", status: "ONLINE" }])[0]
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(deviceShareListModel, "loading", false)
            clickItem(findChild(page, "newInviteButton"))
            const dialog = findChild(page, "addShareDialog")
            tryCompare(dialog, "visible", true)
            findChild(page, "deviceField").text = deviceId
            findChild(page, "emailField").text = "someone@elsewhere.test"
            F.script(shares, token, "/device-shares/cross-org/invite", 0, "", true)
            const create = findChild(page, "createInviteButton")
            clickItem(create)
            F.waitHeld(shares, token, 1)
            tryCompare(deviceShareListModel, "busy", true)
            compare(create.enabledState, false)
            compare(create.opacity, 0.4)
            clickItem(create)
            deviceShareListModel.createCrossOrgInvite(deviceId, "someone@elsewhere.test", 7, "")
            compare(F.answers().held, 1)
            compare(F.release(), 1)
            tryCompare(deviceShareListModel, "busy", false, 10000)
            tryCompare(findChild(page, "inviteResultDialog"), "visible", true)
            findChild(page, "inviteResultDialog").close()
            tryVerify(function() { return !deviceShareListModel.loading && deviceShareListModel.count === 1 }, 10000)
        }

        // Failures show in the banner; the invite window stays with its fields.
        function test_failureBanners() {
            const token = F.signInNewOrg(shares, "share-fail", "adminui.test")
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(deviceShareListModel, "loading", false)
            clickItem(findChild(page, "newInviteButton"))
            const dialog = findChild(page, "addShareDialog")
            tryCompare(dialog, "visible", true)
            findChild(page, "deviceField").text = "00000000-no-such-device"
            findChild(page, "emailField").text = "x@elsewhere.test"
            findChild(page, "expiryField").text = "95"
            compare(dialog.expiresInDays, 95)
            clickItem(findChild(page, "createInviteButton"))
            const banner = findChild(page, "shareErrorBanner")
            tryCompare(banner, "visible", true, 10000)
            verify(deviceShareListModel.errorMessage.indexOf("Could not create the invite.") === 0)
            compare(dialog.visible, true)
            compare(dialog.deviceId, "00000000-no-such-device")
            dialog.close()

            // Reopened: empty fields and 7 days.
            clickItem(findChild(page, "newInviteButton"))
            compare(dialog.deviceId, "")
            compare(findChild(page, "expiryField").text, "7")
            findChild(page, "expiryField").text = "0"
            compare(dialog.expiresInDays, 7)
            dialog.close()

            clickItem(findChild(page, "modeTab_inbound"))
            tryCompare(deviceShareListModel, "loading", false)
            findChild(page, "inviteCodeField").text = "no-such-code"
            page._inviteCodeInput = "no-such-code"
            clickItem(findChild(page, "acceptButton"))
            tryVerify(function() { return deviceShareListModel.errorMessage.indexOf("Could not accept the invite.") === 0 }, 10000)
            compare(page._inviteCodeInput, "no-such-code")
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "shares_error")

            F.script(shares, token, "/device-shares", 500)
            clickItem(findChild(page, "modeTab_outbound"))
            tryVerify(function() { return !deviceShareListModel.loading && deviceShareListModel.errorMessage !== "" }, 10000)
            compare(findChild(page, "shareErrorText").text, "The server could not answer. Please try again in a moment.")
            compare(findChild(page, "sharesEmpty").visible, true)
        }
    }
}
