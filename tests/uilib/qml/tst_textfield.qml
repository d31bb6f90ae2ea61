import QtQuick
import QtTest
import Norvik.Ui
import NorvikTest

// NRTextField: layout and implicit height, the border's order of states,
// input types and the eye toggle (drawn, repainted only on its triggers), the
// self-drawn hint (also while a character is being composed), the relayed
// signals and the text alias.
Item {
    id: stage
    width: 480
    height: 300

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    property string external: ""

    Component {
        id: fieldComponent
        NRTextField { x: 20; y: 20 }
    }
    Component {
        id: boundComponent
        NRTextField { x: 20; y: 20; text: stage.external }
    }
    Item {
        id: elsewhere
        focus: false
        width: 10
        height: 10
        activeFocusOnTab: true
    }

    NRPreeditSender { id: inputMethod }

    SignalSpy { id: textSpy; signalName: "textChanged" }
    SignalSpy { id: acceptedSpy; signalName: "accepted" }
    SignalSpy { id: finishedSpy; signalName: "editingFinished" }
    SignalSpy { id: paintSpy; signalName: "paint" }

    TestCase {
        name: "NRTextField"
        when: windowShown

        function cleanup() {
            NRThemeManager.darkMode = true
            stage.external = ""
        }

        function create(properties, component) {
            const field = createTemporaryObject(component || fieldComponent, stage, properties)
            verify(field)
            for (const spy of [textSpy, acceptedSpy, finishedSpy]) {
                spy.target = field
                spy.clear()
            }
            return field
        }
        function part(field, name) {
            const found = findChild(field, name)
            verify(found, name)
            return found
        }
        function near(actual, expected, tolerance) {
            const t = (tolerance === undefined ? 3 : tolerance) / 255
            return Math.abs(actual.r - expected.r) <= t && Math.abs(actual.g - expected.g) <= t
                && Math.abs(actual.b - expected.b) <= t
        }
        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }

        // This display is wider than 1200 dp: the desktop sizes.
        function test_implicitHeight_data() {
            return [
                { tag: "bare", props: {}, caption: false, error: false },
                { tag: "caption", props: { label: "Device name" }, caption: true, error: false },
                { tag: "error", props: { errorText: "Required" }, caption: false, error: true },
                { tag: "both", props: { label: "Device name", errorText: "A name needs at least three letters, "
                                        + "and this message wraps over more than one line of the field" },
                  caption: true, error: true },
                { tag: "required, no caption", props: { required: true }, caption: false, error: false },
            ]
        }

        function test_implicitHeight(data) {
            const field = create(data.props)
            verify(field._ff.isDesktop)
            compare(field.implicitWidth, 280)
            compare(part(field, "inputContainer").height, 36)
            compare(part(field, "inputField").font.pixelSize, 14)
            compare(part(field, "labelRow").visible, data.caption)
            compare(part(field, "errorLabel").visible, data.error)
            let want = 36
            if (data.caption)
                want += part(field, "labelRow").height + 4
            if (data.error)
                want += 4 + part(field, "errorLabel").height
            compare(field.implicitHeight, want)
            if (data.tag === "both")
                verify(part(field, "errorLabel").lineCount > 1)
        }

        function test_caption() {
            const field = create({ label: "Password", required: true })
            const caption = part(field, "captionText")
            const mark = part(field, "requiredMark")
            verify(mark.visible)
            compare(mark.text, "*")
            verify(Qt.colorEqual(mark.color, NRThemeManager.safetyStop))
            verify(Qt.colorEqual(caption.color, NRThemeManager.textSecondary))
            compare(caption.font.pixelSize, 13)
            compare(caption.font.weight, Font.Medium)
            compare(mark.x - (caption.x + caption.width), 2)
            field.required = false
            verify(!mark.visible)
        }

        function border(field) {
            const box = part(field, "inputContainer")
            return { width: box.border.width, colour: box.border.color }
        }
        function expectBorder(field, width, colour, what) {
            tryVerify(function() { const b = border(field)
                                   return b.width === width && Qt.colorEqual(b.colour, colour) }, 1000,
                      what + ": " + border(field).width + " " + border(field).colour)
        }

        // Error over focus over rest; leaving the error animates back.
        function test_border() {
            const field = create({})
            expectBorder(field, 1, NRThemeManager.border, "resting")
            field.forceActiveFocus()
            verify(part(field, "inputField").activeFocus)
            verify(field._isFocused)
            expectBorder(field, 1.5, NRThemeManager.norvikRed, "focused")
            field.errorText = "Wrong"
            expectBorder(field, 1.5, NRThemeManager.safetyStop, "focused with an error")
            field.errorText = ""
            verify(!Qt.colorEqual(border(field).colour, NRThemeManager.norvikRed), "the colour jumped")
            expectBorder(field, 1.5, NRThemeManager.norvikRed, "focused again")
            elsewhere.forceActiveFocus()
            expectBorder(field, 1, NRThemeManager.border, "resting again")
            field.errorText = "Wrong"
            expectBorder(field, 1.5, NRThemeManager.safetyStop, "error")
        }

        function test_errorFade() {
            const field = create({})
            const error = part(field, "errorLabel")
            field.errorText = "Required"
            verify(error.visible)
            verify(error.opacity < 1)
            tryCompare(error, "opacity", 1)
            verify(Qt.colorEqual(error.color, NRThemeManager.safetyStop))
            compare(error.font.pixelSize, 12)
            field.errorText = ""
            verify(!error.visible)
        }

        function test_readOnly() {
            const field = create({ readOnly: true, placeholder: "Name" })
            const input = part(field, "inputField")
            mouseClick(input)
            verify(input.activeFocus)
            expectBorder(field, 1.5, NRThemeManager.norvikRed, "focused read-only")
            typeText("abc")
            compare(field.text, "")
            verify(part(field, "placeholderLabel").visible)
            field.text = "fixed"
            verify(Qt.colorEqual(input.color, NRThemeManager.textMuted))
            field.readOnly = false
            verify(Qt.colorEqual(input.color, NRThemeManager.textPrimary))
        }

        function test_types_data() {
            return [
                { tag: "text", type: "text", echo: TextInput.Normal, hints: Qt.ImhNone, mono: false, margin: 12, eye: false },
                { tag: "password", type: "password", echo: TextInput.Password, hints: Qt.ImhNone, mono: false, margin: 36,
                  eye: true },
                { tag: "number", type: "number", echo: TextInput.Normal, hints: Qt.ImhDigitsOnly, mono: true, margin: 12,
                  eye: false },
                { tag: "unknown", type: "email", echo: TextInput.Normal, hints: Qt.ImhNone, mono: false, margin: 12,
                  eye: false },
            ]
        }

        function test_types(data) {
            const field = create({ type: data.type, placeholder: "hint" })
            const input = part(field, "inputField")
            const hint = part(field, "placeholderLabel")
            compare(field.echoMode, data.echo)
            compare(input.echoMode, data.echo)
            compare(field.inputMethodHints, data.hints)
            const family = data.mono ? NRThemeManager.monoFontFamily : NRThemeManager.fontFamily
            compare(input.font.family, family)
            compare(hint.font.family, family)
            compare(input.anchors.rightMargin, data.margin)
            compare(hint.anchors.rightMargin, data.margin)
            compare(input.anchors.leftMargin, 12)
            compare(hint.anchors.leftMargin, 12)
            compare(part(field, "passwordToggle").visible, data.eye)
            // No filter: letters go into a number field too.
            mouseClick(input)
            typeText("a1")
            compare(field.text, "a1")
        }

        function test_typeChangedAtRunTime() {
            const field = create({ type: "password" })
            part(field, "passwordToggle").showText = true
            field.type = "text"
            compare(field.echoMode, TextInput.Normal)
            verify(!part(field, "passwordToggle").visible)
            compare(part(field, "inputField").anchors.rightMargin, 12)
            compare(part(field, "placeholderLabel").anchors.rightMargin, 12)
            field.type = "password"
            // The toggle keeps its state across type changes.
            compare(field.echoMode, TextInput.Normal)
        }

        // A pixel of the eye, from a grab of the stage (TestCase.grabImage
        // takes an item's place in its parent as a place in the window).
        function eyePixel(field, x, y) {
            const at = part(field, "eyeIcon").mapToItem(stage, x, y)
            return grabImage(stage).pixel(Math.floor(at.x), Math.floor(at.y))
        }
        // Half-way or more from the box's fill to textMuted.
        function inked(p) {
            const bg = NRThemeManager.surface
            const fg = NRThemeManager.textMuted
            const full = Math.abs(fg.r - bg.r) + Math.abs(fg.g - bg.g) + Math.abs(fg.b - bg.b)
            return Math.abs(p.r - bg.r) + Math.abs(p.g - bg.g) + Math.abs(p.b - bg.b) >= full / 2
        }
        // The eye as drawn: struck through while masked. The stroke's upper
        // end (3, 3) lies away from the eye's own curves and pupil.
        function strikeInk(field) {
            return inked(eyePixel(field, 3.5, 3.5))
        }

        function test_eye_data() {
            return [ { tag: "dark", dark: true }, { tag: "light", dark: false } ]
        }

        function test_eye(data) {
            NRThemeManager.darkMode = data.dark
            const field = create({ type: "password", text: "secret" })
            const toggle = part(field, "passwordToggle")
            const eye = part(field, "eyeIcon")
            compare(toggle.width, 28)
            compare(eye.width, 16)
            compare(part(field, "passwordToggleMouseArea").cursorShape, Qt.PointingHandCursor)
            tryVerify(function() { return strikeInk(field) }, 2000, "masked eye is struck through")
            // The upper lid's top, (8, 5), and the pupil's ring are drawn.
            verify(inked(eyePixel(field, 8, 5)), "lid " + eyePixel(field, 8, 5))
            verify(inked(eyePixel(field, 10.5, 8)), "pupil " + eyePixel(field, 10.5, 8))
            mouseClick(toggle)
            verify(toggle.showText)
            compare(field.echoMode, TextInput.Normal)
            tryVerify(function() { return !strikeInk(field) }, 2000, "open eye")
            mouseClick(toggle)
            compare(field.echoMode, TextInput.Password)
            tryVerify(function() { return strikeInk(field) }, 2000, "struck through again")
        }

        function test_eyeRepaints() {
            const field = create({ type: "password" })
            const eye = part(field, "eyeIcon")
            paintSpy.target = eye
            tryVerify(function() { return eye.available }, 2000)
            waitForRendering(field)
            wait(50)
            paintSpy.clear()
            mouseClick(part(field, "inputField"))
            typeText("abc")
            field.errorText = "x"
            field.label = "Password"
            waitForRendering(field)
            wait(100)
            compare(paintSpy.count, 0)
            part(field, "passwordToggle").showText = true
            tryCompare(paintSpy, "count", 1)
            NRThemeManager.toggleTheme()
            tryCompare(paintSpy, "count", 2)
        }

        // An owner's echo mode replaces the type's for good.
        function test_echoOverride() {
            const field = create({ type: "password" })
            field.echoMode = TextInput.PasswordEchoOnEdit
            part(field, "passwordToggle").showText = true
            compare(field.echoMode, TextInput.PasswordEchoOnEdit)
        }

        function test_hint_data() {
            return [
                { tag: "placeholderText wins", props: { placeholderText: "A", placeholder: "B" }, hint: "A" },
                { tag: "placeholder", props: { placeholder: "B" }, hint: "B" },
                { tag: "none", props: {}, hint: "" },
            ]
        }

        function test_hint(data) {
            const field = create(data.props)
            compare(part(field, "placeholderLabel").text, data.hint)
            compare(part(field, "inputField").placeholderText, "")
        }

        // The hint stays put while the empty field has focus and while a
        // character is composed; the first committed character hides it.
        function test_hintStays() {
            const field = create({ placeholder: "Name" })
            const hint = part(field, "placeholderLabel")
            const input = part(field, "inputField")
            const where = hint.mapToItem(stage, 0, 0)
            mouseClick(input)
            verify(input.activeFocus)
            verify(hint.visible)
            compare(hint.mapToItem(stage, 0, 0), where)
            inputMethod.preedit(input, "ㅎ")
            compare(input.preeditText, "ㅎ")
            compare(field.text, "")
            verify(hint.visible)
            compare(textSpy.count, 0)
            inputMethod.commit(input, "한")
            compare(field.text, "한")
            verify(!hint.visible)
            compare(textSpy.count, 1)
            keyClick(Qt.Key_Backspace)
            verify(hint.visible)
            compare(hint.mapToItem(stage, 0, 0), where)
            compare(hint.font.pixelSize, 14)
            verify(Qt.colorEqual(hint.color, NRThemeManager.textMuted))
        }

        function test_signals() {
            const field = create({})
            mouseClick(part(field, "inputField"))
            typeText("ab")
            compare(textSpy.count, 2)
            keyClick(Qt.Key_Return)
            compare(acceptedSpy.count, 1)
            compare(finishedSpy.count, 1)
            keyClick(Qt.Key_Enter)
            compare(acceptedSpy.count, 2)
            compare(finishedSpy.count, 2)
            elsewhere.forceActiveFocus()
            compare(finishedSpy.count, 3)
            compare(acceptedSpy.count, 2)
            field.clear()
            compare(field.text, "")
            compare(textSpy.count, 3)
            field.text = "set"
            compare(textSpy.count, 4)
        }

        function test_functions() {
            const field = create({ text: "hello" })
            const input = part(field, "inputField")
            field.forceActiveFocus()
            verify(input.activeFocus)
            field.selectAll()
            compare(input.selectedText, "hello")
            verify(Qt.colorEqual(input.selectionColor, NRThemeManager.norvikRed))
            verify(Qt.colorEqual(input.selectedTextColor, "#FFFFFF"))
        }

        function test_boundText() {
            const field = create({}, boundComponent)
            const hint = part(field, "placeholderLabel")
            stage.external = "from outside"
            compare(part(field, "inputField").text, "from outside")
            verify(!hint.visible)
            compare(textSpy.count, 1)
        }
    }
}
