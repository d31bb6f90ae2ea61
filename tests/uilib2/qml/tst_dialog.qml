import QtQuick
import QtTest
import Norvik.Ui
import "Ink.js" as Ink

// NRDialog: every way to close it and what is reported, Return, keys that pass
// on, the header's presence, the card's size rules, the footer band, the
// close glyph in both themes and when it repaints.
Item {
    id: stage
    width: 640
    height: 480

    property int parentKeys: 0
    Keys.onPressed: (event) => { ++parentKeys }

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    // What lies beneath the dialog on the owner's screen.
    MouseArea {
        id: beneath
        anchors.fill: parent
        property int clicks: 0
        onClicked: ++clicks
    }

    Component {
        id: dialogComponent
        NRDialog {
            title: "Delete device"
            Rectangle {
                objectName: "body"
                width: 200
                height: 120
                color: "transparent"
            }
        }
    }
    Component {
        id: tallComponent
        NRDialog {
            title: "Tall"
            Column {
                objectName: "tallBody"
                Repeater {
                    model: 30
                    Rectangle { width: 100; height: 40; color: "transparent" }
                }
            }
        }
    }
    Component {
        id: footerComponent
        Rectangle {
            objectName: "footerInstance"
            width: 150
            height: 36
            color: "transparent"
        }
    }

    SignalSpy { id: closedSpy; signalName: "closed" }
    SignalSpy { id: acceptedSpy; signalName: "accepted" }

    TestCase {
        name: "NRDialog"
        when: windowShown

        function create(properties, component) {
            const dialog = createTemporaryObject(component || dialogComponent, stage, properties || {})
            verify(dialog)
            closedSpy.target = dialog
            acceptedSpy.target = dialog
            closedSpy.clear()
            acceptedSpy.clear()
            beneath.clicks = 0
            stage.parentKeys = 0
            return dialog
        }
        function open(dialog) {
            dialog.shown = true
            tryCompare(dialog, "opacity", 1.0)
            tryCompare(findChild(dialog, "card"), "scale", 1.0)
            verify(dialog.activeFocus)
        }
        function cleanup() {
            NRThemeManager.darkMode = true
        }

        function test_closing_data() {
            const rows = []
            for (const closable of [true, false]) {
                const c = closable ? "" : " (not closable)"
                rows.push({ tag: "close button" + c, closable: closable, how: "button", closes: closable })
                rows.push({ tag: "scrim" + c, closable: closable, how: "scrim", closes: closable })
                rows.push({ tag: "Escape" + c, closable: closable, how: "escape", closes: closable })
                rows.push({ tag: "card" + c, closable: closable, how: "card", closes: false })
                rows.push({ tag: "empty header" + c, closable: closable, how: "header", closes: false })
            }
            return rows
        }

        function test_closing(data) {
            const dialog = create({ closable: data.closable })
            let shownInHandler = null
            dialog.closed.connect(() => { shownInHandler = dialog.shown })
            open(dialog)
            const card = findChild(dialog, "card")
            if (data.how === "button") {
                const button = findChild(dialog, "closeButton")
                compare(button.visible, data.closable)
                mouseClick(button)
            } else if (data.how === "scrim") {
                mouseClick(stage, 5, 5)
            } else if (data.how === "escape") {
                keyClick(Qt.Key_Escape)
            } else if (data.how === "card") {
                mouseClick(card, 10, card.height - 10)
            } else {
                mouseClick(findChild(dialog, "header"), 40, 4)
            }
            compare(closedSpy.count, data.closes ? 1 : 0)
            compare(dialog.shown, !data.closes)
            if (data.closes) {
                compare(shownInHandler, false)
                // Hidden at once, not after the fade.
                compare(dialog.visible, false)
            }
            // Escape is taken either way; nothing reaches what lies beneath.
            compare(stage.parentKeys, 0)
            compare(beneath.clicks, 0)
            compare(acceptedSpy.count, 0)
        }

        function test_return_data() {
            return [
                { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier, closable: true },
                { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier, closable: true },
                { tag: "Return, not closable", key: Qt.Key_Return, modifiers: Qt.NoModifier, closable: false },
            ]
        }

        function test_return(data) {
            const dialog = create({ closable: data.closable })
            open(dialog)
            keyClick(data.key, data.modifiers)
            keyClick(data.key, data.modifiers)
            compare(acceptedSpy.count, 2)
            verify(dialog.shown)
            verify(dialog.visible)
            compare(closedSpy.count, 0)
            compare(stage.parentKeys, 0)
        }

        function test_otherKeysPass() {
            const dialog = create()
            open(dialog)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Space)
            compare(stage.parentKeys, 2)
            verify(dialog.shown)
        }

        // The owner's writes: no closed(); the user's close replaces a binding.
        function test_ownerWrites() {
            const dialog = create()
            open(dialog)
            dialog.shown = false
            compare(closedSpy.count, 0)
            compare(dialog.visible, false)
            compare(dialog.enabled, false)
            // Closed, the overlay lets clicks through.
            mouseClick(stage, 5, 5)
            compare(beneath.clicks, 1)

            stage.ownerShown = true
            dialog.shown = Qt.binding(() => stage.ownerShown)
            tryCompare(dialog, "opacity", 1.0)
            mouseClick(findChild(dialog, "closeButton"))
            compare(closedSpy.count, 1)
            stage.ownerShown = false
            stage.ownerShown = true
            compare(dialog.shown, false)
        }

        // Reopened at once, the entrance starts from where the exit stood.
        function test_reopenContinues() {
            const dialog = create()
            open(dialog)
            keyClick(Qt.Key_Escape)
            dialog.shown = true
            verify(dialog.opacity > 0.5)
            verify(findChild(dialog, "card").scale > 0.97)
        }

        function test_header_data() {
            return [
                { tag: "title and close", title: "Title", closable: true, header: true, button: true },
                { tag: "close only", title: "", closable: true, header: true, button: true },
                { tag: "title only", title: "Title", closable: false, header: true, button: false },
                { tag: "neither", title: "", closable: false, header: false, button: false },
            ]
        }

        function test_header(data) {
            const dialog = create({ title: data.title, closable: data.closable })
            open(dialog)
            const card = findChild(dialog, "card")
            compare(findChild(dialog, "header").visible, data.header)
            compare(findChild(dialog, "closeButton").visible, data.button)
            const body = findChild(dialog, "body")
            compare(body.mapToItem(card, 0, 0).y, data.header ? 52 : 0)
            compare(card.height, (data.header ? 52 : 0) + 120)
            // The title's right edge stays 48 px from the card's, button or not.
            const title = findChild(dialog, "titleText")
            compare(title.mapToItem(card, 0, 0).x, 20)
            compare(title.mapToItem(card, title.width, 0).x, card.width - 48)
        }

        function test_width_data() {
            return [
                { tag: "wide", stage: 640, dialogWidth: 400, card: 400 },
                { tag: "exactly 432", stage: 432, dialogWidth: 400, card: 400 },
                { tag: "narrow", stage: 300, dialogWidth: 400, card: 268 },
                { tag: "own width", stage: 640, dialogWidth: 520, card: 520 },
            ]
        }

        function test_width(data) {
            const host = createTemporaryObject(hostComponent, stage, { width: data.stage })
            const dialog = createTemporaryObject(dialogComponent, host, { dialogWidth: data.dialogWidth })
            compare(findChild(dialog, "card").width, data.card)
            compare(dialog.width, data.stage)
        }

        function test_heightLimit_data() {
            return [
                { tag: "0: 80 % of the overlay", max: 0, limit: 480 * 0.8 },
                { tag: "negative: 80 %", max: -5, limit: 480 * 0.8 },
                { tag: "positive", max: 300, limit: 300 },
                { tag: "beyond the overlay", max: 600, limit: 600 },
            ]
        }

        function test_heightLimit(data) {
            const dialog = create({ maxDialogHeight: data.max }, tallComponent)
            open(dialog)
            const card = findChild(dialog, "card")
            compare(card.height, data.limit)
            const flick = findChild(dialog, "contentFlickable")
            compare(flick.height, data.limit - 52)
            compare(flick.contentHeight, 1200)
            // Scrolls and stops at both ends.
            mouseDrag(flick, 100, 100, 0, 80)
            compare(flick.contentY, 0)
            for (let i = 0; i < 12; ++i)
                mouseDrag(flick, 100, 200, 0, -150)
            tryCompare(flick, "moving", false)
            compare(flick.contentY, flick.contentHeight - flick.height)
            compare(closedSpy.count, 0)
            // The 80 % limit follows the overlay.
            if (data.max <= 0) {
                stage.height = 400
                compare(card.height, 320)
                stage.height = 480
            }
            // Closing and opening keep the scroll position.
            const scrolled = flick.contentY
            dialog.shown = false
            dialog.shown = true
            compare(flick.contentY, scrolled)
        }

        function test_footer_data() {
            return [
                { tag: "with footer", footer: true, band: 60 },
                { tag: "without footer", footer: false, band: 0 },
            ]
        }

        function test_footer(data) {
            const dialog = create(data.footer ? { footer: footerComponent } : {})
            open(dialog)
            const card = findChild(dialog, "card")
            const container = findChild(dialog, "footerContainer")
            compare(container.visible, data.footer)
            compare(card.height, 52 + 120 + data.band)
            if (!data.footer)
                return
            compare(container.height, 60)
            const instance = findChild(dialog, "footerInstance")
            const at = instance.mapToItem(card, 0, 0)
            compare(at.y, 52 + 120 + 12)
            compare(at.x + instance.width, card.width - 20)
            // Removing the footer removes its band.
            dialog.footer = null
            compare(card.height, 52 + 120)
        }

        // The X in the theme's textSecondary, drawn on screen, in both themes;
        // it repaints on a theme switch and on nothing else.
        function test_closeGlyph() {
            const dialog = create()
            open(dialog)
            const glyph = findChild(dialog, "closeGlyph")
            tryVerify(() => glyphInk(glyph, NRThemeManager.textSecondary), 2000, "dark X")
            paintSpy.target = glyph
            paintSpy.clear()
            mouseMove(findChild(dialog, "closeButton"), 14, 14)
            const hover = findChild(dialog, "closeHover")
            tryVerify(() => Qt.colorEqual(hover.color, NRThemeManager.surfaceHover), 1000)
            mouseMove(stage, 5, 5)
            tryVerify(() => Qt.colorEqual(hover.color, "transparent"), 1000)
            compare(paintSpy.count, 0)
            NRThemeManager.darkMode = false
            tryCompare(paintSpy, "count", 1)
            tryVerify(() => glyphInk(glyph, NRThemeManager.textSecondary), 2000, "light X")
            // A theme switch re-colours the card at once.
            verify(Qt.colorEqual(findChild(dialog, "card").color, NRThemeManager.surface))
            verify(Qt.colorEqual(findChild(dialog, "titleText").color, NRThemeManager.textPrimary))
        }

        // The X's centre (7, 7) and a corner end (2, 2) carry the ink; the
        // middle of an edge (7, 1) does not.
        function glyphInk(glyph, ink) {
            const sample = Ink.sampler(grabImage(stage), glyph, stage)
            return Ink.drawn(sample, ink, NRThemeManager.surface, [[7, 7], [3, 3], [10, 3]], [[7, 1], [1, 7]])
        }

        function test_scrimColour() {
            const dialog = create()
            open(dialog)
            const scrim = findChild(dialog, "scrim")
            verify(Qt.colorEqual(scrim.color, Qt.rgba(0, 0, 0, 0.6)))
            compare(dialog.z, 1000)
        }
    }

    property bool ownerShown: false

    SignalSpy { id: paintSpy; signalName: "paint" }

    Component {
        id: hostComponent
        Item { height: 480 }
    }
}
