import QtQuick
import QtQuick.Window
import QtTest
import Norvik.Ui

// NRTitleBar in a frameless test window: what it calls on the window's helper
// (by click, keys and the accessibility action), its double click, names,
// active state, the debounced reports of its controls and maximize button,
// the close fade, and its icons as drawn.
Item {
    id: stage
    width: 900
    height: 120

    Component {
        id: stubComponent
        FrameStub {}
    }
    Component {
        id: helperComponent
        NRFramelessHelper {}
    }
    Component {
        id: barComponent
        NRTitleBar {
            width: 900
        }
    }
    // A frameless window holding a bar, as the program's windows do.
    Component {
        id: windowComponent
        Window {
            id: frameWindow
            property alias bar: windowBar
            property var helper: null
            flags: Qt.Window | Qt.FramelessWindowHint
            x: 100
            y: 80
            width: 900
            height: 300
            visible: true
            color: NRThemeManager.pageBg
            NRTitleBar {
                id: windowBar
                anchors.left: parent.left
                anchors.right: parent.right
                showMaximize: true
                frameless: frameWindow.helper
                windowObj: frameWindow
            }
        }
    }

    TestCase {
        id: test
        name: "NRTitleBar"
        when: windowShown

        // The names are compared in English.
        property string startLanguage
        function initTestCase() {
            startLanguage = NRI18n.language
            NRI18n.switchLanguage("en")
        }
        function cleanupTestCase() {
            NRI18n.switchLanguage(startLanguage)
        }
        // The window of the last test: its bar goes first, while the window
        // still renders (a canvas in a window that is torn down with it
        // keeps its texture under the software scene graph).
        property var lastWindow: null
        function cleanup() {
            if (lastWindow) {
                lastWindow.bar.destroy()
                wait(100)
                lastWindow = null
            }
            mouseMove(stage, stage.width - 1, stage.height - 1)
            NRThemeManager.darkMode = true
            NRI18n.switchLanguage("en")
        }

        function makeBar(props) {
            return createTemporaryObject(barComponent, stage, props || {})
        }
        function makeWindow(helper) {
            const win = createTemporaryObject(windowComponent, test, { helper: helper })
            verify(waitForRendering(win.contentItem))
            lastWindow = win
            return win
        }
        function button(bar, name) {
            return findChild(bar, name)
        }
        function distance(a, b) {
            return Math.max(Math.abs(a.r - b.r), Math.abs(a.g - b.g), Math.abs(a.b - b.b))
        }

        function test_namesAndTitle() {
            const bar = makeBar()
            compare(bar.implicitHeight, 44)
            compare(bar.Accessible.role, Accessible.TitleBar)
            compare(bar.Accessible.name, "Title bar")
            compare(findChild(bar, "titleText").visible, false)
            bar.title = "Norvik Tessel"
            compare(bar.Accessible.name, "Norvik Tessel")
            compare(findChild(bar, "titleText").visible, true)

            const expected = {
                languageButton: ["Switch language (EN)", "Switch Language"],
                minimizeButton: ["Minimize", "Minimize"],
                closeButton: ["Close window", "Close"],
            }
            for (const key in expected) {
                const b = button(bar, key)
                compare(b.Accessible.role, Accessible.Button, key)
                compare(b.Accessible.name, expected[key][0], key)
                compare(b.Accessible.description, expected[key][1], key)
            }
            // Hidden by default: maximize and fullscreen.
            compare(button(bar, "maximizeButton").visible, false)
            compare(button(bar, "fullscreenButton").visible, false)
            bar.showMaximize = true
            bar.showFullscreen = true
            compare(button(bar, "maximizeButton").Accessible.name, "Maximize window")
            compare(button(bar, "fullscreenButton").Accessible.name, "Enter fullscreen")
            compare(button(bar, "fullscreenButton").Accessible.description, "Enter Fullscreen")
            bar.showLanguage = false
            bar.showTheme = false
            compare(button(bar, "languageButton").visible, false)
            compare(findChild(bar, "themeToggle").visible, false)
        }

        function test_namesFollowState() {
            const stub = createTemporaryObject(stubComponent, test)
            const win = makeWindow(stub)
            const bar = win.bar
            bar.showFullscreen = true
            const maximize = button(bar, "maximizeButton")
            const fullscreen = button(bar, "fullscreenButton")
            win.visibility = Window.Maximized
            tryCompare(maximize.Accessible, "name", "Restore window")
            compare(maximize.Accessible.description, "Restore")
            win.visibility = Window.Windowed
            tryCompare(maximize.Accessible, "name", "Maximize window")
            stub.fullscreen = true
            compare(fullscreen.Accessible.name, "Exit fullscreen")
            compare(fullscreen.Accessible.description, "Exit Fullscreen")
            // In full screen the maximize button hides; fullscreen stays.
            compare(maximize.visible, false)
            compare(fullscreen.visible, true)
        }

        function test_buttons_data() {
            const rows = []
            const ways = ["click", "Return", "Enter", "Space", "press"]
            const buttons = [
                { name: "minimizeButton", call: "minimize" },
                { name: "maximizeButton", call: "toggleMaximize" },
                { name: "fullscreenButton", call: "toggleFullscreen" },
                { name: "closeButton", call: "closeWindow" },
            ]
            for (const b of buttons) {
                for (const way of ways)
                    rows.push({ tag: b.name + " by " + way, button: b.name, call: b.call, way: way })
            }
            return rows
        }
        // Without a window the close button closes through the helper at once.
        function test_buttons(data) {
            const stub = createTemporaryObject(stubComponent, test)
            const bar = makeBar({ frameless: stub, showMaximize: true, showFullscreen: true })
            const b = button(bar, data.button)
            verify(b.visible)
            if (data.way === "click") {
                mouseClick(b)
            } else if (data.way === "press") {
                b.Accessible.pressAction()
            } else {
                b.forceActiveFocus()
                keyClick(data.way === "Return" ? Qt.Key_Return : data.way === "Enter" ? Qt.Key_Enter : Qt.Key_Space)
            }
            compare(stub.names().filter(function(n) { return n === data.call }).length, 1, stub.names())
        }

        function test_language_data() {
            return [
                { tag: "ko to en", from: "ko", to: "en" },
                { tag: "en to ko", from: "en", to: "ko" },
            ]
        }
        function test_language(data) {
            NRI18n.switchLanguage(data.from)
            const bar = makeBar()
            const b = button(bar, "languageButton")
            compare(findChild(bar, "languageLabel").text, data.from.toUpperCase())
            mouseClick(b)
            compare(NRI18n.language, data.to)
            compare(findChild(bar, "languageLabel").text, data.to.toUpperCase())
            verify(b.Accessible.name.endsWith("(" + data.to.toUpperCase() + ")"), b.Accessible.name)
        }

        // A press on the bar's empty middle drags; double click maximizes only
        // with showMaximize.
        function test_dragAndDoubleClick() {
            const stub = createTemporaryObject(stubComponent, test)
            const bar = makeBar({ frameless: stub })
            const area = findChild(bar, "dragArea")
            mousePress(bar, 450, 20)
            mouseMove(bar, 470, 30)
            mouseRelease(bar, 470, 30)
            const start = bar.mapToGlobal(450, 20)
            const moved = bar.mapToGlobal(470, 30)
            compare(stub.calls[0], ["startDrag", start.x, start.y])
            verify(stub.calls.some(function(c) { return c[0] === "updateDrag" && c[1] === moved.x && c[2] === moved.y }),
                   JSON.stringify(stub.calls))
            compare(stub.names()[stub.calls.length - 1], "endDrag")

            stub.calls = []
            mouseDoubleClickSequence(bar, 450, 20)
            compare(stub.names().indexOf("toggleMaximize"), -1)
            bar.showMaximize = true
            mouseDoubleClickSequence(bar, 450, 20)
            compare(stub.names().filter(function(n) { return n === "toggleMaximize" }).length, 1)
            // A press on a control is the control's, not a drag.
            stub.calls = []
            mouseClick(button(bar, "minimizeButton"))
            compare(stub.names(), ["minimize"])
        }

        function test_titleBarHeight() {
            const helper = createTemporaryObject(helperComponent, test, { titleBarHeight: 10 })
            makeBar({ frameless: helper })
            compare(helper.titleBarHeight, 44)
        }

        function test_activeState() {
            const stub = createTemporaryObject(stubComponent, test)
            const bar = makeBar({ frameless: stub })
            const separator = findChild(bar, "titleBarSeparator")
            compare(bar.opacity, 1)
            stub.windowActive = false
            tryCompare(bar, "opacity", 0.7)
            tryVerify(function() { return Qt.colorEqual(separator.color, NRThemeManager.borderInactive) })
            stub.windowActive = true
            tryCompare(bar, "opacity", 1)
            tryVerify(function() { return Qt.colorEqual(separator.color, NRThemeManager.borderActive) })
            // Handed an inactive helper later: follows it at once.
            const inactive = createTemporaryObject(stubComponent, test, { windowActive: false })
            bar.frameless = inactive
            compare(bar._windowActive, false)
            // No helper and no window: fully opaque.
            const plain = makeBar()
            wait(300)
            compare(plain.opacity, 1)
        }

        // The controls area: once per quiet 250 ms, from the anchor to the
        // bar's right end, only with both helper and window.
        function test_controlsReport() {
            const helper = createTemporaryObject(helperComponent, test)
            const spy = createTemporaryObject(spyComponent, test, { target: helper, signalName: "controlsRectChanged" })
            const win = makeWindow(helper)
            const bar = win.bar
            spy.wait(2000)
            const anchor = findChild(bar, "controlsAnchor")
            const x = anchor.mapToItem(null, 0, 0).x
            verify(x > 0)
            compare(helper.controlsRect, Qt.rect(x, 0, bar.width - x, 44))
            // A burst of changes, one report.
            spy.clear()
            for (let w = 880; w <= 900; w += 5)
                win.width = w - 40
            spy.wait(2000)
            wait(400)
            compare(spy.count, 1)
            const x2 = anchor.mapToItem(null, 0, 0).x
            compare(helper.controlsRect, Qt.rect(x2, 0, bar.width - x2, 44))
            // Without the window nothing is reported.
            const lone = createTemporaryObject(helperComponent, test)
            const loneSpy = createTemporaryObject(spyComponent, test, { target: lone, signalName: "controlsRectChanged" })
            makeBar({ frameless: lone })
            wait(400)
            compare(loneSpy.count, 0)
        }

        // The maximize button: 50 ms after a change; zero at once when hidden.
        function test_maximizeReport() {
            const helper = createTemporaryObject(helperComponent, test)
            const spy = createTemporaryObject(spyComponent, test, { target: helper, signalName: "maximizeButtonRectChanged" })
            const win = makeWindow(helper)
            const bar = win.bar
            const maximize = button(bar, "maximizeButton")
            tryVerify(function() { return helper.maximizeButtonRect.width === 36 }, 2000)
            const p = maximize.mapToItem(null, 0, 0)
            compare(helper.maximizeButtonRect, Qt.rect(p.x, p.y, 36, 36))
            verify(p.y > 0)
            spy.clear()
            bar.showMaximize = false
            // At once, without waiting for a timer.
            compare(spy.count, 1)
            compare(helper.maximizeButtonRect, Qt.rect(0, 0, 0, 0))
            spy.clear()
            bar.showMaximize = true
            spy.wait(2000)
            compare(helper.maximizeButtonRect, Qt.rect(p.x, p.y, 36, 36))
            // Full screen hides it, and clears the rectangle.
            helper.install(win)
            helper.enterFullscreen()
            compare(maximize.visible, false)
            compare(helper.maximizeButtonRect, Qt.rect(0, 0, 0, 0))
            helper.exitFullscreen()
        }

        // The close button fades the window, then closes it; opaque again after.
        function test_closeFades() {
            const stub = createTemporaryObject(stubComponent, test)
            const win = makeWindow(stub)
            let lowest = 1
            const watch = function() { lowest = Math.min(lowest, win.opacity) }
            win.opacityChanged.connect(watch)
            mouseClick(button(win.bar, "closeButton"))
            verify(win.visible)
            tryCompare(win, "visible", false)
            win.opacityChanged.disconnect(watch)
            verify(lowest < 0.5, "faded to " + lowest)
            compare(win.opacity, 1)
            compare(stub.names().indexOf("closeWindow"), -1)
        }

        // Icons as drawn: ink where the drawing runs, clear where it does not.
        function iconPixel(image, bar, iconName, x, y) {
            const icon = findChild(bar, iconName)
            const p = icon.mapToItem(bar, x, y)
            return image.pixel(Math.floor(p.x), Math.floor(p.y))
        }
        function test_icons_data() {
            return [
                { tag: "minimize", icon: "minimizeIcon", ink: [[6, 6], [2, 6], [10, 6]], clear: [[6, 2], [6, 10]] },
                { tag: "maximize", icon: "maximizeIcon", ink: [[1, 6], [6, 1], [11, 6], [6, 11]], clear: [[6, 6]] },
                { tag: "restore", icon: "maximizeIcon", maximized: true, ink: [[3, 6], [10, 5], [6, 11]],
                  clear: [[6, 6], [11, 11], [1, 1]] },
                { tag: "fullscreen", icon: "fullscreenIcon", ink: [[2, 1], [1, 2], [10, 1], [11, 2], [1, 10], [2, 11], [10, 11], [11, 10]],
                  clear: [[6, 6], [6, 1], [1, 6]] },
                { tag: "close", icon: "closeIcon", ink: [[6, 6], [2, 2], [9, 2]], clear: [[6, 1], [1, 6]] },
            ]
        }
        function test_icons(data) {
            const stub = createTemporaryObject(stubComponent, test)
            const win = makeWindow(stub)
            const bar = win.bar
            bar.showFullscreen = true
            if (data.maximized)
                win.visibility = Window.Maximized
            for (const dark of [true, false]) {
                NRThemeManager.darkMode = dark
                // Colour changes animate for 200 ms.
                wait(400)
                const image = grabImage(bar)
                const ground = NRThemeManager.surface
                const ink = NRThemeManager.textSecondary
                for (const p of data.ink) {
                    const c = iconPixel(image, bar, data.icon, p[0] + 0.5, p[1] + 0.5)
                    verify(distance(c, ground) > 0.6 * distance(ink, ground),
                           data.tag + " ink at " + p + " " + c + (dark ? " dark" : " light"))
                }
                for (const p of data.clear) {
                    const c = iconPixel(image, bar, data.icon, p[0] + 0.5, p[1] + 0.5)
                    verify(distance(c, ground) < 0.05, data.tag + " clear at " + p + " " + c + (dark ? " dark" : " light"))
                }
            }
            if (data.maximized)
                win.visibility = Window.Windowed
        }

        // The close icon turns white on the red hover fill.
        function test_closeHover() {
            const bar = makeBar()
            const close = button(bar, "closeButton")
            mouseMove(close, 18, 18)
            tryVerify(function() { return Qt.colorEqual(findChild(close, "buttonBackground").color, NRThemeManager.norvikRed) })
            wait(200)
            const image = grabImage(bar)
            const c = iconPixel(image, bar, "closeIcon", 6.5, 6.5)
            verify(c.r > 0.9 && c.g > 0.85 && c.b > 0.85, "white cross " + c)
        }

        function test_screenshots() {
            const stub = createTemporaryObject(stubComponent, test)
            const bar = makeBar({ frameless: stub, title: "Norvik Tessel", showMaximize: true })
            wait(300)
            verify(screenshots.saveAll(bar, "titlebar-active").length === 4)
            stub.windowActive = false
            tryCompare(bar, "opacity", 0.7)
            verify(screenshots.saveAll(bar, "titlebar-inactive").length === 4)
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
