import QtQuick
import QtTest
import Norvik.Ui
import "Ink.js" as Ink

// NRSidebar: collapsing and its one notification, the rows and what a click
// reports, the collapsed tooltip, the row states, and the chevron that turns
// without being repainted.
Item {
    id: stage
    width: 480
    height: 400

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    readonly property var entries: [
        { icon: Qt.resolvedUrl("nav.svg"), label: "Home", path: "/home", active: true },
        { icon: Qt.resolvedUrl("nav.svg"), label: "Devices", path: "/devices" },
        { label: "No icon or path" },
        { icon: Qt.resolvedUrl("nav.svg"), label: "A label far too long to fit in the bar's width", path: "/long" }
    ]

    Component {
        id: sidebarComponent
        NRSidebar {}
    }

    SignalSpy { id: collapsedSpy; signalName: "collapsedChanged" }
    SignalSpy { id: clickSpy; signalName: "itemClicked" }
    SignalSpy { id: paintSpy; signalName: "paint" }

    TestCase {
        name: "NRSidebar"
        when: windowShown

        function create(properties) {
            const sidebar = createTemporaryObject(sidebarComponent, stage, properties || {})
            verify(sidebar)
            waitForRendering(sidebar) // positioners and layouts place their items before a frame
            collapsedSpy.target = sidebar
            clickSpy.target = sidebar
            collapsedSpy.clear()
            clickSpy.clear()
            return sidebar
        }
        function cleanup() {
            NRThemeManager.darkMode = true
        }
        function item(sidebar, index) {
            wait(0) // rows of an old model go at the next turn of the loop
            return findChild(sidebar, "navItem_" + index)
        }

        function test_size() {
            const sidebar = create()
            compare(sidebar.width, 192)
            compare(sidebar.height, stage.height)
            const free = createTemporaryObject(sidebarComponent, null)
            compare(free.implicitHeight, 600)
            // An empty model: background, border and toggle only.
            compare(findChild(sidebar, "navColumn").height, 0)
            verify(findChild(sidebar, "toggleButton").visible)
            const toggle = findChild(sidebar, "toggleButton")
            compare(toggle.mapToItem(sidebar, 0, 0).y + 32, stage.height - 12)
        }

        // Who changes `collapsed` and how often it is reported.
        function test_collapse_data() {
            return [
                { tag: "toggle once", from: false, toggles: 1, assign: undefined, reports: 1, collapsed: true },
                { tag: "toggle twice", from: false, toggles: 2, assign: undefined, reports: 2, collapsed: false },
                { tag: "assign a new value", from: false, toggles: 0, assign: true, reports: 1, collapsed: true },
                { tag: "assign the same value", from: true, toggles: 0, assign: true, reports: 0, collapsed: true },
                { tag: "toggle from collapsed", from: true, toggles: 1, assign: undefined, reports: 1,
                  collapsed: false },
            ]
        }

        function test_collapse(data) {
            const sidebar = create({ collapsed: data.from, model: stage.entries })
            for (let i = 0; i < data.toggles; ++i)
                mouseClick(findChild(sidebar, "toggleButton"))
            if (data.assign !== undefined)
                sidebar.collapsed = data.assign
            compare(collapsedSpy.count, data.reports)
            compare(sidebar.collapsed, data.collapsed)
            tryCompare(sidebar, "width", data.collapsed ? 64 : 192)
            const label = findChild(item(sidebar, 0), "navLabel")
            compare(label.visible, !data.collapsed)
            compare(label.width, data.collapsed ? 0 : 120)
            tryCompare(label, "opacity", data.collapsed ? 0 : 1)
            compare(findChild(item(sidebar, 0), "itemContent").x, data.collapsed ? 20 : 16)
            tryCompare(findChild(sidebar, "chevronCanvas"), "rotation", data.collapsed ? 0 : 180)
            // A row click changes nothing of the bar.
            mouseClick(item(sidebar, 1))
            compare(sidebar.collapsed, data.collapsed)
        }

        function test_rows_data() {
            return [
                { tag: "first", index: 0, path: "/home" },
                { tag: "second", index: 1, path: "/devices" },
                { tag: "no path", index: 2, path: "" },
                { tag: "fourth, at the right end", index: 3, path: "/long", x: 180 },
            ]
        }

        function test_rows(data) {
            const sidebar = create({ model: stage.entries })
            const row = item(sidebar, data.index)
            compare(row.mapToItem(sidebar, 0, 0).y, 8 + 42 * data.index)
            compare(row.height, 40)
            mouseClick(row, data.x !== undefined ? data.x : row.width / 2, 20)
            compare(clickSpy.count, 1)
            compare(Array.from(clickSpy.signalArguments[0]), [data.index, data.path])
            // The entry is not changed and no row becomes active by a click.
            compare(item(sidebar, data.index).isActive, data.index === 0)
            // An icon slot stays, with or without an image: labels line up.
            compare(findChild(row, "navLabel").mapToItem(sidebar, 0, 0).x, 16 + 20 + 12)
        }

        function test_rowStates() {
            const sidebar = create({ model: stage.entries })
            mouseMove(stage, 400, 390)
            const active = item(sidebar, 0)
            const idle = item(sidebar, 1)
            tryCompare(findChild(active, "activeIndicator"), "height", 20)
            compare(findChild(idle, "activeIndicator").height, 0)
            verify(Qt.colorEqual(findChild(active, "rowFill").color, NRThemeManager.surfaceHover))
            verify(Qt.colorEqual(findChild(idle, "rowFill").color, "transparent"))
            compare(findChild(active, "navIcon").opacity, 1.0)
            compare(findChild(idle, "navIcon").opacity, 0.7)
            verify(Qt.colorEqual(findChild(active, "navLabel").color, NRThemeManager.textPrimary))
            verify(Qt.colorEqual(findChild(idle, "navLabel").color, NRThemeManager.textSecondary))
            compare(findChild(active, "navLabel").font.weight, Font.Medium)
            compare(findChild(idle, "navLabel").font.weight, Font.Normal)
            // A hovered row takes the fill but not the rest.
            mouseMove(idle, 100, 20)
            tryVerify(() => Qt.colorEqual(findChild(idle, "rowFill").color, NRThemeManager.surfaceHover), 1000)
            compare(findChild(idle, "activeIndicator").height, 0)
            verify(Qt.colorEqual(findChild(idle, "navLabel").color, NRThemeManager.textSecondary))
            // The fill keeps clear of the accent bar.
            compare(findChild(idle, "rowFill").x, 4)
            // A long label is cut within 120 px.
            const longLabel = findChild(item(sidebar, 3), "navLabel")
            verify(longLabel.truncated)
            compare(longLabel.width, 120)
            // The active entry is the owner's: a new array moves it.
            sidebar.model = [{ label: "Home" }, { label: "Devices", active: true }]
            tryCompare(findChild(item(sidebar, 1), "activeIndicator"), "height", 20)
            compare(item(sidebar, 0).isActive, false)
        }

        // Collapsed: the label shows as a tip beside the bar after resting in
        // the row; expanded: never.
        function test_tooltip() {
            const sidebar = create({ model: stage.entries, collapsed: true })
            tryCompare(sidebar, "width", 64)
            const row = item(sidebar, 1)
            const tip = findChild(row, "tooltip")
            mouseMove(row, 30, 20)
            // Not at once: the tip waits its 400 ms.
            compare(tip.visible, false)
            tryCompare(tip, "visible", true, 2000)
            compare(tip.text, "Devices")
            compare(tip.x, row.width + 4)
            fuzzyCompare(tip.y, (40 - tip.height) / 2, 0.5)
            // Leaving the row hides it.
            mouseMove(stage, 400, 390)
            tryCompare(tip, "visible", false)
            // Expanded, resting in a row shows nothing.
            sidebar.collapsed = false
            tryCompare(sidebar, "width", 192)
            mouseMove(row, 60, 20)
            wait(800)
            compare(tip.visible, false)
            // Collapsing under a resting pointer shows it after the delay.
            sidebar.collapsed = true
            tryCompare(tip, "visible", true, 2000)
            sidebar.collapsed = false
            compare(tip.visible, false)
        }

        // The chevron: drawn once; collapsing only turns it; a theme switch
        // repaints it in the new textSecondary, pointing left while expanded
        // and right when collapsed.
        function test_chevron() {
            const sidebar = create({ model: stage.entries })
            const canvas = findChild(sidebar, "chevronCanvas")
            tryVerify(() => chevronPoint(canvas) === "left", 2000)
            paintSpy.target = canvas
            paintSpy.clear()
            mouseClick(findChild(sidebar, "toggleButton"))
            tryCompare(canvas, "rotation", 0)
            tryVerify(() => chevronPoint(canvas) === "right", 2000)
            mouseMove(findChild(sidebar, "toggleButton"), 16, 16)
            tryVerify(() => Qt.colorEqual(findChild(sidebar, "toggleFill").color, NRThemeManager.surfaceHover), 1000)
            compare(paintSpy.count, 0)
            NRThemeManager.darkMode = false
            tryCompare(paintSpy, "count", 1)
            tryVerify(() => chevronPoint(canvas) === "right", 2000)
            mouseClick(findChild(sidebar, "toggleButton"))
            tryCompare(canvas, "rotation", 180)
            tryVerify(() => chevronPoint(canvas) === "left", 2000)
            compare(paintSpy.count, 1)
        }

        // Where the chevron's tip is, from the ink on screen: the tip (11, 8)
        // of the unturned path, or (4, 8) once turned half a circle.
        function chevronPoint(canvas) {
            // Sampled in the button's unturned square: the canvas sits at (8, 8).
            const button = Ink.sampler(grabImage(stage), canvas.parent, stage)
            const sample = (x, y) => button(canvas.x + x, canvas.y + y)
            const ink = NRThemeManager.textSecondary
            const bg = NRThemeManager.surface
            if (Ink.drawn(sample, ink, bg, [[10, 8]], [[5, 8]]))
                return "right"
            if (Ink.drawn(sample, ink, bg, [[5, 8]], [[10, 8]]))
                return "left"
            return "none"
        }
    }
}
