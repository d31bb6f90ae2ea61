import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The connect chooser and its toggle chip, with the program's own device
// manager and application object against the reference server.
Item {
    id: testRoot
    width: 900
    height: 700

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: chooserComponent
        ConnectChooserDialog {}
    }
    Component {
        id: chipComponent
        NRToggleChip { label: "chip" }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        id: chipCase
        name: "ToggleChip"
        when: windowShown

        function test_clicksToggleAndPlacerWins() {
            const chip = createTemporaryObject(chipComponent, testRoot, { x: 20, y: 20 })
            const toggled = createTemporaryObject(spyComponent, chipCase, { target: chip, signalName: "toggled" })
            mouseClick(chip)
            mouseClick(chip)
            compare(toggled.count, 2)
            compare(toggled.signalArguments[0][0], true)
            compare(toggled.signalArguments[1][0], false)
            compare(chip.checked, false)
            chip.enabled = false
            mouseClick(chip)
            compare(toggled.count, 2)
            compare(chip.checked, false)
            compare(findChild(chip, "chipLabel").color, NRThemeManager.textMuted)
        }

        function test_boundStateFollowsThePlacer() {
            const holder = createTemporaryObject(chooserComponent, testRoot)
            holder.setTarget("d", "pc", "10.0.0.1", "AAA", true, false, false, false, "")
            holder.open()
            tryCompare(holder, "opened", true)
            const chip = findChild(holder.contentItem, "saveDefaultChip")
            tryVerify(() => chip.width > 0 && chip.height > 0)
            mouseClick(chip)
            compare(holder.saveAsDefault, true)
            compare(findChild(chip, "chipCheckMark").visible, true)
            holder.setTarget("d", "pc", "10.0.0.1", "AAA", true, false, false, false, "")
            compare(chip.checked, false)
            compare(findChild(chip, "chipCheckMark").visible, false)
            holder.close()
        }
    }

    TestCase {
        id: chooser
        name: "ConnectChooser"
        when: windowShown

        // Spies on the program's objects live as long as they do.
        SignalSpy {
            id: savedSpy
            target: deviceManager
            signalName: "preferredMethodSaved"
        }

        property string token: ""
        property var ids: []

        function initTestCase() {
            token = F.signInNewOrg(chooser, "chooser")
            ids = F.seed(chooser, token, [
                { hostname: "pc-chooser", status: "ONLINE", rdpEnabled: true, vncEnabled: true },
            ])
        }

        function cleanup() {
            F.release()
            F.clearScript()
        }

        function openFor(args) {
            const dlg = createTemporaryObject(chooserComponent, testRoot)
            dlg.setTarget.apply(dlg, args)
            dlg.open()
            tryCompare(dlg, "opened", true)
            return dlg
        }

        // An option row once the dialog's layout has placed it.
        function laidOut(dlg, key) {
            const r = findChild(dlg.contentItem, key)
            tryVerify(() => r.width > 0 && r.height > 0, 5000, key + " laid out")
            return r
        }

        function rows(dlg) {
            return ["norvik", "rdp", "vnc", "ssh", "telnet"].filter(k => {
                const r = findChild(dlg.contentItem, "option_" + k)
                return r && r.visible
            })
        }

        function test_setTarget_data() {
            return [
                { tag: "all five", args: ["d", "pc", "10.0.0.5", "ABC", true, true, true, true, ""],
                  rows: ["norvik", "rdp", "vnc", "ssh", "telnet"], host: "10.0.0.5", hint: "1\u20135 / ESC" },
                { tag: "string flag is no flag", args: ["d", "pc", "", "ABC", "true", 1, false, true, ""],
                  rows: ["norvik", "telnet"], host: "pc", hint: "1\u20132 / ESC" },
                { tag: "one method", args: ["d", "pc", "h", "", true, false, false, false, ""],
                  rows: ["rdp"], host: "h", hint: "ESC" },
                { tag: "none", args: ["d", "", "", "", false, false, false, false, ""],
                  rows: [], host: "", hint: "ESC" },
            ]
        }

        function test_setTarget(data) {
            const dlg = openFor(data.args)
            compare(rows(dlg), data.rows)
            compare(dlg._protocolList(), data.rows)
            compare(dlg.deviceHost, data.host)
            compare(findChild(dlg.contentItem, "chooserHint").text, data.hint)
            compare(findChild(dlg.contentItem, "noMethods").visible, data.rows.length === 0)
            compare(findChild(dlg.contentItem, "chooserFooter").visible, data.rows.length > 0)
            compare(findChild(dlg.contentItem, "footerDivider").visible, data.rows.length > 0)
            dlg.close()
        }

        // A digit picks the row it numbers, and only then is it taken.
        function test_digits_data() {
            return [
                { tag: "4 of three", key: Qt.Key_4, text: "4", picked: "" },
                { tag: "0", key: Qt.Key_0, text: "0", picked: "" },
                { tag: "a letter", key: Qt.Key_A, text: "a", picked: "" },
                { tag: "2 picks rdp", key: Qt.Key_2, text: "2", picked: "rdp" },
                { tag: "3 picks ssh", key: Qt.Key_3, text: "3", picked: "ssh" },
            ]
        }

        function test_digits(data) {
            const dlg = openFor(["dev-1", "pc", "10.0.0.9", "ABC", true, false, true, false, ""])
            const asked = createTemporaryObject(spyComponent, chooser, { target: dlg, signalName: "credentialsRequested" })
            keyClick(data.key)
            if (data.picked === "") {
                compare(asked.count, 0)
                compare(dlg.opened, true)
                dlg.close()
                return
            }
            tryCompare(asked, "count", 1)
            compare(Array.from(asked.signalArguments[0]), ["dev-1", "10.0.0.9", "pc", data.picked])
            // It has closed before it asks.
            compare(dlg.visible === false || dlg.opened === false, true)
        }

        // Saved as default first, then the pick: what reached the server.
        function test_saveAsDefaultThenPick() {
            const dlg = openFor([ids[0], "pc-chooser", "10.0.0.1", "", true, true, false, false, ""])
            const asked = createTemporaryObject(spyComponent, chooser, { target: dlg, signalName: "credentialsRequested" })
            const saved = savedSpy
            saved.clear()
            mouseClick(laidOut(dlg, "saveDefaultChip"))
            mouseClick(laidOut(dlg, "option_vnc"))
            compare(asked.count, 1)
            compare(asked.signalArguments[0][3], "vnc")
            tryCompare(saved, "count", 1, 15000)
            compare(Array.from(saved.signalArguments[0]), [ids[0], "vnc", true])
            const device = F.api("GET", "/devices/" + ids[0], undefined, token).body.data
            compare(device.preferredMethod, "vnc")
        }

        // The badge and the link go at once; the dialog stays open.
        function test_clearDefaultLink() {
            F.api("PATCH", "/devices/" + ids[0] + "/preferred-method", { preferredMethod: "rdp" }, token)
            const dlg = openFor([ids[0], "pc-chooser", "10.0.0.1", "", true, true, false, false, "rdp"])
            const saved = savedSpy
            saved.clear()
            const badge = findChild(findChild(dlg.contentItem, "option_rdp"), "defaultBadge")
            compare(badge.visible, true)
            waitForRendering(dlg.contentItem)
            compare(screenshots.saveAll(testRoot.Window.window, "chooser").length, 4)
            mouseClick(laidOut(dlg, "clearDefaultLink"))
            compare(dlg.preferredMethod, "")
            compare(findChild(findChild(dlg.contentItem, "option_rdp"), "defaultBadge").visible, false)
            compare(findChild(dlg.contentItem, "clearDefaultLink").visible, false)
            compare(dlg.opened, true)
            tryCompare(saved, "count", 1, 15000)
            compare(Array.from(saved.signalArguments[0]), [ids[0], "", true])
            const device = F.api("GET", "/devices/" + ids[0], undefined, token).body.data
            verify(!device.preferredMethod, "default cleared on the server")
            dlg.close()
        }

        // A preferred method not offered: no badge, the link still clears.
        function test_preferredNotOffered() {
            const dlg = openFor([ids[0], "pc", "h", "", true, true, false, false, "ssh"])
            compare(findChild(findChild(dlg.contentItem, "option_rdp"), "defaultBadge").visible, false)
            compare(findChild(dlg.contentItem, "clearDefaultLink").visible, true)
            dlg.close()
        }

        function test_accessibleNames() {
            const dlg = openFor(["d", "pc", "h", "C", true, false, false, false, ""])
            const row = findChild(dlg.contentItem, "option_rdp")
            compare(row.Accessible.name, "Connect via rdp")
            compare(row.Accessible.description, "RDP")
            dlg.close()
        }
    }
}
