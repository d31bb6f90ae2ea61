import QtQuick
import QtTest
import Norvik.Ui

// NRButton as drawn: its fill in every variant and state, sampled from the
// screen in both modes; what it ignores (disabled, loading, keys); its size.
Item {
    id: stage
    width: 400
    height: 200

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: buttonComponent
        NRButton {
            x: 40
            y: 40
            text: "Save"
        }
    }

    SignalSpy {
        id: clickSpy
        signalName: "clicked"
    }

    TestCase {
        name: "NRButton"
        when: windowShown

        function near(actual, expected) {
            const tolerance = 2.5 / 255
            return Math.abs(actual.r - expected.r) <= tolerance && Math.abs(actual.g - expected.g) <= tolerance
                && Math.abs(actual.b - expected.b) <= tolerance
        }
        function blend(top, bottom, alpha) {
            return Qt.rgba(top.r * alpha + bottom.r * (1 - alpha), top.g * alpha + bottom.g * (1 - alpha),
                           top.b * alpha + bottom.b * (1 - alpha), 1)
        }
        // A point of the fill beside the content, in the stage's coordinates.
        function fillAt(button) {
            return grabImage(stage).pixel(button.x + 5, button.y + button.height / 2)
        }
        function expectFill(button, expected, what) {
            let actual
            tryVerify(function() { actual = fillAt(button); return near(actual, expected) }, 2000,
                      what + ": fill " + actual + ", expected " + expected)
        }

        function create(properties) {
            const button = createTemporaryObject(buttonComponent, stage, properties)
            verify(button)
            clickSpy.target = button
            clickSpy.clear()
            return button
        }

        function cleanup() {
            mouseMove(stage, stage.width - 1, stage.height - 1)
            NRThemeManager.darkMode = true
        }

        function fills(variant) {
            const t = NRThemeManager
            switch (variant) {
            case "secondary":
                return { resting: t.surface, hover: t.surfaceHover, pressed: t.surface, content: t.textPrimary }
            case "danger":
                return { resting: t.safetyStop, hover: Qt.lighter(t.safetyStop, 1.15),
                         pressed: Qt.darker(t.safetyStop, 1.15), content: "#FFFFFF" }
            case "ghost":
                return { resting: t.pageBg, hover: t.surfaceHover, pressed: t.surface, content: t.textSecondary }
            default:
                return { resting: t.norvikRed, hover: t.norvikRedLight, pressed: Qt.darker(t.norvikRed, 1.15),
                         content: "#FFFFFF" }
            }
        }

        function test_fills_data() {
            const rows = []
            for (const dark of [true, false]) {
                for (const variant of ["primary", "secondary", "danger", "ghost", "bogus"])
                    rows.push({ tag: (dark ? "dark " : "light ") + variant, dark: dark, variant: variant })
            }
            return rows
        }

        // Resting, hovered, pressed; a press wins over the hover.
        function test_fills(data) {
            NRThemeManager.darkMode = data.dark
            const button = create({ variant: data.variant })
            const want = fills(data.variant)
            expectFill(button, want.resting, "resting")
            mouseMove(button, button.width / 2, button.height / 2)
            expectFill(button, want.hover, "hovered")
            mousePress(button, button.width / 2, button.height / 2)
            expectFill(button, want.pressed, "pressed")
            mouseRelease(button, button.width / 2, button.height / 2)
            expectFill(button, want.hover, "released")
            compare(clickSpy.count, 1)
            const label = findChild(button, "buttonLabel")
            compare(Qt.colorEqual(label.color, want.content), true, "content colour " + label.color)
            compare(button.opacity, 1.0)
        }

        function test_inert_data() {
            return [
                { tag: "disabled", enabled: false, loading: false, opacity: 0.5 },
                { tag: "loading", enabled: true, loading: true, opacity: 1.0 },
            ]
        }

        // Disabled and loading buttons keep their resting fill under the
        // pointer and emit nothing; only the disabled one is faded.
        function test_inert(data) {
            const button = create({ variant: "primary", enabled: data.enabled, loading: data.loading,
                                    icon: Qt.resolvedUrl("icon.png") })
            const resting = NRThemeManager.norvikRed
            expectFill(button, blend(resting, NRThemeManager.pageBg, data.opacity), "resting")
            mouseMove(button, button.width / 2, button.height / 2)
            mousePress(button, button.width / 2, button.height / 2)
            wait(300)
            verify(near(fillAt(button), blend(resting, NRThemeManager.pageBg, data.opacity)), "pressed inert button")
            mouseRelease(button, button.width / 2, button.height / 2)
            mouseClick(button)
            compare(clickSpy.count, 0)
            compare(button.opacity, data.opacity)

            compare(findChild(button, "buttonSpinner").visible, data.loading)
            compare(findChild(button, "buttonIcon").visible, !data.loading)
            compare(findChild(button, "buttonLabel").visible, true)
            compare(findChild(button, "buttonMouseArea").cursorShape, Qt.ArrowCursor)
        }

        function test_iconShownWhenIdle() {
            const button = create({ icon: Qt.resolvedUrl("icon.png") })
            compare(findChild(button, "buttonIcon").visible, true)
            compare(findChild(button, "buttonSpinner").visible, false)
            compare(findChild(button, "buttonMouseArea").cursorShape, Qt.PointingHandCursor)
        }

        // Keys never press the button, though it takes the focus and shows a ring.
        function test_keysDoNotPress() {
            const button = create({})
            button.forceActiveFocus()
            verify(button.activeFocus)
            const ring = findChild(button, "buttonFocusRing")
            verify(ring.visible)
            compare(ring.width, button.width + 4)
            for (const key of [Qt.Key_Space, Qt.Key_Return, Qt.Key_Enter])
                keyClick(key)
            compare(clickSpy.count, 0)
            button.focus = false
            verify(!ring.visible)
        }

        function test_clickFocuses() {
            const button = create({})
            mouseClick(button)
            verify(button.activeFocus)
        }

        function test_size_data() {
            return [
                { tag: "text", props: { text: "Save" }, height: 36, pad: 24 },
                { tag: "compact text", props: { text: "Save", compact: true }, height: 28, pad: 16 },
                { tag: "empty", props: { text: "" }, height: 36, width: 24 },
                { tag: "compact empty", props: { text: "", compact: true }, height: 28, width: 16 },
                { tag: "empty loading", props: { text: "", loading: true }, height: 36, width: 24 + 16 },
                { tag: "compact empty loading", props: { text: "", loading: true, compact: true }, height: 28,
                  width: 16 + 14 },
            ]
        }

        function test_size(data) {
            const button = create(data.props)
            compare(button.implicitHeight, data.height)
            if (data.width !== undefined) {
                compare(button.implicitWidth, data.width)
            } else {
                const label = findChild(button, "buttonLabel")
                compare(button.implicitWidth, label.implicitWidth + data.pad)
            }
        }

        // A wider button keeps its content in the middle.
        function test_contentCentred() {
            const button = create({ width: 300 })
            const label = findChild(button, "buttonLabel")
            const centre = label.mapToItem(button, label.width / 2, 0).x
            verify(Math.abs(centre - 150) <= 1, "label centre " + centre)
        }

        function test_followsTheme() {
            const button = create({ variant: "secondary" })
            expectFill(button, NRThemeManager.surface, "dark")
            NRThemeManager.toggleTheme()
            compare(NRThemeManager.darkMode, false)
            expectFill(button, NRThemeManager.surface, "light")
            compare(Qt.colorEqual(NRThemeManager.surface, "#FFFFFF"), true)
        }

        // Assistive technology sees a button named by its text, pressed
        // only while it would take a click.
        function test_accessible() {
            const button = create({ text: "Save" })
            const area = findChild(button, "buttonMouseArea")
            compare(area.Accessible.name, "Save")
            compare(area.Accessible.role, Accessible.Button)
            area.Accessible.pressAction()
            compare(clickSpy.count, 1)
            button.loading = true
            area.Accessible.pressAction()
            compare(clickSpy.count, 1)
        }
    }
}
