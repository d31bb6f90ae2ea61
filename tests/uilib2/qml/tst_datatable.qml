import QtQuick
import QtTest
import Norvik.Ui

// NRDataTable: sort clicks, column widths, cell texts, the loading and empty
// states, selection and the click order, and rows read only on assignment.
Item {
    id: stage
    width: 640
    height: 420

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: tableComponent
        NRDataTable {
            width: 600
            height: 340
        }
    }

    SignalSpy { id: sortSpy; signalName: "sortChanged" }
    SignalSpy { id: clickSpy; signalName: "rowClicked" }
    SignalSpy { id: doubleSpy; signalName: "rowDoubleClicked" }

    TestCase {
        name: "NRDataTable"
        when: windowShown

        readonly property var threeColumns: [{ key: "name", title: "Name" }, { key: "ip", title: "Address" },
                                             { title: "No key" }]
        readonly property var threeRows: [{ name: "alpha", ip: "10.0.0.1" }, { name: "bravo", ip: "10.0.0.2" },
                                          { name: "charlie", ip: "10.0.0.3" }]

        function create(properties) {
            const table = createTemporaryObject(tableComponent, stage, properties || {})
            verify(table)
            waitForRendering(table) // positioners and layouts place their items before a frame
            for (const spy of [sortSpy, clickSpy, doubleSpy]) {
                spy.target = table
                spy.clear()
            }
            return table
        }
        function cleanup() {
            NRThemeManager.darkMode = true
        }
        function row(table, index) {
            wait(0) // rows of an old model go at the next turn of the loop
            return findChild(table, "row_" + index)
        }
        function cellTexts(table, index) {
            const texts = []
            const r = row(table, index)
            const walk = function(item) {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.objectName === "cellText")
                        texts.push(child.text)
                    walk(child)
                }
            }
            walk(r)
            return texts
        }
        function rowCount(table) {
            return findChild(table, "rowList").count
        }
        function indicators(table) {
            const shown = []
            for (let i = 0; i < table.columns.length; ++i) {
                const indicator = findChild(findChild(table, "headerCell_" + i), "sortIndicator")
                if (indicator.visible)
                    shown.push(i + indicator.text)
            }
            return shown
        }

        // Each click of the sequence, its report and where the indicator stands.
        function test_sortClicks_data() {
            return [
                { tag: "three on name, then ip", clicks: [0, 0, 0, 1],
                  reports: [["name", "asc"], ["name", "desc"], ["name", "asc"], ["ip", "asc"]],
                  indicators: ["1\u25B2"] },
                { tag: "name, ip, name again starts at asc", clicks: [0, 1, 0],
                  reports: [["name", "asc"], ["ip", "asc"], ["name", "asc"]], indicators: ["0\u25B2"] },
                { tag: "twice on name ends descending", clicks: [0, 0],
                  reports: [["name", "asc"], ["name", "desc"]], indicators: ["0\u25BC"] },
                { tag: "a header without key does nothing", clicks: [2, 2],
                  reports: [], indicators: [] },
                { tag: "no-key click keeps the order", clicks: [0, 2, 0],
                  reports: [["name", "asc"], ["name", "desc"]], indicators: ["0\u25BC"] },
            ]
        }

        function test_sortClicks(data) {
            const table = create({ columns: threeColumns, model: threeRows })
            compare(indicators(table), [])
            for (const index of data.clicks)
                mouseClick(findChild(table, "headerCell_" + index))
            compare(sortSpy.count, data.reports.length)
            for (let i = 0; i < data.reports.length; ++i)
                compare(Array.from(sortSpy.signalArguments[i]), data.reports[i])
            compare(indicators(table), data.indicators)
            // The table never reorders the rows itself.
            compare(cellTexts(table, 0)[0], "alpha")
            compare(cellTexts(table, 2)[0], "charlie")
        }

        // Both clicks of a double click on a header count.
        function test_doubleClickOnHeader() {
            const table = create({ columns: threeColumns, model: threeRows })
            mouseDoubleClickSequence(findChild(table, "headerCell_1"))
            compare(sortSpy.count, 2)
            compare(Array.from(sortSpy.signalArguments[1]), ["ip", "desc"])
        }

        function test_indicatorRules_data() {
            return [
                { tag: "empty key matches the empty sort field", columns: [{ key: "", title: "Blank" },
                                                                           { key: "a", title: "A" }],
                  shown: ["0\u25B2"] },
                { tag: "two columns of one key", columns: [{ key: "a" }, { key: "a" }, { key: "b" }],
                  click: 0, shown: ["0\u25B2", "1\u25B2"] },
            ]
        }

        function test_indicatorRules(data) {
            const table = create({ columns: data.columns, model: threeRows })
            if (data.click !== undefined)
                mouseClick(findChild(table, "headerCell_" + data.click))
            compare(indicators(table), data.shown)
        }

        function test_widths_data() {
            return [
                { tag: "three shares", widths: [undefined, undefined, undefined], expected: [200, 200, 200] },
                { tag: "fixed is not subtracted", widths: [120, undefined, undefined], expected: [120, 200, 200] },
                { tag: "falsy widths share", widths: [0, null, ""], expected: [200, 200, 200] },
                { tag: "NaN shares", widths: [NaN, 50, 50], expected: [200, 50, 50] },
                { tag: "a fraction is pixels", widths: [0.25, 300, 400], expected: [0.25, 300, 400] },
            ]
        }

        function test_widths(data) {
            const columns = data.widths.map((w, i) => ({ key: "k" + i, title: "T" + i, width: w }))
            const table = create({ columns: columns, model: [{ k0: "a", k1: "b", k2: "c" }] })
            let x = 0
            for (let i = 0; i < columns.length; ++i) {
                const cell = findChild(table, "headerCell_" + i)
                compare(cell.width, data.expected[i], "header " + i)
                compare(cell.x, x, "header x " + i)
                x += data.expected[i]
            }
            // Row cells line up with their headers.
            const texts = []
            const r = row(table, 0)
            const walk = function(item) {
                for (let i = 0; i < item.children.length; ++i) {
                    if (item.children[i].objectName === "cellText")
                        texts.push(item.children[i])
                    walk(item.children[i])
                }
            }
            walk(r)
            for (let i = 0; i < texts.length; ++i)
                compare(texts[i].parent.width, data.expected[i], "cell " + i)
        }

        function test_cellTexts_data() {
            return [
                { tag: "missing member", row: { other: 1 }, text: "" },
                { tag: "zero", row: { v: 0 }, text: "0" },
                { tag: "null member", row: { v: null }, text: "null" },
                { tag: "false", row: { v: false }, text: "false" },
                { tag: "true", row: { v: true }, text: "true" },
                { tag: "number", row: { v: 3.5 }, text: "3.5" },
                { tag: "array", row: { v: [1, "b", 3] }, text: "1,b,3" },
                { tag: "empty string", row: { v: "" }, text: "" },
                { tag: "null row", row: null, text: "" },
                { tag: "zero row", row: 0, text: "" },
                { tag: "empty-string row", row: "", text: "" },
            ]
        }

        function test_cellTexts(data) {
            const table = create({ columns: [{ key: "v", title: "V" }], model: [data.row] })
            compare(rowCount(table), 1)
            compare(cellTexts(table, 0), [data.text])
            // A row without data still has its background, separator and click area.
            verify(row(table, 0).height === 48)
            mouseClick(row(table, 0))
            compare(clickSpy.count, 1)
        }

        function test_fonts() {
            const table = create({ columns: [{ key: "a", role: "mono", title: "Mono" }, { key: "b", role: "x" }],
                                   model: [{ a: "1", b: "2" }] })
            const r = row(table, 0)
            const texts = []
            const walk = function(item) {
                for (let i = 0; i < item.children.length; ++i) {
                    if (item.children[i].objectName === "cellText")
                        texts.push(item.children[i])
                    walk(item.children[i])
                }
            }
            walk(r)
            compare(texts[0].font.family, NRThemeManager.monoFontFamily)
            compare(texts[1].font.family, NRThemeManager.fontFamily)
            compare(texts[0].font.pixelSize, 13)
            compare(texts[0].elide, Text.ElideRight)
            // The header is not affected by the role.
            const title = findChild(findChild(table, "headerCell_0"), "headerTitle")
            compare(title.font.family, NRThemeManager.fontFamily)
            compare(title.font.pixelSize, 12)
        }

        function test_states_data() {
            return [
                { tag: "empty array", model: [], loading: false, rows: 0, empty: true, spinner: false },
                { tag: "null", model: null, loading: false, rows: 0, empty: true, spinner: false },
                { tag: "undefined", model: undefined, loading: false, rows: 0, empty: true, spinner: false },
                { tag: "rows", model: [{ name: "a" }, { name: "b" }], loading: false, rows: 2, empty: false,
                  spinner: false },
                { tag: "loading with rows", model: [{ name: "a" }], loading: true, rows: 0, empty: false,
                  spinner: true },
                { tag: "loading without rows", model: [], loading: true, rows: 0, empty: false, spinner: true },
                { tag: "own empty text", model: [], loading: false, rows: 0, empty: true, spinner: false,
                  emptyText: "Nothing here" },
            ]
        }

        function test_states(data) {
            const properties = { columns: threeColumns, model: data.model, loading: data.loading }
            if (data.emptyText !== undefined)
                properties.emptyText = data.emptyText
            const table = create(properties)
            compare(rowCount(table), data.rows)
            const empty = findChild(table, "emptyText")
            compare(empty.visible, data.empty)
            compare(empty.text, data.emptyText !== undefined ? data.emptyText : "No data")
            compare(findChild(table, "tableSpinner").visible, data.spinner)
            compare(findChild(table, "tableSpinner").size, 32)
            // Centred on the body, above it.
            const body = findChild(table, "tableBody")
            const centre = empty.mapToItem(body, empty.width / 2, empty.height / 2)
            fuzzyCompare(centre.x, body.width / 2, 1)
            fuzzyCompare(centre.y, body.height / 2, 1)
            // The header stays and keeps working.
            mouseClick(findChild(table, "headerCell_0"))
            compare(sortSpy.count, 1)
            if (data.loading) {
                table.loading = false
                compare(rowCount(table), data.model.length)
            }
        }

        function test_selection_data() {
            return [
                { tag: "not selectable", selectable: false, selected: -1 },
                { tag: "selectable", selectable: true, selected: 2 },
            ]
        }

        function test_selection(data) {
            const table = create({ columns: threeColumns, model: threeRows, selectable: data.selectable })
            let selectedInHandler = null
            table.rowClicked.connect(() => { selectedInHandler = table.selectedIndex })
            mouseClick(row(table, 2))
            compare(clickSpy.count, 1)
            compare(clickSpy.signalArguments[0][0], 2)
            compare(table.selectedIndex, data.selected)
            compare(selectedInHandler, data.selected)
            compare(row(table, 2).isSelected, data.selectable)
            // Moving away: a selected row keeps the hover colour.
            mouseMove(stage, 620, 410)
            const background = findChild(row(table, 2), "rowBackground")
            if (data.selectable)
                tryVerify(() => Qt.colorEqual(background.color, NRThemeManager.surfaceHover), 1000)
            else
                tryVerify(() => Qt.colorEqual(background.color, "transparent"), 1000)
        }

        // A double click: the click with its selection first, then the double click.
        function test_doubleClickOrder() {
            const table = create({ columns: threeColumns, model: threeRows, selectable: true })
            const order = []
            table.rowClicked.connect((i) => order.push("click " + i + " sel " + table.selectedIndex))
            table.rowDoubleClicked.connect((i) => order.push("double " + i))
            mouseDoubleClickSequence(row(table, 1))
            compare(order, ["click 1 sel 1", "double 1"])
        }

        function test_rowBackgrounds() {
            const table = create({ columns: threeColumns, model: threeRows })
            mouseMove(stage, 620, 410)
            tryVerify(() => Qt.colorEqual(findChild(row(table, 1), "rowBackground").color, NRThemeManager.surface))
            verify(Qt.colorEqual(findChild(row(table, 0), "rowBackground").color, "transparent"))
            verify(Qt.colorEqual(findChild(row(table, 2), "rowBackground").color, "transparent"))
            mouseMove(row(table, 0), 10, 10)
            tryVerify(() => Qt.colorEqual(findChild(row(table, 0), "rowBackground").color,
                                          NRThemeManager.surfaceHover), 1000)
            // A selected row outside a selectable table is not marked.
            table.selectedIndex = 2
            compare(row(table, 2).isSelected, false)
            table.selectable = true
            compare(row(table, 2).isSelected, true)
            // A selection beyond the rows selects nothing and survives a new model.
            table.selectedIndex = 7
            table.model = threeRows.concat([{ name: "delta" }])
            compare(table.selectedIndex, 7)
        }

        // Rows are read when an array is assigned, not watched.
        function test_rowsReadOnAssignment() {
            const rows = threeRows.slice()
            const table = create({ columns: threeColumns, model: rows })
            rows[1] = { name: "changed", ip: "x" }
            rows.push({ name: "pushed" })
            compare(cellTexts(table, 1)[0], "bravo")
            compare(rowCount(table), 3)
            table.model = rows.slice()
            compare(cellTexts(table, 1)[0], "changed")
            compare(rowCount(table), 4)
            // The sort state survives new rows, columns and loading.
            mouseClick(findChild(table, "headerCell_0"))
            table.model = []
            table.loading = true
            table.columns = threeColumns.slice()
            compare(table._sortField, "name")
            compare(indicators(table), ["0\u25B2"])
        }

        function test_scrollStopsAtEnds() {
            const many = []
            for (let i = 0; i < 40; ++i)
                many.push({ name: "row " + i })
            const table = create({ columns: threeColumns, model: many })
            const list = findChild(table, "rowList")
            compare(list.boundsBehavior, Flickable.StopAtBounds)
            verify(list.clip)
            mouseDrag(list, 100, 200, 0, 150)
            compare(list.contentY, list.originY)
            for (let i = 0; i < 20; ++i)
                mouseDrag(list, 100, 250, 0, -200)
            tryCompare(list, "moving", false)
            fuzzyCompare(list.contentY, list.contentHeight - list.height + list.originY, 1)
            // The header does not scroll.
            compare(findChild(table, "tableHeader").y, 0)
        }

        // The header cells: hover fill and a pointing hand over the whole cell.
        function test_headerLook() {
            const table = create({ columns: threeColumns, model: threeRows })
            const header = findChild(table, "tableHeader")
            compare(header.height, 40)
            compare(header.z, 1)
            const title = findChild(findChild(table, "headerCell_1"), "headerTitle")
            compare(title.mapToItem(findChild(table, "headerCell_1"), 0, 0).x, 12)
            verify(Qt.colorEqual(title.color, NRThemeManager.textSecondary))
            compare(title.font.weight, Font.Medium)
            // The implicit size: 600 wide, header plus the row list.
            compare(table.implicitWidth, 600)
            compare(table.implicitHeight, 340)
        }
    }
}
