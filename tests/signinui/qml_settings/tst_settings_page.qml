import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import NorvikTest.SignIn

// The settings page's frame and common tab: items and gaps per tab, the
// connection view chosen at creation, Save URL, the copied Connection ID and
// the cloud line.
Item {
    id: stage
    width: 1000
    height: 1400

    Component {
        id: pageComponent
        SettingsPage { anchors.fill: parent }
    }

    TestCase {
        name: "SettingsPage"
        when: windowShown

        function child(page, name) {
            const item = findChild(page, name)
            verify(item, "no " + name)
            return item
        }
        function makePage() {
            const page = createTemporaryObject(pageComponent, stage)
            verify(page)
            waitForRendering(page)
            return page
        }
        // The visible items of the column, top to bottom, with the gaps
        // between cards added up.
        function layoutOf(page) {
            const column = page.contentColumn
            const out = []
            let gap = 0
            let bottom = 0
            for (let i = 0; i < column.children.length; ++i) {
                const item = column.children[i]
                if (!item.visible)
                    continue
                if (item.objectName.startsWith("gap")) {
                    gap += item.height
                    continue
                }
                if (out.length > 0)
                    out.push(gap)
                compare(item.y, bottom + gap, item.objectName + " placed after the gaps")
                out.push(item.objectName)
                bottom = item.y + item.height
                gap = 0
            }
            out.push(gap)
            return out
        }

        function cleanup() {
            if (tesselApp.serverUrl !== SignInKit.serverBaseUrl())
                tesselApp.setServerUrl(SignInKit.serverBaseUrl())
        }

        function test_items_and_gaps_per_tab_data() {
            return [
                { tag: "common", tab: 0, layout: ["pageHeader", 24, "connTypeSection", 16, "serverSection", 32,
                                                  "aboutSection", 48, "networkSection", 48],
                  description: "공통 설정" },
                { tag: "receiving", tab: 1, layout: ["pageHeader", 24, "connectionIdBadge", 12, "accessSection", 16,
                                                     "permissionsSection", 16, "sessionSection", 32, "loggingSection",
                                                     16, "policyButtons", 32],
                  description: "이 PC를 원격으로 받을 때 사용하는 설정" },
                { tag: "account", tab: 2, layout: ["pageHeader", 40, "accountSection", 48],
                  description: "원격 제어를 시작할 때 사용하는 설정" }
            ]
        }
        function test_items_and_gaps_per_tab(data) {
            const page = makePage()
            compare(page.settingsTabBar.currentIndex, 0)
            mouseClick(child(page, "settingsTab" + data.tab))
            compare(page.settingsTabBar.currentIndex, data.tab)
            waitForItemPolished(page.contentColumn)
            waitForRendering(page)
            compare(layoutOf(page), data.layout)
            compare(child(page, "tabDescBar").children[0].text, data.description)
        }

        function test_connection_view_fixed_at_creation_data() {
            return [
                { tag: "test server", stored: null, selfHosted: true },
                { tag: "cloud", stored: "cloud", selfHosted: false },
                { tag: "cloud with slash", stored: "cloud/", selfHosted: true }
            ]
        }
        function test_connection_view_fixed_at_creation(data) {
            if (data.stored !== null)
                tesselApp.setServerUrl(data.stored.replace("cloud", tesselApp.defaultServerUrl))
            const page = makePage()
            const section = page.connTypeSection
            compare(section.cloudUrl, tesselApp.defaultServerUrl)
            compare(section.isSelfHosted, data.selfHosted)
            compare(child(page, "selfHostedView").visible, data.selfHosted)
            compare(child(page, "cloudView").visible, !data.selfHosted)
            const field = section.selfHostedUrlField
            compare(field.text, data.stored === "cloud" ? "" : tesselApp.serverUrl)
            // A save keeps the view; only a new page decides again.
            tesselApp.setServerUrl(data.selfHosted ? tesselApp.defaultServerUrl : SignInKit.serverBaseUrl())
            compare(section.isSelfHosted, data.selfHosted)
        }

        function test_save_url_data() {
            const base = SignInKit.serverBaseUrl()
            return [
                { tag: "blanks", typed: "   ", error: false, confirm: false, after: base },
                { tag: "other scheme", typed: "ftp://files.example", error: true, confirm: false, after: base },
                { tag: "no host", typed: "https://", error: true, confirm: false, after: base },
                { tag: "same server, other text", typed: " " + base + "/api/v1 ", error: false, confirm: false,
                  after: base + "/api/v1" },
                { tag: "other server, cancelled", typed: "192.0.2.10:7701", error: false, confirm: true,
                  answer: "confirmCancel", after: base },
                { tag: "other server, changed", typed: "192.0.2.10:7701", error: false, confirm: true,
                  answer: "confirmAccept", after: "https://192.0.2.10:7701" }
            ]
        }
        function test_save_url(data) {
            SignInKit.setConfig("device.id", "signin-ui-device")
            SignInKit.setConfig("device.secret", "signin-ui-secret")
            const page = makePage()
            const section = page.connTypeSection
            verify(section.isSelfHosted)
            section.selfHostedUrlField.text = data.typed
            mouseClick(child(page, "saveUrlButton"))
            compare(child(page, "urlError").visible, data.error)
            if (data.error)
                compare(child(page, "urlError").text, "Enter a server address such as https://192.168.1.100:7701.")
            const window = section.switchConfirmDialog
            tryCompare(window, "visible", data.confirm)
            if (data.confirm) {
                compare(findChild(window.contentItem, "confirmMessage").text,
                        "Switch to https://192.0.2.10:7701? Sessions end, you are signed out and this PC registers again with the new server.")
                waitForRendering(window.contentItem)
                mouseClick(findChild(window.contentItem, data.answer))
                tryCompare(window, "visible", false)
            }
            compare(tesselApp.serverUrl, data.after)
            // Only another server forgets this PC's registration.
            const forgotten = data.answer === "confirmAccept"
            compare(SignInKit.config("device.id"), forgotten ? "" : "signin-ui-device")
            compare(SignInKit.config("device.secret"), forgotten ? "" : "signin-ui-secret")
            // An edit clears the error.
            if (data.error) {
                section.selfHostedUrlField.forceActiveFocus()
                keyClick(Qt.Key_A)
                verify(!child(page, "urlError").visible)
            }
            SignInKit.setConfig("device.id", "")
            SignInKit.setConfig("device.secret", "")
        }

        function test_copy_connection_id() {
            const page = makePage()
            const id = settingsManager.connectionId
            const glyph = child(page, "copyGlyph")
            compare(glyph.text, "\u2398")
            if (id === "") {
                mouseClick(child(page, "copyIdButton"))
                verify(!page.copyDoneTimer.running)
                compare(child(page, "connectionIdValue").text, "-")
                return
            }
            SignInKit.clearClipboard()
            mouseClick(child(page, "copyIdButton"))
            verify(page.copyDoneTimer.running)
            compare(glyph.text, "\u2713")
            verify(Qt.colorEqual(glyph.color, NRThemeManager.safetyRun))
            SignInKit.readClipboard()
            tryCompare(SignInKit, "clipboardText", id, 10000)
            tryCompare(glyph, "text", "\u2398", 5000)
        }

        function test_zz_cloud_line_follows_the_receiver() {
            const page = makePage()
            const state = child(page, "cloudState")
            verify(!tesselApp.isReceiverOnline)
            compare(state.text, "Not connected to cloud")
            verify(Qt.colorEqual(child(page, "cloudDot").color, NRThemeManager.textMuted))
            SignInKit.startReceiver(tesselApp)
            tryCompare(tesselApp, "isReceiverOnline", true, 20000)
            compare(state.text, "Connected to cloud")
            verify(Qt.colorEqual(child(page, "cloudDot").color, NRThemeManager.safetyRun))
            compare(child(page, "badgeConnectionId").text, tesselApp.connectionId)
        }

        function test_screenshots() {
            const page = makePage()
            for (let tab = 0; tab < 3; ++tab) {
                page.settingsTabBar.currentIndex = tab
                wait(300)
                screenshots.saveAll(stage, "settings_tab" + tab)
            }
            page.settingsTabBar.currentIndex = 1
            findChild(page, "mainScrollView").contentItem.contentY = 900
            wait(300)
            screenshots.saveAll(stage, "settings_tab1_lower")
        }
    }
}
