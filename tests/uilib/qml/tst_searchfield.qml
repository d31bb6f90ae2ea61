import QtQuick
import QtTest
import Norvik.Ui
import NorvikTest

// NRSearchField: runs of edits and the one debounced report each gives, the
// output-only `text`, the clear button and the hint, the drawn marks and what
// repaints them.
Item {
    id: stage
    width: 480
    height: 200

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: searchComponent
        NRSearchField { x: 20; y: 20 }
    }
    Item {
        id: elsewhere
        width: 10
        height: 10
    }

    NRPreeditSender { id: inputMethod }

    SignalSpy { id: textSpy; signalName: "textChanged" }
    SignalSpy { id: searchSpy; signalName: "searchChanged" }
    SignalSpy { id: iconPaintSpy; signalName: "paint" }
    SignalSpy { id: clearPaintSpy; signalName: "paint" }

    TestCase {
        name: "NRSearchField"
        when: windowShown

        function cleanup() {
            mouseMove(stage, stage.width - 1, stage.height - 1)
            NRThemeManager.darkMode = true
        }

        function create(properties) {
            const field = createTemporaryObject(searchComponent, stage, properties)
            verify(field)
            textSpy.target = field
            searchSpy.target = field
            textSpy.clear()
            searchSpy.clear()
            return field
        }
        function part(field, name) {
            const found = findChild(field, name)
            verify(found, name)
            return found
        }
        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }

        function test_defaults() {
            const field = create({})
            compare(field.implicitWidth, 260)
            compare(field.implicitHeight, 36)
            compare(field.placeholder, "Search...")
            compare(field.debounceMs, 300)
            compare(part(field, "placeholderLabel").text, "Search...")
            verify(part(field, "placeholderLabel").visible)
            verify(!part(field, "clearButton").visible)
            const input = part(field, "inputField")
            compare(input.mapToItem(field, 0, 0).x, 34)
            compare(input.width, field.width - 34 - 34)
            verify(input.clip)
            // Nothing is reported for the empty, unedited input.
            field.debounceMs = 50
            wait(250)
            compare(searchSpy.count, 0)
            compare(textSpy.count, 0)
        }

        // Edits closer than the quiet time give one report of the last text;
        // with them spread wider, one report each. In "each edit restarts"
        // the edits span more than the quiet time: a countdown that ran on
        // from the first edit would report "ab" as well.
        function test_debounce_data() {
            return [
                { tag: "three quick characters", debounce: 300, keys: "abc", gap: 0, reports: ["abc"] },
                { tag: "each edit restarts", debounce: 1000, keys: "abc", gap: 600, reports: ["abc"] },
                { tag: "typed and deleted", debounce: 300, keys: "a\b", gap: 0, reports: [""] },
                { tag: "one second", debounce: 1000, keys: "xy", gap: 0, reports: ["xy"] },
                { tag: "spread out", debounce: 100, keys: "ab", gap: 600, reports: ["a", "ab"] },
            ]
        }

        function test_debounce(data) {
            const field = create({ debounceMs: data.debounce })
            mouseClick(part(field, "inputField"))
            let edits = 0
            for (const c of data.keys) {
                if (c === "\b")
                    keyClick(Qt.Key_Backspace)
                else
                    keyClick(c)
                ++edits
                compare(textSpy.count, edits)
                compare(field.text, part(field, "inputField").text)
                if (data.gap)
                    wait(data.gap)
            }
            tryCompare(searchSpy, "count", data.reports.length, data.debounce * 3 + 2000)
            wait(data.debounce + 100)
            compare(searchSpy.count, data.reports.length)
            for (let i = 0; i < data.reports.length; ++i)
                compare(searchSpy.signalArguments[i][0], data.reports[i])
        }

        // Return neither reports nor cancels a countdown.
        function test_returnKey() {
            const field = create({ debounceMs: 100 })
            mouseClick(part(field, "inputField"))
            keyClick("q")
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Escape)
            tryCompare(searchSpy, "count", 1)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            wait(300)
            compare(searchSpy.count, 1)
            compare(textSpy.count, 1)
        }

        // `text` is output only: what the owner writes reaches neither the
        // input nor the button, and a pending report carries it.
        function test_textIsOutput() {
            const field = create({ debounceMs: 200 })
            mouseClick(part(field, "inputField"))
            keyClick("a")
            field.text = "owner"
            compare(part(field, "inputField").text, "a")
            tryCompare(searchSpy, "count", 1)
            compare(searchSpy.signalArguments[0][0], "owner")
            keyClick("b")
            compare(field.text, "ab")
            const idle = create({})
            idle.text = "x"
            verify(!part(idle, "clearButton").visible)
            verify(part(idle, "placeholderLabel").visible)
        }

        function test_clearButton() {
            const field = create({ debounceMs: 200 })
            const input = part(field, "inputField")
            const button = part(field, "clearButton")
            mouseClick(input)
            keyClick("z")
            verify(button.visible)
            verify(button.opacity < 1, "fades in")
            tryCompare(button, "opacity", 1)
            tryCompare(searchSpy, "count", 1)
            elsewhere.forceActiveFocus()
            verify(!input.activeFocus)
            // Hover lights the backdrop.
            const backdrop = part(field, "clearBackdrop")
            mouseMove(button, 12, 12)
            tryVerify(function() { return Qt.colorEqual(backdrop.color, NRThemeManager.surfaceHover) }, 1000)
            compare(part(field, "clearMouseArea").cursorShape, Qt.PointingHandCursor)
            mouseClick(button)
            compare(input.text, "")
            compare(field.text, "")
            verify(input.activeFocus)
            verify(!button.visible)
            verify(!part(field, "placeholderLabel").visible, "hint hidden while focused")
            compare(textSpy.count, 2)
            tryCompare(searchSpy, "count", 2)
            compare(searchSpy.signalArguments[1][0], "")
        }

        function test_clearFunction() {
            const field = create({ debounceMs: 100 })
            mouseClick(part(field, "inputField"))
            keyClick("k")
            tryCompare(searchSpy, "count", 1)
            elsewhere.forceActiveFocus()
            field.clear()
            verify(elsewhere.activeFocus)
            compare(field.text, "")
            verify(part(field, "placeholderLabel").visible)
            tryCompare(searchSpy, "count", 2)
            compare(searchSpy.signalArguments[1][0], "")
        }

        function test_focusBorder() {
            const field = create({})
            const box = part(field, "container")
            verify(Qt.colorEqual(box.border.color, NRThemeManager.border))
            compare(box.border.width, 1)
            mouseClick(part(field, "inputField"))
            verify(!part(field, "placeholderLabel").visible)
            tryVerify(function() { return box.border.width === 1.5
                                   && Qt.colorEqual(box.border.color, NRThemeManager.norvikRed) }, 1000)
            // The magnifier takes no press.
            elsewhere.forceActiveFocus()
            const icon = part(field, "searchIcon")
            mouseClick(icon, 8, 8)
            verify(!part(field, "inputField").activeFocus)
        }

        // Composition is not text: nothing is reported until it is committed.
        function test_composition() {
            const field = create({ debounceMs: 50 })
            const input = part(field, "inputField")
            mouseClick(input)
            inputMethod.preedit(input, "ㄱ")
            wait(200)
            compare(textSpy.count, 0)
            compare(searchSpy.count, 0)
            inputMethod.commit(input, "가")
            compare(field.text, "가")
            tryCompare(searchSpy, "count", 1)
        }

        // Half-way or more from the box's fill to the stroke colour, at a
        // point of the canvas (TestCase.grabImage takes an item's place in
        // its parent as a place in the window, so the whole stage is grabbed).
        function inkAt(canvas, x, y, colour) {
            const at = canvas.mapToItem(stage, x, y)
            const p = grabImage(stage).pixel(Math.floor(at.x), Math.floor(at.y))
            const bg = NRThemeManager.surface
            const full = Math.abs(colour.r - bg.r) + Math.abs(colour.g - bg.g) + Math.abs(colour.b - bg.b)
            const got = Math.abs(p.r - bg.r) + Math.abs(p.g - bg.g) + Math.abs(p.b - bg.b)
            return got >= full / 2
        }

        // Magnifier ring and clear cross as drawn, in both modes; each canvas
        // repaints on a theme change and on nothing else here.
        function test_marks_data() {
            return [ { tag: "dark", dark: true }, { tag: "light", dark: false } ]
        }

        function test_marks(data) {
            NRThemeManager.darkMode = data.dark
            const field = create({})
            const icon = part(field, "searchIcon")
            tryVerify(function() { return inkAt(icon, 7, 2, NRThemeManager.textMuted) }, 2000, "ring top")
            verify(!inkAt(icon, 7, 7, NRThemeManager.textMuted), "ring centre is empty")
            verify(inkAt(icon, 13, 13, NRThemeManager.textMuted), "handle")
            mouseClick(part(field, "inputField"))
            keyClick("m")
            const cross = part(field, "clearIcon")
            tryCompare(part(field, "clearButton"), "opacity", 1)
            tryVerify(function() { return inkAt(cross, 6, 6, NRThemeManager.textSecondary) }, 2000, "cross centre")
        }

        function test_repaints() {
            const field = create({})
            const icon = part(field, "searchIcon")
            const cross = part(field, "clearIcon")
            iconPaintSpy.target = icon
            clearPaintSpy.target = cross
            tryVerify(function() { return icon.available }, 2000)
            waitForRendering(field)
            wait(50)
            iconPaintSpy.clear()
            clearPaintSpy.clear()
            mouseClick(part(field, "inputField"))
            keyClick("m")
            waitForRendering(field)
            wait(100)
            compare(iconPaintSpy.count, 0)
            const crossBefore = clearPaintSpy.count
            NRThemeManager.toggleTheme()
            tryCompare(iconPaintSpy, "count", 1)
            tryCompare(clearPaintSpy, "count", crossBefore + 1)
        }
    }
}
