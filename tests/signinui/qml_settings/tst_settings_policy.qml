import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import NorvikTest.SignIn

// The receiver policy editor on the real policy object and its stores: each
// control writes its property, the bindings survive edits, presets, reset and
// values pushed into the store; the address, time and port tables; Save All
// as root and without the machine store, the rotated logs, and the unattended
// password on its way to the server.
Item {
    id: stage
    width: 1000
    height: 3000

    Component {
        id: pageComponent
        SettingsPage { anchors.fill: parent }
    }

    TestCase {
        name: "PolicyEditor"
        when: windowShown

        property var page

        function child(name) {
            const item = findChild(page, name)
            verify(item, "no " + name)
            return item
        }
        function typeText(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            if (text === "")
                keyClick(Qt.Key_Delete)
            for (const ch of text) {
                if (ch === "\n")
                    keyClick(Qt.Key_Return)
                else
                    keyClick(ch)
            }
        }
        function pressKeys(item, key, times) {
            item.forceActiveFocus()
            for (let i = 0; i < times; ++i)
                keyClick(key)
        }

        function initTestCase() {
            NRI18n.switchLanguage("en")
        }
        function init() {
            SignInKit.setStoresWritable(true, true)
            securitySettings.resetToDefaults()
            page = createTemporaryObject(pageComponent, stage)
            page.settingsTabBar.currentIndex = 1
            waitForRendering(page)
        }
        function cleanup() {
            SignInKit.setStoresWritable(true, true)
            SignInKit.setSecretProtectionAvailable(true)
        }

        function test_switches_write_and_follow_presets() {
            const keys = ["allowInput", "allowFileTransfer", "allowClipboard", "allowRecording", "allowAudio",
                          "allowReboot", "allowPrinter", "allowUsb", "allowExec", "blackScreenOnConnect",
                          "showNotification", "showWatermark", "lockOnDisconnect", "allowCtrlAltDel",
                          "localInputPriority", "logConnections", "logFileTransfers", "debugEnabled"]
            for (const key of keys) {
                const sw = child(key + "Switch")
                const before = securitySettings[key]
                compare(sw.checked, before, key)
                mouseClick(sw)
                compare(securitySettings[key], !before, key)
                compare(sw.checked, !before, key)
            }
            securitySettings.debugEnabled = false
            // After the person's clicks the switches still follow the object.
            mouseClick(child("preset_viewOnly"))
            for (const key of keys.slice(0, 9))
                compare(child(key + "Switch").checked, false, key)
            mouseClick(child("preset_basicSupport"))
            const basic = { allowInput: true, allowClipboard: true, allowRecording: true }
            for (const key of keys.slice(0, 9))
                compare(child(key + "Switch").checked, basic[key] === true, key)
            mouseClick(child("preset_fullAccess"))
            for (const key of keys.slice(0, 9)) {
                compare(child(key + "Switch").checked, true, key)
                compare(securitySettings[key], true, key)
            }
        }

        function test_combos_and_spin_boxes() {
            const approval = child("approvalModeCombo")
            pressKeys(approval, Qt.Key_Down, 2)
            compare(securitySettings.approvalMode, 2)
            compare(approval.currentIndex, 2)

            page.settingsTabBar.currentIndex = 0
            const proxy = findChild(page, "networkSection").proxyTypeCombo
            verify(!child("proxyFields").visible)
            pressKeys(proxy, Qt.Key_Down, 2)
            compare(securitySettings.proxyType, 2)
            verify(child("proxyFields").visible)
            pressKeys(proxy, Qt.Key_Up, 2)
            verify(!child("proxyFields").visible)
            page.settingsTabBar.currentIndex = 1

            const spins = [["maxSessionsSpin", "maxConcurrentSessions", 1, 2], ["inactivityTimeoutSpin", "inactivityTimeoutMinutes", 0, 1],
                           ["maxDurationSpin", "maxDurationMinutes", 0, 1], ["uploadLimitSpin", "uploadLimitMbps", 0, 10],
                           ["downloadLimitSpin", "downloadLimitMbps", 0, 10]]
            for (const row of spins) {
                const spin = child(row[0])
                compare(spin.value, row[2], row[0])
                pressKeys(spin, Qt.Key_Up, 1)
                compare(securitySettings[row[1]], row[3], row[0])
            }
            // The lockout boxes take no input.
            verify(!child("lockoutThresholdSpin").enabled)
            verify(!child("lockoutDurationSpin").enabled)
        }

        // The window's pixel at a point of the item (a grab of a nested
        // item alone comes out blank).
        function sampleAt(item, x, y) {
            const p = item.mapToItem(stage, x, y)
            return grabImage(stage).pixel(Math.floor(p.x), Math.floor(p.y))
        }
        function lightness(c) {
            return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b
        }

        // The style's drop-down and number boxes take the theme's colours in
        // either mode, and follow a switch of mode.
        function test_combos_and_spin_boxes_follow_the_theme_data() {
            return [{ tag: "dark", dark: true }, { tag: "light", dark: false }]
        }
        function test_combos_and_spin_boxes_follow_the_theme(data) {
            const wasDark = NRThemeManager.darkMode
            NRThemeManager.darkMode = data.dark
            try {
                waitForRendering(page)
                for (const name of ["approvalModeCombo", "maxSessionsSpin"]) {
                    const control = child(name)
                    tryVerify(function() { return control.width > 40 && control.height > 10 }, 5000, name + " laid out")
                    waitForRendering(page)
                    // A point of the box away from its text and arrows.
                    const fill = sampleAt(control, 4, Math.floor(control.height / 2))
                    verify(data.dark ? lightness(fill) < 0.35 : lightness(fill) > 0.65,
                           name + " " + fill + " in " + data.tag + " mode")
                    verify(Qt.colorEqual(control.palette.text, NRThemeManager.textPrimary), name + " text")
                }
                // An unchecked switch's track, left of its knob.
                const toggle = child("showWatermarkSwitch")
                const wasChecked = toggle.checked
                toggle.checked = false
                waitForRendering(page)
                const knob = toggle.indicator
                const track = sampleAt(toggle, knob.x + knob.width - 4, knob.y + Math.floor(knob.height / 2))
                toggle.checked = wasChecked
                verify(data.dark ? lightness(track) < 0.35 : lightness(track) > 0.65, "switch track " + track + " in " + data.tag + " mode")
            } finally {
                NRThemeManager.darkMode = wasDark
            }
        }

        function test_programmatic_values_write_nothing() {
            securitySettings.inactivityTimeoutMinutes = 600
            securitySettings.maxDurationMinutes = 900
            securitySettings.maxConcurrentSessions = 5
            compare(child("inactivityTimeoutSpin").value, 120)
            compare(child("maxDurationSpin").value, 480)
            compare(securitySettings.inactivityTimeoutMinutes, 600)
            compare(securitySettings.maxDurationMinutes, 900)
            // A user edit elsewhere in the group does not write the clamped value back.
            mouseClick(child("showWatermarkSwitch"))
            compare(securitySettings.inactivityTimeoutMinutes, 600)
        }

        function test_retention_steps() {
            const spin = child("logRetentionSpin")
            compare(spin.value, 90)
            const down = [60, 30, 7, 7]
            for (const expected of down) {
                pressKeys(spin, Qt.Key_Down, 1)
                compare(securitySettings.logRetentionDays, expected)
            }
            securitySettings.logRetentionDays = 330
            const up = [360, 365, 365]
            for (const expected of up) {
                pressKeys(spin, Qt.Key_Up, 1)
                compare(securitySettings.logRetentionDays, expected)
            }
        }

        function test_ip_ranges_data() {
            return [
                { tag: "two blocks, blank line between", typed: "10.0.0.0/8\n\n192.168.1.0/24",
                  stored: ["10.0.0.0/8", "192.168.1.0/24"], shown: "10.0.0.0/8\n192.168.1.0/24" },
                { tag: "line of spaces", typed: "10.0.0.1\n   \n10.0.0.2", stored: ["10.0.0.1", "10.0.0.2"],
                  shown: "10.0.0.1\n10.0.0.2" },
                { tag: "spaces around kept", start: [], typed: " 10.0.0.3 ", stored: [" 10.0.0.3 "], shown: " 10.0.0.3 " },
                // A first blank empties the list, and the box with it.
                { tag: "blank over a list", typed: " 10.0.0.4", stored: ["10.0.0.4"], shown: "10.0.0.4" },
                { tag: "emptied", typed: "", stored: [], shown: "" },
                { tag: "not an address", typed: "office", stored: ["office"], shown: "office" }
            ]
        }
        function test_ip_ranges(data) {
            const area = child("ipRangesArea")
            const start = data.start !== undefined ? data.start : ["172.16.0.0/12"]
            securitySettings.allowedIpRanges = start
            compare(area.text, start.join("\n"))
            typeText(area, data.typed)
            compare(JSON.stringify(Array.from(securitySettings.allowedIpRanges)), JSON.stringify(data.stored))
            compare(area.text, data.shown)
            if (data.typed !== "")
                compare(area.cursorPosition, data.shown.length)
        }

        function test_times_data() {
            return [
                { tag: "valid", typed: "09:00", written: "09:00", invalid: false },
                { tag: "late", typed: "23:59", written: "23:59", invalid: false },
                { tag: "one digit hour", typed: "9:00", written: "08:00", invalid: true },
                { tag: "past midnight", typed: "25:00", written: "08:00", invalid: true },
                { tag: "words", typed: "noon", written: "08:00", invalid: true },
                { tag: "emptied", typed: "", written: "", invalid: false }
            ]
        }
        function test_times(data) {
            securitySettings.allowedTimeStart = "08:00"
            const field = child("timeStartField")
            compare(field.text, "08:00")
            typeText(field, data.typed)
            compare(securitySettings.allowedTimeStart, data.written)
            compare(field.text, data.typed)
            compare(field.invalid, data.invalid)
            compare(child("timeHint").visible, data.invalid)
            if (data.invalid)
                compare(child("timeHint").text, "Use HH:mm, for example 09:00.")
        }

        function test_ports_data() {
            return [
                { tag: "plain", typed: "8080", stored: 8080, shown: "8080" },
                { tag: "hexadecimal", typed: "0x1F", stored: 31, shown: "0x1F" },
                { tag: "too high", typed: "99999", stored: 65535, shown: "65535" },
                { tag: "trailing letters", typed: "3128abc", stored: 3128, shown: "3128abc" },
                { tag: "no number", typed: "abc", stored: 0, shown: "abc" },
                { tag: "emptied", typed: "", stored: 0, shown: "" }
            ]
        }
        function test_ports(data) {
            page.settingsTabBar.currentIndex = 0
            securitySettings.proxyType = 2
            securitySettings.proxyPort = 1
            const field = findChild(page, "networkSection").proxyPortField
            compare(field.text, "1")
            typeText(field, data.typed)
            compare(securitySettings.proxyPort, data.stored)
            compare(field.text, data.shown)
            // The next network change refills the field from the policy.
            securitySettings.proxyHost = "proxy-" + data.tag.replace(/ /g, "-")
            compare(field.text, data.stored > 0 ? String(data.stored) : "")
        }

        function test_connection_mode_without_entry() {
            page.settingsTabBar.currentIndex = 0
            const combo = findChild(page, "networkSection").connectionModeCombo
            securitySettings.connectionMode = 2
            compare(combo.currentIndex, -1)
            compare(combo.displayText, "")
            mouseClick(child("showWatermarkSwitch"))
            compare(securitySettings.connectionMode, 2)
            pressKeys(combo, Qt.Key_Down, 1)
            verify(securitySettings.connectionMode !== 2)
            compare(combo.currentIndex, securitySettings.connectionMode)
        }

        function test_unattended_password() {
            const field = child("unattendedPwField")
            compare(field.placeholderText, "Not set — prompt will appear")
            typeText(field, "abc")
            mouseClick(child("unattendedPwSave"))
            compare(securitySettings.unattendedPassword, "")
            typeText(field, "    ")
            mouseClick(child("unattendedPwSave"))
            compare(securitySettings.unattendedPassword, "    ")
            compare(field.text, "    ")
            compare(field.placeholderText, "Password set (click Save to update)")
        }

        function test_value_pushed_into_the_store() {
            const approval = child("approvalModeCombo")
            pressKeys(approval, Qt.Key_Down, 1)
            compare(securitySettings.approvalMode, 1)
            SignInKit.writeMachineValue("security/approvalMode", 3)
            securitySettings.reloadApprovalMode()
            compare(approval.currentIndex, 3)
        }

        function test_save_all_tells_where_data() {
            return [
                { tag: "machine-wide", machine: true, user: true, line: "Saved for this PC.", failed: false },
                { tag: "user only", machine: false, user: true,
                  line: "Saved for this user only: the receiver service does not see these settings. Save as root for the whole PC.",
                  failed: false },
                { tag: "nowhere", machine: false, user: false, line: "Could not save the settings.", failed: true }
            ]
        }
        function test_save_all_tells_where(data) {
            SignInKit.clearStores()
            SignInKit.setStoresWritable(data.machine, data.user)
            const approval = child("approvalModeCombo")
            pressKeys(approval, Qt.Key_Down, 3)
            compare(securitySettings.approvalMode, 3)
            mouseClick(child("saveAllButton"))
            const note = child("saveNote")
            compare(note.text, data.line)
            verify(Qt.colorEqual(note.color, data.failed ? NRThemeManager.safetyStop : NRThemeManager.safetyRun))
            verify(!child("passwordNote").visible)
            SignInKit.setStoresWritable(true, true)
            compare(SignInKit.machineStoreText().indexOf("approvalMode=3") >= 0, data.machine)
            compare(SignInKit.userStoreText().indexOf("approvalMode=3") >= 0, !data.machine && data.user)
            wait(200)
            screenshots.saveAll(stage, "settings_saved_" + data.tag.replace(/ /g, "_").replace("-", "_"))
            // The next edit takes the line away.
            mouseClick(child("showWatermarkSwitch"))
            verify(!note.visible)
        }

        // A password that cannot be stored protected is not stored, and the
        // page says so.
        function test_unprotectable_password_is_reported() {
            securitySettings.unattendedPassword = "first-1234"
            mouseClick(child("saveAllButton"))
            verify(!child("passwordNote").visible)
            typeText(child("unattendedPwField"), "second-5678")
            mouseClick(child("unattendedPwSave"))
            SignInKit.setSecretProtectionAvailable(false)
            mouseClick(child("saveAllButton"))
            SignInKit.setSecretProtectionAvailable(true)
            compare(child("saveNote").text, "Saved for this PC.")
            compare(child("passwordNote").text,
                    "The unattended password could not be stored protected; the previous one is kept.")
            verify(SignInKit.machineStoreText().indexOf("second-5678") < 0)
        }

        function test_reset_asks_first() {
            securitySettings.unattendedPassword = "kept-1234"
            securitySettings.allowExec = true
            mouseClick(child("resetDefaultsButton"))
            const window = findChild(page, "policyButtons").resetConfirmDialog
            tryCompare(window, "visible", true)
            compare(findChild(window.contentItem, "confirmMessage").text,
                    "Reset every receiving setting to its default? The unattended password is erased too.")
            waitForRendering(window.contentItem)
            screenshots.saveAll(window, "settings_reset_confirm")
            mouseClick(findChild(window.contentItem, "confirmCancel"))
            tryCompare(window, "visible", false)
            compare(securitySettings.unattendedPassword, "kept-1234")
            verify(child("allowExecSwitch").checked)

            mouseClick(child("resetDefaultsButton"))
            tryCompare(window, "visible", true)
            waitForRendering(window.contentItem)
            mouseClick(findChild(window.contentItem, "confirmAccept"))
            tryCompare(window, "visible", false)
            compare(securitySettings.unattendedPassword, "")
            verify(!child("allowExecSwitch").checked)
            compare(child("saveNote").text, "Saved for this PC.")
            verify(SignInKit.machineStoreText().indexOf("allowExec=false") >= 0)
        }

        function test_rotated_logs_go_only_at_save() {
            verify(SignInKit.writeRotatedLog(1, 40))
            verify(SignInKit.writeRotatedLog(2, 1))
            const spin = child("logRetentionSpin")
            pressKeys(spin, Qt.Key_Down, 2)
            compare(securitySettings.logRetentionDays, 30)
            verify(SignInKit.rotatedLogExists(1))
            mouseClick(child("saveAllButton"))
            verify(!SignInKit.rotatedLogExists(1))
            verify(SignInKit.rotatedLogExists(2))
        }

        function test_unattended_password_reaches_the_server() {
            SignInKit.startReceiver(tesselApp)
            tryCompare(tesselApp, "isReceiverOnline", true, 20000)
            compare(SignInKit.deviceApprovalConfig().data.hasUnattendedPassword, false)
            typeText(child("unattendedPwField"), "unattended-42")
            mouseClick(child("unattendedPwSave"))
            mouseClick(child("saveAllButton"))
            tryVerify(function() { return SignInKit.deviceApprovalConfig().data.hasUnattendedPassword === true }, 20000)
            verify(SignInKit.machineStoreText().indexOf("unattended-42") < 0)
        }
    }
}
