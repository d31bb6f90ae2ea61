import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "fixture.js" as F

// The device page and its edit dialog with the program's own detail object,
// navigation and application object, signed in against the reference server.
Item {
    id: testRoot
    width: 1024
    height: 900

    // What the main window's background gives the pages in the program.
    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        DeviceDetailPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    TextEdit {
        id: pasteTarget
        visible: false
    }

    SignalSpy {
        id: notices
        target: tesselApp
        signalName: "notificationRequested"
    }

    TestCase {
        id: detail
        name: "DeviceDetailPage"
        when: windowShown

        property string token: ""
        property var ids: ({})

        function initTestCase() {
            token = F.signInNewOrg(detail, "detail")
            const specs = [
                { key: "a", hostname: "host-a", displayName: "Alias A", connectionId: "ABCDEFGHK", status: "ONLINE",
                  description: "Front desk PC", osName: "Windows", osVersion: "10.0.22631", cpuModel: "Test CPU",
                  totalMemoryMb: 1536, ipAddress: "10.1.2.3", agentVersion: "1.2.3", lastSeenAt: "2024-03-01T00:00:00Z" },
                { key: "b", hostname: "host-b", displayName: "", connectionId: "", status: "OFFLINE" },
                { key: "busy", hostname: "host-busy", status: "BUSY" },
            ]
            const seeded = F.seed(detail, token, specs.map(function(s) {
                const copy = Object.assign({}, s)
                delete copy.key
                return copy
            }))
            const map = {}
            for (let i = 0; i < specs.length; ++i)
                map[specs[i].key] = seeded[i]
            ids = map
        }

        function cleanup() {
            F.clearScript()
            F.release()
        }

        property var _page: null

        // As the main window does: the old page goes, a new one comes for
        // every switch to page 3.
        function visit(key) {
            if (_page) {
                _page.destroy()
                _page = null
                wait(0)
            }
            navController.navigateToDeviceDetail(ids[key])
            const page = createTemporaryObject(pageComponent, testRoot)
            _page = page
            tryCompare(deviceDetail, "loading", false)
            tryCompare(deviceDetail, "deviceId", ids[key])
            tryCompare(findChild(page, "detailContent"), "visible", true)
            waitForRendering(page)
            return page
        }

        function retype(field, value) {
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (let i = 0; i < value.length; ++i)
                keyClick(value.charAt(i))
        }

        function text(page, name) {
            return findChild(page, name).text
        }

        function test_deviceA() {
            const page = visit("a")
            compare(text(page, "breadcrumbName"), "host-a")
            compare(text(page, "infoTitle"), "Alias A")
            compare(findChild(page, "infoHostname").visible, true)
            compare(text(page, "infoDescription"), "Front desk PC")
            compare(text(page, "connectionIdText"), "ABC-DEF-GHK")
            compare(text(page, "statusWord"), qsTranslate("DeviceDetailPage", "Online"))
            compare(text(page, "factOs"), "Windows 10.0.22631")
            compare(text(page, "factRam"), "1.5 GB")
            compare(text(page, "factIp"), "10.1.2.3")
            compare(text(page, "factAgent"), "1.2.3")
            compare(text(page, "factLastSeen"), "2024-03-01\u00A009:00:00\u00A0+09:00")
            compare(findChild(page, "offlineNote").visible, false)
            tryCompare(findChild(page, "approvalModeRow"), "visible", true)
            verify(text(page, "approvalModeText") !== "")
            compare(screenshots.saveAll(page.Window.window, "device_page").length, 4)
        }

        // B's approval configuration is refused: no lines of A's carried over.
        function test_thenDeviceB() {
            visit("a")
            tryVerify(function() { return deviceDetail.approvalModeText !== "" })
            F.script(detail, token, "/devices/" + ids.b + "/approval-config", 403)
            const page = visit("b")
            compare(text(page, "infoTitle"), "host-b")
            compare(findChild(page, "infoHostname").visible, false)
            compare(text(page, "connectionIdText"), "---")
            compare(text(page, "statusWord"), qsTranslate("DeviceDetailPage", "Offline"))
            compare(text(page, "factCpu"), "-")
            compare(text(page, "factRam"), "0 MB")
            compare(findChild(page, "approvalModeRow").visible, false)
            compare(findChild(page, "approvalModeLabel").visible, false)
            compare(findChild(page, "offlineNote").visible, true)
            // An offline device's button is drawn in the border colour and takes no click.
            const button = findChild(page, "startSessionButton")
            tryVerify(function() { return Qt.colorEqual(button.color, NRThemeManager.border) })
            waitForRendering(page)
            const p = button.mapToItem(testRoot, 10, 10)
            const pixel = grabImage(testRoot).pixel(Math.floor(p.x), Math.floor(p.y))
            verify(Qt.colorEqual(pixel, NRThemeManager.border), "sampled " + pixel)
        }

        function test_busyReadsOffline() {
            const page = visit("busy")
            compare(text(page, "statusWord"), qsTranslate("DeviceDetailPage", "Busy"))
            compare(findChild(page, "offlineNote").visible, true)
        }

        function test_errorAndRetry() {
            const page = visit("a")
            const title = text(page, "infoTitle")
            F.script(detail, token, "/devices/" + ids.a, 500, "", false, 1, "GET")
            mouseClick(findChild(page, "refreshDeviceButton"))
            tryCompare(findChild(page, "errorState"), "visible", true)
            compare(findChild(page, "detailContent").visible, false)
            verify(text(page, "errorText").indexOf(qsTranslate("NRActionFailure", "Could not load the device.")) === 0)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "device_page_error").length, 4)
            mouseClick(findChild(page, "retryButton"))
            tryCompare(findChild(page, "detailContent"), "visible", true)
            compare(findChild(page, "errorState").visible, false)
            compare(text(page, "infoTitle"), title)
        }

        // The stored ID goes to the clipboard; the tooltip hides 1.5 s after the last click.
        function test_copy() {
            const page = visit("a")
            const tip = findChild(page, "copyTooltip")
            mouseClick(findChild(page, "copyButton"))
            compare(tip.visible, true)
            pasteTarget.text = ""
            pasteTarget.paste()
            compare(pasteTarget.text, "ABCDEFGHK")
            wait(1000)
            mouseClick(findChild(page, "copyButton"))
            wait(1000)
            compare(tip.visible, true, "the second click restarted the time")
            tryCompare(tip, "visible", false, 3000)
        }

        // A refused start is the application's notice; a repeat within 3 s
        // sends nothing.
        function test_startSessionRefused() {
            const page = visit("a")
            F.script(detail, token, "/sessions", 409, "SESSION_DEVICE_OFFLINE", false, 2, "POST")
            notices.clear()
            mouseClick(findChild(page, "startSessionButton"))
            tryCompare(notices, "count", 1)
            compare(notices.signalArguments[0][1], qsTranslate("NRActionFailure", "The device is offline."))
            compare(notices.signalArguments[0][2], "error")
            mouseClick(findChild(page, "startSessionButton"))
            wait(300)
            compare(F.answers().pending, 1, "the repeat made no request")
            compare(notices.count, 1)
            compare(findChild(page, "errorState").visible, false, "no error state for a session start")
        }

        function test_editDialog() {
            const page = visit("a")
            const dialog = findChild(page, "deviceEditDialog")
            mouseClick(findChild(page, "editButton"))
            tryCompare(dialog, "opened", true)
            const alias = findChild(dialog, "aliasField")
            const desc = findChild(dialog, "descField")
            compare(alias.text, "Alias A")
            compare(desc.text, "Front desk PC")
            // The line under the header spans the dialog but for its margins.
            const line = findChild(dialog, "editSeparator")
            tryVerify(function() { return line.width > 0 && Math.abs(line.width - (dialog.width - 32)) < 1 },
                      5000, "separator width " + line.width + " in " + dialog.width)
            const lineLeft = line.mapToItem(dialog.contentItem, 0, 0).x
            compare(Math.round(lineLeft), 16)
            // Drawn along its whole length in either mode, after a switch too.
            const wasDark = NRThemeManager.darkMode
            try {
                for (const dark of [!wasDark, wasDark]) {
                    NRThemeManager.darkMode = dark
                    waitForRendering(page)
                    const image = grabImage(testRoot)
                    for (const fraction of [0.05, 0.5, 0.95]) {
                        const p = line.mapToItem(testRoot, line.width * fraction, 0)
                        const pixel = image.pixel(Math.floor(p.x), Math.floor(p.y))
                        verify(Qt.colorEqual(pixel, NRThemeManager.border),
                               "line at " + fraction + (dark ? " dark " : " light ") + pixel + " y " + p.y)
                    }
                }
            } finally {
                NRThemeManager.darkMode = wasDark
            }
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "device_edit_dialog").length, 4)

            // Limits: a 51st character is refused, a paste of 150 keeps 120.
            retype(alias, "")
            for (let i = 0; i < 46; ++i)
                keyClick("a")
            verify(Qt.colorEqual(findChild(dialog, "aliasCounter").color, NRThemeManager.safetyWarning))
            for (let i = 0; i < 6; ++i)
                keyClick("b")
            compare(alias.text.length, 50)
            pasteTarget.text = "x".repeat(150)
            pasteTarget.selectAll()
            pasteTarget.copy()
            desc.forceActiveFocus()
            desc.selectAll()
            desc.paste()
            compare(desc.text.length, 120)
            compare(findChild(dialog, "descCounter").text, "120 / 120")
            verify(Qt.colorEqual(findChild(dialog, "descCounter").color, NRThemeManager.safetyWarning))

            // Cancel and open again: the stored values.
            mouseClick(findChild(dialog, "editCancelButton"))
            tryCompare(dialog, "visible", false)
            mouseClick(findChild(page, "editButton"))
            tryCompare(dialog, "opened", true)
            compare(alias.text, "Alias A")
            compare(desc.text, "Front desk PC")

            // Typing survives a reload; untouched fields follow it.
            retype(alias, "typed alias")
            deviceDetail.refresh()
            tryCompare(deviceDetail, "loading", false)
            compare(alias.text, "typed alias")
            mouseClick(findChild(dialog, "editCancelButton"))
            tryCompare(dialog, "visible", false)
            mouseClick(findChild(page, "editButton"))
            tryCompare(dialog, "opened", true)
            compare(F.api("PATCH", "/devices/" + ids.a, { description: "Server notes" }, token).status, 200)
            deviceDetail.refresh()
            tryCompare(desc, "text", "Server notes")
            mouseClick(findChild(dialog, "editCancelButton"))
            tryCompare(dialog, "visible", false)

            // A move into a group made meanwhile stays: the save sends no group.
            const group = F.api("POST", "/device-groups", { name: "Moved here" }, token)
            const groupId = group.body.data.id
            verify(groupId)
            mouseClick(findChild(page, "editButton"))
            tryCompare(dialog, "opened", true)
            compare(F.api("PATCH", "/devices/" + ids.a, { groupId: groupId }, token).status, 200)
            retype(alias, "new alias")
            mouseClick(findChild(dialog, "editSaveButton"))
            tryCompare(dialog, "visible", false)
            tryCompare(deviceDetail, "displayName", "new alias")
            const stored = F.api("GET", "/devices/" + ids.a, undefined, token).body.data
            compare(stored.displayName, "new alias")
            compare(stored.groupId, groupId)
            compare(stored.description, "Server notes")
        }

        function test_editDialogFailure() {
            const page = visit("b")
            const dialog = findChild(page, "deviceEditDialog")
            mouseClick(findChild(page, "editButton"))
            tryCompare(dialog, "opened", true)
            F.script(detail, token, "/devices/" + ids.b, 403, "", false, 1, "PATCH")
            mouseClick(findChild(dialog, "editSaveButton"))
            tryVerify(function() { return findChild(dialog, "editErrorLine").visible })
            compare(dialog.visible, true)
            verify(findChild(dialog, "editErrorLine").text.indexOf(qsTranslate("NRActionFailure", "Could not save the changes.")) === 0)
            mouseClick(findChild(dialog, "editCancelButton"))
            tryCompare(dialog, "visible", false)
        }

        // A session answer that arrives after the sign-in ended opens nothing.
        function test_zz_answerAfterSignOut() {
            visit("a")
            wait(3100)
            F.script(detail, token, "/sessions", 0, "", true, 1, "POST")
            notices.clear()
            const tabs = tesselApp.sessionCount
            tesselApp.createSession(ids.a)
            F.waitHeld(detail, token, 1)
            tesselApp.logout()
            tryCompare(tesselApp, "isAuthenticated", false)
            const before = notices.count
            F.release()
            wait(1000)
            compare(tesselApp.sessionCount, tabs)
            compare(notices.count, before)
        }
    }
}
