import QtQuick
import QtTest
import Norvik.Ui
import "qrc:/Norvik/Tessel/qml"

// The password fields that no screen of the program places (the sign-in page
// and the library's text field in password mode) and the sign-in dialog's
// with its eye, read as the accessibility bus reads them: a password text under its own name whose text is a mask,
// with the typed or prefilled value nowhere in the window's tree, also once
// the eye toggle shows the value in clear. (The placed fields are read over
// the bus itself by tst_secrets_program.)
Item {
    id: stage
    width: 900
    height: 760

    // Markup and an entity, so that no part of the value escapes as a
    // rendered or decoded form either.
    readonly property string typed: "Tw9<b>&amp;x"
    readonly property string prefilled: "Kr-prefill-42"

    Component {
        id: pageComponent
        LoginPage { anchors.fill: parent }
    }
    Component {
        id: dialogComponent
        LoginDialog {}
    }
    Component {
        id: fieldComponent
        NRTextField { x: 40; y: 40; width: 300; type: "password"; label: "Vault password" }
    }

    TestCase {
        name: "PasswordFields"
        when: windowShown

        function initTestCase() {
            NRI18n.switchLanguage("en")
            // Accessibility on before the fields exist, as in the program
            // with a screen reader running.
            accessibility.describe(stage)
        }

        function typeText(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function masked(value) {
            return value.length > 0 && /^(.)\1*$/.test(value)
        }

        function checkHidden(field, name, value, when) {
            const seen = accessibility.describe(field)
            compare(seen.name, name, when + ": the field keeps its name")
            verify(seen.passwordEdit, when + ": a password text")
            compare(seen.text.length, value.length, when + ": as many mask characters as typed")
            verify(masked(seen.text), when + ": the text is a mask: " + seen.text)
            compare(seen.value, seen.text, when + ": the value is the same mask")
            for (const text of accessibility.windowTexts(field))
                verify(text.indexOf(value) < 0 && text.indexOf("Tw9") < 0 && text.indexOf("Kr-prefill") < 0,
                       when + ": the value shows in \"" + text + "\"")
        }

        function test_fields_data() {
            return [
                { tag: "sign-in page", component: pageComponent, name: "Password" },
                { tag: "sign-in dialog", component: dialogComponent, name: "Password" },
                { tag: "library text field", component: fieldComponent, name: "Vault password" },
            ]
        }

        function test_fields(data) {
            const holder = createTemporaryObject(data.component, stage)
            verify(holder)
            let field = null
            let reveal = null
            if (data.component === fieldComponent) {
                field = findChild(holder, "inputField")
                const toggle = findChild(holder, "passwordToggleMouseArea")
                reveal = function() { verify(accessibility.press(toggle)) }
            } else if (data.component === dialogComponent) {
                // The dialog's eye is no control of its own: a click flips it.
                holder.openDialog()
                holder.emailField.text = "tech@example.test"
                holder.goToStep2()
                field = holder.passwordField
                reveal = function() { mouseClick(holder.eyeBtn) }
            } else {
                field = holder.passwordField
                const eye = findChild(holder, "eyeToggle")
                reveal = function() { verify(accessibility.press(eye)) }
            }
            verify(field)
            waitForRendering(stage)

            // Prefilled, as a saved password is.
            field.text = stage.prefilled
            checkHidden(field, data.name, stage.prefilled, "prefilled")

            // Typed key by key.
            field.forceActiveFocus()
            field.selectAll()
            typeText(stage.typed)
            compare(field.text, stage.typed)
            checkHidden(field, data.name, stage.typed, "typed")

            // Shown in clear on the screen: still a mask for the bus.
            reveal()
            tryVerify(function() { return field.echoMode === TextInput.Normal })
            checkHidden(field, data.name, stage.typed, "shown in clear")
            reveal()
            tryVerify(function() { return field.echoMode === TextInput.Password })

            // The cursor and the selection still map onto the mask.
            field.select(1, 4)
            compare(accessibility.describe(field).text.length, stage.typed.length)
        }
    }
}
