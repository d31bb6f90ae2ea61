import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The command palette: filtering on the shown label and group in the current
// language, the selection under the keys, running a command (close, action,
// signal), and the ways to close it.
Item {
    id: stage
    width: 1024
    height: 720

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    CommandPalette {
        id: palette
    }

    SignalSpy { id: triggered; target: palette; signalName: "actionTriggered" }

    TestCase {
        name: "CommandPalette"
        when: windowShown

        function init() {
            NRI18n.switchLanguage("en")
            navController.navigateTo(0)
            triggered.clear()
            palette.open()
            verify(findChild(palette, "paletteSearch").activeFocus)
        }
        function cleanup() {
            palette.close()
            NRI18n.switchLanguage("en")
            navController.navigateTo(0)
        }
        function search(text) {
            findChild(palette, "paletteSearch").text = text
        }
        function labels() {
            return palette.filteredActions.map(action => action.label)
        }

        function test_filter_data() {
            return [
                { tag: "empty", query: "", count: 14 },
                { tag: "group text", query: "nav", labels: ["Home", "Devices", "Sessions", "Users", "Audit Logs",
                                                             "Endpoints", "Settings"] },
                { tag: "label or group", query: "session",
                  labels: ["Sessions", "Disconnect Session", "Send Ctrl+Alt+Del"] },
                { tag: "case and outer blanks", query: "  SeTTings ", labels: ["Settings"] },
                { tag: "inner blanks count", query: "audit logs", labels: ["Audit Logs"] },
                { tag: "inner blanks count, no match", query: "auditlogs", labels: [] },
                { tag: "nothing", query: "zzz", labels: [] },
            ]
        }
        function test_filter(data) {
            search(data.query)
            if (data.labels !== undefined)
                compare(labels(), data.labels)
            else
                compare(palette.filteredActions.length, data.count)
            compare(findChild(palette, "paletteCount").text, palette.filteredActions.length + " commands")
        }

        // After a switch to Korean the Korean labels are matched, not the English ones.
        function test_filterInTheShownLanguage() {
            NRI18n.switchLanguage("ko")
            search("설정")
            compare(palette.filteredActions.map(action => action.id), ["nav_settings"])
            search("settings")
            compare(palette.filteredActions.length, 0)
        }

        function test_selectionKeys() {
            compare(palette.selectedIndex, 0)
            keyClick(Qt.Key_Up)
            compare(palette.selectedIndex, 0)
            for (let i = 0; i < 20; ++i)
                keyClick(Qt.Key_Down)
            compare(palette.selectedIndex, 13)
            search("nav")
            compare(palette.selectedIndex, 6, "narrowing selects the new last row")
            search("zzz")
            compare(palette.selectedIndex, 0)
            keyClick(Qt.Key_Down)
            compare(palette.selectedIndex, 0)
            keyClick(Qt.Key_Return)
            verify(palette.isOpen, "Enter on an empty list does nothing")
            compare(triggered.count, 0)
        }

        function test_runCloseActionSignal() {
            search("settings")
            keyClick(Qt.Key_Return)
            compare(palette.isOpen, false)
            compare(palette.visible, false)
            compare(navController.currentPage, 8)
            compare(triggered.count, 1)
            compare(triggered.signalArguments[0][0], "nav_settings")
            compare(JSON.stringify(triggered.signalArguments[0][1]), "{}")
        }

        function test_clickRunsTheRow() {
            search("audit")
            const list = findChild(palette, "paletteList")
            mouseClick(list, 40, 20)
            compare(palette.isOpen, false)
            compare(navController.currentPage, 7)
        }

        function test_reopenStartsAfresh() {
            search("nav")
            keyClick(Qt.Key_Down)
            palette.close()
            palette.open()
            compare(findChild(palette, "paletteSearch").text, "")
            compare(palette.filteredActions.length, 14)
            compare(palette.selectedIndex, 0)
        }

        function test_escapeAndBackdropCloseWithoutRunning() {
            keyClick(Qt.Key_Escape)
            compare(palette.isOpen, false)
            palette.open()
            mouseClick(stage, 10, 10)
            compare(palette.isOpen, false)
            compare(triggered.count, 0)
            compare(navController.currentPage, 0)
        }

        // Without an outgoing session they only close the palette.
        function test_sessionCommandsWithoutSession_data() {
            return [{ tag: "disconnect" }, { tag: "send_cad" }, { tag: "toggle_chat" }, { tag: "toggle_annotation" }]
        }
        function test_sessionCommandsWithoutSession(data) {
            const row = palette.filteredActions.findIndex(action => action.id === data.tag)
            verify(row >= 0)
            palette.executeAction(row)
            compare(palette.isOpen, false)
            compare(triggered.count, 1)
            compare(tesselApp.sessionCount, 0)
        }

        function test_screenshots() {
            search("se")
            keyClick(Qt.Key_Down)
            tryCompare(findChild(palette, "palettePanel"), "opacity", 1)
            compare(screenshots.saveAll(stage, "palette").length, 4)
        }
    }
}
