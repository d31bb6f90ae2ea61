import QtQuick
import QtTest
import Norvik.Ui

// NRMobileToolbar: the hide timer and what restarts it, the swipe strip, the
// forced state, the dot's colours and the bar without a parent.
Item {
    id: stage
    width: 520
    height: 200

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: barComponent
        NRMobileToolbar {}
    }

    SignalSpy { id: keyboardSpy; signalName: "keyboardToggled" }
    SignalSpy { id: settingsSpy; signalName: "settingsRequested" }
    SignalSpy { id: endSpy; signalName: "disconnectRequested" }
    SignalSpy { id: timerSpy; signalName: "runningChanged" }

    TestCase {
        name: "NRMobileToolbar"
        when: windowShown

        function create(properties) {
            const bar = createTemporaryObject(barComponent, stage, properties || {})
            verify(bar)
            for (const spy of [keyboardSpy, settingsSpy, endSpy]) {
                spy.target = bar
                spy.clear()
            }
            timerSpy.target = findChild(bar, "autoHideTimer")
            timerSpy.clear()
            tryCompare(bar, "opacity", 1.0)
            return bar
        }
        function cleanup() {
            NRThemeManager.darkMode = true
        }
        // A swipe of `rise` pixels upward, starting in the bottom strip.
        function swipe(bar, rise) {
            const x = 40
            const y = bar.height - 6
            mousePress(bar, x, y)
            mouseMove(bar, x, y - rise / 2)
            mouseMove(bar, x, y - rise)
            mouseRelease(bar, x, y - rise)
        }

        function test_geometry() {
            const bar = create()
            compare(bar.width, stage.width)
            compare(bar.height, 56)
            compare(bar.y, stage.height - 16 - 56)
            const strip = findChild(bar, "edgeSwipeArea")
            compare(strip.height, 24)
            compare(strip.z, 100)
            compare(strip.mapToItem(bar, 0, 0).y, 32)
            const end = findChild(bar, "endButton")
            compare(end.height, 28)
            compare(end.mapToItem(bar, 0, 0).x + end.width, bar.width - 8)
        }

        // A bar without a parent is 360 x 56 and unanchored.
        function test_withoutParent() {
            const bar = createTemporaryObject(barComponent, null)
            verify(bar)
            compare(bar.width, 360)
            compare(bar.height, 56)
            compare(bar.x, 0)
            compare(bar.y, 0)
        }

        // Shown at creation for 3000 ms, then it fades and stops taking input at once.
        function test_hidesAfterTimeout() {
            const bar = create()
            verify(bar._userInteracting)
            verify(bar.enabled)
            tryCompare(bar, "_userInteracting", false, 5000)
            compare(bar.enabled, false)
            // Still on screen while fading out.
            verify(bar.visible)
            tryCompare(bar, "visible", false)
            compare(bar.opacity, 0)
            // Nothing a person does brings a hidden bar back.
            mouseClick(findChild(bar, "settingsButton"))
            compare(settingsSpy.count, 0)
            verify(!bar.visible)
        }

        // Which touches keep the bar shown (restart the timer) and what they report.
        function test_interactions_data() {
            return [
                { tag: "keyboard button", button: "keyboardButton", restarts: true, spy: "keyboard" },
                { tag: "settings button", button: "settingsButton", restarts: true, spy: "settings" },
                { tag: "end button", button: "endButton", restarts: false, spy: "end" },
                { tag: "empty panel", point: [60, 20], restarts: true, spy: "" },
                { tag: "end button's lower edge, in the swipe strip", button: "endButton", dy: 12,
                  restarts: false, spy: "" },
                { tag: "swipe of 20 px", rise: 20, restarts: false, spy: "" },
                { tag: "swipe of 21 px", rise: 21, restarts: true, spy: "" },
                { tag: "swipe downward", rise: -30, restarts: false, spy: "" },
            ]
        }

        function test_interactions(data) {
            const bar = create()
            timerSpy.clear()
            if (data.button !== undefined) {
                const button = findChild(bar, data.button)
                mouseClick(button, button.width / 2, button.height / 2 + (data.dy || 0))
            } else if (data.point !== undefined) {
                mouseClick(bar, data.point[0], data.point[1])
            } else {
                swipe(bar, data.rise)
            }
            // A restart stops and starts the running timer.
            compare(timerSpy.count > 0, data.restarts, "timer restarted")
            const timer = findChild(bar, "autoHideTimer")
            verify(timer.running)
            compare(keyboardSpy.count, data.spy === "keyboard" ? 1 : 0)
            compare(settingsSpy.count, data.spy === "settings" ? 1 : 0)
            compare(endSpy.count, data.spy === "end" ? 1 : 0)
            // The bar does not flip the keyboard state itself.
            compare(bar.keyboardVisible, false)
        }

        // The end button leaves the old schedule: the bar still hides.
        function test_endButtonDoesNotHold() {
            const bar = create()
            mouseClick(findChild(bar, "endButton"))
            compare(endSpy.count, 1)
            tryCompare(bar, "_userInteracting", false, 5000)
            tryCompare(bar, "visible", false)
        }

        function test_forced() {
            const bar = create({ forceVisible: true })
            tryCompare(bar, "_userInteracting", false, 5000)
            compare(bar.opacity, 1.0)
            verify(bar.enabled)
            // Still usable, and a touch keeps it shown after release too.
            mouseClick(findChild(bar, "settingsButton"))
            compare(settingsSpy.count, 1)
            verify(bar._userInteracting)
            tryCompare(bar, "_userInteracting", false, 5000)
            // Released long after the last touch: it hides at once.
            bar.forceVisible = false
            compare(bar.enabled, false)
            tryCompare(bar, "visible", false)
            // Forced again from hidden, it comes back.
            bar.forceVisible = true
            verify(bar.enabled)
            tryCompare(bar, "opacity", 1.0)
        }

        function test_keyboardButton_data() {
            return [
                { tag: "keyboard hidden", visible: false, text: "Show KB", variant: "secondary" },
                { tag: "keyboard shown", visible: true, text: "Hide KB", variant: "primary" },
            ]
        }

        function test_keyboardButton(data) {
            const bar = create({ keyboardVisible: data.visible })
            const button = findChild(bar, "keyboardButton")
            compare(button.text, data.text)
            compare(button.variant, data.variant)
            compare(findChild(bar, "settingsButton").variant, "ghost")
            compare(findChild(bar, "endButton").variant, "danger")
        }

        function test_qualityDot_data() {
            const rows = []
            for (const dark of [true, false]) {
                const mode = dark ? "dark" : "light"
                rows.push({ tag: "good, " + mode, dark: dark, quality: "good", token: "safetyRun" })
                rows.push({ tag: "fair, " + mode, dark: dark, quality: "fair", token: "safetyWarning" })
                rows.push({ tag: "poor, " + mode, dark: dark, quality: "poor", token: "safetyStop" })
                rows.push({ tag: "empty, " + mode, dark: dark, quality: "", token: "textMuted" })
                rows.push({ tag: "Good (case), " + mode, dark: dark, quality: "Good", token: "textMuted" })
            }
            return rows
        }

        function test_qualityDot(data) {
            NRThemeManager.darkMode = data.dark
            const bar = create({ connectionQuality: data.quality })
            const dot = findChild(bar, "qualityDot")
            verify(Qt.colorEqual(dot.color, NRThemeManager[data.token]))
            compare(dot.width, 8)
            compare(dot.radius, 4)
            // The panel: surface at 0.92 alpha with a border.
            const panel = findChild(bar, "toolbarBg")
            compare(panel.radius, 16)
            fuzzyCompare(panel.color.a, 0.92, 0.01)
            verify(Qt.colorEqual(Qt.rgba(panel.color.r, panel.color.g, panel.color.b, 1), NRThemeManager.surface))
        }
    }
}
