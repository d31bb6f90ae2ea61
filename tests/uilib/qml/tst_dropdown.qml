import QtQuick
import QtTest
import Norvik.Ui
import NorvikTest

// NRDropdown: the face for matching and missing values, the list's place,
// size and stacking, clicks on entries, on the face and outside (which reach
// nothing beneath), the chevron turned rather than repainted, both modes.
Item {
    id: stage
    width: 600
    height: 480

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    // Something a stray click would reach.
    MouseArea {
        id: beneath
        x: 300
        y: 300
        width: 200
        height: 100
    }

    readonly property var entries: [
        { label: "Windows", value: "win" },
        { label: "Linux", value: "linux" },
        { label: "macOS", value: "mac" },
    ]

    Component {
        id: dropdownComponent
        NRDropdown { x: 40; y: 40 }
    }

    NRObjectFinder { id: finder }

    SignalSpy { id: selectedSpy; signalName: "selected" }
    SignalSpy { id: valueSpy; signalName: "currentValueChanged" }
    SignalSpy { id: beneathSpy; target: beneath; signalName: "clicked" }
    SignalSpy { id: beneathPressSpy; target: beneath; signalName: "pressed" }
    SignalSpy { id: paintSpy; signalName: "paint" }

    TestCase {
        name: "NRDropdown"
        when: windowShown

        function cleanup() {
            mouseMove(stage, 5, stage.height - 5)
            NRThemeManager.darkMode = true
            beneathSpy.clear()
            beneathPressSpy.clear()
        }

        function create(properties) {
            const dropdown = createTemporaryObject(dropdownComponent, stage, properties)
            verify(dropdown)
            selectedSpy.target = dropdown
            valueSpy.target = dropdown
            selectedSpy.clear()
            valueSpy.clear()
            return dropdown
        }
        // The list and the layer stand in the window's content item; they
        // are still the dropdown's own objects.
        function part(dropdown, name) {
            const found = finder.find(dropdown, name)
            verify(found, name)
            return found
        }
        function rows(dropdown) {
            const column = part(dropdown, "optionsColumn")
            const found = []
            for (let i = 0; i < column.children.length; ++i) {
                if (column.children[i].objectName === "optionItem")
                    found.push(column.children[i])
            }
            return found
        }
        function face(dropdown) {
            return part(dropdown, "faceLabel")
        }
        function open(dropdown) {
            mouseClick(dropdown)
            verify(dropdown.expanded)
            tryCompare(part(dropdown, "popup"), "opacity", 1)
        }

        function test_defaults() {
            const dropdown = create({})
            compare(dropdown.implicitWidth, 200)
            compare(dropdown.implicitHeight, 36)
            compare(face(dropdown).text, "Select...")
            verify(Qt.colorEqual(face(dropdown).color, NRThemeManager.textMuted))
            compare(face(dropdown).font.pixelSize, 14)
            // An empty list opens as an 8 px strip that a click elsewhere closes.
            open(dropdown)
            compare(part(dropdown, "popup").height, 8)
            mouseClick(stage, 500, 20)
            verify(!dropdown.expanded)
            verify(!part(dropdown, "popup").visible)
        }

        function test_face_data() {
            return [
                { tag: "second entry", model: stage.entries, value: "linux", label: "Linux", placeholder: false,
                  selected: [false, true, false] },
                { tag: "no such value", model: stage.entries, value: "bsd", label: "Select...", placeholder: true,
                  selected: [false, false, false] },
                { tag: "empty value", model: stage.entries, value: "", label: "Select...", placeholder: true,
                  selected: [false, false, false] },
                { tag: "duplicates", value: "a",
                  model: [{ label: "First", value: "a" }, { label: "Second", value: "a" }, { label: "Other", value: "b" }],
                  label: "First", placeholder: false, selected: [true, true, false] },
                { tag: "number value", value: "1",
                  model: [{ label: "One", value: 1 }, { label: "Uno", value: "1" }],
                  label: "Uno", placeholder: false, selected: [false, true] },
                { tag: "entry without label", value: "x", model: [{ value: "x" }], label: "", placeholder: false,
                  selected: [true] },
                { tag: "null model", model: null, value: "", label: "Select...", placeholder: true, selected: [] },
                { tag: "own placeholder", model: stage.entries, value: "", label: "Pick an OS", placeholder: true,
                  selected: [false, false, false], props: { placeholder: "Pick an OS" } },
            ]
        }

        function test_face(data) {
            const props = Object.assign({ model: data.model, currentValue: data.value }, data.props || {})
            const dropdown = create(props)
            compare(face(dropdown).text, data.label)
            compare(dropdown._isPlaceholder, data.placeholder)
            verify(Qt.colorEqual(face(dropdown).color, data.placeholder ? NRThemeManager.textMuted
                                                                        : NRThemeManager.textPrimary))
            open(dropdown)
            const list = rows(dropdown)
            compare(list.length, data.selected.length)
            const count = data.model ? data.model.length : 0
            compare(part(dropdown, "popup").height, data.model ? count * 36 + 8 : 8)
            for (let i = 0; i < list.length; ++i) {
                compare(list[i].isSelected, data.selected[i], "row " + i)
                compare(list[i].height, 36)
                const label = finder.find(list[i], "optionLabel")
                verify(Qt.colorEqual(label.color, data.selected[i] ? NRThemeManager.norvikRed : NRThemeManager.textPrimary))
                tryVerify(function() { return Qt.colorEqual(list[i].color, data.selected[i] ? NRThemeManager.surfaceHover
                                                                                            : "transparent") }, 1000)
            }
            mouseClick(stage, 590, 470)
        }

        // The list 4 px under the face, as wide, in the window's content item
        // above the click-closing layer.
        function test_placeAndStacking() {
            const dropdown = create({ model: stage.entries, width: 240 })
            open(dropdown)
            const popup = part(dropdown, "popup")
            // Its place is read once it has grown to its full size (exactly:
            // compare() would take a scale a hair under 1 for 1).
            tryVerify(function() { return popup.scale === 1 }, 2000)
            const overlay = part(dropdown, "outsideOverlay")
            const content = dropdown.Window.window.contentItem
            compare(popup.parent, content)
            compare(overlay.parent, content)
            compare(overlay.z, 998)
            compare(popup.z, 999)
            compare(overlay.width, content.width)
            compare(overlay.height, content.height)
            const topLeft = popup.mapToItem(dropdown, 0, 0)
            compare(topLeft.x, 0)
            compare(topLeft.y, dropdown.height + 4)
            compare(popup.width, 240)
            compare(popup.height, 3 * 36 + 8)
            mouseClick(stage, 590, 470)
            verify(!overlay.visible)
        }

        function test_openAnimation() {
            const dropdown = create({ model: stage.entries })
            const popup = part(dropdown, "popup")
            mouseClick(dropdown)
            verify(popup.visible)
            verify(popup.opacity < 1)
            verify(popup.scale < 1)
            verify(popup.layer.enabled, "fades as one layer")
            tryCompare(popup, "opacity", 1)
            tryCompare(popup, "scale", 1)
            mouseClick(dropdown)
            verify(!popup.visible, "closing is immediate")
        }

        function test_choose() {
            const dropdown = create({ model: stage.entries })
            open(dropdown)
            let order = []
            const record = function(value) { order.push("selected " + value + " expanded=" + dropdown.expanded
                                                       + " current=" + dropdown.currentValue) }
            dropdown.selected.connect(record)
            mouseClick(rows(dropdown)[2])
            compare(order, ["selected mac expanded=false current=mac"])
            compare(valueSpy.count, 1)
            compare(face(dropdown).text, "macOS")
            verify(!part(dropdown, "popup").visible)
            // The chosen entry again: a report, but no change.
            open(dropdown)
            mouseClick(rows(dropdown)[2])
            compare(selectedSpy.count, 2)
            compare(selectedSpy.signalArguments[1][0], "mac")
            compare(valueSpy.count, 1)
            dropdown.selected.disconnect(record)
        }

        // A click on the face while open closes; outside closes and reaches
        // nothing beneath.
        function test_closing() {
            const dropdown = create({ model: stage.entries })
            open(dropdown)
            mouseClick(dropdown)
            verify(!dropdown.expanded)
            open(dropdown)
            mouseClick(beneath)
            verify(!dropdown.expanded)
            compare(beneathSpy.count, 0)
            compare(beneathPressSpy.count, 0)
            compare(selectedSpy.count, 0)
            mouseClick(beneath)
            compare(beneathSpy.count, 1)
        }

        function test_ownerWrites() {
            const dropdown = create({ model: stage.entries })
            dropdown.expanded = true
            verify(part(dropdown, "popup").visible)
            dropdown.currentValue = "win"
            compare(face(dropdown).text, "Windows")
            verify(rows(dropdown)[0].isSelected)
            compare(selectedSpy.count, 0)
            dropdown.model = [{ label: "Only", value: "win" }]
            compare(rows(dropdown).length, 1)
            compare(face(dropdown).text, "Only")
            dropdown.expanded = false
            verify(!part(dropdown, "popup").visible)
        }

        function test_hoverRow() {
            const dropdown = create({ model: stage.entries })
            open(dropdown)
            const row = rows(dropdown)[1]
            mouseMove(row, 20, 18)
            verify(row.isHovered)
            tryVerify(function() { return Qt.colorEqual(row.color, NRThemeManager.surfaceHover) }, 1000)
            compare(finder.find(row, "optionMouseArea").cursorShape, Qt.PointingHandCursor)
            compare(part(dropdown, "triggerMouseArea").cursorShape, Qt.PointingHandCursor)
            mouseClick(stage, 590, 470)
        }

        function test_elide() {
            const longLabel = "A very long operating system name that cannot fit in the face at all"
            const dropdown = create({ model: [{ label: longLabel, value: "l" }], currentValue: "l" })
            verify(face(dropdown).truncated)
            open(dropdown)
            verify(finder.find(rows(dropdown)[0], "optionLabel").truncated)
            mouseClick(stage, 590, 470)
        }

        function test_disabled() {
            const dropdown = create({ model: stage.entries, enabled: false })
            mouseClick(dropdown)
            verify(!dropdown.expanded)
        }

        function test_border() {
            const dropdown = create({ model: stage.entries })
            const trigger = part(dropdown, "trigger")
            compare(trigger.border.width, 1)
            verify(Qt.colorEqual(trigger.border.color, NRThemeManager.border))
            open(dropdown)
            tryVerify(function() { return trigger.border.width === 1.5
                                   && Qt.colorEqual(trigger.border.color, NRThemeManager.norvikRed) }, 1000)
            mouseClick(stage, 590, 470)
        }

        // The V points down when closed and up when open: ink at its bottom
        // point, then at the mirrored one. In both modes, in textSecondary.
        function test_chevron_data() {
            return [ { tag: "dark", dark: true }, { tag: "light", dark: false } ]
        }

        function test_chevron(data) {
            NRThemeManager.darkMode = data.dark
            const dropdown = create({ model: stage.entries })
            const chevron = part(dropdown, "chevron")
            // A point of the canvas as placed, not turned with it.
            const ink = function(x, y) {
                const at = chevron.parent.mapToItem(stage, chevron.x + x, chevron.y + y)
                const p = grabImage(stage).pixel(Math.floor(at.x), Math.floor(at.y))
                const c = NRThemeManager.textSecondary
                return Math.abs(p.r - c.r) + Math.abs(p.g - c.g) + Math.abs(p.b - c.b) < 0.3
            }
            tryVerify(function() { return ink(6, 7.5) }, 2000, "closed: the point at the bottom")
            verify(!ink(6, 4.5), "closed: nothing above the point")
            open(dropdown)
            tryCompare(chevron, "rotation", 180)
            tryVerify(function() { return ink(6, 4.5) }, 2000, "open: the point at the top")
            mouseClick(stage, 590, 470)
            verify(chevron.rotation > 0, "turns back over time")
            tryCompare(chevron, "rotation", 0)
        }

        function test_chevronRepaints() {
            const dropdown = create({ model: stage.entries })
            const chevron = part(dropdown, "chevron")
            paintSpy.target = chevron
            tryVerify(function() { return chevron.available }, 2000)
            waitForRendering(dropdown)
            wait(50)
            paintSpy.clear()
            open(dropdown)
            mouseClick(rows(dropdown)[0])
            dropdown.currentValue = "linux"
            waitForRendering(dropdown)
            wait(300)
            compare(paintSpy.count, 0)
            NRThemeManager.toggleTheme()
            tryCompare(paintSpy, "count", 1)
        }

        function test_themeWhileOpen() {
            const dropdown = create({ model: stage.entries, currentValue: "win" })
            open(dropdown)
            NRThemeManager.darkMode = false
            const row = rows(dropdown)[0]
            verify(Qt.colorEqual(finder.find(row, "optionLabel").color, NRThemeManager.norvikRed))
            verify(Qt.colorEqual(finder.find(rows(dropdown)[1], "optionLabel").color, NRThemeManager.textPrimary))
            const popup = part(dropdown, "popup")
            tryVerify(function() { return Qt.colorEqual(popup.color, NRThemeManager.surface) }, 1000)
            // As drawn, too: the list's fill between its border and its rows.
            tryVerify(function() {
                const at = popup.mapToItem(stage, 2, popup.height / 2)
                const p = grabImage(stage).pixel(Math.floor(at.x), Math.floor(at.y))
                return Math.abs(p.r - NRThemeManager.surface.r) < 0.02 && Math.abs(p.g - NRThemeManager.surface.g) < 0.02
                    && Math.abs(p.b - NRThemeManager.surface.b) < 0.02
            }, 2000, "the open list is drawn in the new mode's surface")
            mouseClick(stage, 590, 470)
        }
    }
}
