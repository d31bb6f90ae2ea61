import QtQuick
import QtTest

// What every screen test relies on: the program's objects published as the
// program publishes them, the theme and language objects among them, and the
// screenshot helper.
Item {
    width: 240
    height: 120

    Rectangle {
        id: swatch
        anchors.fill: parent
        color: NRThemeManager.pageBg
        Text {
            anchors.centerIn: parent
            color: NRThemeManager.textPrimary
            font.family: NRThemeManager.fontFamily
            text: qsTranslate("NRActionFailure", "Error")
        }
    }

    TestCase {
        name: "Harness"
        when: windowShown

        function test_contextObjects_data() {
            return [
                { tag: "NRThemeManager", object: NRThemeManager },
                { tag: "NRTheme", object: NRTheme },
                { tag: "NRI18n", object: NRI18n },
                { tag: "tesselApp", object: tesselApp },
                { tag: "hubApp", object: hubApp },
                { tag: "agentApp", object: agentApp },
                { tag: "directConnect", object: directConnect },
                { tag: "settingsManager", object: settingsManager },
                { tag: "securitySettings", object: securitySettings },
                { tag: "dashboardData", object: dashboardData },
                { tag: "deviceListModel", object: deviceListModel },
                { tag: "deviceDetail", object: deviceDetail },
                { tag: "navController", object: navController },
                { tag: "screenshots", object: screenshots },
            ]
        }

        function test_contextObjects(data) {
            verify(data.object !== null && data.object !== undefined, data.tag + " is published")
        }

        function test_sameObjects() {
            verify(NRTheme === NRThemeManager, "NRTheme is the theme manager itself")
            verify(hubApp === tesselApp && agentApp === tesselApp, "one application object under three names")
            compare(NRThemeManager.fontFamily, "Noto Sans KR")
        }

        function test_freshStores() {
            // Nothing stored: dark mode and Korean (English when no catalogue is built in).
            compare(NRThemeManager.darkMode, true)
            verify(NRI18n.language === "ko" || NRI18n.language === "en")
        }

        // A binding to a token follows a toggle at once, and back.
        function test_followsToggle() {
            compare(swatch.color, "#09090b")
            NRThemeManager.toggleTheme()
            compare(NRThemeManager.darkMode, false)
            compare(swatch.color, "#f4f4f5")
            NRThemeManager.toggleTheme()
            compare(swatch.color, "#09090b")
        }

        function test_screenshots() {
            const written = screenshots.saveAll(swatch, "harness")
            compare(written.length, 4)
            compare(NRThemeManager.darkMode, true, "mode put back")
            compare(swatch.color, NRThemeManager.pageBg)
        }
    }
}
