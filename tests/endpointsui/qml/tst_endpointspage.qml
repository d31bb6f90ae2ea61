import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The Endpoints tab with the program's own endpoint list model, signed in
// against the reference server.
Item {
    id: testRoot
    width: 1100
    height: 760

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        EndpointsPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    TestCase {
        id: page
        name: "EndpointsPage"
        when: windowShown

        property string token: ""
        property var ids: ({})

        function initTestCase() {
            token = F.signInNewOrg(page, "endpoints", "endpointsui.test")
        }

        function cleanup() {
            F.clearScript()
            F.release()
        }

        function open() {
            const p = createTemporaryObject(pageComponent, testRoot)
            tryCompare(endpointListModel, "loading", false)
            return p
        }

        function shown(p) {
            return ["emptyState", "loadError", "busyIndicator"].filter(function(name) {
                return findChild(p, name).visible
            })
        }

        function text(p, name) {
            return findChild(p, name).text
        }

        function rowOf(p, key) {
            let found = null
            tryVerify(function() { found = findChild(p, "endpointRow_" + ids[key]); return found !== null }, 5000, key)
            return found
        }

        function tagsOf(row) {
            const out = []
            const tags = findChild(row, "tags")
            for (let i = 0; i < tags.children.length; ++i) {
                const t = tags.children[i]
                if (t.objectName && t.objectName.indexOf("tag_") === 0)
                    out.push(t.objectName.substring(4))
            }
            return out
        }

        // Loading, failed and empty never show together.
        // The script matches every list of devices: the agent devices' model
        // refreshes on its own timer and may take one answer first.
        function test_1_states() {
            F.script(page, token, "/devices", 0, "", true, 2)
            const p = createTemporaryObject(pageComponent, testRoot)
            F.waitHeld(page, token, 1)
            verify(endpointListModel.loading)
            compare(shown(p), ["busyIndicator"])
            F.clearScript()
            F.release()
            tryCompare(endpointListModel, "loading", false)
            compare(shown(p), ["emptyState"])
            compare(text(p, "totalLabel"), qsTranslate("EndpointsPage", "%1 endpoint(s)").arg(0))
            compare(findChild(p, "endpointPager").paged, false)
            compare(findChild(p, "prevButton").visible, false)
            waitForRendering(p)
            compare(screenshots.saveAll(p.Window.window, "endpoints_empty").length, 4)

            F.script(page, token, "/devices", 500, "", false, 2)
            mouseClick(findChild(p, "refreshButton"))
            tryCompare(findChild(p, "loadError"), "visible", true)
            compare(shown(p), ["loadError"])
            F.clearScript()
            compare(findChild(p, "loadErrorMessage").text,
                    qsTranslate("NRListFetchFailure", "The server could not answer. Please try again in a moment."))
            mouseClick(findChild(p, "loadErrorRetry"))
            tryCompare(findChild(p, "emptyState"), "visible", true)
            compare(shown(p), ["emptyState"])
        }

        function test_2_rows() {
            const specs = [
                { key: "all", hostname: "ep-all", displayName: "All four", ipAddress: "10.0.0.1", registrationType: "endpoint",
                  rdpEnabled: true, vncEnabled: true, sshEnabled: true, telnetEnabled: true,
                  firstTrafficAt: "2024-03-01T00:00:00Z", lastSeenAt: "2024-03-02T00:00:00Z" },
                { key: "none", hostname: "ep-none", registrationType: "endpoint", firstTrafficAt: "not a time" },
                { key: "nameless", hostname: "", registrationType: "endpoint", sshEnabled: true },
                { key: "markup", hostname: "ep-markup", displayName: "<b>bold</b>", registrationType: "endpoint", vncEnabled: true },
                { key: "search", hostname: "lab&#1", registrationType: "endpoint", sshEnabled: true },
                { key: "agent", hostname: "ep-agent-pc", registrationType: "agent" },
            ]
            const seeded = F.seed(page, token, specs.map(function(s) {
                const c = Object.assign({}, s)
                delete c.key
                return c
            }))
            const map = {}
            for (let i = 0; i < specs.length; ++i)
                map[specs[i].key] = seeded[i]
            ids = map
            const p = open()
            tryCompare(endpointListModel, "totalCount", 5)
            compare(findChild(p, "endpointRow_" + ids.agent), null, "agent devices are not endpoints")

            const all = rowOf(p, "all")
            compare(tagsOf(all), ["RDP", "VNC", "SSH", "Telnet"])
            compare(findChild(all, "hostLabel").text, "All four")
            compare(findChild(all, "addressLabel").text, "10.0.0.1")
            compare(findChild(all, "firstTrafficLabel").text, "2024-03-01\u00A009:00:00\u00A0+09:00")
            compare(findChild(all, "firstTrafficLabel").color, NRThemeManager.textPrimary)
            compare(findChild(all, "lastSeenLabel").text, "2024-03-02\u00A009:00:00\u00A0+09:00")
            compare(findChild(all, "groupLabel").text, qsTranslate("EndpointsPage", "Unassigned"))

            const none = rowOf(p, "none")
            compare(tagsOf(none), ["\u2014"])
            const dash = findChild(none, "tag_\u2014")
            compare(dash.border.color.a, 0)
            compare(dash.color.a, 0)
            compare(findChild(none, "hostLabel").text, "ep-none")
            compare(findChild(none, "firstTrafficLabel").text, "not a time")
            compare(findChild(none, "lastSeenLabel").text, "\u2014")

            compare(findChild(rowOf(p, "nameless"), "hostLabel").text, "\u2014")
            const markup = findChild(rowOf(p, "markup"), "hostLabel")
            compare(markup.textFormat, Text.PlainText)
            compare(markup.text, "<b>bold</b>")
            compare(findChild(rowOf(p, "search"), "firstTrafficLabel").text, qsTranslate("EndpointsPage", "— (uncounted)"))
            compare(findChild(rowOf(p, "search"), "firstTrafficLabel").color, NRThemeManager.textSecondary)
            waitForRendering(p)
            compare(screenshots.saveAll(p.Window.window, "endpoints_page").length, 4)
        }

        // Each column's values start where its header label starts, also
        // after the first-traffic column that is wider than its label.
        function test_2a_columnsUnderTheirHeaders_data() {
            return [
                { tag: "Host / Alias", header: "hostHeader", cell: "hostLabel" },
                { tag: "Protocols", header: "protocolsHeader", cell: "tags" },
                { tag: "Group", header: "groupHeader", cell: "groupLabel" },
                { tag: "First traffic", header: "firstTrafficHeader", cell: "firstTrafficLabel" },
                { tag: "Last seen", header: "lastSeenHeader", cell: "lastSeenLabel" },
            ]
        }
        function test_2a_columnsUnderTheirHeaders(data) {
            const p = open()
            const header = findChild(p, data.header)
            verify(header, data.header)
            const cell = findChild(rowOf(p, "all"), data.cell)
            verify(cell, data.cell)
            const was = NRI18n.language
            for (const language of ["en", "ko"]) {
                NRI18n.switchLanguage(language)
                waitForItemPolished(header.parent)
                tryVerify(function() { return header.width > 0 && cell.width > 0 }, 5000)
                fuzzyCompare(header.mapToItem(p, 0, 0).x, cell.mapToItem(p, 0, 0).x, 0.5, language)
            }
            compare(findChild(p, "firstTrafficHeader").width, 140)
            compare(findChild(rowOf(p, "all"), "firstTrafficLabel").width, 200)
            NRI18n.switchLanguage(was)
        }

        // "&" and "#" are sent as text, not as the query's own marks.
        function test_3_searchWithQueryMarks() {
            const p = open()
            const field = findChild(p, "searchField")
            field.forceActiveFocus()
            F.type(page, "&#")
            compare(endpointListModel.search, "&#")
            tryCompare(endpointListModel, "totalCount", 1)
            tryCompare(endpointListModel, "loading", false)
            verify(findChild(p, "endpointRow_" + ids.search) !== null)
            compare(findChild(p, "endpointRow_" + ids.all), null)
        }

        // A search of an earlier visit does not outlive it in the model.
        function test_4_filtersResetOnCreation() {
            endpointListModel.setSearch("no such endpoint")
            tryCompare(endpointListModel, "totalCount", 0)
            const p = open()
            compare(endpointListModel.search, "")
            compare(findChild(p, "searchField").text, "")
            tryCompare(endpointListModel, "totalCount", 5)
        }

        // Endpoints removed elsewhere leave the tab on page 2 of 1: the pager
        // stays, and Prev is the way back.
        function test_5_pageTwoOfOne() {
            const more = []
            for (let n = 0; n < 16; ++n)
                more.push({ hostname: "ep-more-" + (n < 10 ? "0" : "") + n, registrationType: "endpoint" })
            const extra = F.seed(page, token, more)
            const p = open()
            tryCompare(endpointListModel, "totalCount", 21)
            compare(endpointListModel.totalPages, 2)
            compare(findChild(p, "endpointPager").paged, true)
            compare(findChild(p, "prevButton").enabled, false)
            mouseClick(findChild(p, "nextButton"))
            tryCompare(endpointListModel, "page", 2)
            tryCompare(endpointListModel, "loading", false)
            compare(text(p, "pageLabel"), qsTranslate("EndpointsPage", "Page %1 / %2").arg(2).arg(2))

            compare(F.api("DELETE", "/devices/" + extra[0], undefined, token).status < 300, true)
            mouseClick(findChild(p, "refreshButton"))
            tryCompare(endpointListModel, "totalPages", 1)
            tryCompare(endpointListModel, "loading", false)
            compare(endpointListModel.page, 2)
            compare(findChild(p, "endpointPager").paged, true)
            compare(findChild(p, "nextButton").visible, true)
            compare(findChild(p, "nextButton").enabled, false)
            compare(findChild(p, "prevButton").enabled, true)
            compare(text(p, "pageLabel"), qsTranslate("EndpointsPage", "Page %1 / %2").arg(2).arg(1))
            mouseClick(findChild(p, "prevButton"))
            tryCompare(endpointListModel, "page", 1)
            tryCompare(findChild(p, "endpointPager"), "paged", false)
        }
    }
}
