import QtQuick
import QtTest
import Norvik.Ui

// NRConfirmDialog: every way to answer, by mouse and by key, with and without
// danger; one answer per opening; texts shown as plain text; layout.
Item {
    id: stage
    width: 640
    height: 400

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    // What lies beneath the dialog on the placing screen.
    MouseArea {
        id: beneath
        anchors.fill: parent
        property int clicks: 0
        onClicked: ++clicks
    }

    Component {
        id: dialogComponent
        NRConfirmDialog {
            title: "Delete device"
            message: "The device leaves the organisation."
            confirmText: "Delete"
            cancelText: "Keep"
        }
    }

    SignalSpy { id: confirmedSpy; signalName: "confirmed" }
    SignalSpy { id: cancelledSpy; signalName: "cancelled" }

    TestCase {
        name: "NRConfirmDialog"
        when: windowShown

        function create(properties) {
            const dialog = createTemporaryObject(dialogComponent, stage, properties)
            verify(dialog)
            confirmedSpy.target = dialog
            cancelledSpy.target = dialog
            confirmedSpy.clear()
            cancelledSpy.clear()
            beneath.clicks = 0
            return dialog
        }
        function openFully(dialog) {
            dialog.open()
            tryCompare(dialog, "opacity", 1.0)
            tryCompare(findChild(dialog, "card"), "scale", 1.0)
            verify(dialog.activeFocus)
        }
        function cleanup() {
            NRThemeManager.darkMode = true
        }
        function near(actual, expected) {
            const tolerance = 2.5 / 255
            return Math.abs(actual.r - expected.r) <= tolerance && Math.abs(actual.g - expected.g) <= tolerance
                && Math.abs(actual.b - expected.b) <= tolerance
        }
        // The colour drawn on the screen at a point of an item.
        function drawn(item, x, y) {
            const p = item.mapToItem(stage, x, y)
            return grabImage(stage).pixel(Math.floor(p.x), Math.floor(p.y))
        }

        // The answer table: who answers how, in either danger setting.
        function test_answers_data() {
            const rows = []
            for (const danger of [false, true]) {
                const d = danger ? " (danger)" : ""
                rows.push({ tag: "confirm button" + d, danger: danger, click: "confirmBtn", answer: "confirmed" })
                rows.push({ tag: "cancel button" + d, danger: danger, click: "cancelBtn", answer: "cancelled" })
                rows.push({ tag: "Return" + d, danger: danger, key: Qt.Key_Return, answer: "confirmed" })
                rows.push({ tag: "keypad Enter" + d, danger: danger, key: Qt.Key_Enter, keypad: true,
                            answer: "confirmed" })
                rows.push({ tag: "Escape" + d, danger: danger, key: Qt.Key_Escape, answer: "cancelled" })
                rows.push({ tag: "scrim" + d, danger: danger, scrim: true, answer: danger ? "" : "cancelled" })
                rows.push({ tag: "card" + d, danger: danger, card: true, answer: "" })
            }
            return rows
        }

        function test_answers(data) {
            const dialog = create({ danger: data.danger })
            // Handlers see the dialog closed already.
            let openInHandler = null
            const note = function() { openInHandler = dialog.isOpen }
            dialog.confirmed.connect(note)
            dialog.cancelled.connect(note)
            openFully(dialog)

            if (data.click !== undefined) {
                mouseClick(findChild(dialog, data.click))
            } else if (data.key !== undefined) {
                keyClick(data.key, data.keypad ? Qt.KeypadModifier : Qt.NoModifier)
            } else if (data.scrim) {
                mouseClick(stage, 10, 10)
            } else {
                const card = findChild(dialog, "card")
                mouseClick(card, 10, card.height / 2)
            }

            compare(confirmedSpy.count, data.answer === "confirmed" ? 1 : 0)
            compare(cancelledSpy.count, data.answer === "cancelled" ? 1 : 0)
            compare(dialog.isOpen, data.answer === "")
            if (data.answer !== "")
                compare(openInHandler, false)
            // Nothing reaches the screen beneath an open dialog.
            compare(beneath.clicks, 0)

            // A second answer goes nowhere; clicks reach the screen beneath
            // while the dialog fades out.
            if (data.answer !== "") {
                verify(dialog.visible)
                mouseClick(stage, 10, 10)
                keyClick(Qt.Key_Return)
                const confirm = findChild(dialog, "confirmBtn")
                mouseClick(confirm)
                compare(confirmedSpy.count + cancelledSpy.count, 1)
                verify(beneath.clicks >= 1)
                tryCompare(dialog, "visible", false)
                compare(findChild(dialog, "card").scale, 0.95)
            }
        }

        // A handler may open the dialog again at once; the new opening answers once more.
        function test_reopenFromHandler() {
            const dialog = create({})
            let reopened = 0
            const again = function() { if (reopened++ === 0) dialog.open() }
            dialog.confirmed.connect(again)
            openFully(dialog)
            keyClick(Qt.Key_Return)
            verify(dialog.isOpen)
            verify(dialog.activeFocus)
            keyClick(Qt.Key_Return)
            compare(confirmedSpy.count, 2)
            verify(!dialog.isOpen)
        }

        function test_closeEmitsNothing() {
            const dialog = create({})
            openFully(dialog)
            dialog.close()
            verify(!dialog.enabled)
            tryCompare(dialog, "visible", false)
            compare(confirmedSpy.count + cancelledSpy.count, 0)
        }

        // Setting isOpen directly opens it with the keyboard focus.
        function test_openByProperty() {
            const dialog = create({})
            compare(dialog.visible, false)
            dialog.isOpen = true
            tryCompare(dialog, "opacity", 1.0)
            verify(dialog.activeFocus)
            keyClick(Qt.Key_Escape)
            compare(cancelledSpy.count, 1)
        }

        // Keys other than the three travel on to the parents.
        function test_otherKeysPass() {
            const dialog = create({})
            openFully(dialog)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Space)
            verify(dialog.isOpen)
            compare(confirmedSpy.count + cancelledSpy.count, 0)
        }

        function test_width_data() {
            return [
                { tag: "wide", width: 640, card: 400 },
                { tag: "exactly 432", width: 432, card: 400 },
                { tag: "narrow", width: 300, card: 268 },
            ]
        }

        function test_width(data) {
            const host = createTemporaryObject(hostComponent, stage, { width: data.width })
            const dialog = host.dialog
            compare(findChild(dialog, "card").width, data.card)
        }

        // Height: title band 52 when titled, message + 32, separator 1, buttons 56.
        function test_height_data() {
            return [
                { tag: "titled", title: "Delete device", band: 52 },
                { tag: "untitled", title: "", band: 0 },
            ]
        }

        function test_height(data) {
            const dialog = create({ title: data.title })
            openFully(dialog)
            const message = findChild(dialog, "messageText")
            const card = findChild(dialog, "card")
            compare(card.height, data.band + message.implicitHeight + 32 + 1 + 56)
            compare(findChild(dialog, "titleBand").visible, data.title !== "")
            compare(message.mapToItem(card, 0, 0).y, data.band + 16)
        }

        function test_longTexts() {
            const text = "A very long device name that goes on and on without end, ".repeat(6)
            const dialog = create({ title: text, message: text })
            openFully(dialog)
            const title = findChild(dialog, "titleText")
            verify(title.truncated)
            compare(title.lineCount, 1)
            const message = findChild(dialog, "messageText")
            verify(message.lineCount > 2)
            verify(message.width <= 400 - 40)
        }

        // Names from the server are shown as they are: tags are text, and a
        // picture tag fetches nothing (a fetch would also warn here).
        function test_markupShownAsText() {
            const tags = "<b>pc-1</b> &amp; <i>x</i>"
            const markup = tags + "<img src=\"http://127.0.0.1:9/x.png\">"
            const dialog = create({ title: markup, message: markup })
            openFully(dialog)
            for (const name of ["titleText", "messageText"]) {
                const shown = findChild(dialog, name)
                const plain = createTemporaryObject(textComponent, stage, { text: markup, font: shown.font,
                                                                             textFormat: Text.PlainText })
                const rich = createTemporaryObject(textComponent, stage, { text: tags, font: shown.font,
                                                                            textFormat: Text.RichText })
                verify(rich.implicitWidth < plain.implicitWidth / 2, name)
                fuzzyCompare(shown.implicitWidth, plain.implicitWidth, 1.5, name)
            }
            waitForRendering(dialog)
        }

        // Cancel stands left of confirm, also under a mirrored layout.
        function test_mirroring_data() {
            return [ { tag: "left to right", mirrored: false }, { tag: "mirrored", mirrored: true } ]
        }

        function test_mirroring(data) {
            const host = createTemporaryObject(hostComponent, stage, { width: 640, mirrored: data.mirrored })
            const dialog = host.dialog
            openFully(dialog)
            const cancel = findChild(dialog, "cancelBtn")
            const confirm = findChild(dialog, "confirmBtn")
            const cancelX = cancel.mapToItem(stage, 0, 0).x
            const confirmX = confirm.mapToItem(stage, 0, 0).x
            verify(cancelX < confirmX, "cancel at " + cancelX + ", confirm at " + confirmX)
            fuzzyCompare(confirmX - cancelX, cancel.width + 8, 0.5)
        }

        // The buttons' fills with and without danger, and the hover fills.
        function test_buttonColours_data() {
            return [ { tag: "plain", danger: false }, { tag: "danger", danger: true } ]
        }

        function test_buttonColours(data) {
            const dialog = create({ danger: data.danger })
            openFully(dialog)
            const t = NRThemeManager
            const confirm = findChild(dialog, "confirmBtn")
            const cancel = findChild(dialog, "cancelBtn")
            const fill = drawn(confirm, 4, confirm.height / 2)
            const want = data.danger ? t.norvikRed : t.surface
            verify(near(fill, want), "confirm fill " + fill)
            compare(confirm.border.width, data.danger ? 0 : 1)
            verify(near(drawn(cancel, 4, cancel.height / 2), t.surface))
            mouseMove(confirm, confirm.width / 2, confirm.height / 2)
            tryVerify(function() {
                return near(drawn(confirm, 4, confirm.height / 2), data.danger ? t.norvikRedLight : t.surfaceHover)
            })
            // Recoloured at once on a mode change while open.
            mouseMove(stage, 1, 1)
            NRThemeManager.toggleTheme()
            let card
            tryVerify(function() {
                card = drawn(findChild(dialog, "card"), 10, 30)
                return near(card, t.surface)
            }, 5000, "card " + card + " in light mode")
        }

        function test_accessibleButtons() {
            const dialog = create({})
            openFully(dialog)
            const confirm = findChild(dialog, "confirmBtn")
            compare(confirm.Accessible.name, "Delete")
            compare(findChild(dialog, "cancelBtn").Accessible.name, "Keep")
            confirm.Accessible.pressAction()
            compare(confirmedSpy.count, 1)
            confirm.Accessible.pressAction()
            compare(confirmedSpy.count, 1)
        }

        Component {
            id: textComponent
            Text {}
        }
        Component {
            id: hostComponent
            Item {
                property bool mirrored: false
                property alias dialog: inner
                height: 400
                LayoutMirroring.enabled: mirrored
                LayoutMirroring.childrenInherit: true
                NRConfirmDialog {
                    id: inner
                    title: "Power off"
                    message: "The device shuts down."
                    confirmText: "Power off"
                    cancelText: "Cancel"
                }
            }
        }
    }
}
