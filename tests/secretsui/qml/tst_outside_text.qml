import QtQuick
import QtQuick.Controls
import QtTest
import Norvik.Ui
import NorvikTest
import "qrc:/Norvik/Tessel/qml"

// Text from outside (a host name, a display name, an organisation's name, a
// server's error message, a date text) holding markup shows as typed, in the
// places that show it and in their tool tips, which every screen shares:
// each laid out as wide as its plain form, and a listener that the markup's
// picture points at receives no request while the tool tips are open. The
// screens read devices seeded on the reference server.
Item {
    id: stage
    width: 1200
    height: 860

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    NRLoopbackListener { id: listener }

    // Every fixture holds a tag, a link, a picture on the listener and an entity.
    function fixture(plain, kind) {
        return plain + " <b>b</b> <a href=\"http://127.0.0.1:" + listener.port + "/" + kind + "-link\">a</a>"
                + " <img src=\"http://127.0.0.1:" + listener.port + "/" + kind + ".png\"> &lt;x&gt;"
    }

    Column {
        id: column
        width: parent.width
        RecentConnections {
            id: cards
            width: parent.width
            height: 420
        }
        HomeDeviceGroups {
            id: groups
            width: parent.width
            height: 300
        }
    }

    Component {
        id: badgeComponent
        SharedBadge { x: 20; y: 780; width: 90 }
    }
    Component {
        id: loadErrorComponent
        ListLoadError { x: 400; y: 700; width: 700 }
    }
    Component {
        id: anchorComponent
        Rectangle { x: 600; y: 800; width: 40; height: 20; color: "transparent" }
    }

    TextMetrics { id: metrics }

    TestCase {
        name: "OutsideText"
        when: windowShown

        property string token: ""

        function api(method, path, body, bearer) {
            return testServer.request(method, path, body === undefined ? null : body, bearer)
        }

        function initTestCase() {
            verify(listener.port > 0)
            NRI18n.switchLanguage("en")
            const email = "markup@outside.test"
            const password = "pw-markup-Secret1"
            const created = api("POST", "/test/users", { email: email, password: password, role: "OrgAdmin", newTenant: true },
                                testServer.adminToken())
            verify(created.status === 200 || created.status === 201, JSON.stringify(created))
            tesselApp.login(email, password, false)
            tryCompare(tesselApp, "isAuthenticated", true, 20000)
            token = api("POST", "/auth/login", { email: email, password: password }, "").body.data.accessToken
        }

        function cleanupTestCase() {
            if (tesselApp.isAuthenticated)
                tesselApp.logout()
        }

        function find(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            // data: child items and the popups a control holds.
            const kids = item.data !== undefined ? item.data : item.children
            for (let i = 0; kids && i < kids.length; ++i) {
                const hit = find(kids[i], name)
                if (hit)
                    return hit
            }
            return null
        }

        // `text` laid out as plain text: the text as given, as wide as its
        // plain form in the same font.
        function literal(textItem, text, what) {
            verify(textItem, what + ": no text item")
            compare(textItem.textFormat, Text.PlainText, what)
            compare(textItem.text, text, what)
            metrics.font = textItem.font
            metrics.text = text
            verify(Math.abs(textItem.implicitWidth - metrics.advanceWidth) < 2,
                   what + ": laid out " + textItem.implicitWidth + " wide, the plain text " + metrics.advanceWidth)
        }

        // The tool tip that shows on `item` (an attached one or its own).
        function openTip(tip, text, what) {
            tryVerify(function() { return tip.visible && tip.opened }, 5000, what + ": the tool tip did not open")
            literal(tip.contentItem, text, what + " tool tip")
            waitForRendering(tip.contentItem)
        }

        function hover(item) {
            mouseMove(stage, 1, 1)
            const p = item.mapToItem(stage, item.width / 2, item.height / 2)
            mouseMove(stage, p.x, p.y)
        }

        function noFetch() {
            // Long enough for a picture's request to arrive, were one made.
            wait(500)
            compare(listener.requests, [], "the markup fetched from the listener")
        }

        // Any text a screen puts into an attached tool tip: the one tool tip
        // of the engine, plain.
        function test_attachedToolTip_data() {
            return [
                { tag: "host name", plain: "pc-17", kind: "host" },
                { tag: "display name", plain: "Front desk", kind: "display" },
                { tag: "organisation name", plain: "Acme Corp", kind: "org" },
                { tag: "error message", plain: "Could not connect.", kind: "error" },
                { tag: "date", plain: "2026-12-14T08:00:00Z", kind: "date" },
            ]
        }

        function test_attachedToolTip(data) {
            listener.clear()
            const text = stage.fixture(data.plain, data.kind)
            const anchor = createTemporaryObject(anchorComponent, stage)
            anchor.ToolTip.show(text)
            const tip = anchor.ToolTip.toolTip
            verify(tip)
            compare(tip.contentItem.objectName, "toolTipText")
            openTip(tip, text, data.tag)
            noFetch()
            anchor.ToolTip.hide()
        }

        function test_sharedBadge() {
            listener.clear()
            const org = stage.fixture("Acme Corporation International", "org")
            const badge = createTemporaryObject(badgeComponent, stage, { organization: org })
            const label = find(badge, "sharedBadgeLabel")
            compare(label.textFormat, Text.PlainText)
            tryVerify(function() { return label.truncated })
            hover(badge)
            openTip(find(badge, "badgeTip"), label.text, "shared badge")
            noFetch()
            mouseMove(stage, 1, 1)
        }

        function test_loadError() {
            listener.clear()
            const message = stage.fixture("Could not load devices.", "error")
            const error = createTemporaryObject(loadErrorComponent, stage, { message: message })
            const text = find(error, "loadErrorMessage")
            verify(text)
            compare(text.textFormat, Text.PlainText)
            compare(text.text, message)
            waitForRendering(error)
            noFetch()
        }

        // A device whose host name and display name carry markup, on its card
        // and its group tile: the names and their tool tips.
        function test_screens() {
            listener.clear()
            const hostname = stage.fixture("pc", "host")
            const displayName = stage.fixture("Front desk", "display")
            const seeded = api("POST", "/test/console/devices",
                               { devices: [{ hostname: hostname, displayName: displayName, status: "ONLINE" }] }, token)
            compare(seeded.status, 201, JSON.stringify(seeded.body))
            deviceListModel.fetch()
            if (typeof tesselApp.fetchDeviceGroups === "function")
                tesselApp.fetchDeviceGroups()

            let name = null
            tryVerify(function() { name = find(cards, "cardName"); return name && name.text === displayName }, 20000,
                      "the card did not show the device")
            literal(name, displayName, "card name")
            hover(name)
            openTip(name.ToolTip.toolTip, hostname, "card name")
            noFetch()
            mouseMove(stage, 1, 1)

            let tile = null
            tryVerify(function() { tile = find(groups, "deviceTile"); return tile !== null }, 20000,
                      "the group panel did not show the device")
            const tileName = find(tile, "tileName")
            verify(tileName)
            compare(tileName.textFormat, Text.PlainText)
            hover(tile)
            const tip = tile.ToolTip.toolTip
            tryVerify(function() { return tip.visible && tip.opened }, 5000)
            compare(tip.contentItem.textFormat, Text.PlainText)
            verify(tip.contentItem.text.indexOf(hostname) >= 0, tip.contentItem.text)
            metrics.font = tip.contentItem.font
            metrics.text = tip.contentItem.text
            verify(Math.abs(tip.contentItem.implicitWidth - metrics.advanceWidth) < 2)
            waitForRendering(tip.contentItem)
            noFetch()
            mouseMove(stage, 1, 1)
            screenshots.saveAll(stage, "outside_text")
        }
    }
}
