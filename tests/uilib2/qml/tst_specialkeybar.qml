import QtQuick
import QtTest
import Norvik.Ui
import "Ink.js" as Ink

// NRSpecialKeyBar: every key's code, the modifier toggles and their latched
// look, key widths, and the sideways scrolling of a narrow bar.
Item {
    id: stage
    width: 600
    height: 120

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: barComponent
        NRSpecialKeyBar {}
    }

    SignalSpy { id: keySpy; signalName: "specialKeyPressed" }
    SignalSpy { id: modifierSpy; signalName: "modifierToggled" }

    TestCase {
        name: "NRSpecialKeyBar"
        when: windowShown

        function create(properties) {
            const bar = createTemporaryObject(barComponent, stage, properties || {})
            verify(bar)
            waitForRendering(bar) // positioners and layouts place their items before a frame
            keySpy.target = bar
            modifierSpy.target = bar
            keySpy.clear()
            modifierSpy.clear()
            return bar
        }
        function cleanup() {
            NRThemeManager.darkMode = true
        }
        // Scrolls the row so that the key is in view, then clicks it.
        function clickKey(bar, label) {
            const key = findChild(bar, "key_" + label)
            verify(key, label)
            const flick = findChild(bar, "keyFlickable")
            flick.contentX = Math.max(0, Math.min(key.x, flick.contentWidth - flick.width))
            mouseClick(key)
            return key
        }

        function test_keys_data() {
            const rows = [
                { tag: "Esc", code: 0x01000000, toggle: false },
                { tag: "Tab", code: 0x01000001, toggle: false },
                { tag: "Ctrl", code: 0x01000021, toggle: true },
                { tag: "Alt", code: 0x01000023, toggle: true },
                { tag: "Shift", code: 0x01000020, toggle: true },
                { tag: "Win", code: 0x01000022, toggle: false },
                { tag: "Del", code: 0x01000007, toggle: false },
                { tag: "BkSp", code: 0x01000003, toggle: false },
                { tag: "Enter", code: 0x01000004, toggle: false },
                { tag: "Space", code: 0x20, toggle: false },
                { tag: "Up", code: 0x01000013, toggle: false },
                { tag: "Down", code: 0x01000015, toggle: false },
                { tag: "Left", code: 0x01000012, toggle: false },
                { tag: "Right", code: 0x01000014, toggle: false },
            ]
            for (let n = 1; n <= 12; ++n)
                rows.push({ tag: "F" + n, code: 0x0100002F + n, toggle: false })
            return rows
        }

        function test_keys(data) {
            const bar = create()
            clickKey(bar, data.tag)
            const spy = data.toggle ? modifierSpy : keySpy
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], data.code)
            compare((data.toggle ? keySpy : modifierSpy).count, 0)
            // The bar never latches a modifier itself.
            verify(!bar.ctrlActive && !bar.altActive && !bar.shiftActive)
        }

        // The order on the bar: main keys, the separator, F1 to F12.
        function test_order() {
            const bar = create()
            const labels = ["Esc", "Tab", "Ctrl", "Alt", "Shift", "Win", "Del", "BkSp", "Enter", "Space", "Up",
                            "Down", "Left", "Right"]
            for (let n = 1; n <= 12; ++n)
                labels.push("F" + n)
            let x = -1
            for (let i = 0; i < labels.length; ++i) {
                const key = findChild(bar, "key_" + labels[i])
                verify(key.x > x, labels[i])
                x = key.x
                if (i === 14) {
                    const separator = findChild(bar, "keySeparator")
                    compare(separator.x, findChild(bar, "key_Right").x + findChild(bar, "key_Right").width + 4)
                    compare(key.x, separator.x + 1 + 4)
                    compare(separator.height, 28)
                }
            }
        }

        function test_ctrlTwiceWithoutOwner() {
            const bar = create()
            const key = clickKey(bar, "Ctrl")
            mouseClick(key)
            compare(modifierSpy.count, 2)
            compare(modifierSpy.signalArguments[1][0], 0x01000021)
            verify(!key.isActive)
            wait(300)
            verify(!Qt.colorEqual(key.color, NRThemeManager.norvikRed))
            verify(Qt.colorEqual(key.border.color, NRThemeManager.border))
        }

        // The owner's latch: red with a white label, reached through the 200 ms
        // animation, and no signal.
        function test_latchedLook_data() {
            return [
                { tag: "Ctrl, dark", property: "ctrlActive", key: "Ctrl", dark: true },
                { tag: "Alt, light", property: "altActive", key: "Alt", dark: false },
                { tag: "Shift, dark", property: "shiftActive", key: "Shift", dark: true },
                { tag: "Shift, light", property: "shiftActive", key: "Shift", dark: false },
            ]
        }

        function test_latchedLook(data) {
            NRThemeManager.darkMode = data.dark
            const bar = create()
            const key = findChild(bar, "key_" + data.key)
            bar[data.property] = true
            tryVerify(() => Qt.colorEqual(key.color, NRThemeManager.norvikRed), 1000)
            verify(Qt.colorEqual(key.border.color, NRThemeManager.norvikRed))
            tryVerify(() => Qt.colorEqual(findChild(key, "keyLabel").color, "#FFFFFF"), 1000)
            compare(keySpy.count + modifierSpy.count, 0)
            // Only that key; the Win key (Meta) never latches.
            for (const other of ["Ctrl", "Alt", "Shift", "Win"]) {
                if (other !== data.key)
                    verify(Qt.colorEqual(findChild(bar, "key_" + other).color, NRThemeManager.surface), other)
            }
            // Sampled on screen: the key's middle shows the brand red, not the label.
            verify(Qt.colorEqual(Ink.sampler(grabImage(stage), key, stage)(3, key.height / 2), NRThemeManager.norvikRed))
            bar[data.property] = false
            tryVerify(() => Qt.colorEqual(key.color, NRThemeManager.surface), 1000)
        }

        function test_keyWidth_data() {
            return [
                { tag: "Esc keeps the minimum", key: "Esc" },
                { tag: "Shift grows with its label", key: "Shift" },
                { tag: "Space", key: "Space" },
                { tag: "Up", key: "Up" },
                { tag: "F12 is square", key: "F12", square: true },
            ]
        }

        function test_keyWidth(data) {
            const bar = create()
            const key = findChild(bar, "key_" + data.key)
            compare(key.height, 36)
            compare(key.radius, 6)
            if (data.square) {
                compare(key.width, 36)
                return
            }
            const label = findChild(key, "keyLabel")
            compare(label.font.family, NRThemeManager.monoFontFamily)
            compare(label.font.pixelSize, 12)
            compare(key.width, Math.max(label.implicitWidth + 16, 40))
            if (label.implicitWidth > 24)
                verify(key.width > 40)
            else
                compare(key.width, 40)
        }

        // A narrow bar scrolls sideways, stops at both ends, and a drag that
        // begins on a key clicks nothing; an upright drag does nothing.
        function test_scrolling() {
            const bar = create({ width: 300 })
            const flick = findChild(bar, "keyFlickable")
            compare(flick.width, 292)
            compare(flick.height, 36)
            verify(flick.contentWidth > flick.width)
            compare(flick.contentX, 0)
            // To the left beyond the end: stops at 0.
            mouseDrag(flick, 40, 18, 200, 0)
            compare(flick.contentX, 0)
            for (let i = 0; i < 12; ++i)
                mouseDrag(flick, 250, 18, -220, 0)
            tryCompare(flick, "moving", false)
            compare(flick.contentX, flick.contentWidth - flick.width)
            compare(keySpy.count + modifierSpy.count, 0)
            // Upright, the row does not move (a press and release on one
            // key is still that key's click).
            const before = flick.contentX
            mouseDrag(flick, 100, 30, 0, -25)
            compare(flick.contentX, before)
            compare(flick.contentY, 0)
            verify(flick.clip)
        }

        function test_size() {
            const bar = create()
            compare(bar.width, stage.width)
            compare(bar.height, 44)
            const free = createTemporaryObject(barComponent, null)
            compare(free.width, 360)
        }
    }
}
