import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The Devices page's row actions, dialogs and toast, with the program's own
// list model, device manager, direct-connect and application objects on the
// reference server.
Item {
    id: testRoot
    width: 1280
    height: 900

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        DevicesPage {
            width: testRoot.width
            height: testRoot.height
        }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        id: rows
        name: "DeviceRowActions"
        when: windowShown

        // Spies on the program's objects live as long as they do.
        SignalSpy {
            id: savedSpy
            target: deviceManager
            signalName: "preferredMethodSaved"
        }
        SignalSpy {
            id: noticeSpy
            target: tesselApp
            signalName: "notificationRequested"
        }
        SignalSpy {
            id: deletedSpy
            target: deviceListModel
            signalName: "deviceDeleted"
        }

        property string token: ""
        property var ids: []
        property var page: null

        function initTestCase() {
            token = F.signInNewOrg(rows, "rowactions")
            ids = F.seed(rows, token, [
                { hostname: "a-online-both", displayName: "Both", status: "ONLINE", connectionId: "ABCDEFGHJ",
                  rdpEnabled: true, ipAddress: "10.1.0.1" },
                { hostname: "b-offline", status: "OFFLINE", preferredMethod: "vnc", connectionId: "ABC123" },
                { hostname: "c-busy", status: "BUSY", connectionId: "BCDEFGHJK" },
                { hostname: "d-online-nothing", status: "ONLINE", connectionId: "" },
                { hostname: "e-awaiting", status: "OFFLINE", awaitingAcceptance: true, connectionId: "" },
                { hostname: "f-online-only-norvik", status: "ONLINE", connectionId: "CDEFGHJKM" },
                { hostname: "g-to-delete", status: "OFFLINE", connectionId: "" },
                { hostname: "h-rdp-only", status: "ONLINE", connectionId: "", rdpEnabled: true, ipAddress: "10.1.0.8" },
                { hostname: "i-ssh-vnc", status: "ONLINE", connectionId: "", sshEnabled: true, vncEnabled: true,
                  ipAddress: "10.1.0.9" },
            ])
        }

        function init() {
            page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(deviceListModel, "loading", false, 15000)
            tryVerify(() => deviceListModel.totalCount >= 8, 15000)
        }

        function cleanup() {
            F.release()
            F.clearScript()
        }

        function row(i) {
            let r = null
            tryVerify(() => (r = findChild(page, "deviceRow_" + ids[i])) !== null, 10000, "row " + i)
            return r
        }

        function shown(i) {
            const r = row(i)
            return ["actionConnect", "actionWake", "actionClearDefault", "actionDelete"].filter(
                n => findChild(r, n).visible).map(n => n.substring(6))
        }

        function test_visibility_data() {
            return [
                { tag: "online with a Connection ID", i: 0, actions: ["Connect", "Delete"] },
                { tag: "offline with a default", i: 1, actions: ["Wake", "ClearDefault", "Delete"] },
                { tag: "busy", i: 2, actions: ["Delete"] },
                { tag: "online with nothing", i: 3, actions: ["Connect", "Delete"] },
                { tag: "awaiting acceptance", i: 4, actions: ["Delete"] },
            ]
        }

        function test_visibility(data) {
            compare(shown(data.i), data.actions)
        }

        function test_accessibleNamesCarryTheLabel() {
            const tr = (text, label) => qsTranslate("DevicesPage", text).arg(label)
            compare(findChild(row(0), "actionConnect").Accessible.name, tr("Connect %1", "Both"))
            compare(findChild(row(1), "actionWake").Accessible.name, tr("Wake %1", "b-offline"))
            compare(findChild(row(1), "actionClearDefault").Accessible.name, tr("Clear default %1", "b-offline"))
            // The actions stay in order and end at the cell's right edge.
            const cell = findChild(row(1), "rowActionsCell")
            const group = findChild(cell, "rowActions")
            tryVerify(() => group.width > 0)
            compare(group.x + group.width, cell.width)
        }

        function test_connectOpensTheChooser() {
            mouseClick(findChild(row(0), "actionConnect"))
            const chooser = page.connectChooser
            tryCompare(chooser, "opened", true)
            compare(chooser._protocolList(), ["norvik", "rdp"])
            compare(chooser.deviceHost, "10.1.0.1")
            compare(chooser.deviceHostname, "Both")
            chooser.close()
            tryCompare(chooser, "visible", false)
        }

        // A single way in starts at once; the server is asked for a session.
        function test_onlyNorvikStartsASession() {
            mouseClick(findChild(row(5), "actionConnect"))
            compare(page.connectChooser.opened, false)
            tryVerify(() => tesselApp.sessionTabs().some(t => t.deviceId === ids[5]), 15000, "a session tab")
            tesselApp.terminateAllSessions()
        }

        function test_nothingAvailableDoesNothing() {
            mouseClick(findChild(row(3), "actionConnect"))
            compare(page.connectChooser.opened, false)
            compare(page.singleRdpCreds.opened, false)
        }

        // RDP alone without a stored credential: the row's own prompt,
        // addressed to the device's IP address.
        function test_rdpOnlyAsksFirst() {
            mouseClick(findChild(row(7), "actionConnect"))
            const prompt = page.singleRdpCreds
            tryCompare(prompt, "opened", true)
            compare(prompt.deviceId, ids[7])
            compare(prompt.host, "10.1.0.8")
            compare(prompt.protocol, "rdp")
            compare(page.connectChooser.opened, false)
            keyClick(Qt.Key_Escape)
            tryCompare(prompt, "visible", false)
        }

        // The chooser's SSH pick opens the page's prompt with the saved
        // values; Connect with the remember box stores what was typed (the
        // page saves SSH) and launches.
        function test_chooserSshThroughThePrompt() {
            verify(directConnect.saveCredentialsFor(ids[8], "ssh", "erin", "old-ssh", ""))
            mouseClick(findChild(row(8), "actionConnect"))
            const chooser = page.connectChooser
            tryCompare(chooser, "opened", true)
            compare(chooser._protocolList(), ["vnc", "ssh"])
            keyClick(Qt.Key_2)
            const prompt = page.gatewayCreds
            tryCompare(prompt, "opened", true)
            compare(prompt.pendingProtocol, "ssh")
            const user = findChild(prompt.contentItem, "usernameField")
            const pw = findChild(prompt.contentItem, "passwordField")
            compare(user.text, "erin")
            compare(pw.text, "old-ssh")
            waitForRendering(page)
            compare(screenshots.saveAll(testRoot.Window.window, "devices_ssh_prompt").length, 4)
            pw.text = "new-ssh"
            const btn = findChild(prompt.contentItem, "connectButton")
            tryVerify(() => btn.width > 0)
            mouseClick(btn)
            compare(prompt.pendingProtocol, "")
            compare(JSON.parse(connectKit.keyring("Norvik.Tessel::" + ids[8] + "::ssh", "generic")).password, "new-ssh")
            // The launch asks the server for the device.
            tryCompare(directConnect, "loading", false, 15000)
            // A viewer window may have opened: it goes, lest the window
            // manager hand it the keyboard later, and the keys go to the page
            // again.
            connectKit.closeOtherWindows(testRoot.Window.window)
            testRoot.Window.window.requestActivate()
            tryVerify(() => testRoot.Window.window.active, 10000)
        }

        // A remembered SSH login the keyring refuses: the page says so and
        // launches all the same; without remember nothing is saved.
        function test_dispatchSavesOnlyWhenAsked() {
            noticeSpy.clear()
            page._dispatchCredentials(ids[8], "ssh", "gina", "x".repeat(6000), "", true)
            compare(noticeSpy.count, 1)
            compare(noticeSpy.signalArguments[0][2], "error")
            tryCompare(directConnect, "loading", false, 15000)
            verify(directConnect.saveCredentialsFor(ids[8], "ssh", "kept", "kept-pw", ""))
            page._dispatchCredentials(ids[8], "ssh", "other", "other-pw", "", false)
            compare(directConnect.loadCredentialsFor(ids[8], "ssh").username, "kept")
            tryCompare(directConnect, "loading", false, 15000)
            connectKit.closeOtherWindows(testRoot.Window.window)
            testRoot.Window.window.requestActivate()
            tryVerify(() => testRoot.Window.window.active, 10000)
        }

        function test_wakeShowsAtOnceThenTheAnswer() {
            mouseClick(findChild(row(1), "actionWake"))
            const text = findChild(page, "wakeToastText")
            const sent = qsTranslate("DevicesPage", "Wake signal sent to %1").arg("b-offline")
            compare(text.text, sent)
            compare(page.wakeToast.isError, false)
            tryVerify(() => text.text !== sent, 15000, "the server's answer")
            waitForRendering(page)
            compare(screenshots.saveAll(testRoot.Window.window, "devices_wake_toast").length, 4)
        }

        function test_toastMessages() {
            const toast = page.wakeToast
            toast.showMessage("first", true)
            compare(toast.isError, true)
            compare(toast.color, NRThemeManager.safetyStop)
            toast.showMessage("second", "true")
            compare(toast.isError, false)
            compare(toast.color, NRThemeManager.surface)
            compare(findChild(page, "wakeToastText").text, "second")
            tryCompare(toast, "visible", false, 10000)
        }

        function test_clearDefaultReachesTheServer() {
            const saved = savedSpy
            saved.clear()
            mouseClick(findChild(row(1), "actionClearDefault"))
            tryCompare(saved, "count", 1, 15000)
            compare(Array.from(saved.signalArguments[0]), [ids[1], "", true])
            verify(!F.api("GET", "/devices/" + ids[1], undefined, token).body.data.preferredMethod)
            F.api("PATCH", "/devices/" + ids[1] + "/preferred-method", { preferredMethod: "vnc" }, token)
        }

        function test_deleteConfirmation_data() {
            return [
                { tag: "short ID as it came, cancelled", i: 1, name: "b-offline", connId: "ABC123", confirm: false },
                { tag: "nine symbols grouped, cancelled", i: 2, name: "c-busy", connId: "BCD-EFG-HJK", confirm: false },
                { tag: "no ID, confirmed", i: 6, name: "g-to-delete", connId: "", confirm: true },
            ]
        }

        function test_deleteConfirmation(data) {
            mouseClick(findChild(row(data.i), "actionDelete"))
            const dialog = page.deleteConfirmDialog
            tryCompare(dialog, "isOpen", true)
            compare(dialog.message, data.connId !== ""
                    ? qsTranslate("DevicesPage", "Are you sure you want to delete \"%1\" (%2)?").arg(data.name).arg(data.connId)
                    : qsTranslate("DevicesPage", "Are you sure you want to delete \"%1\"?").arg(data.name))
            if (data.tag.indexOf("nine") === 0) {
                waitForRendering(page)
                compare(screenshots.saveAll(testRoot.Window.window, "devices_delete_confirm").length, 4)
            }
            if (data.confirm) {
                const deleted = deletedSpy
                deleted.clear()
                keyClick(Qt.Key_Return)
                tryCompare(deleted, "count", 1, 15000)
                compare(deleted.signalArguments[0][0], ids[data.i])
                compare(F.api("GET", "/devices/" + ids[data.i], undefined, token).status, 404)
            } else {
                keyClick(Qt.Key_Escape)
                tryCompare(dialog, "isOpen", false)
            }
            compare(page._deleteTargetId, "")
            compare(page._deleteTargetName, "")
            compare(page._deleteTargetConnId, "")
        }
    }
}
