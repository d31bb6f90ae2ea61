import QtQuick
import QtTest
import Norvik.Ui
import NorvikTest

// Owners' texts are shown as they are: tags stay text, and a picture tag in a
// table cell or title, a sidebar or tab label, a header or dialog title
// fetches nothing from the address it names.
Item {
    id: stage
    width: 900
    height: 600

    LoopbackListener { id: listener }
    LoopbackListener { id: witness }

    readonly property string tags: "<b>pc-1</b> &amp; <i>x</i>"
    readonly property string markup: tags + "<img src=\"http://127.0.0.1:" + listener.port + "/i.png\">"

    Column {
        NRDataTable {
            id: table
            width: 600
            height: 140
            columns: [{ key: "name", title: stage.markup }]
            model: [{ name: stage.markup }]
        }
        NRDataTable {
            id: emptyTable
            width: 600
            height: 100
            emptyText: stage.markup
            model: []
        }
        NRTabBar {
            id: tabs
            model: [{ label: stage.markup, count: 1 }]
        }
        NRHeader {
            id: header
            width: 600
            title: stage.markup
        }
        Item {
            width: 600
            height: 200
            NRSidebar {
                id: sidebar
                model: [{ label: stage.markup }]
            }
        }
    }

    NRDialog {
        id: dialog
        title: stage.markup
    }

    Component {
        id: textComponent
        Text {}
    }

    TestCase {
        name: "PlainText"
        when: windowShown

        function textsNamed(root, name) {
            const found = []
            const walk = function(item) {
                if (item.objectName === name)
                    found.push(item)
                const children = item.children || []
                for (let i = 0; i < children.length; ++i)
                    walk(children[i])
            }
            walk(root)
            return found
        }

        function test_markupShownAsText_data() {
            return [
                { tag: "table cell", root: "table", name: "cellText" },
                { tag: "table title", root: "table", name: "headerTitle" },
                { tag: "empty text", root: "emptyTable", name: "emptyText" },
                { tag: "tab label", root: "tabs", name: "tabLabel" },
                { tag: "header title", root: "header", name: "titleText" },
                { tag: "sidebar label", root: "sidebar", name: "navLabel" },
                { tag: "dialog title", root: "dialog", name: "titleText" },
            ]
        }

        function test_markupShownAsText(data) {
            const roots = { table: table, emptyTable: emptyTable, tabs: tabs, header: header, sidebar: sidebar,
                            dialog: dialog }
            if (data.root === "dialog") {
                dialog.shown = true
                tryCompare(dialog, "opacity", 1.0)
            }
            const shown = textsNamed(roots[data.root], data.name)
            compare(shown.length, 1, data.name)
            const text = shown[0]
            compare(text.text, stage.markup)
            compare(text.textFormat, Text.PlainText)
            const plain = createTemporaryObject(textComponent, stage, { text: stage.markup, font: text.font,
                                                                        textFormat: Text.PlainText })
            const rich = createTemporaryObject(textComponent, stage, { text: stage.tags, font: text.font,
                                                                       textFormat: Text.RichText })
            verify(rich.implicitWidth < plain.implicitWidth / 2)
            fuzzyCompare(text.implicitWidth, plain.implicitWidth, 1.5)
            dialog.shown = false
        }

        // The sidebar's tooltip carries the label as text too.
        function test_tooltip() {
            sidebar.collapsed = true
            const row = findChild(sidebar, "navItem_0")
            mouseMove(row, 30, 20)
            const tip = findChild(row, "tooltip")
            tryCompare(tip, "visible", true, 2000)
            compare(tip.contentItem.textFormat, Text.PlainText)
            compare(tip.contentItem.text, stage.markup)
            mouseMove(stage, 890, 590)
            tryCompare(tip, "visible", false)
            sidebar.collapsed = false
        }

        // After all of it was drawn, nothing came to the address; a Text that
        // does read markup would have come, as the witness shows.
        function test_zz_nothingFetched() {
            dialog.shown = true
            tryCompare(dialog, "opacity", 1.0)
            const reader = createTemporaryObject(textComponent, stage, {
                textFormat: Text.RichText,
                text: "<img src=\"http://127.0.0.1:" + witness.port + "/w.png\">" })
            tryVerify(() => witness.connections > 0, 5000, "a markup reader fetches the picture")
            compare(listener.connections, 0)
            dialog.shown = false
        }
    }
}
