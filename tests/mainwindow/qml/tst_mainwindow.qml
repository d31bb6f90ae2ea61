import QtQuick
import QtTest
import NorvikTest
import "qrc:/Norvik/Tessel/qml"

// The main window with the program's real objects on a reference server: the
// page area's mapping of the navigation controller's pages, the bottom bar and
// the management tabs signed out and signed in, the status bar, failures
// routed to notices, the reconnect dialog, the shortcuts and Escape.
Item {
    id: stage
    width: 10
    height: 10

    Component {
        id: mainComponent
        Main {}
    }

    SignalSpy { id: groupsFetched; target: tesselApp; signalName: "deviceGroupsFetched" }
    SignalSpy { id: windowRequested; target: tesselApp; signalName: "sessionWindowRequested" }

    TestCase {
        id: testCase
        name: "MainWindow"
        when: windowShown

        property var main: null

        function initTestCase() {
            verify(MainWindowKit.useServer(tesselApp))
            NRI18n.switchLanguage("en")
            groupsFetched.clear()
            main = mainComponent.createObject(null)
            verify(main)
            waitForRendering(main.contentItem)
        }
        function cleanupTestCase() {
            if (main)
                main.destroy()
                // Gone before the runner ends, not left to the exit.
                wait(500)
            tesselApp.logout()
        }
        function init() {
            main.commandPalette.close()
            main.reconnectDialog.close()
        }

        function page() {
            return main.pageStack.currentItem
        }
        function signIn() {
            if (tesselApp.isAuthenticated)
                return
            MainWindowKit.signIn(tesselApp)
            tryVerify(() => tesselApp.isAuthenticated, 20000)
        }
        function bar(name) {
            return findChild(main.bottomNavBar, name)
        }

        function test_1_window() {
            compare(main.circuitBackground.intensity, "high")
            compare(main.pageStack.y, main.titleBar.height)
            compare(main.notificationPopup.topInset, main.titleBar.height + 16)
            compare(main.width, 1024)
            compare(main.height, 720)
            compare(main.minimumWidth, 800)
            compare(main.minimumHeight, 560)
            compare(main.title, "Norvik Tessel v" + tesselApp.appVersion)
            verify(main.flags & Qt.FramelessWindowHint)
            compare(main.color, NRThemeManager.pageBg)
            compare(main.palette.base, NRThemeManager.surfaceElevated)
            compare(main.palette.highlight, NRThemeManager.norvikRed)
            // The bars stack along the bottom edge, the page area above them.
            compare(main.statusBar.height, 24)
            compare(main.statusBar.y, main.height - 24)
            compare(main.bottomNavBar.y + main.bottomNavBar.height, main.statusBar.y)
            compare(main.pageStack.y + main.pageStack.height, main.bottomNavBar.y)
            compare(main.notificationPopup.bottomInset, 52 + 24 + 16)
        }

        // Start: page 0, one home view. Nobody is signed in yet: the group
        // requests of the view and its device cards are refused, and a refused
        // fetch hands out no list (the empty one came with the sign-in's end).
        function test_2_startOnHome() {
            compare(navController.currentPage, 0)
            compare(page().objectName, "homeView")
            compare(main.pageStack.depth, 1)
            wait(300)
            compare(groupsFetched.count, 0, "no list from refused fetches")
        }

        // Signed out: Management is gated and asks for sign-in; Home and
        // Settings navigate.
        function test_3_barSignedOut() {
            compare(tesselApp.isAuthenticated, false)
            const management = bar("navManagement")
            compare(management.opacity, 0.4)
            const loginSpy = createTemporaryObject(signalSpyComponent, testCase,
                                                   { target: main.bottomNavBar, signalName: "loginRequired" })
            mouseClick(management)
            compare(loginSpy.count, 1)
            // The gate opens the sign-in dialog and navigates nowhere.
            tryVerify(() => main.loginDialog.opened)
            main.loginDialog.close()
            tryVerify(() => !main.loginDialog.visible)
            main.requestActivate()
            tryVerify(() => main.active)
            management.forceActiveFocus()
            MainWindowKit.keyClick(main, Qt.Key_Space)
            compare(loginSpy.count, 2)
            tryVerify(() => main.loginDialog.opened)
            main.loginDialog.close()
            tryVerify(() => !main.loginDialog.visible)
            compare(navController.currentPage, 0)
            verify(bar("signInButton").visible)
            verify(!bar("userBadge").visible)
            mouseClick(bar("signInButton"))
            compare(loginSpy.count, 3)
            tryVerify(() => main.loginDialog.opened)
            main.loginDialog.close()
            tryVerify(() => !main.loginDialog.visible)
            compare(management.Accessible.description, "Requires sign in")
            // Ctrl+K and Ctrl+T do nothing while signed out.
            main.requestActivate()
            tryVerify(() => main.active)
            MainWindowKit.keySequence(main, "Ctrl+K")
            compare(main.commandPalette.isOpen, false)
            MainWindowKit.keySequence(main, "Ctrl+T")
            compare(navController.currentPage, 0)
        }

        // The page area's mapping, in the order 0, management, 5, unknown ids.
        function test_4_pageMapping() {
            signIn()
            compare(bar("navManagement").opacity, 1)
            verify(bar("userBadge").visible)
            compare(findChild(bar("userBadge"), "userName").text, MainWindowKit.adminEmail)
            const home = page()
            navController.navigateTo(0)
            compare(page(), home)

            mouseClick(bar("navManagement"))
            compare(navController.currentPage, 2)
            const management = page()
            verify(management !== home)
            compare(main._currentGroup, "management")
            compare(main.pageStack.depth, 1)
            compare(findChild(management, "managementTabBar").currentIndex, 0)
            verify(bar("navManagement").active)

            for (const next of [4, 6, 1, 9, 7]) {
                navController.navigateTo(next)
                compare(page(), management, "page " + next + " keeps the management page")
            }
            // Page 5 and unknown ids leave the screen as it is.
            for (const other of [5, 10, -1]) {
                navController.navigateTo(other)
                compare(page(), management, "page " + other)
                compare(main._currentGroup, "management")
                compare(main.pageStack.depth, 1)
            }
            verify(!bar("navManagement").active && !bar("navHome").active && !bar("navSettings").active)

            // Settings, and back: a new management page; Settings clears the background.
            navController.navigateTo(8)
            const settings = page()
            verify(settings !== management)
            compare(main._currentGroup, "settings")
            compare(main.circuitBackground.visible, false)
            navController.navigateTo(8)
            compare(page(), settings)
            navController.navigateTo(2)
            verify(page() !== management, "Devices, Settings, Devices builds a new management page")
            compare(main.circuitBackground.intensity, "low")

            // Back to Home: a new home view that asks for fresh data once, and
            // its device cards once, in one turn: one group list comes back.
            // The devices tab of the management page fetched groups of its
            // own: until those have come back (a loaded machine answers late).
            let settled = -1
            while (groupsFetched.count !== settled) {
                settled = groupsFetched.count
                wait(1000)
            }
            const before = groupsFetched.count
            mouseClick(bar("navHome"))
            compare(navController.currentPage, 0)
            verify(page() !== home)
            compare(page().objectName, "homeView")
            tryCompare(groupsFetched, "count", before + 1)
            wait(300)
            compare(groupsFetched.count, before + 1)
        }

        // The three rules between the tab bar and the current page.
        function test_5_managementTabs() {
            signIn()
            navController.navigateTo(4)
            tryVerify(() => !main.pageStack.busy)
            const management = page()
            const tabs = findChild(management, "managementTabBar")
            compare(tabs.currentIndex, 1, "entering on Sessions shows that tab and stays there")
            compare(navController.currentPage, 4)
            mouseClick(findChild(management, "tabUsers"))
            compare(navController.currentPage, 6)
            compare(tabs.currentIndex, 2)
            verify(bar("navManagement").active)
            navController.navigateTo(9)
            compare(tabs.currentIndex, 4)
            compare(navController.currentPage, 9)
            // Dashboard selects Devices; from another tab that asks for page 2.
            navController.navigateTo(1)
            compare(tabs.currentIndex, 0)
            compare(navController.currentPage, 2)
            navController.navigateTo(1)
            compare(tabs.currentIndex, 0)
            compare(navController.currentPage, 1, "with Devices selected page 1 stays")
            mouseClick(findChild(management, "tabDevices"))
            compare(navController.currentPage, 1, "clicking the selected tab does nothing")
            navController.navigateTo(0)
        }

        // Ctrl+K runs the palette's commands; Escape reaches the palette and
        // the reconnect dialog.
        function test_6_paletteAndEscape() {
            signIn()
            main.requestActivate()
            tryVerify(() => main.active)
            MainWindowKit.keySequence(main, "Ctrl+K")
            verify(main.commandPalette.isOpen)
            MainWindowKit.keySequence(main, "Ctrl+K")
            verify(!main.commandPalette.isOpen)
            MainWindowKit.keySequence(main, "Ctrl+K")
            MainWindowKit.keyClick(main, Qt.Key_Escape)
            verify(!main.commandPalette.isOpen)
            MainWindowKit.keySequence(main, "Ctrl+K")
            MainWindowKit.keyClicks(main, "settings")
            MainWindowKit.keyClick(main, Qt.Key_Return)
            verify(!main.commandPalette.isOpen)
            compare(navController.currentPage, 8)
            MainWindowKit.keySequence(main, "Ctrl+Home")
            compare(navController.currentPage, 0)
            MainWindowKit.keySequence(main, "Ctrl+T")
            compare(navController.currentPage, 2)
            MainWindowKit.keySequence(main, "Ctrl+Home")
            compare(navController.currentPage, 0)

            main.showReconnectDialog("pc-1", "s-1", "")
            tryVerify(() => main.reconnectDialog.opened)
            MainWindowKit.keyClick(main, Qt.Key_Escape)
            tryVerify(() => !main.reconnectDialog.visible)
        }

        // A Viewer's refused delete comes back as an error notice.
        function test_7_failureRouting() {
            const device = MainWindowKit.registerDevice("routing-pc")
            const viewer = "viewer-" + Date.now() + "@test.local"
            compare(MainWindowKit.request("POST", "/test/users",
                                          { email: viewer, password: "Viewer-Pw-1", role: "Viewer" }).status, 201)
            tesselApp.logout()
            tryVerify(() => !tesselApp.isAuthenticated, 10000)
            MainWindowKit.signInAs(tesselApp, viewer, "Viewer-Pw-1")
            tryVerify(() => tesselApp.isAuthenticated, 20000)
            deviceListModel.deleteDevice(device.id)
            tryVerify(() => main.notificationPopup.count > 0 && latestTitle() === "Error", 20000)
            verify(latestMessage().indexOf("Could not delete the device.") === 0, latestMessage())
            // A tunnelled launch without a session to carry it: an error card
            // with the reason, the device id left out.
            tesselApp.launchSshViaTunnel(device.id)
            tryVerify(() => latestTitle() === "터널 실행 실패", 20000)
            compare(latestMessage(), "Start a Norvik session first — the tunnel runs over its DataChannel.")
            compare(latestCard().notifType, "error")
            tesselApp.logout()
            tryVerify(() => !tesselApp.isAuthenticated, 10000)
        }
        function latestCard() {
            const stack = findChild(main.notificationPopup, "notificationViewport").children[0]
            for (let i = 0; i < stack.children.length; ++i) {
                const card = stack.children[i]
                if (card.objectName === "notificationCard" && card.index === 0)
                    return card
            }
            return null
        }
        function latestTitle() {
            const card = latestCard()
            return card ? card.notifTitle : ""
        }
        function latestMessage() {
            const card = latestCard()
            return card ? card.notifMessage : ""
        }

        // "Yes, Connect" with an empty token only closes; device names are plain text.
        function test_8_reconnectDialog() {
            main.showReconnectDialog("<b>pc</b>", "s-1", "")
            tryVerify(() => main.reconnectDialog.opened)
            const name = findChild(main.reconnectDialog.contentItem, "reconnectDeviceName")
            compare(name.textFormat, Text.PlainText)
            compare(name.text, "<b>pc</b>")
            windowRequested.clear()
            mouseClick(findChild(main.reconnectDialog.contentItem, "reconnectYes"))
            tryVerify(() => !main.reconnectDialog.visible)
            compare(tesselApp.sessionCount, 0)
            compare(windowRequested.count, 0)
            main.showReconnectDialog(undefined, undefined, undefined)
            compare(main.reconnectDialog.targetDeviceName, "")
            compare(main.reconnectDialog.targetSessionId, "")
            mouseClick(findChild(main.reconnectDialog.contentItem, "reconnectNo"))
            tryVerify(() => !main.reconnectDialog.visible)
        }

        // Ctrl+D opens the one direct connect dialog, signed in or not; the
        // session it hands on keeps its key and relay address in the tab.
        function test_8b_directConnectDialog() {
            const dialog = main.directConnectDialog
            compare(dialog.visible, false)
            main.requestActivate()
            tryVerify(() => main.active)
            MainWindowKit.keySequence(main, "Ctrl+D")
            tryVerify(() => dialog.visible)
            compare(dialog.transientParent, main)
            dialog.close()
            tryVerify(() => !dialog.visible)
            signIn()
            const device = MainWindowKit.registerDevice("direct-pc")
            const session = MainWindowKit.createSession(device.id)
            windowRequested.clear()
            dialog.sessionCreated(session.id, session.relayToken, "00".repeat(32), "")
            tryVerify(() => tesselApp.sessionTabs().some(t => t.sessionId === session.id), 15000)
            tesselApp.terminateAllSessions()
        }

        function test_9_screenshots() {
            navController.navigateTo(0)
            main.notificationPopup.show("Error", "Could not delete the device. You do not have permission.", "error")
            wait(300)
            compare(screenshots.saveAll(main, "mainwindow-home-signed-out").length, 4)
            signIn()
            navController.navigateTo(6)
            wait(300)
            compare(screenshots.saveAll(main, "mainwindow-management").length, 4)
            navController.navigateTo(8)
            wait(300)
            compare(screenshots.saveAll(main, "mainwindow-settings").length, 4)
            main.commandPalette.open()
            wait(300)
            compare(screenshots.saveAll(main, "mainwindow-palette").length, 4)
            main.commandPalette.close()
            main.showReconnectDialog("office-pc-07", "s-1", "t-1")
            tryVerify(() => main.reconnectDialog.opened)
            compare(screenshots.saveAll(main, "mainwindow-reconnect").length, 4)
            main.reconnectDialog.close()
            navController.navigateTo(0)
        }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
