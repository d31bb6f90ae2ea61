import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "qrc:/Norvik/Tessel/qml/NRTime.js" as NRTime

// The small pieces the device rows are made of: operating-system pictures and
// labels, the time text, the route, share, acceptance and gateway badges and
// the list load error.
Item {
    id: top
    width: 640
    height: 420

    // Made for the screenshot only: pictures still shown when the window
    // closes at exit are never released by the software renderer.
    Component {
        id: galleryComponent
        Rectangle {
            width: top.width
            height: top.height
            color: NRThemeManager.pageBg

            Column {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12

                Row {
                    spacing: 12
                    OsIcon { osName: "Windows"; osVersion: "10.0.22631"; iconSize: 48 }
                    OsIcon { osName: "Windows"; osVersion: "10.0.19045"; iconSize: 48 }
                    OsIcon { osName: "macOS"; osVersion: "14.2"; iconSize: 48 }
                    OsIcon { osName: "Ubuntu"; iconSize: 48 }
                    OsIcon { osName: "Debian GNU/Linux"; iconSize: 48 }
                    OsIcon { iconSize: 48 }
                }
                Row {
                    spacing: 8
                    GatewayRouteBadge { route: "direct" }
                    GatewayRouteBadge { route: "tunnel" }
                    SharedBadge { organization: "Acme" }
                    SharedBadge { kind: "by" }
                    AwaitingAcceptanceBadge {}
                    GatewayBadge { protocol: "telnet" }
                }
                ListLoadError {
                    width: 400
                    message: qsTranslate("NRListFetchFailure", "The server could not answer. Please try again in a moment.")
                }
            }
        }
    }

    Component {
        id: osIconComponent
        OsIcon {}
    }
    Component {
        id: routeComponent
        GatewayRouteBadge {}
    }
    Component {
        id: sharedComponent
        SharedBadge {}
    }
    Component {
        id: gatewayComponent
        GatewayBadge {}
    }
    Component {
        id: loadErrorComponent
        Column {
            width: 600
            property alias error: error
            ListLoadError {
                id: error
            }
            Rectangle { width: 10; height: 10; objectName: "after" }
        }
    }

    SignalSpy {
        id: retrySpy
        signalName: "retryRequested"
    }

    TestCase {
        name: "DeviceBadges"
        when: windowShown

        function pictureOf(source) {
            return source.toString().replace("qrc:/resources/icons/os/", "").replace(".svg", "")
        }

        function test_osIcon_data() {
            return [
                { tag: "win build 22631", name: "Windows", version: "10.0.22631", picture: "windows11", label: "Windows 11" },
                { tag: "win build 26100", name: "Windows", version: "10.0.26100", picture: "windows11", label: "Windows 11" },
                { tag: "win 11", name: "windows", version: "11", picture: "windows11", label: "Windows 11" },
                { tag: "win 11.x", name: "Windows", version: "11.2", picture: "windows11", label: "Windows 11" },
                { tag: "win 10", name: "windows", version: "10", picture: "windows10", label: "Windows 10" },
                { tag: "win 19045", name: "Windows", version: "10.0.19045", picture: "windows10", label: "Windows 10" },
                // Holds "11" but is a Windows 10 build.
                { tag: "win 19045.3110", name: "Windows", version: "10.0.19045.3110", picture: "windows10", label: "Windows 10" },
                { tag: "win 22000", name: "Windows", version: "10.0.22000", picture: "windows11", label: "Windows 11" },
                { tag: "win 7", name: "Windows", version: "6.1.7601", picture: "windows10", label: "Windows" },
                { tag: "win no version", name: "Windows", version: "", picture: "windows10", label: "Windows" },
                { tag: "name says 11", name: "Windows 11 Pro", version: "", picture: "windows10", label: "Windows" },
                { tag: "darwin", name: "Darwin", version: "23.1.0", picture: "macos", label: "macOS 23.1" },
                { tag: "macos 14", name: "macOS", version: "14", picture: "macos", label: "macOS 14" },
                { tag: "macos bare", name: "macOS", version: "", picture: "macos", label: "macOS" },
                { tag: "ubuntu linux", name: "Ubuntu Linux", version: "22.04", picture: "ubuntu", label: "Ubuntu" },
                { tag: "debian linux", name: "Debian GNU/Linux", version: "12", picture: "linux", label: "Linux" },
                { tag: "debian", name: "Debian", version: "", picture: "generic", label: "Debian" },
                { tag: "freebsd", name: "freebsd", version: "", picture: "generic", label: "Freebsd" },
                { tag: "empty", name: "", version: "", picture: "generic", label: qsTranslate("OsIcon", "Unknown") },
            ]
        }

        function test_osIcon(data) {
            const icon = createTemporaryObject(osIconComponent, top, { osName: data.name, osVersion: data.version })
            compare(pictureOf(icon._resolveIcon()), data.picture)
            compare(icon.osLabel(), data.label)
        }

        function test_unknownInBothLanguages() {
            const icon = createTemporaryObject(osIconComponent, top)
            compare(icon.osLabel(), NRI18n.language === "ko" ? "알 수 없음" : "Unknown")
        }

        // The pictures are drawn at the size shown: the Windows 11 squares
        // keep their gap at 13 px and at 48 px, in the vendor blue.
        function test_pictureSampled_data() {
            return [ { tag: "13 px", size: 13 }, { tag: "48 px", size: 48 } ]
        }

        function test_pictureSampled(data) {
            const icon = createTemporaryObject(osIconComponent, top,
                                               { osName: "Windows", osVersion: "11", iconSize: data.size, x: 500, y: 300 })
            compare(icon.width, data.size)
            compare(icon.height, data.size)
            const picture = findChild(icon, "osPicture")
            tryCompare(picture, "status", Image.Ready)
            compare(picture.sourceSize.width, data.size)
            waitForRendering(icon)
            const image = grabImage(icon)
            const quarter = Math.round(data.size * 0.25)
            verify(Qt.colorEqual(image.pixel(quarter, quarter), "#0078D4"), "square filled: " + image.pixel(quarter, quarter))
            // The gap between the squares lies at the middle.
            const mid = Math.floor(data.size / 2)
            if (data.size >= 48)
                verify(!Qt.colorEqual(image.pixel(mid, quarter), "#0078D4"), "gap between the squares")
            icon.osName = "Ubuntu"
            tryCompare(picture, "status", Image.Ready)
            waitForRendering(icon)
            const ubuntu = grabImage(icon)
            // Inside the disc, clear of the ring and the dots.
            const px = Math.floor(data.size * 7 / 24)
            const py = Math.floor(data.size * 8 / 24)
            verify(Qt.colorEqual(ubuntu.pixel(px, py), "#E95420"), "ubuntu disc: " + ubuntu.pixel(px, py))
        }

        function test_labelFollowsProperties() {
            const icon = createTemporaryObject(osIconComponent, top, { osName: "Windows", osVersion: "10" })
            const text = createTemporaryQmlObject("import QtQuick; Text { property var icon: null; text: icon ? icon.osLabel() : '' }", top)
            text.icon = icon
            compare(text.text, "Windows 10")
            icon.osVersion = "10.0.22631"
            compare(text.text, "Windows 11")
            icon.osName = "Ubuntu"
            compare(text.text, "Ubuntu")
        }

        // Asia/Seoul: UTC+9 all year.
        function test_operationalTime_data() {
            return [
                { tag: "utc", value: "2024-03-01T00:00:00Z", text: "2024-03-01\u00A009:00:00\u00A0+09:00" },
                { tag: "offset", value: "2024-12-31T20:30:05-05:00", text: "2025-01-01\u00A010:30:05\u00A0+09:00" },
                { tag: "millis", value: "2024-07-04T12:00:00.250Z", text: "2024-07-04\u00A021:00:00\u00A0+09:00" },
                { tag: "empty", value: "", text: "-" },
                { tag: "undefined", value: undefined, text: "-" },
                { tag: "null", value: null, text: "-" },
                { tag: "not a time", value: "yesterday-ish", text: "yesterday-ish" },
            ]
        }

        function test_operationalTime(data) {
            compare(NRTime.operationalTime(data.value), data.text)
        }

        function test_routeBadge_data() {
            return [
                { tag: "direct", route: "direct", visible: true, text: "직접", token: "safetyRun" },
                { tag: "tunnel", route: "tunnel", visible: true, text: "터널", token: "safetyInfo" },
                { tag: "Direct", route: "Direct", visible: false },
                { tag: "DIRECT", route: "DIRECT", visible: false },
                { tag: "empty", route: "", visible: false },
                { tag: "other", route: "relay", visible: false },
            ]
        }

        function test_routeBadge(data) {
            const badge = createTemporaryObject(routeComponent, top, { route: data.route })
            compare(badge.visible, data.visible)
            if (!data.visible)
                return
            // Korean keys read Korean in either language.
            compare(badge.Accessible.name.split(", ")[0], data.text)
            verify(Qt.colorEqual(badge._tone, NRThemeManager[data.token]))
        }

        function test_routeBadgeFlips() {
            const badge = createTemporaryObject(routeComponent, top, { route: "tunnel" })
            const tunnelHint = badge.hint
            badge.route = "direct"
            compare(badge.Accessible.name, "직접, " + badge.hint)
            verify(badge.hint !== tunnelHint)
            compare(findChild(badge, "badgeTip").text, badge.hint)
        }

        function test_sharedBadge_data() {
            return [
                { tag: "from named", org: "Acme", kind: "from", text: "공유됨 · Acme" },
                { tag: "from unnamed", org: "", kind: "from", text: "공유됨 · 다른 조직" },
                { tag: "by unnamed", org: "", kind: "by", text: "공유 · 다른 조직" },
                { tag: "empty kind", org: "Acme", kind: "", text: "공유됨 · Acme" },
                { tag: "markup", org: "<b>Acme</b>", kind: "by", text: "공유 · <b>Acme</b>" },
            ]
        }

        function test_sharedBadge(data) {
            const badge = createTemporaryObject(sharedComponent, top, { organization: data.org, kind: data.kind })
            compare(findChild(badge, "sharedBadgeLabel").text, data.text)
            compare(badge.Accessible.name, data.text)
        }

        // Its tooltip shows only while the name is cut.
        function test_sharedBadgeTooltip() {
            const wide = createTemporaryObject(sharedComponent, top, { organization: "Acme", x: 10, y: 300 })
            mouseMove(wide, wide.width / 2, wide.height / 2)
            wait(50)
            compare(findChild(wide, "badgeTip").visible, false)
            const narrow = createTemporaryObject(sharedComponent, top,
                                                 { organization: "A very long organisation name indeed", x: 200, y: 300 })
            narrow.width = 80
            mouseMove(narrow, 40, narrow.height / 2)
            const tip = findChild(narrow, "badgeTip")
            tryCompare(tip, "visible", true)
            compare(tip.text, "공유됨 · A very long organisation name indeed")
        }

        function test_gatewayBadge_data() {
            return [
                { tag: "rdp", protocol: "rdp", text: "RDP 게이트웨이" },
                { tag: "telnet", protocol: "telnet", text: "Telnet 게이트웨이" },
                { tag: "TELNET", protocol: "TELNET", text: "TELNET 게이트웨이" },
                { tag: "Vnc", protocol: "Vnc", text: "VNC 게이트웨이" },
                { tag: "other", protocol: "spice", text: "SPICE 게이트웨이" },
                { tag: "empty", protocol: "", text: " 게이트웨이" },
            ]
        }

        function test_gatewayBadge(data) {
            const badge = createTemporaryObject(gatewayComponent, top, { protocol: data.protocol })
            compare(badge.Accessible.name, data.text)
        }

        function test_loadError() {
            const holder = createTemporaryObject(loadErrorComponent, top)
            const error = holder.error
            compare(error.visible, false)
            compare(findChild(holder, "after").y, 0, "an empty error takes no room")
            error.message = "x ".repeat(200)
            compare(error.visible, true)
            tryVerify(function() { return findChild(error, "loadErrorMessage").width <= 480 })
            tryVerify(function() { return findChild(holder, "after").y > 0 })
            retrySpy.target = error
            retrySpy.clear()
            mouseClick(findChild(error, "loadErrorRetry"))
            compare(retrySpy.count, 1)
        }

        function test_zz_screenshots() {
            const gallery = createTemporaryObject(galleryComponent, top)
            waitForRendering(gallery)
            compare(screenshots.saveAll(gallery, "devices_badges_osicons").length, 4)
        }
    }
}
