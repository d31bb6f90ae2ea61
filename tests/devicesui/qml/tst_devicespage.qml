import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "fixture.js" as F

// The Devices tab with the program's own list model, navigation and
// application object, signed in against the reference server.
Item {
    id: testRoot
    width: 1024
    height: 1000

    // What the main window's background gives the pages in the program.
    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        DevicesPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    function tokenColor(name) {
        return NRThemeManager[name]
    }

    // The states of an organisation without devices: loading, failures,
    // empty with and without filters.
    TestCase {
        id: states
        name: "DevicesPageStates"
        when: windowShown

        property string token: ""

        function initTestCase() {
            token = F.signInNewOrg(states, "states")
        }

        function cleanup() {
            F.clearScript()
            F.release()
        }

        function visibleItems(page) {
            return ["loadingPlaceholder", "loadErrorArea", "emptyState", "deviceTable"].filter(function(name) {
                return findChild(page, name).visible
            })
        }

        function test_heldFetchShowsPlaceholder() {
            F.script(states, token, "/devices", 0, "", true, 2)
            const page = createTemporaryObject(pageComponent, testRoot)
            F.waitHeld(states, token, 1)
            compare(visibleItems(page), ["loadingPlaceholder"])
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "devices_loading").length, 4)
            F.release()
            tryCompare(deviceListModel, "loading", false)
            compare(visibleItems(page), ["emptyState"])
            compare(findChild(page, "emptyHeadline").text, qsTranslate("DevicesPage", "No devices registered"))
            compare(findChild(page, "resetFiltersButton").visible, false)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "devices_empty").length, 4)
        }

        // A failed fetch of an empty list is never shown as an empty fleet.
        function test_failureThenRetry_data() {
            return [
                { tag: "403", status: 403, text: "You do not have permission to view this list." },
                { tag: "500", status: 500, text: "The server could not answer. Please try again in a moment." },
                { tag: "429", status: 429, text: "Too many requests. Please try again in a moment." },
            ]
        }

        // Each script answers twice: another list's timed refresh may take
        // one of them (a script cannot tell the page's request from it).
        function test_failureThenRetry(data) {
            F.script(states, token, "/devices", data.status, "", false, 2)
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(findChild(page, "loadErrorArea"), "visible", true)
            F.clearScript()
            compare(visibleItems(page), ["loadErrorArea"])
            compare(findChild(page, "loadErrorMessage").text, qsTranslate("NRListFetchFailure", data.text))
            // Retry: the placeholder while it runs, then the real (empty) list.
            F.script(states, token, "/devices", 0, "", true, 2)
            mouseClick(findChild(page, "loadErrorRetry"))
            F.waitHeld(states, token, 1)
            compare(visibleItems(page), ["loadingPlaceholder"])
            F.clearScript()
            F.release()
            tryCompare(findChild(page, "emptyState"), "visible", true)
            compare(visibleItems(page), ["emptyState"])
        }

        function test_zz_errorScreenshot() {
            F.script(states, token, "/devices", 500)
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(findChild(page, "loadErrorArea"), "visible", true, 20000)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "devices_load_error").length, 4)
        }

        function test_emptyWithFilter() {
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(deviceListModel, "loading", false)
            const field = findChild(page, "searchField")
            field.forceActiveFocus()
            keyClick("q")
            keyClick("z")
            tryCompare(deviceListModel, "filtered", true)
            tryCompare(findChild(page, "emptyHeadline"), "text", qsTranslate("DevicesPage", "No devices match these filters"))
            const reset = findChild(page, "resetFiltersButton")
            compare(reset.visible, true)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "devices_empty_filtered").length, 4)
            mouseClick(reset)
            compare(field.text, "")
            compare(deviceListModel.filtered, false)
            tryCompare(findChild(page, "emptyHeadline"), "text", qsTranslate("DevicesPage", "No devices registered"))
        }
    }

    // An organisation with rows of every kind.
    TestCase {
        id: rows
        name: "DevicesPageRows"
        when: windowShown && states.completed

        property string token: ""
        property var ids: ({})

        function initTestCase() {
            token = F.signInNewOrg(rows, "rows")
            const specs = [
                { key: "full", hostname: "r01-host", displayName: "Front desk", connectionId: "ABCDEFGHJ", status: "ONLINE",
                  rdpEnabled: true, vncEnabled: true, sshEnabled: true, telnetEnabled: true, gatewayRoute: "direct",
                  osName: "Windows", osVersion: "10.0.22631", lastSeenAt: "2024-03-01T00:00:00Z" },
                { key: "hyphen", hostname: "r02-host", connectionId: "KLM-NPQ-RST", status: "BUSY", gatewayRoute: "direct",
                  osName: "Ubuntu Linux" },
                { key: "nameless", hostname: "", connectionId: "AB-CD", status: "OFFLINE" },
                { key: "bare", hostname: "r04-bare", connectionId: "", status: "", lastSeenAt: "" },
                { key: "markup", hostname: "r05-markup", displayName: "<b>bold</b><img src=\"http://127.0.0.1:9/x.png\">",
                  status: "ONLINE", lastSeenAt: "not a time" },
                { key: "shared", hostname: "r06-shared", status: "ONLINE", sharedFrom: { tenantId: "t-other", tenantName: "Other Org" } },
                { key: "awaiting", hostname: "r07-awaiting", status: "OFFLINE", awaitingAcceptance: true },
                { key: "tunnel", hostname: "r08-tunnel", status: "ONLINE", sshEnabled: true, gatewayRoute: "tunnel" },
                { key: "search", hostname: "a&status=BUSY#x", status: "ONLINE" },
                { key: "busy", hostname: "r09-busy", status: "BUSY" },
                { key: "crowded", hostname: "r10-crowded", displayName: "Reception workstation on the second floor",
                  connectionId: "CRWDDEV10", status: "ONLINE", rdpEnabled: true, vncEnabled: true, sshEnabled: true,
                  telnetEnabled: true, gatewayRoute: "tunnel" },
            ]
            const seeded = F.seed(rows, token, specs.map(function(s) {
                const copy = Object.assign({}, s)
                delete copy.key
                return copy
            }))
            const map = {}
            for (let i = 0; i < specs.length; ++i)
                map[specs[i].key] = seeded[i]
            const more = []
            for (let n = 0; n < 25; ++n)
                more.push({ hostname: "zp-" + (n < 10 ? "0" : "") + n, status: n % 2 ? "ONLINE" : "OFFLINE" })
            F.seed(rows, token, more)
            ids = map
        }

        function cleanup() {
            F.clearScript()
            F.release()
            deviceListModel.clearSelection()
        }

        function openPage() {
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(deviceListModel, "loading", false)
            tryVerify(function() { return deviceListModel.totalCount > 0 })
            waitForRendering(page)
            return page
        }

        function row(page, key) {
            const r = findChild(page, "deviceRow_" + ids[key])
            verify(r, "row " + key)
            return r
        }

        // The window's pixel at the item's centre (a grab of a nested item
        // alone comes out blank).
        function sample(item) {
            const p = item.mapToItem(testRoot, Math.floor(item.width / 2), Math.floor(item.height / 2))
            return grabImage(testRoot).pixel(Math.floor(p.x), Math.floor(p.y))
        }

        function test_rowCells_data() {
            return [
                { tag: "full", key: "full", label: "Front desk", connId: "ABC-DEF-GHJ", dot: "safetyRun",
                  badges: ["Norvik", "RDP", "VNC", "SSH", "Telnet"], route: true, os: "Windows 11",
                  seen: "2024-03-01\u00A009:00:00\u00A0+09:00" },
                { tag: "hyphenated id, route without protocol", key: "hyphen", label: "r02-host", connId: "KLM-NPQ-RST",
                  dot: "safetyWarning", badges: ["Norvik"], route: false, os: "Ubuntu", seen: "-" },
                { tag: "no names, short id", key: "nameless", label: "", connId: "AB-CD", dot: "safetyStop",
                  badges: ["Norvik"], route: false, os: qsTranslate("OsIcon", "Unknown"), seen: "-" },
                { tag: "empty status and id", key: "bare", label: "r04-bare", connId: "", dot: "safetyStop",
                  badges: [], route: false, os: qsTranslate("OsIcon", "Unknown"), seen: "-" },
                { tag: "markup literal", key: "markup", label: "<b>bold</b><img src=\"http://127.0.0.1:9/x.png\">",
                  dot: "safetyRun", badges: ["Norvik"], route: false, seen: "not a time" },
                { tag: "tunnel", key: "tunnel", label: "r08-tunnel", dot: "safetyRun", badges: ["Norvik", "SSH"], route: true },
            ]
        }

        function test_rowCells(data) {
            const page = openPage()
            const r = row(page, data.key)
            const label = findChild(r, "rowLabel")
            compare(label.text, data.label)
            compare(label.textFormat, Text.PlainText)
            if (data.connId !== undefined)
                compare(findChild(r, "rowConnId").text, data.connId)
            if (data.os !== undefined)
                compare(findChild(r, "rowOsLabel").text, data.os)
            if (data.seen !== undefined)
                compare(findChild(r, "rowLastSeen").text, data.seen)
            const dot = findChild(r, "statusDotFill")
            verify(Qt.colorEqual(sample(dot), tokenColor(data.dot)), data.dot + " sampled " + sample(dot))
            const shown = []
            const badgeRow = findChild(r, "protocolBadges")
            for (let i = 0; i < badgeRow.children.length; ++i) {
                const child = badgeRow.children[i]
                if (child.visible && child.label !== undefined)
                    shown.push(child.label)
            }
            compare(shown, data.badges)
            compare(findChild(r, "rowRouteBadge").visible, data.route)
            compare(findChild(r, "rowSharedBadge").visible, false)
        }

        function test_sharedAndAwaiting() {
            const page = openPage()
            const shared = row(page, "shared")
            const own = row(page, "full")
            const box = findChild(shared, "rowCheck")
            compare(box.enabled, false)
            compare(box.opacity, 0)
            // The column stays: the label starts where every label starts.
            compare(findChild(shared, "rowLabel").mapToItem(page, 0, 0).x, findChild(own, "rowLabel").mapToItem(page, 0, 0).x)
            const badge = findChild(shared, "rowSharedBadge")
            compare(badge.visible, true)
            compare(badge.Accessible.name, "공유됨 · Other Org")
            mouseClick(box)
            compare(deviceListModel.selectedCount, 0)
            const before = navController.currentPage
            mouseClick(findChild(shared, "rowMouse"), 100, 10)
            compare(navController.currentPage, before, "a shared row opens nothing")
            compare(findChild(shared, "rowMouse").cursorShape, Qt.ArrowCursor)
            compare(findChild(row(page, "awaiting"), "rowAwaitingBadge").visible, true)
            compare(findChild(own, "rowAwaitingBadge").visible, false)
        }

        // The item's rectangle in `outer`'s coordinates.
        function rectIn(item, outer) {
            const p = item.mapToItem(outer, 0, 0)
            return { x: p.x, y: p.y, w: item.width, h: item.height }
        }

        function verifyInside(item, outer, what) {
            const r = rectIn(item, outer)
            verify(r.w > 0 && r.h > 0, what + " has a size: " + JSON.stringify(r))
            verify(r.x >= -0.5 && r.y >= -0.5 && r.x + r.w <= outer.width + 0.5 && r.y + r.h <= outer.height + 0.5,
                   what + " " + JSON.stringify(r) + " inside " + outer.width + "x" + outer.height)
        }

        // Every mark of a row is drawn whole inside the row and its clipped
        // name cell; the name is never pushed out by the protocol badges.
        function test_rowGeometry_data() {
            return [
                { tag: "shared", key: "shared", badge: "rowSharedBadge", labelWhole: true },
                { tag: "awaiting", key: "awaiting", badge: "rowAwaitingBadge", labelWhole: true },
                { tag: "five protocols and a route", key: "full", labelWhole: true },
                { tag: "long name and five protocols", key: "crowded", labelWhole: false },
                { tag: "tunnel", key: "tunnel", labelWhole: true },
            ]
        }

        function test_rowGeometry(data) {
            const page = openPage()
            const r = row(page, data.key)
            const cell = findChild(r, "nameCell")
            const label = findChild(r, "rowLabel")
            tryVerify(function() { return label.width > 0 }, 5000, "label laid out")
            verifyInside(cell, r, "name cell")
            verifyInside(label, cell, "label")
            verify(label.width >= 60, "the name keeps room: " + label.width)
            compare(label.truncated, !data.labelWhole)
            const badges = findChild(r, "protocolBadges")
            const labelRight = rectIn(label, cell).x + label.width
            for (let i = 0; i < badges.children.length; ++i) {
                const b = badges.children[i]
                if (!b.visible)
                    continue
                verifyInside(b, cell, "protocol badge " + i)
                verify(rectIn(b, cell).x >= labelRight, "badge " + i + " right of the name")
            }
            if (data.badge) {
                const badge = findChild(r, data.badge)
                compare(badge.visible, true)
                verify(badge.opacity > 0)
                verifyInside(badge, cell, data.badge)
                verifyInside(badge, r, data.badge + " in the row")
                compare(badge.width, badge.implicitWidth, "not cut short")
                // Drawn: the pill's border shows on the row at its left edge.
                const p = badge.mapToItem(testRoot, 0, Math.floor(badge.height / 2))
                const image = grabImage(testRoot)
                const edge = image.pixel(Math.floor(p.x) + 1, Math.floor(p.y))
                const away = image.pixel(Math.floor(p.x) - 3, Math.floor(p.y))
                verify(!Qt.colorEqual(edge, away), "badge edge drawn: " + edge + " vs " + away)
            }
        }

        function test_selectionAndHeaderBox() {
            const page = openPage()
            const header = findChild(page, "headerCheck")
            const bar = findChild(page, "selectionBar")
            compare(bar.visible, false)
            mouseClick(findChild(row(page, "full"), "rowCheck"))
            compare(deviceListModel.selectedCount, 1)
            tryCompare(bar, "height", 42)
            compare(findChild(page, "selectedCountText").text, qsTranslate("DevicesPage", "%1 selected").arg(1))
            mouseClick(header)
            compare(deviceListModel.allSelected, true)
            compare(header.checked, true)
            mouseClick(header)
            compare(deviceListModel.selectedCount, 0)
            compare(header.checked, false)
            // Still bound to the model after the clicks.
            deviceListModel.selectAll()
            compare(header.checked, true)
            mouseClick(findChild(page, "clearSelectionButton"))
            compare(header.checked, false)
            compare(bar.visible, false, "no bar, so no room taken")
        }

        // A page that holds only a shared device: nothing to select.
        function test_headerBoxOnSharedPage() {
            const page = openPage()
            findChild(page, "searchField").text = "r06-shared"
            tryCompare(deviceListModel, "totalCount", 1, 5000)
            tryCompare(deviceListModel, "loading", false)
            const header = findChild(page, "headerCheck")
            mouseClick(header)
            compare(deviceListModel.selectedCount, 0)
            compare(deviceListModel.allSelected, false)
            compare(header.checked, false)
        }

        // Typed, the text reaches the server as one search value.
        function test_searchTyped() {
            const page = openPage()
            const field = findChild(page, "searchField")
            field.forceActiveFocus()
            const text = "a&status=BUSY#x"
            for (let i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
            compare(field.text, text)
            compare(deviceListModel.search, text)
            tryCompare(deviceListModel, "totalCount", 1, 5000)
            tryCompare(deviceListModel, "loading", false)
            compare(findChild(row(page, "search"), "rowLabel").text, text)
            mouseClick(findChild(page, "searchClear"))
            compare(field.text, "")
            tryVerify(function() { return deviceListModel.totalCount > 20 }, 5000)
        }

        // No count until the list of the new status has arrived.
        function test_chipCount() {
            const page = openPage()
            const all = findChild(page, "statusChip_ALL")
            tryCompare(findChild(all, "chipCount"), "visible", true)
            F.script(rows, token, "/devices", 0, "", true)
            const online = findChild(page, "statusChip_ONLINE")
            mouseClick(online)
            compare(online.active, true)
            compare(all.active, false)
            F.waitHeld(rows, token, 1)
            for (const name of ["ALL", "ONLINE", "OFFLINE", "BUSY"])
                compare(findChild(findChild(page, "statusChip_" + name), "chipCount").visible, false, name)
            F.release()
            tryCompare(findChild(online, "chipCount"), "visible", true)
            compare(deviceListModel.countedStatus, "ONLINE")
            const shownCount = deviceListModel.totalCount
            verify(shownCount > 0)
            compare(findChild(findChild(page, "statusChip_OFFLINE"), "chipCount").visible, false)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "devices_online").length, 4)
        }

        // Rows stay when a refresh fails; no error shows.
        function test_failedRefreshKeepsRows() {
            const page = openPage()
            const count = deviceListModel.totalCount
            F.script(rows, token, "/devices", 500)
            deviceListModel.refresh()
            tryVerify(function() { return deviceListModel.errorMessage !== "" })
            tryCompare(deviceListModel, "loading", false)
            compare(deviceListModel.totalCount, count)
            compare(findChild(page, "deviceTable").visible, true)
            compare(findChild(page, "loadErrorArea").visible, false)
            compare(findChild(page, "loadError").message, "")
        }

        function test_paging() {
            const page = openPage()
            const bar = findChild(page, "paginationBar")
            compare(bar.visible, true)
            compare(deviceListModel.page, 1)
            const prev = findChild(page, "prevPageButton")
            const next = findChild(page, "nextPageButton")
            compare(prev.opacity, 0.4)
            mouseClick(prev)
            compare(deviceListModel.page, 1)
            mouseClick(next)
            compare(deviceListModel.page, 2)
            tryCompare(deviceListModel, "loading", false)
            compare(findChild(page, "pageIndicator").text, "2 / " + deviceListModel.totalPages)
            compare(next.opacity, 0.4)
            compare(prev.opacity, 1)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "devices_page2").length, 4)
            mouseClick(prev)
            compare(deviceListModel.page, 1)
        }

        function test_rowOpensDevicePage() {
            navController.navigateTo(0)
            const page = openPage()
            compare(screenshots.saveAll(page.Window.window, "devices_rows").length, 4)
            mouseClick(findChild(row(page, "full"), "rowMouse"), 300, 20)
            compare(navController.currentPage, 3)
            compare(navController.deviceDetailId, ids.full)
            navController.goBack()
            compare(navController.currentPage, 0)
        }

        // A new page starts from All and an empty search, whatever the last left.
        function test_newPageResetsFilters() {
            deviceListModel.setStatusFilter("BUSY")
            deviceListModel.setSearch("r09")
            const page = openPage()
            compare(deviceListModel.statusFilter, "")
            compare(deviceListModel.search, "")
            compare(findChild(page, "searchField").text, "")
            compare(findChild(page, "statusChip_ALL").active, true)
        }
    }
}
