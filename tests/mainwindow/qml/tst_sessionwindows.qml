import QtQuick
import QtTest
import NorvikTest
import "qrc:/Norvik/Tessel/qml"

// The main window's session windows, keyed by session id, for real session
// tabs on the reference server: one window per session however many requests
// arrive, also while the component compiles; none for a session that ended
// meanwhile; a closing window forgets only itself; a tab that becomes active
// raises nothing; the reconnect dialog joins the open session and brings its
// window forward. A stand-in window takes the session window's place.
Item {
    id: stage
    width: 10
    height: 10

    Component {
        id: mainComponent
        Main {}
    }

    SignalSpy { id: windowRequested; target: tesselApp; signalName: "sessionWindowRequested" }
    SignalSpy { id: reconnectPrompt; target: tesselApp; signalName: "sessionReconnectPrompt" }

    TestCase {
        name: "SessionWindows"
        when: windowShown

        property var main: null
        property var device: null
        property int compiles: 0

        function initTestCase() {
            verify(MainWindowKit.useServer(tesselApp))
            MainWindowKit.signIn(tesselApp)
            tryVerify(() => tesselApp.isAuthenticated, 20000)
            main = mainComponent.createObject(null)
            verify(main)
            device = MainWindowKit.registerDevice("bookkeeping-pc")
            verify(device.id !== "")
        }
        function cleanupTestCase() {
            tesselApp.terminateAllSessions()
            for (const id in main.sessionWindows)
                main.sessionWindows[id].close()
            main.destroy()
            // Gone before the runner ends, not left to the exit.
            wait(500)
            tesselApp.logout()
        }
        function cleanup() {
            tesselApp.terminateAllSessions()
            tryCompare(tesselApp, "sessionCount", 0)
            for (const id in main.sessionWindows)
                main.sessionWindows[id].close()
            main.sessionWindows = {}
        }

        function freshComponent(mode) {
            ++compiles
            return Qt.createComponent(Qt.resolvedUrl("FakeSessionWindow.qml") + "?compile=" + compiles, mode)
        }
        // A session the server created, joined as the console does: a new tab.
        function openTab() {
            const session = MainWindowKit.createSession(device.id)
            verify(session.id !== "")
            tesselApp.connectDirect(session.id, session.relayToken)
            tryVerify(() => tesselApp.tabIndexOf(session.id) >= 0, 20000)
            return session.id
        }
        function windowsOf(sessionId) {
            return main.sessionWindows[sessionId]
        }

        // A new session's tab gets its window; further requests raise that one.
        function test_oneWindowPerSession() {
            main._sessionWindowComponent = freshComponent(Component.PreferSynchronous)
            const sessionId = openTab()
            tryVerify(() => windowsOf(sessionId) !== undefined, 10000)
            const first = windowsOf(sessionId)
            verify(first.visible)
            compare(first.sessionId, sessionId)
            for (let i = 0; i < 3; ++i)
                tesselApp.openSessionWindow(tesselApp.tabIndexOf(sessionId))
            compare(windowsOf(sessionId), first)
            compare(Object.keys(main.sessionWindows).length, 1)
        }

        function test_badIndexesDoNothing_data() {
            return [{ tag: "-1", index: -1 }, { tag: "count", index: 1 }, { tag: "far", index: 99 }]
        }
        function test_badIndexesDoNothing(data) {
            main._sessionWindowComponent = freshComponent(Component.PreferSynchronous)
            openTab()
            tryVerify(() => Object.keys(main.sessionWindows).length === 1, 10000)
            main.openSessionInWindow(data.index)
            compare(Object.keys(main.sessionWindows).length, 1)
        }

        // Requests while the component still compiles give one window; a
        // session that ends before the compile gets none.
        function test_requestsDuringTheCompile() {
            const slow = freshComponent(Component.Asynchronous)
            main._sessionWindowComponent = slow
            const created = MainWindowKit.windowsCreated
            const kept = openTab()
            const ended = openTab()
            const wasLoading = slow.status === Component.Loading
            for (let i = 0; i < 3; ++i)
                main.openSessionInWindow(tesselApp.tabIndexOf(kept))
            main.openSessionInWindow(tesselApp.tabIndexOf(ended))
            tesselApp.closeSession(tesselApp.tabIndexOf(ended))
            tryVerify(() => windowsOf(kept) !== undefined, 10000)
            wait(200)
            if (wasLoading) {
                compare(MainWindowKit.windowsCreated - created, 1, "one window for all the requests")
                verify(windowsOf(ended) === undefined, "no window for the session that ended during the compile")
            } else {
                // The compile was done before the requests: one window per session.
                compare(MainWindowKit.windowsCreated - created, 2)
            }
            console.log("compile still running at the requests:", wasLoading)
        }

        // A closing window whose entry was replaced leaves the other entry.
        function test_closingForgetsOnlyItself() {
            main._sessionWindowComponent = freshComponent(Component.PreferSynchronous)
            const sessionId = openTab()
            tryVerify(() => windowsOf(sessionId) !== undefined, 10000)
            const first = windowsOf(sessionId)
            const other = main._sessionWindowComponent.createObject(null, { sessionId: sessionId })
            main.sessionWindows[sessionId] = other
            first.close()
            compare(windowsOf(sessionId), other)
            other.close()
        }

        // A tab that becomes active by a switch raises no window: the main
        // window keeps the keyboard.
        function test_activeTabRaisesNothing() {
            main._sessionWindowComponent = freshComponent(Component.PreferSynchronous)
            openTab()
            openTab()
            tryVerify(() => Object.keys(main.sessionWindows).length === 2, 10000)
            main.requestActivate()
            tryVerify(() => main.active, 5000)
            windowRequested.clear()
            tesselApp.switchTab(0)
            tesselApp.switchTab(1)
            wait(300)
            verify(main.active)
            compare(windowRequested.count, 0)
            compare(Object.keys(main.sessionWindows).length, 2)
        }

        // A second session for a device with an open tab offers the reconnect
        // dialog; "Yes, Connect" brings that session's window forward.
        function test_reconnectDialog() {
            main._sessionWindowComponent = freshComponent(Component.PreferSynchronous)
            const sessionId = openTab()
            tryVerify(() => windowsOf(sessionId) !== undefined, 10000)
            const existing = windowsOf(sessionId)
            reconnectPrompt.clear()
            windowRequested.clear()
            tesselApp.createSession(device.id)
            compare(reconnectPrompt.count, 1)
            tryVerify(() => main.reconnectDialog.opened)
            compare(main.reconnectDialog.targetSessionId, sessionId)
            compare(main.reconnectDialog.targetDeviceName, tesselApp.sessionTabList[0].deviceName)
            mouseClick(findChild(main.reconnectDialog.contentItem, "reconnectYes"))
            tryVerify(() => !main.reconnectDialog.visible)
            compare(windowRequested.count, 1)
            compare(windowRequested.signalArguments[0][0], tesselApp.tabIndexOf(sessionId))
            compare(windowsOf(sessionId), existing)
            compare(tesselApp.sessionCount, 1)
        }
    }
}
