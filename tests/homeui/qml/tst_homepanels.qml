import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "home.js" as H

// The home panels that no screen shows yet, each in a test window of its own
// with the program's real objects: the sidebar with its Connection ID
// badge, the device groups panel and the recent-activity card.
Item {
    id: top
    width: 1100
    height: 700

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    // What the sidebar's direct-connect entry opens in the main window.
    QtObject {
        id: directConnectDialog
        property int shown: 0
        function show() { shown++ }
    }

    Sidebar {
        id: sidebar
        height: parent.height
    }

    HomeDeviceGroups {
        id: groupsPanel
        x: 200
        width: 560
    }

    HomeRecentActivity {
        id: activity
        x: 780
        width: 300
        height: 260
    }

    ConnectionIdBadge {
        id: badge
        x: 780
        y: 300
    }

    TextField {
        id: pasteProbe
        x: 780
        y: 450
        width: 280
    }

    SignalSpy {
        id: copySpy
        target: badge
        signalName: "copyRequested"
    }

    TestCase {
        id: tc
        name: "HomePanels"
        when: windowShown

        property string token: ""
        property var groupIds: ({})

        function initTestCase() {
            token = H.signInNewOrg(tc, "pieces")
        }

        function test_badgeFormat_data() {
            return [
                { tag: "bare", id: "ABCDEFGHJ", shown: "ABC-DEF-GHJ", copied: "ABCDEFGHJ" },
                { tag: "dashed", id: "ABC-DEF-GHJ", shown: "ABC-DEF-GHJ", copied: "ABCDEFGHJ" },
                { tag: "spaced", id: "ABC DEF GHJ", shown: "ABC-DEF-GHJ", copied: "ABCDEFGHJ" },
                { tag: "lower", id: "abcdefghj", shown: "abc-def-ghj", copied: "abcdefghj" },
                { tag: "eight", id: "ABC-DEF-GH", shown: "ABC-DEF-GH", copied: "ABCDEFGH" },
                { tag: "ten", id: "ABCDEFGHJK", shown: "ABCDEFGHJK", copied: "ABCDEFGHJK" },
            ]
        }

        function test_badgeFormat(data) {
            badge.connectionId = data.id
            compare(badge.formattedId, data.shown)
            compare(H.find(badge, "badgeId").text, data.shown)
            mouseClick(badge.copyButton)
            compare(badge.copyButton.copied, true)
            compare(H.find(badge, "badgeCopyLabel").text, qsTranslate("ConnectionIdBadge", "Copied!"))
            pasteProbe.text = ""
            pasteProbe.forceActiveFocus()
            keySequence(StandardKey.Paste)
            compare(pasteProbe.text, data.copied)
        }

        function test_badgeEmptyAndTimer() {
            const spy = copySpy
            spy.clear()
            tryCompare(badge.copyButton, "copied", false, 5000)
            badge.connectionId = ""
            compare(H.find(badge, "badgeId").text, "---  ---  ---")
            mouseClick(badge.copyButton)
            compare(spy.count, 0)
            compare(badge.copyButton.copied, false)
            badge.connectionId = "ABCDEFGHJ"
            mouseClick(badge.copyButton)
            compare(spy.count, 1)
            tryCompare(badge.copyButton, "copied", false, 5000)
            compare(H.find(badge, "badgeCopyLabel").text, qsTranslate("ConnectionIdBadge", "Copy ID"))
        }

        function test_sidebar() {
            compare(sidebar.width, 48)
            verify(H.find(sidebar, "sidebarIcon").visible)
            verify(!H.find(sidebar, "sidebarLogo").visible)
            sidebar.toggle()
            tryCompare(sidebar, "width", 192)
            verify(H.find(sidebar, "sidebarLogo").visible)
            sidebar.toggle()
            tryCompare(sidebar, "width", 48)

            navController.navigateTo(8)
            const settings = H.find(sidebar, "settingsEntry")
            verify(H.find(settings, "indicator").visible)
            compare(H.find(settings, "glyph").color, NRThemeManager.norvikRed)
            for (const page of [1, 2, 4, 6, 7])
                verify(!H.find(sidebar, "navEntry" + page).active)
            navController.navigateTo(3)
            verify(!H.find(settings, "indicator").visible)
            for (const page of [1, 2, 4, 6, 7])
                verify(!H.find(sidebar, "navEntry" + page).active)
            mouseClick(H.find(sidebar, "navEntry6"))
            compare(navController.currentPage, 6)
            verify(H.find(sidebar, "navEntry6").tinted)
            mouseClick(H.find(sidebar, "directConnectEntry"))
            compare(directConnectDialog.shown, 1)
            compare(H.find(sidebar, "sidebarIdBadge").connectionId, tesselApp.connectionId)
            navController.navigateTo(0)
        }

        // The badge inside the sidebar, each of its lines inside the card's
        // frame, whether the sidebar is compact or expanded, with or without
        // an ID.
        function test_sidebarBadgeFits_data() {
            return [
                { tag: "expanded, no ID", expanded: true, id: "" },
                { tag: "expanded, an ID", expanded: true, id: "ABCDEFGHJ" },
                { tag: "expanded, ten characters", expanded: true, id: "ABCDEFGHJK" },
                { tag: "compact, no ID", expanded: false, id: "" },
                { tag: "compact, an ID", expanded: false, id: "ABCDEFGHJ" },
            ]
        }
        function test_sidebarBadgeFits(data) {
            const b = H.find(sidebar, "sidebarIdBadge")
            b.connectionId = data.id
            sidebar.expanded = data.expanded
            tryCompare(sidebar, "width", data.expanded ? 192 : 48)
            tryVerify(function() { return b.width === sidebar.width - 8 }, 5000)
            verify(b.mapToItem(sidebar, 0, 0).x >= 0 && b.mapToItem(sidebar, b.width, 0).x <= sidebar.width)
            for (const name of ["badgeCaption", "badgeId", "badgeCopyLabel", "badgeCopyButton"]) {
                const item = H.find(b, name)
                let where = ""
                // Once laid out: a text's ink is its content, centred in its box.
                tryVerify(function() {
                    const inkWidth = item.contentWidth !== undefined ? item.contentWidth : item.width
                    const inkHeight = item.contentHeight !== undefined ? item.contentHeight : item.height
                    const topLeft = item.mapToItem(b, (item.width - inkWidth) / 2, (item.height - inkHeight) / 2)
                    where = name + " at " + topLeft.x + "," + topLeft.y + " size " + inkWidth + "x" + inkHeight
                          + " in a card of " + b.width + "x" + b.height
                    return topLeft.x >= 1 && topLeft.x + inkWidth <= b.width - 1
                        && topLeft.y >= 1 && topLeft.y + inkHeight <= b.height - 1
                }, 5000)
                verify(where !== "", where)
            }
            const shown = H.find(b, "badgeId").text.replace(/\s+/g, " ")
            // The compact strip stacks the three groups.
            compare(shown, data.id === "" ? "--- --- ---"
                                          : data.id.length === 9 ? (data.expanded ? "ABC-DEF-GHJ" : "ABC DEF GHJ") : data.id)
            b.connectionId = Qt.binding(function() { return tesselApp.connectionId })
            sidebar.expanded = false
            tryCompare(sidebar, "width", 48)
        }

        function sections() {
            return H.findAll(groupsPanel, "groupSection").filter(function(s) { return s.visible })
        }

        function test_deviceGroups() {
            groupIds = { b: H.group(tc, token, "B-group"), a: H.group(tc, token, "A-group"), empty: H.group(tc, token, "Empty") }
            H.seed(tc, token, [
                { hostname: "g-off", status: "OFFLINE", groupId: groupIds.a, connectionId: "PCA234567" },
                { hostname: "g-on", status: "ONLINE", groupId: groupIds.a, ipAddress: "10.1.1.1", osName: "Linux", connectionId: "" },
                { hostname: "b-one", status: "ONLINE", groupId: groupIds.b },
                { hostname: "loose", status: "" },
            ])
            deviceListModel.fetch()
            tesselApp.fetchDeviceGroups()
            tryVerify(function() { return sections().length === 3 }, 20000)
            tryCompare(H.find(groupsPanel, "groupsTitle"), "text", "내 장치 (4)", 15000)
            const list = sections()
            // Group-list order (as the server gives it), unassigned last.
            const titles = list.map(function(s) { return H.find(s, "sectionTitle").text })
            compare(titles[2], "미할당")
            verify(titles.indexOf("Empty") < 0, "a group without devices has no section")
            const aSection = list[titles.indexOf("A-group")]
            compare(H.find(aSection, "sectionCounts").text, "1/2")
            const tiles = H.findAll(aSection, "deviceTile")
            compare(H.find(tiles[0], "tileName").text, "g-on", "online first")
            compare(H.find(tiles[0], "tileId").text, "10.1.1.1")
            compare(H.find(tiles[0], "tileSystem").text, "Linux · 10.1.1.1")
            compare(H.find(tiles[1], "tileId").text, "PCA-234-567")
            compare(tiles[1].opacity, 0.65)
            const loose = H.findAll(list[2], "deviceTile")[0]
            compare(loose.online, false, "no status counts as offline")
            // All three lines of a tile drawn inside its frame, the last one
            // too, in either language's fonts (once the lines are laid out).
            for (const t of tiles) {
                const last = H.find(t, "tileSystem")
                let inkBottom = -1
                tryVerify(function() {
                    const box = last.mapToItem(t, 0, 0)
                    inkBottom = box.y + (last.height + last.contentHeight) / 2
                    return box.y > 0 && inkBottom <= t.height - 1
                }, 5000, "the last line's text ends at " + inkBottom + " in a tile " + t.height + " high")
            }

            // Collapsed sections stay collapsed over a refresh.
            // Clicked as it is now, once its column has placed it below the
            // title row (a finished fetch rebuilds every section).
            tryVerify(function() {
                const header = H.find(sections()[titles.indexOf("A-group")], "sectionHeader")
                if (groupsPanel._collapsed[groupIds.a] !== true && header && header.mapToItem(groupsPanel, 0, 0).y >= 24)
                    mouseClick(header)
                return groupsPanel._collapsed[groupIds.a] === true
            }, 10000)
            // Every rebuild makes the sections anew.
            verify(!H.find(sections()[titles.indexOf("A-group")], "sectionTiles").visible)
            groupsPanel._toggleGroup("__unassigned__")
            deviceListModel.fetch()
            tryCompare(deviceListModel, "loading", false, 15000)
            tryVerify(function() { return sections().length === 3 }, 15000)
            const again = sections()
            verify(!H.find(again[titles.indexOf("A-group")], "sectionTiles").visible)
            verify(!H.find(again[2], "sectionTiles").visible)
            groupsPanel._toggleGroup(groupIds.a)
            groupsPanel._toggleGroup("__unassigned__")

            // A group list that lacks a device's group hides that device.
            tesselApp.deviceGroupsFetched([{ id: groupIds.b, name: "B-group" }])
            const titlesNow = sections().map(function(s) { return H.find(s, "sectionTitle").text })
            compare(titlesNow, ["B-group", "미할당"])
            // The snapshot is emptied before every refill.
            groupsPanel._rehydrateDevices()
            compare(groupsPanel._devices.length, deviceListModel.rowCount())
        }

        function tile(name) {
            const tiles = H.findAll(groupsPanel, "deviceTile").filter(function(t) { return t.visible })
            return tiles.filter(function(t) { return H.find(t, "tileName").text === name })[0]
        }

        function test_onlineTileOpensSession() {
            tesselApp.fetchDeviceGroups()
            tryVerify(function() { return sections().length === 3 }, 15000)
            // A new group list or a finished fetch rebuilds every tile: each
            // try clicks the tile as it is now, once its flow has placed it.
            const placed = function(t) { return !!t && t.mapToItem(groupsPanel, 0, 0).y >= 24 }
            tryVerify(function() {
                const off = tile("g-off")
                if (placed(off))
                    mouseClick(off)
                return placed(off)
            }, 10000)
            compare(tesselApp.sessionCount, 0)
            tryVerify(function() {
                const on = tile("b-one")
                if (placed(on) && tesselApp.sessionCount === 0)
                    mouseClick(on)
                return tesselApp.sessionCount === 1
            }, 20000)
            tesselApp.terminateAllSessions()
            tryCompare(tesselApp, "sessionCount", 0, 20000)
        }

        function test_relative_data() {
            const m = 60000, h = 3600000, d = 86400000
            return [
                { tag: "59 s", ago: 59000, want: "방금 전" },
                { tag: "61 s", ago: 61000, want: "1분 전" },
                { tag: "59 min 59 s", ago: 59 * m + 59000, want: "59분 전" },
                { tag: "60 min", ago: 60 * m, want: "1시간 전" },
                { tag: "23 h 59 min", ago: 23 * h + 59 * m, want: "23시간 전" },
                { tag: "24 h", ago: 24 * h, want: "1일 전" },
                { tag: "400 d", ago: 400 * d, want: "400일 전" },
                { tag: "future", ago: -3 * m, want: "방금 전" },
            ]
        }

        function test_relative(data) {
            compare(activity._formatRelative(H.isoAgo(data.ago)), data.want)
        }

        function test_actionConfig() {
            compare(activity._actionConfig("SESSION_CREATED").label, "세션 시작")
            compare(activity._actionConfig("DEVICE_DELETED").label, "DEVICE_DELETED")
            compare(activity._actionConfig("DEVICE_DELETED").glyph, "\u2022")
            compare(activity._actionConfig("").label, "\u2014")
            compare(activity._detail("", ""), "\u2014")
            compare(activity._detail("", "host-1"), "host-1")
            compare(activity._detail("Kim", "host-1"), "Kim · host-1")
            compare(activity._formatRelative(""), "")
            compare(activity._formatRelative("garbage"), "garbage")
        }

        function visibleRows() {
            return H.findAll(activity, "activityRow").filter(function(r) { return r.visible })
        }

        function test_recentActivity() {
            const now = Date.now()
            const entries = []
            for (let i = 0; i < 7; ++i)
                entries.push({ action: i === 0 ? "SESSION_CREATED" : "LOGIN_FAILED", createdAt: now - i * 120000,
                               deviceHostname: "<b>host</b>" })
            const r = H.api("POST", "/test/console/audit", { entries: entries }, token)
            compare(r.status, 201, JSON.stringify(r.body))
            tesselApp.loginSuccess()
            tryVerify(function() { return auditLogModel.count >= 7 }, 15000)
            tryVerify(function() { return visibleRows().length === 5 }, 15000)
            const rows = visibleRows()
            const separators = rows.map(function(row) { return H.find(row, "activitySeparator").visible })
            compare(separators, [true, true, true, true, false])
            verify(!H.find(activity, "activityEmpty").visible)
            compare(H.find(rows[0], "activityDetail").textFormat, Text.PlainText)
            mouseClick(H.find(activity, "activityLink"))
            compare(navController.currentPage, 7)
            navController.navigateTo(0)
        }

        function test_zz_screenshots() {
            sidebar.expanded = true
            tryCompare(sidebar, "width", 192)
            tryVerify(function() { return visibleRows().length === 5 }, 15000)
            compare(screenshots.saveAll(top.Window.window, "home_panels").length, 4)
            sidebar.expanded = false
            tryCompare(sidebar, "width", 48)
            compare(screenshots.saveAll(top.Window.window, "home_panels_compact").length, 4)
        }
    }
}
