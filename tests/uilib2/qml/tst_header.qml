import QtQuick
import QtTest
import Norvik.Ui
import "Ink.js" as Ink

// NRHeader: the band, the back button and the title's start, clicks, the
// owner's actions, a long title, and the arrow that repaints on a theme
// switch alone.
Item {
    id: stage
    width: 640
    height: 200

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: headerComponent
        NRHeader {}
    }
    Component {
        id: actionsComponent
        Rectangle {
            objectName: "actions"
            width: 90
            height: 28
            color: "transparent"
        }
    }
    Component {
        id: otherActionsComponent
        Rectangle {
            objectName: "otherActions"
            width: 40
            height: 20
            color: "transparent"
        }
    }

    SignalSpy { id: backSpy; signalName: "backClicked" }
    SignalSpy { id: paintSpy; signalName: "paint" }

    TestCase {
        name: "NRHeader"
        when: windowShown

        function create(properties) {
            const header = createTemporaryObject(headerComponent, stage, properties || {})
            verify(header)
            waitForRendering(header) // positioners and layouts place their items before a frame
            backSpy.target = header
            backSpy.clear()
            return header
        }
        function cleanup() {
            NRThemeManager.darkMode = true
        }

        function test_band() {
            const header = create()
            compare(header.width, stage.width)
            compare(header.height, 56)
            verify(Qt.colorEqual(findChild(header, "headerBg").color, NRThemeManager.surface))
            const line = findChild(header, "bottomLine")
            compare(line.height, 1)
            compare(line.mapToItem(header, 0, 0).y, 55)
            compare(findChild(header, "backButton").visible, false)
            compare(findChild(header, "titleText").text, "")
            compare(findChild(header, "rightActionsLoader").item, null)
            // Drawn: the band's middle in surface, its last row in border.
            const image = grabImage(header)
            verify(Qt.colorEqual(image.pixel(300, 20), NRThemeManager.surface))
            verify(Qt.colorEqual(image.pixel(300, 55), NRThemeManager.border))
            // Without a parent 800 wide; in one it follows the parent.
            const free = createTemporaryObject(headerComponent, null)
            compare(free.implicitWidth, 800)
            stage.width = 600
            compare(header.width, 600)
            stage.width = 640
        }

        function test_backButton_data() {
            return [
                { tag: "shown", back: true, titleX: 60 },
                { tag: "hidden", back: false, titleX: 16 },
            ]
        }

        function test_backButton(data) {
            const header = create({ title: "Devices", showBackButton: data.back })
            const title = findChild(header, "titleText")
            compare(title.mapToItem(header, 0, 0).x, data.titleX)
            const button = findChild(header, "backButton")
            if (data.back) {
                compare(button.mapToItem(header, 0, 0).x, 16)
                compare(button.mapToItem(header, 0, 0).y, 12)
                compare(button.width, 32)
                mouseClick(button)
                mouseClick(button)
                compare(backSpy.count, 2)
            } else {
                mouseClick(header, 30, 28)
                compare(backSpy.count, 0)
            }
            // Switching it off again removes the button and its spacing.
            header.showBackButton = !data.back
            tryVerify(() => title.mapToItem(header, 0, 0).x === (data.back ? 16 : 60), 1000)
        }

        function test_actions() {
            const header = create({ title: "Devices", rightActions: actionsComponent })
            let actions = findChild(header, "actions")
            verify(actions)
            compare(actions.mapToItem(header, 0, 0).x + actions.width, header.width - 16)
            compare(actions.mapToItem(header, 0, 0).y, (56 - 28) / 2)
            header.rightActions = otherActionsComponent
            wait(0)
            compare(findChild(header, "actions"), null)
            actions = findChild(header, "otherActions")
            tryVerify(() => actions.mapToItem(header, 0, 0).x + 40 === header.width - 16, 1000)
            header.rightActions = null
            wait(0)
            compare(findChild(header, "otherActions"), null)
            compare(findChild(header, "rightActionsLoader").item, null)
        }

        // A long title stays on one line and ends before the actions.
        function test_longTitle() {
            const text = "A very long page title that runs on and on without an end in sight ".repeat(3)
            const header = create({ title: text, showBackButton: true, rightActions: actionsComponent })
            const title = findChild(header, "titleText")
            verify(title.truncated)
            compare(title.lineCount, 1)
            const actions = findChild(header, "actions")
            compare(title.mapToItem(header, title.width, 0).x + 12, actions.mapToItem(header, 0, 0).x)
            compare(title.font.pixelSize, 16)
            compare(title.font.weight, Font.DemiBold)
        }

        // The arrow in textPrimary in both themes; hovering and clicking never
        // repaint it, a theme switch does once.
        function test_arrow() {
            const header = create({ showBackButton: true })
            const canvas = findChild(header, "arrowCanvas")
            tryVerify(() => arrowDrawn(canvas), 2000, "dark arrow")
            paintSpy.target = canvas
            paintSpy.clear()
            const button = findChild(header, "backButton")
            mouseMove(button, 16, 16)
            const hover = findChild(header, "backHover")
            tryVerify(() => Qt.colorEqual(hover.color, NRThemeManager.surfaceHover), 1000)
            mouseClick(button)
            mouseMove(stage, 600, 190)
            tryVerify(() => Qt.colorEqual(hover.color, "transparent"), 1000)
            compare(paintSpy.count, 0)
            NRThemeManager.darkMode = false
            tryCompare(paintSpy, "count", 1)
            tryVerify(() => arrowDrawn(canvas), 2000, "light arrow")
            verify(Qt.colorEqual(findChild(header, "titleText").color, NRThemeManager.textPrimary))
        }

        // The shaft (12, 8) and the head's upper stroke (7, 5) carry ink;
        // right of the head's upper end (12, 3) and the corner (2, 2) do not.
        function arrowDrawn(canvas) {
            return Ink.drawn(Ink.sampler(grabImage(stage), canvas, stage), NRThemeManager.textPrimary, NRThemeManager.surface,
                             [[12, 8], [7, 5]], [[12, 3], [2, 2]])
        }
    }
}
