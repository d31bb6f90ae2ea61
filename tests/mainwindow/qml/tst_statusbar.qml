import QtQuick
import QtTest
import NorvikTest
import "qrc:/Norvik/Tessel/qml"

// The status bar: its own quality thresholds, the receiver's dot and text
// before and after the receiver is online on a reference server, the
// Connection ID and the version.
Item {
    id: stage
    width: 1024
    height: 80

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    StatusBar {
        id: statusBar
    }

    TestCase {
        name: "StatusBar"
        when: windowShown

        function initTestCase() {
            NRI18n.switchLanguage("en")
        }
        // Other files of this runner share the server: never leave it frozen.
        function cleanup() {
            MainWindowKit.resumeServer()
        }

        function text(name) {
            return findChild(statusBar, name).text
        }

        function test_thresholds_data() {
            return [
                { tag: "fps 30", fps: 30, tone: "safetyRun" },
                { tag: "fps 24", fps: 24, tone: "safetyRun" },
                { tag: "fps 23", fps: 23, tone: "safetyWarning" },
                { tag: "fps 15", fps: 15, tone: "safetyWarning" },
                { tag: "fps 14", fps: 14, tone: "safetyStop" },
                { tag: "fps 0", fps: 0, tone: "safetyStop" },
                { tag: "latency 0", ms: 0, tone: "safetyRun" },
                { tag: "latency 50", ms: 50, tone: "safetyRun" },
                { tag: "latency 51", ms: 51, tone: "safetyWarning" },
                { tag: "latency 100", ms: 100, tone: "safetyWarning" },
                { tag: "latency 101", ms: 101, tone: "safetyStop" },
            ]
        }
        function test_thresholds(data) {
            if (data.fps !== undefined)
                compare(statusBar.fpsTone(data.fps), data.tone)
            else
                compare(statusBar.latencyTone(data.ms), data.tone)
        }

        function test_receiverTone_data() {
            return [
                { tag: "no application object", present: false, state: 2, tone: "safetyWarning" },
                { tag: "initializing", present: true, state: 0, tone: "safetyWarning" },
                { tag: "registering", present: true, state: 1, tone: "safetyWarning" },
                { tag: "online", present: true, state: 2, tone: "safetyRun" },
                { tag: "incoming session", present: true, state: 3, tone: "safetyRun" },
                { tag: "disconnected", present: true, state: 4, tone: "safetyStop" },
                { tag: "unknown", present: true, state: 7, tone: "safetyWarning" },
            ]
        }
        function test_receiverTone(data) {
            compare(statusBar.receiverTone(data.present, data.state), data.tone)
        }

        // Before the receiver runs, then online against the server.
        function test_receiverStates() {
            compare(tesselApp.receiverState, 0)
            compare(text("receiverText"), "Initializing...")
            compare(findChild(statusBar, "receiverDot").color, NRThemeManager.safetyWarning)
            compare(text("versionText"), "v" + tesselApp.appVersion)
            verify(!findChild(statusBar, "qualityGroup").visible, "no outgoing session, no figures")
            compare(screenshots.saveAll(stage, "statusbar-initializing").length, 4)

            verify(MainWindowKit.useServer(tesselApp))
            MainWindowKit.startReceiver(tesselApp)
            // The organisation claims the announced PC, which then goes online.
            tryVerify(() => tesselApp.connectionId !== "", 20000)
            tryVerify(() => MainWindowKit.request("POST", "/devices/claim",
                                                  { connectionId: tesselApp.connectionId.replace(/-/g, "") }).status < 300,
                      20000)
            // The person at the PC accepts the organisation's claim.
            tryVerify(() => tesselApp.pendingClaims.length > 0, 30000)
            tesselApp.answerClaim(tesselApp.pendingClaims[0].deviceId, true)
            tryCompare(tesselApp, "receiverState", 2, 90000)
            compare(text("receiverText"), "Online - Ready")
            compare(findChild(statusBar, "receiverDot").color, NRThemeManager.safetyRun)
            tryVerify(() => tesselApp.connectionId !== "", 20000)
            compare(text("connectionIdText"), tesselApp.connectionId)
            verify(/^[0-9A-Z]{3}-[0-9A-Z]{3}-[0-9A-Z]{3}$/.test(text("connectionIdText")), text("connectionIdText"))
            compare(screenshots.saveAll(stage, "statusbar-online").length, 4)

            // The server stops answering: the next heartbeat stalls and the
            // receiver is disconnected until the server answers again.
            MainWindowKit.pauseServer()
            tryCompare(tesselApp, "receiverState", 4, 90000)
            compare(text("receiverText"), "Disconnected - Reconnecting...")
            compare(findChild(statusBar, "receiverDot").color, NRThemeManager.safetyStop)
            compare(screenshots.saveAll(stage, "statusbar-disconnected").length, 4)
            MainWindowKit.resumeServer()
            tryCompare(tesselApp, "receiverState", 2, 90000)
            compare(text("receiverText"), "Online - Ready")
        }
    }
}
