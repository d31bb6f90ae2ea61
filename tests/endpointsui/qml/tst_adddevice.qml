import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The add device dialog of the Devices tab: a claim of a second PC running
// the real program, an unknown Connection ID, and probes of the runner's
// private sshd and x11vnc through the reference server.
Item {
    id: testRoot
    width: 1100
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

    SignalSpy {
        id: added
        signalName: "deviceAdded"
    }

    TestCase {
        id: add
        name: "AddDeviceDialog"
        when: windowShown

        property string token: ""

        function initTestCase() {
            token = F.signInNewOrg(add, "adddevice", "endpointsui.test")
        }

        function cleanup() {
            F.clearScript()
            F.release()
            tryCompare(directConnect, "loading", false)
        }

        function openDialog() {
            const p = createTemporaryObject(pageComponent, testRoot)
            tryCompare(deviceListModel, "loading", false)
            const dialog = findChild(p, "addDeviceDialog")
            added.target = dialog
            added.clear()
            const button = findChild(p, "addDeviceButton")
            tryVerify(function() { return button.width > 0 && button.x > 0 })
            waitForItemPolished(p)
            mouseClick(button)
            tryCompare(dialog, "opened", true)
            waitForItemPolished(dialog.contentItem)
            return { page: p, dialog: dialog }
        }

        function child(d, name) {
            const item = findChild(d.dialog.contentItem, name)
            verify(item !== null, name)
            return item
        }

        function clickTab(d, index) {
            const tab = child(d, "tab" + index)
            tryVerify(function() { return tab.width > 0 })
            mouseClick(tab)
            tryCompare(d.dialog, "_tab", index)
        }

        function pills(d) {
            return ["RDP", "VNC", "SSH", "Telnet"].filter(function(p) { return child(d, "pill_" + p).visible })
        }

        // The PC's person has not answered yet: the dialog closes and the
        // list shows the PC as waiting.
        function test_1_claimSecondPc() {
            const announced = endpointsKit.startPc()
            compare(announced.length, 9, "the second PC announced itself")
            const typed = (announced.substring(0, 3) + "-" + announced.substring(3, 6) + "-" + announced.substring(6)).toLowerCase()
            const d = openDialog()
            const field = child(d, "connectionIdField")
            const registerButton = child(d, "registerButton")
            field.forceActiveFocus()
            F.type(add, typed)
            compare(field.text, typed.toUpperCase())
            compare(registerButton.enabled, true)
            waitForRendering(d.dialog.contentItem)
            compare(screenshots.saveAll(d.page.Window.window, "add_device_connection_id").length, 4)
            mouseClick(registerButton)
            tryCompare(d.dialog, "visible", false, 30000)
            compare(added.count, 1)
            const items = F.api("GET", "/devices?page=1&limit=20", undefined, token).body.data.items
            const pc = items.filter(function(i) { return i.connectionId === announced })
            compare(pc.length, 1)
            compare(pc[0].awaitingAcceptance, true)
            compare(pc[0].status, "OFFLINE")
            tryVerify(function() { return findChild(d.page, "deviceRow_" + pc[0].id) !== null }, 15000)

            // A claim made elsewhere through the same service, with the
            // dialog closed, still tells the page.
            directConnect.registerDevice(announced)
            tryCompare(added, "count", 2, 30000)
        }

        function test_2_unknownId() {
            const d = openDialog()
            const field = child(d, "connectionIdField")
            field.forceActiveFocus()
            F.type(add, "zzz-zzz-zz2")
            mouseClick(child(d, "registerButton"))
            const banner = child(d, "errorBanner")
            tryCompare(banner, "visible", true, 15000)
            compare(child(d, "errorText").text,
                    qsTranslate("NRDirectConnectFailure", "Could not add the device.") + " "
                    + qsTranslate("NRDirectConnectFailure",
                                  "No device with this Connection ID has announced itself. Check the ID on that PC's home screen."))
            compare(field.background.border.color, NRThemeManager.safetyStop)
            tryVerify(function() { return banner.height > 16 })
            compare(d.dialog.visible, true)
            compare(added.count, 0)
            // Ten symbols do not make a Connection ID.
            field.forceActiveFocus()
            field.selectAll()
            F.type(add, "ABCDEFGHJK")
            compare(child(d, "registerButton").enabled, false)
            // Another tab retires the error.
            clickTab(d, 2)
            compare(banner.visible, false)
            compare(child(d, "registerButton").enabled, false)
            compare(child(d, "lanText").text,
                    "기존에 설치된 Agent 를 통해 같은 LAN 내 장치를 자동 검색합니다. 현재 구현 대기 중 — 다음 업데이트에서 사용 가능합니다.")
            waitForRendering(d.dialog.contentItem)
            compare(screenshots.saveAll(d.page.Window.window, "add_device_lan").length, 4)
        }

        function test_3_probeFindsSshAndVnc() {
            const d = openDialog()
            clickTab(d, 1)
            const host = child(d, "ipHostField")
            host.forceActiveFocus()
            F.type(add, "127.0.0.1")
            mouseClick(child(d, "scanButton"))
            tryCompare(d.dialog, "_probed", true, 30000)
            tryCompare(directConnect, "loading", false)
            compare(pills(d), ["VNC", "SSH"])
            compare(child(d, "noPortText").visible, false)
            compare(child(d, "registerButton").enabled, true)
            waitForRendering(d.dialog.contentItem)
            compare(screenshots.saveAll(d.page.Window.window, "add_device_ip").length, 4)
            // An edit of the host hides the result until the next probe.
            host.forceActiveFocus()
            keyClick("0")
            compare(child(d, "probeResults").visible, false)
            compare(child(d, "registerButton").enabled, false)
        }

        // Eight devices already at the probed address: the skip text with
        // their links; a later probe error, or another tab, retires them.
        function test_5_sharedAddress() {
            const devices = []
            for (let n = 0; n < 8; ++n)
                devices.push({ hostname: "at-loopback-" + n, ipAddress: "127.0.0.1" })
            const ids = F.seed(add, token, devices)
            const d = openDialog()
            clickTab(d, 1)
            const host = child(d, "ipHostField")
            host.forceActiveFocus()
            F.type(add, "127.0.0.1")
            mouseClick(child(d, "scanButton"))
            tryCompare(d.dialog, "_probed", true, 30000)
            tryCompare(directConnect, "loading", false)
            mouseClick(child(d, "registerButton"))
            const block = child(d, "sharedBlock")
            tryCompare(block, "visible", true, 30000)
            compare(child(d, "errorText").text, qsTranslate("NRBulkRegister",
                "%1: 같은 주소에 장치가 이미 둘 이상 있어 등록하지 않았습니다. 장치 목록에서 그 주소의 장치를 정리한 뒤 다시 시도하세요.").arg("127.0.0.1"))
            compare(findChild(block, "sharedHeading").text, "이 주소의 장치 (8)")
            const list = findChild(block, "sharedRows")
            tryCompare(list, "height", 128)
            compare(findChild(list, "sharedRowsBar").visible, true)
            compare(added.count, 0)
            waitForRendering(d.dialog.contentItem)
            compare(screenshots.saveAll(d.page.Window.window, "add_device_shared").length, 4)

            // Another failure replaces the text, and the list goes with it.
            F.script(add, token, "/devices/probe-port", 500)
            mouseClick(child(d, "scanButton"))
            tryVerify(function() { return child(d, "errorText").text.indexOf(qsTranslate("NRDirectConnectFailure", "Could not check the host.")) === 0 }, 15000)
            compare(block.visible, false)
            clickTab(d, 0)
            compare(child(d, "errorBanner").visible, false)

            // Registered again, the list is back; Enter on a row opens that
            // device's page.
            clickTab(d, 1)
            compare(block.visible, false)
            mouseClick(child(d, "registerButton"))
            tryCompare(block, "visible", true, 30000)
            let row = null
            tryVerify(function() { row = findChild(list, "sharedRow_7"); return row !== null })
            row.forceActiveFocus(Qt.TabFocusReason)
            compare(list.currentIndex, 7)
            keyClick(Qt.Key_Return)
            tryCompare(navController, "currentPage", 3)
            verify(ids.indexOf(navController.deviceDetailId) >= 0)
            tryCompare(d.dialog, "visible", false)
            navController.goBack()
        }

        // A probe answered after the host was edited speaks of the old host.
        function test_4_staleProbeDropped() {
            const d = openDialog()
            clickTab(d, 1)
            const host = child(d, "ipHostField")
            host.forceActiveFocus()
            F.type(add, "127.0.0.1")
            F.script(add, token, "/devices/probe-port", 0, "", true)
            mouseClick(child(d, "scanButton"))
            F.waitHeld(add, token, 1)
            compare(child(d, "scanButton").text, "스캔 중...")
            host.forceActiveFocus()
            host.selectAll()
            F.type(add, "127.0.0.9")
            const probed = []
            const listener = function(h) { probed.push(h) }
            directConnect.probeResult.connect(listener)
            F.release()
            tryCompare(directConnect, "loading", false, 30000)
            tryVerify(function() { return probed.length === 1 }, 15000)
            directConnect.probeResult.disconnect(listener)
            compare(probed[0], "127.0.0.1")
            compare(d.dialog._probed, false)
            compare(child(d, "probeResults").visible, false)
            compare(child(d, "registerButton").enabled, false)

            // The answer for the host the field holds is taken, whatever its case.
            host.forceActiveFocus()
            host.selectAll()
            F.type(add, "LOCALHOST")
            mouseClick(child(d, "scanButton"))
            tryCompare(d.dialog, "_probed", true, 30000)
        }
    }
}
