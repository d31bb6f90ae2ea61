import QtQuick
import QtQuick.Window
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The main window's page form of the remote view, on tabs joined to
// in-process PCs: it follows the active tab, sends nothing while hidden, and
// lets the keys it cannot use travel on to the window around it.
Item {
    id: stage
    width: 10
    height: 10

    Window {
        id: host
        width: 1024
        height: 700
        visible: true

        // Stands for the main window around the page: what the page leaves
        // unaccepted arrives here.
        Item {
            id: outer
            anchors.fill: parent
            property var passed: []
            Keys.onPressed: (event) => { outer.passed.push(event.key); event.accepted = true }

            SessionViewer {
                id: page
                anchors.fill: parent
            }
        }
    }

    SignalSpy {
        id: fullscreenSpy
        target: tesselApp
        signalName: "fullscreenToggleRequested"
    }

    TestCase {
        name: "SessionViewer"
        when: windowShown

        function initTestCase() {
            NRI18n.switchLanguage("en")
            tesselApp.login(testServer.adminEmail, testServer.adminPassword, false)
            tryVerify(() => tesselApp.isAuthenticated, 20000)
            host.requestActivate()
            tryVerify(() => host.active, 10000)
        }
        function cleanupTestCase() {
            tesselApp.terminateAllSessions()
            tryCompare(tesselApp, "sessionCount", 0, 20000)
            pcs.closeAll()
            tesselApp.logout()
        }

        function keysOf(id) {
            return pcs.inputs(id).filter(r => r.kind === "key").map(r => r.key + (r.state === 0 ? "+" : "-"))
        }
        // Without the test keyboard's own presses of the modifier keys.
        function plainKeysOf(id) {
            const modifierKeys = [Qt.Key_Control, Qt.Key_Shift, Qt.Key_Alt, Qt.Key_Meta]
            return pcs.inputs(id).filter(r => r.kind === "key" && modifierKeys.indexOf(r.key) < 0)
                .map(r => r.key + (r.state === 0 ? "+" : "-") + r.modifiers)
        }
        function pressesOf(id) {
            return pcs.inputs(id).filter(r => r.kind === "mouse" && r.action === 0)
        }
        function typeOnPage(key, modifiers) {
            pcs.keyPress(host, key, modifiers || 0)
            pcs.keyRelease(host, key, modifiers || 0)
        }

        function test_followsTheActiveTab() {
            // No session: the placeholder, no canvas, no toolbar, keys pass.
            compare(page.placeholder.text, "No active session")
            verify(page.placeholder.visible)
            verify(!page.canvas.visible)
            verify(!page.sessionToolbar.visible)
            verify(!page.inputArea.enabled)
            outer.passed = []
            outer.forceActiveFocus()
            page.inputCatcher.forceActiveFocus()
            tryVerify(() => page.inputCatcher.activeFocus, 5000)
            typeOnPage(Qt.Key_A)
            compare(outer.passed, [Qt.Key_A])

            const first = pcs.open("viewer-pc-1")
            const second = pcs.open("viewer-pc-2")
            verify(first !== "" && second !== "")
            compare(tesselApp.activeTabIndex, 1)
            tryVerify(() => page.inputCatcher.activeFocus, 5000)
            verify(page.canvas.visible && page.sessionToolbar.visible)
            compare(page.placeholder.text, "Session Active — Waiting for frames...")
            // The page's canvas paints the active session's pictures.
            tryVerify(() => {
                if (page.canvas.sourceWidth === 800)
                    return true
                pcs.sendPicture(second, 800, 600, "#3070b0")
                wait(200)
                return page.canvas.sourceWidth === 800
            }, 20000)
            verify(!page.placeholder.visible)
            verify(screenshots.saveAll(host, "sessionviewer-page").length === 4)

            // Keys reach the active tab's PC; F11 and Escape travel on to the
            // window, their releases reach the PC.
            pcs.clearInputs(first)
            pcs.clearInputs(second)
            outer.passed = []
            typeOnPage(Qt.Key_B)
            typeOnPage(Qt.Key_F11)
            typeOnPage(Qt.Key_Escape)
            tryCompare(outer, "passed", [Qt.Key_F11, Qt.Key_Escape], 5000)
            tryVerify(() => keysOf(second).length === 4, 10000)
            compare(keysOf(second), [Qt.Key_B + "+", Qt.Key_B + "-", Qt.Key_F11 + "-", Qt.Key_Escape + "-"])
            compare(keysOf(first), [])

            // Mouse: a click goes to the active tab's PC.
            tryVerify(() => page.inputArea.enabled && page.inputArea.width === host.width, 5000)
            mouseClick(page.inputArea, 500, 400)
            tryVerify(() => pressesOf(second).length === 1, 10000)
            compare(pressesOf(first).length, 0)

            // Another tab made active: keys and mouse follow it at once.
            tesselApp.switchTab(0)
            pcs.clearInputs(second)
            typeOnPage(Qt.Key_C)
            mouseClick(page.inputArea, 300, 300)
            tryVerify(() => keysOf(first).length === 2 && pressesOf(first).length === 1, 10000)
            compare(keysOf(second), [])
            compare(pressesOf(second).length, 0)

            // Hidden, the page sends nothing, focus left on it or not.
            pcs.clearInputs(first)
            page.visible = false
            outer.forceActiveFocus()
            page.inputCatcher.forceActiveFocus()
            typeOnPage(Qt.Key_D)
            mouseClick(outer, 300, 300)
            verify(!page.inputArea.enabled)
            page.visible = true
            tryVerify(() => page.inputCatcher.activeFocus, 5000)
            // A key after showing again arrives; none from the hidden time.
            typeOnPage(Qt.Key_E)
            tryVerify(() => keysOf(first).length === 2, 10000)
            compare(keysOf(first), [Qt.Key_E + "+", Qt.Key_E + "-"])
            compare(pressesOf(first).length, 0)

            // Ctrl+Alt+End is Ctrl+Alt+Del on the active session's PC.
            pcs.clearInputs(first)
            typeOnPage(Qt.Key_End, Qt.ControlModifier | Qt.AltModifier)
            tryVerify(() => plainKeysOf(first).length >= 3, 10000)
            compare(plainKeysOf(first), [Qt.Key_Delete + "+6", Qt.Key_Delete + "-6", Qt.Key_End + "-6"])

            // The chat and file panels and the ink are the active tab's.
            tesselApp.chatManager.isPanelVisible = true
            tesselApp.fileTransferUI.isPanelVisible = true
            tryVerify(() => page.chatPanel.visible && page.fileTransferPanel.visible, 5000)
            verify(page.chatPanel.chatManager === tesselApp.chatManager)
            tryCompare(page.fileTransferPanel, "width", page.width - page.chatPanel.width)
            tesselApp.annotationManager.isActive = true
            tryVerify(() => page.annotationOverlay.visible && !page.inputArea.enabled, 5000)
            tesselApp.switchTab(1)
            tryVerify(() => !page.chatPanel.visible && !page.fileTransferPanel.visible
                      && !page.annotationOverlay.visible && page.inputArea.enabled, 5000)
            verify(page.chatPanel.chatManager === tesselApp.chatManager)
            verify(page.annotationOverlay.annotationManager === tesselApp.annotationManager)
            tesselApp.switchTab(0)
            tryVerify(() => page.chatPanel.visible && page.annotationOverlay.visible, 5000)
            tesselApp.chatManager.isPanelVisible = false
            tesselApp.annotationManager.isActive = false
            tryCompare(page.fileTransferPanel, "width", page.width)
            tesselApp.fileTransferUI.isPanelVisible = false
            tryVerify(() => !page.fileTransferPanel.visible && page.inputArea.enabled, 5000)

            // The toolbar's 1:1 button flips the page's own mode; its
            // Disconnect ends the session shown.
            page.sessionToolbar.toolbarVisible = true
            const viewMode = page.sessionToolbar.viewModeBtn
            tryVerify(() => page.sessionToolbar.toolbarPill.opacity === 1.0 && viewMode.width > 0, 5000)
            // The row scrolls inside the pill on a narrow page: its end shown.
            const flick = page.sessionToolbar.toolbarFlick
            flick.contentX = Math.max(0, flick.contentWidth - flick.width)
            mouseClick(viewMode)
            verify(page.viewModeActual)
            mouseClick(viewMode)
            verify(!page.viewModeActual)
            // Full screen is the main window's: the application is asked.
            fullscreenSpy.clear()
            mouseClick(findChild(page.sessionToolbar, "fullscreenButton"))
            compare(fullscreenSpy.count, 1)
            mouseClick(page.sessionToolbar.disconnectButton)
            tryCompare(tesselApp, "sessionCount", 1, 20000)
            compare(tesselApp.tabIndexOf(first), -1)
            verify(tesselApp.tabIndexOf(second) >= 0)
        }
    }
}
