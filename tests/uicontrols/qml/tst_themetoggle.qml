import QtQuick
import QtTest
import Norvik.Ui

// NRThemeToggle: a moon in dark mode, a sun in light mode (sampled from the
// screen), drawn anew before the half turn; click, keys and the accessibility
// action switch the mode; names and tip follow it.
Item {
    id: stage
    width: 200
    height: 120

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: toggleComponent
        NRThemeToggle {
            x: 40
            y: 40
        }
    }

    TestCase {
        name: "NRThemeToggle"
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

        function cleanup() {
            mouseMove(stage, stage.width - 1, stage.height - 1)
            NRThemeManager.darkMode = true
        }

        function distance(a, b) {
            return Math.max(Math.abs(a.r - b.r), Math.abs(a.g - b.g), Math.abs(a.b - b.b))
        }
        // A pixel of the icon's 20 x 20 canvas, as shown on the stage after the
        // icon's rotation about its centre.
        function iconPixel(image, toggle, cx, cy) {
            const icon = findChild(toggle, "toggleIcon")
            const a = icon.rotation * Math.PI / 180
            const dx = cx - 10
            const dy = cy - 10
            const x = toggle.x + icon.x + 10 + dx * Math.cos(a) - dy * Math.sin(a)
            const y = toggle.y + icon.y + 10 + dx * Math.sin(a) + dy * Math.cos(a)
            return image.pixel(Math.floor(x), Math.floor(y))
        }
        // The crescent's lower left edge (moon only) and the sun's disc (sun only).
        function shows(toggle) {
            const image = grabImage(stage)
            const ground = NRThemeManager.pageBg
            const moonInk = distance(iconPixel(image, toggle, 7.5, 15.5), ground) > 0.3
            const sunInk = distance(iconPixel(image, toggle, 9.5, 13.5), ground) > 0.3
            const moonClear = distance(iconPixel(image, toggle, 7.5, 15.5), ground) < 0.05
            const sunClear = distance(iconPixel(image, toggle, 9.5, 13.5), ground) < 0.05
            if (moonInk && sunClear)
                return "moon"
            if (sunInk && moonClear)
                return "sun"
            return "unclear"
        }

        function test_iconPerMode_data() {
            return [
                { tag: "dark", dark: true, icon: "moon", rotation: 0 },
                { tag: "light", dark: false, icon: "sun", rotation: 180 },
            ]
        }

        function test_iconPerMode(data) {
            NRThemeManager.darkMode = data.dark
            const toggle = createTemporaryObject(toggleComponent, stage)
            const icon = findChild(toggle, "toggleIcon")
            tryCompare(icon, "rotation", data.rotation)
            waitForRendering(toggle)
            tryVerify(function() { return shows(toggle) === data.icon }, 2000, "shows " + shows(toggle))
        }

        // The other icon is drawn at once, while the half turn is still ahead.
        function test_redrawThenTurn() {
            const toggle = createTemporaryObject(toggleComponent, stage)
            const icon = findChild(toggle, "toggleIcon")
            waitForRendering(toggle)
            compare(shows(toggle), "moon")
            const seen = []
            const record = function() { seen.push({ rotation: icon.rotation, dark: toggle._isDark }) }
            icon.paint.connect(record)
            NRThemeManager.toggleTheme()
            tryCompare(icon, "rotation", 180)
            icon.paint.disconnect(record)
            verify(seen.length > 0, "repainted")
            verify(!seen[0].dark && seen[0].rotation < 180, "first repaint at " + seen[0].rotation)
            waitForRendering(toggle)
            tryVerify(function() { return shows(toggle) === "sun" }, 2000)
        }

        function test_activation_data() {
            return [
                { tag: "click" },
                { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter", key: Qt.Key_Enter },
                { tag: "Space", key: Qt.Key_Space },
                { tag: "accessibility press", press: true },
            ]
        }

        function test_activation(data) {
            const toggle = createTemporaryObject(toggleComponent, stage)
            const act = function() {
                if (data.key !== undefined) {
                    toggle.forceActiveFocus()
                    keyClick(data.key)
                } else if (data.press) {
                    toggle.Accessible.pressAction()
                } else {
                    mouseClick(toggle)
                }
            }
            act()
            compare(NRThemeManager.darkMode, false)
            act()
            compare(NRThemeManager.darkMode, true)
        }

        function test_otherKeysIgnored() {
            const toggle = createTemporaryObject(toggleComponent, stage)
            toggle.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Escape)
            compare(NRThemeManager.darkMode, true)
        }

        function test_namesFollowMode() {
            const toggle = createTemporaryObject(toggleComponent, stage)
            const tip = findChild(toggle, "toggleToolTip")
            compare(toggle.Accessible.role, Accessible.Button)
            compare(toggle.Accessible.name, "Switch to light mode")
            compare(toggle.Accessible.description, "Toggle dark / light theme")
            compare(tip.text, "Switch to Light Mode")
            NRThemeManager.toggleTheme()
            compare(toggle.Accessible.name, "Switch to dark mode")
            compare(tip.text, "Switch to Dark Mode")
            compare(tip.delay, 400)
            mouseMove(toggle, 18, 18)
            tryCompare(tip, "opened", true)
            mouseMove(stage, stage.width - 1, stage.height - 1)
            tryCompare(tip, "opened", false)
        }

        // Hover or focus: the hover fill; focus adds the red border.
        function test_background() {
            const toggle = createTemporaryObject(toggleComponent, stage)
            const background = findChild(toggle, "toggleBackground")
            compare(background.color.a, 0)
            mouseMove(toggle, 18, 18)
            tryVerify(function() { return Qt.colorEqual(background.color, NRThemeManager.surfaceHover) })
            compare(background.border.width, 0)
            mouseMove(stage, stage.width - 1, stage.height - 1)
            tryVerify(function() { return background.color.a === 0 })
            toggle.forceActiveFocus()
            tryVerify(function() { return Qt.colorEqual(background.color, NRThemeManager.surfaceHover) })
            compare(background.border.width, 1)
            compare(Qt.colorEqual(background.border.color, NRThemeManager.norvikRed), true)
        }

        function test_tabFocus() {
            const toggle = createTemporaryObject(toggleComponent, stage)
            verify(toggle.activeFocusOnTab)
            compare(toggle.implicitWidth, 36)
            compare(toggle.implicitHeight, 36)
        }
    }
}
