import QtQuick
import QtTest
import Norvik.Ui
import "Ink.js" as Ink

// NRPagination: the entry lists, navigation and its signal, the row width,
// values used uncorrected, and the looks of the three kinds of entry.
Item {
    id: stage
    width: 600
    height: 120

    property int ownerPage: 2

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    // What lies beneath the control.
    MouseArea {
        id: beneath
        anchors.fill: parent
        property int clicks: 0
        onClicked: ++clicks
    }

    Component {
        id: paginationComponent
        NRPagination {
            anchors.centerIn: parent
        }
    }

    SignalSpy { id: pageSpy; signalName: "pageChanged" }

    TestCase {
        name: "NRPagination"
        when: windowShown

        function create(properties) {
            const pagination = createTemporaryObject(paginationComponent, stage, properties || {})
            verify(pagination)
            waitForRendering(pagination) // positioners and layouts place their items before a frame
            pageSpy.target = pagination
            pageSpy.clear()
            beneath.clicks = 0
            return pagination
        }
        function cleanup() {
            NRThemeManager.darkMode = true
        }
        // The labels shown between the buttons, in order.
        function shown(pagination) {
            wait(0) // entries of an old list go at the next turn of the loop
            const labels = []
            const row = findChild(pagination, "paginationRow")
            for (let i = 0; i < pagination._pages.length; ++i)
                labels.push(findChild(findChild(row, "pageButton_" + i), "pageLabel").text)
            return labels
        }
        function entry(pagination, label) {
            wait(0)
            for (let i = 0; i < pagination._pages.length; ++i) {
                const button = findChild(pagination, "pageButton_" + i)
                if (findChild(button, "pageLabel").text === label)
                    return button
            }
            return null
        }

        function test_entries_data() {
            const E = "\u2026"
            return [
                { tag: "T -1", total: -1, current: 1, pages: [] },
                { tag: "T 0", total: 0, current: 1, pages: [] },
                { tag: "T 1", total: 1, current: 1, pages: [1] },
                { tag: "T 2", total: 2, current: 2, pages: [1, 2] },
                { tag: "T 3", total: 3, current: 1, pages: [1, 2, 3] },
                { tag: "T 4", total: 4, current: 4, pages: [1, 2, 3, 4] },
                { tag: "T 5", total: 5, current: 3, pages: [1, 2, 3, 4, 5] },
                { tag: "T 6", total: 6, current: 6, pages: [1, 2, 3, 4, 5, 6] },
                { tag: "T 7", total: 7, current: 4, pages: [1, 2, 3, 4, 5, 6, 7] },
                { tag: "T 8 C 1", total: 8, current: 1, pages: [1, 2, 3, 4, 5, -1, 8] },
                { tag: "T 8 C 4", total: 8, current: 4, pages: [1, -1, 3, 4, 5, -2, 8] },
                { tag: "T 8 C 5", total: 8, current: 5, pages: [1, -1, 4, 5, 6, -2, 8] },
                { tag: "T 8 C 6", total: 8, current: 6, pages: [1, -1, 4, 5, 6, 7, 8] },
                { tag: "T 9 C 5", total: 9, current: 5, pages: [1, -1, 4, 5, 6, -2, 9] },
                { tag: "T 10 C 1", total: 10, current: 1, pages: [1, 2, 3, 4, 5, -1, 10] },
                { tag: "T 10 C 3", total: 10, current: 3, pages: [1, 2, 3, 4, 5, -1, 10] },
                { tag: "T 10 C 4", total: 10, current: 4, pages: [1, -1, 3, 4, 5, -2, 10] },
                { tag: "T 10 C 5", total: 10, current: 5, pages: [1, -1, 4, 5, 6, -2, 10] },
                { tag: "T 10 C 7", total: 10, current: 7, pages: [1, -1, 6, 7, 8, -2, 10] },
                { tag: "T 10 C 8", total: 10, current: 8, pages: [1, -1, 6, 7, 8, 9, 10] },
                { tag: "T 10 C 10", total: 10, current: 10, pages: [1, -1, 6, 7, 8, 9, 10] },
                { tag: "T 10 C 12", total: 10, current: 12, pages: [1, -1, 6, 7, 8, 9, 10] },
                { tag: "T 10 C 0", total: 10, current: 0, pages: [1, 2, 3, 4, 5, -1, 10] },
                { tag: "T 10 C -3", total: 10, current: -3, pages: [1, 2, 3, 4, 5, -1, 10] },
            ]
        }

        function test_entries(data) {
            const pagination = create({ totalPages: data.total, currentPage: data.current })
            compare(pagination._pages, data.pages)
            compare(shown(pagination), data.pages.map(p => p < 0 ? "\u2026" : String(p)))
            // The row: 124 + 36 per entry.
            compare(findChild(pagination, "paginationRow").width, 124 + 36 * data.pages.length)
            compare(pagination.implicitWidth, 124 + 36 * data.pages.length)
            compare(pagination.implicitHeight, 32)
            // Nothing corrected; at most the current page is highlighted.
            compare(pagination.currentPage, data.current)
            let highlighted = 0
            for (let i = 0; i < data.pages.length; ++i) {
                const button = findChild(pagination, "pageButton_" + i)
                if (button.isCurrent) {
                    ++highlighted
                    compare(button.pageNumber, data.current)
                    verify(Qt.colorEqual(button.color, NRThemeManager.norvikRed))
                }
            }
            compare(highlighted, data.pages.indexOf(data.current) >= 0 ? 1 : 0)
            compare(findChild(pagination, "prevButton").opacity, data.current > 1 ? 1.0 : 0.4)
            compare(findChild(pagination, "nextButton").opacity, data.current < data.total ? 1.0 : 0.4)
        }

        // A click, the page it leads to and the list afterwards.
        function test_navigation_data() {
            return [
                { tag: "page 5 from 4 of 10", total: 10, current: 4, click: "5", page: 5,
                  after: [1, -1, 4, 5, 6, -2, 10] },
                { tag: "then page 10", total: 10, current: 5, click: "10", page: 10,
                  after: [1, -1, 6, 7, 8, 9, 10] },
                { tag: "Next from 1 of 10", total: 10, current: 1, click: "next", page: 2,
                  after: [1, 2, 3, 4, 5, -1, 10] },
                { tag: "Prev from 5 of 10", total: 10, current: 5, click: "prev", page: 4,
                  after: [1, -1, 3, 4, 5, -2, 10] },
                { tag: "Prev on page 1", total: 10, current: 1, click: "prev", page: 0, beneath: 0 },
                { tag: "Next on the last page", total: 10, current: 10, click: "next", page: 0, beneath: 0 },
                { tag: "the current page", total: 10, current: 4, click: "4", page: 0, beneath: 1 },
                { tag: "an ellipsis", total: 10, current: 4, click: "\u2026", page: 0, beneath: 1 },
                { tag: "Prev from 12 of 10", total: 10, current: 12, click: "prev", page: 11,
                  after: [1, -1, 6, 7, 8, 9, 10] },
                { tag: "Next from 12 of 10", total: 10, current: 12, click: "next", page: 0, beneath: 0 },
                { tag: "Next from 0 of 10", total: 10, current: 0, click: "next", page: 1,
                  after: [1, 2, 3, 4, 5, -1, 10] },
                { tag: "Prev from 0 of 10", total: 10, current: 0, click: "prev", page: 0, beneath: 0 },
                { tag: "defaults: page 1 of 1", total: 1, current: 1, click: "next", page: 0, beneath: 0 },
                { tag: "no pages", total: 0, current: 1, click: "next", page: 0, beneath: 0 },
            ]
        }

        function test_navigation(data) {
            const pagination = create({ totalPages: data.total, currentPage: data.current })
            let pageInHandler = null
            pagination.pageChanged.connect(() => { pageInHandler = pagination.currentPage })
            const target = data.click === "prev" ? findChild(pagination, "prevButton")
                         : data.click === "next" ? findChild(pagination, "nextButton")
                         : entry(pagination, data.click)
            verify(target)
            mouseClick(target)
            if (data.page === 0) {
                compare(pageSpy.count, 0)
                compare(pagination.currentPage, data.current)
                compare(beneath.clicks, data.beneath)
                return
            }
            compare(pageSpy.count, 1)
            compare(pageSpy.signalArguments[0][0], data.page)
            compare(pageInHandler, data.page)
            compare(pagination.currentPage, data.page)
            compare(pagination._pages, data.after)
            compare(beneath.clicks, 0)
        }

        // The owner's writes report nothing; its binding is replaced by a click.
        function test_ownerWrites() {
            const pagination = create({ totalPages: 10 })
            pagination.currentPage = 5
            compare(pageSpy.count, 0)
            compare(pagination._pages, [1, -1, 4, 5, 6, -2, 10])
            verify(entry(pagination, "5").isCurrent)
            pagination.totalPages = 5
            compare(pageSpy.count, 0)
            compare(pagination._pages, [1, 2, 3, 4, 5])

            stage.ownerPage = 2
            pagination.currentPage = Qt.binding(() => stage.ownerPage)
            compare(pagination.currentPage, 2)
            mouseClick(findChild(pagination, "nextButton"))
            compare(pagination.currentPage, 3)
            compare(pageSpy.count, 1)
            stage.ownerPage = 1
            compare(pagination.currentPage, 3)
        }

        function test_looks_data() {
            return [
                { tag: "dark", dark: true },
                { tag: "light", dark: false },
            ]
        }

        function test_looks(data) {
            NRThemeManager.darkMode = data.dark
            const pagination = create({ totalPages: 10, currentPage: 4 })
            const current = entry(pagination, "4")
            const ellipsis = findChild(pagination, "pageButton_1")
            const other = entry(pagination, "3")
            verify(Qt.colorEqual(current.color, NRThemeManager.norvikRed))
            verify(Qt.colorEqual(current.border.color, NRThemeManager.norvikRed))
            verify(Qt.colorEqual(findChild(current, "pageLabel").color, "#FFFFFF"))
            compare(findChild(current, "pageLabel").font.weight, Font.Medium)
            compare(findChild(current, "pageMouse").cursorShape, Qt.ArrowCursor)
            verify(Qt.colorEqual(ellipsis.color, "transparent"))
            compare(ellipsis.border.width, 0)
            verify(Qt.colorEqual(findChild(ellipsis, "pageLabel").color, NRThemeManager.textMuted))
            compare(findChild(ellipsis, "pageMouse").hoverEnabled, false)
            verify(Qt.colorEqual(other.color, NRThemeManager.surface))
            compare(other.border.width, 1)
            verify(Qt.colorEqual(other.border.color, NRThemeManager.border))
            compare(findChild(other, "pageLabel").font.family, NRThemeManager.monoFontFamily)
            compare(findChild(other, "pageLabel").font.pixelSize, 13)
            compare(findChild(other, "pageLabel").font.weight, Font.Normal)
            compare(findChild(other, "pageMouse").cursorShape, Qt.PointingHandCursor)
            // Hovering a page lights it; hovering an inert Prev does not.
            mouseMove(other, 16, 16)
            tryVerify(() => Qt.colorEqual(other.color, NRThemeManager.surfaceHover), 1000)
            const prev = findChild(pagination, "prevButton")
            mouseMove(prev, 30, 16)
            tryVerify(() => Qt.colorEqual(prev.color, NRThemeManager.surfaceHover), 1000)
            pagination.currentPage = 1
            mouseMove(prev, 31, 16)
            tryVerify(() => Qt.colorEqual(prev.color, NRThemeManager.surface), 1000)
            compare(findChild(pagination, "prevMouse").cursorShape, Qt.ArrowCursor)
            compare(findChild(pagination, "nextMouse").cursorShape, Qt.PointingHandCursor)
            // The current page drawn on screen: its middle shows the brand red
            // around the number.
            const first = entry(pagination, "1")
            tryVerify(() => Qt.colorEqual(Ink.sampler(grabImage(stage), first, stage)(3, 16), NRThemeManager.norvikRed),
                      1000)
        }
    }
}
