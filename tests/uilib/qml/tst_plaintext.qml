import QtQuick
import QtTest
import Norvik.Ui
import NorvikTest

// Texts that come from an owner (and so from a server or a person) are shown
// as they are: markup stays literal and an <img> fetches nothing. A rich
// text pointing at the same listener shows that a fetch would be seen.
Item {
    id: stage
    width: 900
    height: 600

    NRLoopbackListener { id: listener }
    NRObjectFinder { id: finder }

    function markup(name) {
        return "<b>x</b><img src=\"http://127.0.0.1:" + listener.port + "/" + name + ".png\">"
    }

    Component {
        id: controlsComponent
        Column {
            spacing: 8
            property alias field: field
            property alias dropdown: dropdown
            property alias badge: badge
            property alias unknownBadge: unknownBadge
            property alias empty: empty
            property alias search: search
            NRTextField {
                id: field
                label: stage.markup("caption")
                errorText: stage.markup("error")
                placeholder: stage.markup("hint")
            }
            NRSearchField { id: search; placeholder: stage.markup("search") }
            NRDropdown {
                id: dropdown
                placeholder: stage.markup("placeholder")
                model: [{ label: stage.markup("row"), value: "r" }]
            }
            NRStatusBadge { id: badge; text: stage.markup("badge") }
            NRStatusBadge { id: unknownBadge; status: stage.markup("status") }
            NREmptyState {
                id: empty
                title: stage.markup("title")
                description: stage.markup("description")
                actionText: stage.markup("action")
                showAction: true
            }
        }
    }

    Component {
        id: richComponent
        Text {
            y: 560
            textFormat: Text.RichText
            text: "<img src=\"http://127.0.0.1:" + listener.port + "/control.png\">"
        }
    }

    TestCase {
        name: "PlainText"
        when: windowShown

        function shown(item, objectName, name) {
            const text = finder.find(item, objectName)
            verify(text, objectName)
            compare(text.textFormat, Text.PlainText, objectName)
            compare(text.text, stage.markup(name), objectName)
            return text
        }

        function test_markupStaysLiteral() {
            verify(listener.port > 0)
            const controls = createTemporaryObject(controlsComponent, stage)
            verify(controls)
            shown(controls.field, "captionText", "caption")
            shown(controls.field, "errorLabel", "error")
            shown(controls.field, "placeholderLabel", "hint")
            shown(controls.search, "placeholderLabel", "search")
            shown(controls.dropdown, "faceLabel", "placeholder")
            shown(controls.badge, "label", "badge")
            shown(controls.unknownBadge, "label", "status")
            shown(controls.empty, "titleText", "title")
            shown(controls.empty, "descriptionText", "description")
            shown(controls.empty, "actionLabel", "action")
            controls.dropdown.expanded = true
            // A row is made by the list's repeater, under the column it fills.
            const column = finder.find(controls.dropdown, "optionsColumn")
            let row = null
            for (let i = 0; i < column.children.length; ++i) {
                if (column.children[i].objectName === "optionItem")
                    row = column.children[i]
            }
            verify(row)
            shown(row, "optionLabel", "row")
            // Elided as one line of text, not laid out as markup.
            verify(finder.find(controls.dropdown, "faceLabel").truncated)
            waitForRendering(controls)

            const rich = createTemporaryObject(richComponent, stage)
            tryVerify(function() { return listener.requests.indexOf("/control.png") >= 0 }, 10000,
                      "the rich text's fetch never arrived")
            waitForRendering(rich)
            compare(listener.requests, ["/control.png"])
            controls.dropdown.expanded = false
        }
    }
}
