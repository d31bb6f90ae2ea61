import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The main window's status bar with a session open: a switch between light
// and dark gives the receiver dot and the frame-rate and latency figures the
// new mode's colours at once, before any of their values changes.
Item {
    id: stage
    width: 1024
    height: 80

    StatusBar {
        id: statusBar
    }

    TestCase {
        name: "StatusBarColours"
        when: windowShown

        property bool wasDark: false

        function initTestCase() {
            wasDark = NRThemeManager.darkMode
            tesselApp.login(testServer.adminEmail, testServer.adminPassword, false)
            tryVerify(() => tesselApp.isAuthenticated, 20000)
        }
        function cleanupTestCase() {
            NRThemeManager.darkMode = wasDark
            tesselApp.terminateAllSessions()
            tryCompare(tesselApp, "sessionCount", 0, 20000)
            pcs.closeAll()
            tesselApp.logout()
        }

        function test_themeSwitchWithASessionOpen() {
            const id = pcs.open("colours-pc")
            verify(id !== "", "the session did not come up")
            const group = findChild(statusBar, "qualityGroup")
            tryVerify(() => group.visible, 10000, "the quality figures show with a session open")
            const dot = findChild(statusBar, "receiverDot")
            const fps = findChild(statusBar, "fpsText")
            const latency = findChild(statusBar, "latencyText")
            const expected = () => ({
                dot: NRThemeManager.color(statusBar.receiverTone(true, tesselApp.receiverState)),
                fps: NRThemeManager.color(statusBar.fpsTone(statusBar._fps)),
                latency: NRThemeManager.color(statusBar.latencyTone(statusBar._rttMs)),
            })
            for (const dark of [!NRThemeManager.darkMode, !NRThemeManager.darkMode, true, false]) {
                // Read as text: a colour read from an item follows the item.
                const before = { dot: String(dot.color), fps: String(fps.color), latency: String(latency.color) }
                const changed = NRThemeManager.darkMode !== dark
                NRThemeManager.darkMode = dark
                // No wait: the colours follow in the same turn as the switch.
                const now = expected()
                const mode = dark ? "dark" : "light"
                compare(dot.color, now.dot, mode + ": receiver dot")
                compare(fps.color, now.fps, mode + ": frame rate")
                compare(latency.color, now.latency, mode + ": latency")
                if (changed) {
                    // Each token has its own shade per mode.
                    verify(before.dot !== String(dot.color), mode + ": the dot kept the other mode's colour")
                    verify(before.fps !== String(fps.color), mode + ": the frame rate kept the other mode's colour")
                    verify(before.latency !== String(latency.color), mode + ": the latency kept the other mode's colour")
                }
            }
            compare(screenshots.saveAll(stage, "statusbar-session").length, 4)
        }
    }
}
