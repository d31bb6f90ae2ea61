import QtQuick
import QtTest
import Norvik.Ui

// NREmptyState: the column's rules, the four drawings as painted (sampled
// pixels in both modes), what repaints the drawing, and the action button.
Item {
    id: stage
    width: 480
    height: 400

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: emptyComponent
        NREmptyState { x: 40; y: 20 }
    }

    SignalSpy {
        id: paintSpy
        signalName: "paint"
    }
    SignalSpy {
        id: actionSpy
        signalName: "actionClicked"
    }

    TestCase {
        name: "NREmptyState"
        when: windowShown

        function cleanup() {
            mouseMove(stage, stage.width - 1, stage.height - 1)
            NRThemeManager.darkMode = true
        }

        function create(properties) {
            const empty = createTemporaryObject(emptyComponent, stage, properties)
            verify(empty)
            actionSpy.target = empty
            actionSpy.clear()
            return empty
        }
        function near(actual, expected, tolerance) {
            const t = (tolerance === undefined ? 3 : tolerance) / 255
            return Math.abs(actual.r - expected.r) <= t && Math.abs(actual.g - expected.g) <= t
                && Math.abs(actual.b - expected.b) <= t
        }
        // Inked: at least half-way from the page colour to the stroke colour.
        function inked(p) {
            const bg = NRThemeManager.pageBg
            const fg = NRThemeManager.textMuted
            const full = Math.abs(fg.r - bg.r) + Math.abs(fg.g - bg.g) + Math.abs(fg.b - bg.b)
            const got = Math.abs(p.r - bg.r) + Math.abs(p.g - bg.g) + Math.abs(p.b - bg.b)
            return got >= full / 2
        }

        function test_layout_data() {
            return [
                { tag: "defaults", props: {}, height: 64 },
                { tag: "action", props: { showAction: true, actionText: "Add device" }, height: 128, button: true },
                { tag: "action without text", props: { showAction: true }, height: 80, button: false },
                { tag: "text without action", props: { actionText: "Add device" }, height: 64, button: false },
            ]
        }

        function test_layout(data) {
            const empty = create(data.props)
            compare(empty.implicitWidth, 320)
            compare(empty.implicitHeight, data.height)
            if (data.button !== undefined)
                compare(findChild(empty, "actionButton").visible, data.button)
        }

        // Title alone: drawing, one gap, the title; nothing for the description.
        function test_titleOnly() {
            const empty = create({ title: "No devices yet" })
            const title = findChild(empty, "titleText")
            verify(title.visible)
            verify(!findChild(empty, "descriptionText").visible)
            compare(empty.implicitHeight, 64 + 12 + title.height)
            compare(title.y, 76)
            const both = create({ title: "No devices yet", description: "Devices appear here once they are claimed." })
            const description = findChild(both, "descriptionText")
            compare(both.implicitHeight, 64 + 12 + findChild(both, "titleText").height + 12 + description.height)
            compare(description.lineHeight, 1.4)
            compare(description.font.pixelSize, 14)
            compare(findChild(both, "titleText").font.pixelSize, 18)
            compare(findChild(both, "titleText").font.weight, Font.Bold)
        }

        function test_columnWidth_data() {
            return [
                { tag: "400", width: 400, column: 280 },
                { tag: "328", width: 328, column: 280 },
                { tag: "320", width: 320, column: 272 },
                { tag: "100", width: 100, column: 52 },
            ]
        }

        function test_columnWidth(data) {
            const empty = create({ width: data.width, title: "Nothing here" })
            compare(findChild(empty, "contentColumn").width, data.column)
            compare(findChild(empty, "titleText").width, data.column)
            const canvas = findChild(empty, "iconCanvas")
            compare(canvas.mapToItem(empty, 32, 0).x, data.width / 2)
        }

        // Points on each drawing's strokes, and points they leave empty.
        function test_drawing_data() {
            const rows = []
            const drawings = {
                "devices": { ink: [[32, 8], [14, 24], [26, 44], [32, 48]], clear: [[32, 24], [28, 28], [32, 56]] },
                "sessions": { ink: [[32, 8], [26, 32], [8, 32]], clear: [[14, 24], [32, 48]] },
                "users": { ink: [[32, 12], [14, 50], [32, 38]], clear: [[32, 22], [32, 48]] },
                "search": { ink: [[28, 12], [45, 45], [28, 28]], clear: [[28, 16], [20, 28]] },
            }
            for (const dark of [true, false]) {
                for (const icon of ["devices", "sessions", "users", "search", "", "Search", "gear"]) {
                    const shape = drawings[icon] !== undefined ? icon : "devices"
                    rows.push({ tag: (dark ? "dark " : "light ") + (icon === "" ? "(empty)" : icon), dark: dark,
                                icon: icon, ink: drawings[shape].ink, clear: drawings[shape].clear })
                }
            }
            return rows
        }

        function test_drawing(data) {
            NRThemeManager.darkMode = data.dark
            const empty = create({ icon: data.icon })
            const canvas = findChild(empty, "iconCanvas")
            const origin = canvas.mapToItem(stage, 0, 0)
            let image
            // The canvas paints on the next frame.
            tryVerify(function() {
                image = grabImage(stage)
                return inked(image.pixel(origin.x + data.ink[0][0], origin.y + data.ink[0][1]))
            }, 2000)
            for (const point of data.ink) {
                const p = image.pixel(origin.x + point[0], origin.y + point[1])
                verify(inked(p), "no ink at " + point + ": " + p)
                verify(near(p, NRThemeManager.textMuted, 60), "ink colour at " + point + ": " + p)
            }
            for (const point of data.clear) {
                const p = image.pixel(origin.x + point[0], origin.y + point[1])
                verify(near(p, NRThemeManager.pageBg, 2), "ink at " + point + ": " + p)
            }
        }

        // Creation, `icon` and a theme change repaint; nothing else does.
        function test_repaints() {
            const empty = create({ title: "a" })
            const canvas = findChild(empty, "iconCanvas")
            paintSpy.target = canvas
            tryVerify(function() { return canvas.available }, 2000)
            waitForRendering(empty)
            wait(50)
            paintSpy.clear()
            empty.title = "b"
            empty.description = "c"
            empty.showAction = true
            empty.actionText = "d"
            empty.width = 400
            waitForRendering(empty)
            wait(100)
            compare(paintSpy.count, 0)
            empty.icon = "search"
            tryCompare(paintSpy, "count", 1)
            NRThemeManager.toggleTheme()
            tryCompare(paintSpy, "count", 2)
            wait(100)
            compare(paintSpy.count, 2)
        }

        function test_themeColours() {
            const empty = create({ title: "t", description: "d", showAction: true, actionText: "Go" })
            for (const dark of [false, true]) {
                NRThemeManager.darkMode = dark
                verify(Qt.colorEqual(findChild(empty, "titleText").color, NRThemeManager.textPrimary))
                verify(Qt.colorEqual(findChild(empty, "descriptionText").color, NRThemeManager.textSecondary))
                tryVerify(function() { return Qt.colorEqual(findChild(empty, "actionButton").color,
                                                            NRThemeManager.norvikRed) }, 1000)
            }
        }

        function test_action() {
            const empty = create({ showAction: true, actionText: "Add device" })
            const button = findChild(empty, "actionButton")
            const label = findChild(empty, "actionLabel")
            compare(button.width, label.implicitWidth + 24)
            compare(button.height, 36)
            compare(button.radius, 6)
            verify(Qt.colorEqual(label.color, "#FFFFFF"))
            verify(Qt.colorEqual(button.color, NRThemeManager.norvikRed))
            mouseMove(button, button.width / 2, button.height / 2)
            verify(!Qt.colorEqual(button.color, NRThemeManager.norvikRedLight), "the fill jumped")
            tryVerify(function() { return Qt.colorEqual(button.color, NRThemeManager.norvikRedLight) }, 1000)
            compare(findChild(empty, "actionMouse").cursorShape, Qt.PointingHandCursor)
            mouseClick(button)
            compare(actionSpy.count, 1)
            mouseClick(button)
            compare(actionSpy.count, 2)
            findChild(empty, "actionMouse").Accessible.pressAction()
            compare(actionSpy.count, 3)
            compare(findChild(empty, "actionMouse").Accessible.name, "Add device")
        }
    }
}
