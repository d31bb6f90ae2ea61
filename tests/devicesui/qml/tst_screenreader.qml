import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "fixture.js" as F

// Controls as a screen reader works them: each found by its accessible name
// and pressed (or toggled) through its accessible interface, the call the
// platform's bridge makes for a screen reader, then what it did read back
// from the program's objects and the reference server. Accessibility stays on
// once the first control is reached, so this file runs last of its runner.
Item {
    id: testRoot
    width: 1024
    height: 900

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: devicesComponent
        DevicesPage {
            width: testRoot.width
            height: testRoot.height
        }
    }
    Component {
        id: loadErrorComponent
        ListLoadError {
            message: "The server could not answer."
        }
    }
    Component {
        id: credentialsComponent
        CredentialsPopover {}
    }
    Component {
        id: editComponent
        DeviceEditDialog {}
    }
    Component {
        id: sshComponent
        SshTerminalWindow {}
    }
    Component {
        id: telnetComponent
        TelnetTerminalWindow {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        id: tc
        name: "ScreenReader"
        when: windowShown

        property string token: ""
        property var ids: []

        function initTestCase() {
            token = F.signInNewOrg(tc, "screenreader")
            ids = F.seed(tc, token, [
                { hostname: "sr-one", displayName: "Reader one", status: "ONLINE" },
                { hostname: "sr-two", status: "OFFLINE" }
            ])
        }

        function cleanup() {
            deviceListModel.clearSelection()
        }

        function spy(target, signalName) {
            return createTemporaryObject(spyComponent, tc, { target: target, signalName: signalName })
        }

        // The Devices tab with its rows.
        function devicesPage() {
            const page = createTemporaryObject(devicesComponent, testRoot)
            tryCompare(deviceListModel, "loading", false)
            tryCompare(deviceListModel, "totalCount", 2)
            tryVerify(function() { return findChild(page, "deviceRow_" + tc.ids[0]) !== null }, 5000)
            return page
        }
        function rowBox(page) {
            return findChild(findChild(page, "deviceRow_" + tc.ids[0]), "rowCheck")
        }

        // The credentials prompt for an SSH connection, open and filled.
        function credentials() {
            const pop = createTemporaryObject(credentialsComponent, testRoot)
            pop.setTarget(tc.ids[0], "10.0.0.9", "sr-one", "ssh", "reader", "secret", "")
            pop.open()
            tryCompare(pop, "opened", true)
            return pop
        }

        // The edit dialog of the first device, open once the device is loaded.
        function editDialog() {
            deviceDetail.load(tc.ids[0])
            tryVerify(function() { return deviceDetail.deviceId === tc.ids[0] && !deviceDetail.loading }, 10000)
            const dialog = createTemporaryObject(editComponent, testRoot)
            dialog.open()
            tryCompare(dialog, "opened", true)
            return dialog
        }

        // A terminal window without a host: each Connect is refused at once,
        // which the terminal reports.
        function terminal(component) {
            const win = createTemporaryObject(component, testRoot)
            const item = findChild(win, "terminal")
            verify(item)
            tryCompare(item, "connecting", false)
            return { control: findChild(win, "connectButton"), refusals: spy(item, "errorOccurred") }
        }

        // Each case makes its control's screen and gives the control, its
        // accessible name, the action, and a check of what the action did.
        function test_action_data() {
            return [
                { tag: "load error: Retry", make: function() {
                    const e = createTemporaryObject(loadErrorComponent, testRoot)
                    const retried = spy(e, "retryRequested")
                    return { control: findChild(e, "loadErrorRetry"), name: qsTranslate("ListLoadError", "Retry"),
                             done: function() { return retried.count === 1 } }
                } },
                { tag: "SSH window: Connect", make: function() {
                    const t = terminal(sshComponent)
                    return { control: t.control, name: qsTranslate("SshTerminalWindow", "Connect"),
                             done: function() { return t.refusals.count === 1 } }
                } },
                { tag: "Telnet window: Connect", make: function() {
                    const t = terminal(telnetComponent)
                    return { control: t.control, name: qsTranslate("TelnetTerminalWindow", "Connect"),
                             done: function() { return t.refusals.count === 1 } }
                } },
                { tag: "credentials: close", make: function() {
                    const pop = credentials()
                    return { control: findChild(pop.contentItem, "credsClose"), name: "닫기",
                             done: function() { return !pop.visible } }
                } },
                { tag: "credentials: skip", make: function() {
                    const pop = credentials()
                    const answers = spy(pop, "credentialsSaved")
                    return { control: findChild(pop.contentItem, "skipButton"), name: "건너뛰기",
                             done: function() {
                                 return answers.count === 1 && answers.signalArguments[0][0] === ""
                                     && answers.signalArguments[0][1] === "" && !pop.visible
                             } }
                } },
                { tag: "credentials: connect", make: function() {
                    const pop = credentials()
                    const answers = spy(pop, "credentialsSaved")
                    const box = findChild(pop.contentItem, "rememberCheck")
                    return { control: findChild(pop.contentItem, "connectButton"),
                             name: box.checked ? "저장 후 연결" : "연결",
                             done: function() {
                                 return answers.count === 1 && answers.signalArguments[0][0] === "reader"
                                     && answers.signalArguments[0][1] === "secret" && !pop.visible
                             } }
                } },
                { tag: "credentials: remember box", action: "toggle", make: function() {
                    const pop = credentials()
                    const box = findChild(pop.contentItem, "rememberCheck")
                    const was = box.checked
                    // Without a credential store the box is off and stays off.
                    return { control: box, name: "이 PC 에 저장 (다음 접속 시 자동 입력)",
                             done: function() { return box.enabled ? box.checked === !was : box.checked === was } }
                } },
                { tag: "device row: select box pressed", make: function() {
                    const page = devicesPage()
                    return { control: rowBox(page), name: qsTranslate("DevicesPage", "Select %1").arg("Reader one"),
                             done: function() { return deviceListModel.selectedCount === 1 && rowBox(page).checked } }
                } },
                { tag: "device row: select box toggled off", action: "toggle", make: function() {
                    const page = devicesPage()
                    deviceListModel.toggleSelected(tc.ids[0])
                    tryCompare(rowBox(page), "checked", true)
                    return { control: rowBox(page), name: qsTranslate("DevicesPage", "Select %1").arg("Reader one"),
                             done: function() { return deviceListModel.selectedCount === 0 && !rowBox(page).checked } }
                } },
                { tag: "devices: select all", action: "toggle", make: function() {
                    const page = devicesPage()
                    const box = findChild(page, "headerCheck")
                    return { control: box, name: qsTranslate("DevicesPage", "Select all"),
                             done: function() { return deviceListModel.allSelected && box.checked } }
                } },
                { tag: "devices: move to group", make: function() {
                    const page = devicesPage()
                    deviceListModel.toggleSelected(tc.ids[0])
                    return { control: findChild(page, "moveToGroupButton"),
                             name: qsTranslate("DevicesPage", "Move to group…"),
                             done: function() { return page.groupMoverPopover.opened } }
                } },
                { tag: "devices: clear selection", make: function() {
                    const page = devicesPage()
                    deviceListModel.selectAll()
                    return { control: findChild(page, "clearSelectionButton"), name: qsTranslate("DevicesPage", "Clear"),
                             done: function() { return deviceListModel.selectedCount === 0 } }
                } },
                // Last: the save gives the first device another alias.
                { tag: "edit dialog: close", make: function() {
                    const dialog = editDialog()
                    return { control: findChild(dialog.contentItem, "editCloseButton"), name: "닫기",
                             done: function() { return !dialog.visible } }
                } },
                { tag: "edit dialog: cancel", make: function() {
                    const dialog = editDialog()
                    return { control: findChild(dialog.contentItem, "editCancelButton"), name: "취소",
                             done: function() { return !dialog.visible } }
                } },
                { tag: "edit dialog: save", make: function() {
                    const dialog = editDialog()
                    const alias = "Reader " + Date.now()
                    dialog._alias = alias
                    return { control: findChild(dialog.contentItem, "editSaveButton"), name: "저장",
                             done: function() {
                                 if (dialog.visible)
                                     return false
                                 const r = F.api("GET", "/devices/" + tc.ids[0], undefined, tc.token)
                                 return r.body.data.displayName === alias
                             } }
                } },
            ]
        }

        function test_action(data) {
            const c = data.make()
            verify(c.control, "the control is there")
            compare(accessibility.name(c.control), c.name)
            const action = data.action === "toggle" ? "Toggle" : "Press"
            verify(accessibility.actions(c.control).indexOf(action) >= 0,
                   "offers " + action + ": " + accessibility.actions(c.control))
            verify(accessibility.act(c.control, action))
            tryVerify(c.done, 10000, "what the " + action + " does")
        }
    }
}
