import QtQuick
import QtQuick.Window
import QtTest
import "qrc:/Norvik/Tessel/qml"

// Session windows on real session tabs of the program's application object,
// each joined to a receiving PC of its own on the reference server's relay:
// what the mouse, wheel and keys do in a window is read back as the PC got it.
Item {
    id: stage
    width: 10
    height: 10

    Component {
        id: windowComponent
        SessionWindow {}
    }
    Component {
        id: signalSpyComponent
        SignalSpy {}
    }

    SignalSpy {
        id: ownSessionSpy
        signalName: "ownSessionWanted"
    }

    // The reference rendering of a text that must show as typed.
    Text { id: plainProbe; textFormat: Text.PlainText; font.pixelSize: 12 }

    TestCase {
        name: "SessionWindow"
        when: windowShown

        property var windows: []

        function initTestCase() {
            tesselApp.login(testServer.adminEmail, testServer.adminPassword, false)
            tryVerify(() => tesselApp.isAuthenticated, 20000)
        }
        // The checks read the English texts; the screenshots switch languages.
        function init() {
            NRI18n.switchLanguage("en")
        }
        function cleanupTestCase() {
            cleanup()
            tesselApp.logout()
        }
        function cleanup() {
            for (const entry of windows) {
                if (!pcs.alive(entry.handle))
                    continue
                if (entry.window.visible)
                    entry.window.close()
                else
                    entry.window.destroy()
            }
            windows = []
            tesselApp.terminateAllSessions()
            tryCompare(tesselApp, "sessionCount", 0, 20000)
            pcs.closeAll()
            // Closed windows go with the next turn of the loop.
            wait(0)
        }

        // Windows of the test, closed (or destroyed) after each test.
        function keep(w) {
            const handle = pcs.track(w)
            windows.push({ window: w, handle: handle })
            return handle
        }
        function gone(w) {
            const entry = windows.find(e => e.window === w)
            return entry !== undefined && !pcs.alive(entry.handle)
        }

        // A session to a PC of its own and its window, shown and laid out,
        // with a first picture of the PC's screen painted.
        function openWindow(hostname, pictureWidth, pictureHeight) {
            const id = pcs.open(hostname)
            verify(id !== "", "the session to " + hostname + " did not come up")
            const w = windowComponent.createObject(null, { sessionId: id })
            verify(w)
            keep(w)
            w.show()
            tryVerify(() => w.canvasFlick.height === w.height - 44, 10000)
            tryVerify(() => w.sessionInputSender !== null, 10000)
            showPicture(w, pictureWidth || 1920, pictureHeight || 1080)
            return w
        }
        function showPicture(w, width, height) {
            tryVerify(() => {
                if (w.canvas.sourceWidth === width && w.canvas.sourceHeight === height)
                    return true
                pcs.sendPicture(w.sessionId, width, height, "#2060a0")
                wait(200)
                return w.canvas.sourceWidth === width && w.canvas.sourceHeight === height
            }, 20000)
        }
        function sessionStatus(id) {
            const reply = testServer.request("GET", "/sessions/" + id, undefined, testServer.adminToken())
            return reply.body.data ? reply.body.data.status : ""
        }
        function inputsOf(w, kind) {
            return pcs.inputs(w.sessionId).filter(r => !kind || r.kind === kind)
        }
        function pressesOf(w) {
            return inputsOf(w, "mouse").filter(r => r.action === 0)
        }
        function keysOf(w) {
            return inputsOf(w, "key").map(r => r.key + (r.state === 0 ? "+" : "-") + r.modifiers)
        }
        // Without the presses and releases of the modifier keys themselves
        // (the test keyboard types those around a combination).
        function plainKeysOf(w) {
            const modifierKeys = [Qt.Key_Control, Qt.Key_Shift, Qt.Key_Alt, Qt.Key_Meta]
            return inputsOf(w, "key").filter(r => modifierKeys.indexOf(r.key) < 0)
                .map(r => r.key + (r.state === 0 ? "+" : "-") + r.modifiers)
        }
        // A press and release at a point of the viewport (below the title bar).
        function clickViewport(w, x, y, button) {
            const area = w.inputArea
            mouseClick(area, x, y - w._stripHeight, button || Qt.LeftButton)
        }
        function openPill(w) {
            w.sessionToolbar.toolbarVisible = true
            tryVerify(() => w.sessionToolbar.toolbarPill.opacity === 1.0, 5000)
        }
        function near(a, b) {
            return Math.abs(a - b) < 0.003
        }

        // The three stages, viewport to canvas to the PC's screen, in fit and
        // 1:1, scrolled or not.
        function test_coordinates_data() {
            return [
                { tag: "fit, centre", oneToOne: false, pw: 1920, ph: 1080, scroll: 0, x: 640, y: 338, rx: 0.5, ry: 0.5 },
                // Over the black bar left of the letterboxed picture: the edge.
                { tag: "fit, black bar", oneToOne: false, pw: 1920, ph: 1080, scroll: 0, x: 10, y: 338, rx: 0, ry: 0.5 },
                { tag: "1:1, centred", oneToOne: true, pw: 1024, ph: 768, scroll: 0, x: 640, y: 384, rx: 0.5, ry: 0.5 },
                { tag: "1:1, corner", oneToOne: true, pw: 1024, ph: 768, scroll: 0, x: 200, y: 100, rx: 72 / 1024, ry: 100 / 768 },
                { tag: "1:1, scrolled", oneToOne: true, pw: 1024, ph: 768, scroll: 50, x: 640, y: 384, rx: 0.5, ry: 434 / 768 },
            ]
        }
        function test_coordinates(data) {
            const w = openWindow("coords-pc", data.pw, data.ph)
            w.viewModeActual = data.oneToOne
            if (data.oneToOne) {
                tryCompare(w.canvas, "width", data.pw)
                compare(w.canvas.x, Math.max(0, (w.canvasFlick.width - data.pw) / 2))
                compare(w.canvasFlick.contentHeight, Math.max(data.ph, w.canvasFlick.height))
                verify(w.canvasFlick.interactive)
                verify(findChild(w.contentItem, "viewModeBadge").visible)
            } else {
                verify(!w.canvasFlick.interactive)
            }
            w.canvasFlick.contentY = data.scroll
            compare(w.canvasFlick.contentY, data.scroll)
            pcs.clearInputs(w.sessionId)
            clickViewport(w, data.x, data.y, Qt.RightButton)
            tryVerify(() => inputsOf(w, "mouse").some(r => r.action === 1), 10000)
            const press = pressesOf(w)[0]
            verify(near(press.x, data.rx) && near(press.y, data.ry),
                   "reached " + press.x + "," + press.y + " for " + data.rx + "," + data.ry)
            compare(press.button, 2)

            // The annotation overlay's mapping agrees with what the PC got,
            // and leads back to the same viewport point.
            const onPicture = w.annotationToRemote(data.x, data.y, false)
            if (data.tag === "fit, black bar") {
                compare(onPicture, null)
            } else {
                verify(near(onPicture.x, data.rx) && near(onPicture.y, data.ry))
                const back = w.annotationToLocal(onPicture.x, onPicture.y)
                verify(Math.abs(back.x - data.x) < 1 && Math.abs(back.y - data.y) < 1)
            }
            const clamped = w.annotationToRemote(data.x, data.y, true)
            verify(near(clamped.x, data.rx) && near(clamped.y, data.ry))
            const key = w.annotationMappingKey
            w.canvasFlick.contentY = data.scroll + (data.oneToOne ? 10 : 0)
            verify((w.annotationMappingKey !== key) === data.oneToOne)
        }

        // Nothing in the strip under the toolbar reaches the PC: 24 pixels
        // with the pill closed, 66 with it open. The wheel is the PC's in
        // notches and never scrolls the 1:1 view.
        function test_stripAndWheel() {
            const w = openWindow("strip-pc", 1024, 1200)
            pcs.clearInputs(w.sessionId)
            mouseClick(w.contentItem, 400, 44 + 10)
            openPill(w)
            compare(w._stripHeight, 66)
            mouseClick(w.contentItem, 20, 44 + 60)
            clickViewport(w, 300, 200)
            tryVerify(() => pressesOf(w).length === 1, 10000, JSON.stringify(pcs.inputs(w.sessionId)))
            verify(near(pressesOf(w)[0].y, 200 / 676))

            w.viewModeActual = true
            tryCompare(w.canvas, "height", 1200)
            pcs.clearInputs(w.sessionId)
            mouseWheel(w.inputArea, 300, 300, 0, -240)
            tryVerify(() => inputsOf(w, "mouse").some(r => r.action === 3), 10000)
            const wheel = inputsOf(w, "mouse").filter(r => r.action === 3)[0]
            compare(wheel.x, 0)
            compare(wheel.y, -2)
            compare(w.canvasFlick.contentY, 0)
            // The bar above the input area takes the drag that scrolls.
            const bar = findChild(w.contentItem, "canvasVerticalBar")
            verify(bar.visible)
            verify(bar.z > w.inputCatcher.z)
            verify(screenshots.saveAll(w, "sessionwindow-1to1").length === 4)
        }

        // Keys the window keeps, and that every other key (Ctrl+W included)
        // is the PC's; the releases of the kept ones are sent.
        function test_keys() {
            const w = openWindow("keys-pc")
            w.requestActivate()
            tryVerify(() => w.active, 5000)
            pcs.clearInputs(w.sessionId)
            // Ctrl+W would close a document on the PC: it goes there.
            pcs.keyPress(w, Qt.Key_W, Qt.ControlModifier)
            pcs.keyRelease(w, Qt.Key_W, Qt.ControlModifier)
            // With the test keyboard's Control press and release around it.
            tryVerify(() => keysOf(w).length >= 4, 10000)
            compare(plainKeysOf(w), [Qt.Key_W + "+2", Qt.Key_W + "-2"])

            // Ctrl+Alt+End (also with Shift) is Ctrl+Alt+Del on the PC.
            pcs.clearInputs(w.sessionId)
            pcs.keyPress(w, Qt.Key_End, Qt.ControlModifier | Qt.AltModifier | Qt.ShiftModifier)
            pcs.keyRelease(w, Qt.Key_End, Qt.ControlModifier | Qt.AltModifier | Qt.ShiftModifier)
            // ... and its three modifiers' presses and releases.
            tryVerify(() => keysOf(w).length >= 9, 10000)
            compare(plainKeysOf(w), [Qt.Key_Delete + "+6", Qt.Key_Delete + "-6", Qt.Key_End + "-7"])

            // Escape outside full screen is the PC's.
            pcs.clearInputs(w.sessionId)
            pcs.keyPress(w, Qt.Key_Escape)
            pcs.keyRelease(w, Qt.Key_Escape)
            tryVerify(() => keysOf(w).length >= 2, 10000)
            compare(keysOf(w), [Qt.Key_Escape + "+0", Qt.Key_Escape + "-0"])

            // F11 enters full screen, Escape leaves it, both sending only
            // their releases; the earlier geometry comes back.
            const before = Qt.rect(w.x, w.y, w.width, w.height)
            pcs.clearInputs(w.sessionId)
            pcs.keyPress(w, Qt.Key_F11)
            pcs.keyRelease(w, Qt.Key_F11)
            verify(w.isFullscreen)
            tryCompare(w, "visibility", Window.FullScreen, 5000)
            w.requestActivate()
            tryVerify(() => w.active, 5000)
            compare(w.titleBar.height, 0)
            tryCompare(w.canvasFlick, "height", w.height, 5000)
            pcs.keyPress(w, Qt.Key_Escape)
            pcs.keyRelease(w, Qt.Key_Escape)
            verify(!w.isFullscreen, "focus " + w.activeFocusItem + " keys " + keysOf(w))
            tryVerify(() => w.visibility !== Window.FullScreen && w.width === before.width && w.height === before.height, 5000)
            tryVerify(() => w.x === before.x && w.y === before.y, 5000)
            tryVerify(() => keysOf(w).length >= 2, 10000)
            compare(keysOf(w), [Qt.Key_F11 + "-0", Qt.Key_Escape + "-0"])
        }

        // Two windows: each acts on its own session by id. A's Disconnect
        // ends only A; B's keys still reach B (now tab 0); a session ended on
        // the server closes only its own window.
        function test_twoWindows() {
            const a = openWindow("pc-a")
            const b = openWindow("pc-b")
            const idA = a.sessionId
            const idB = b.sessionId
            compare(a.tabIndex, 0)
            compare(b.tabIndex, 1)
            compare(a.title, "pc-a — Norvik Tessel")
            compare(b.title, "pc-b — Norvik Tessel")

            openPill(a)
            const disconnect = a.sessionToolbar.disconnectButton
            tryVerify(() => disconnect.width > 0 && a.sessionToolbar.toolbarPill.width > 0, 5000)
            mouseClick(disconnect)
            tryCompare(tesselApp, "sessionCount", 1, 10000)
            // The closed window is gone, not hidden.
            tryVerify(() => gone(a), 10000)
            compare(tesselApp.tabIndexOf(idA), -1)
            tryVerify(() => sessionStatus(idA) !== "ACTIVE", 10000)
            compare(b.tabIndex, 0)
            verify(b.visible)
            compare(b.title, "pc-b — Norvik Tessel")
            b.requestActivate()
            tryVerify(() => b.active, 5000)
            pcs.clearInputs(idB)
            pcs.keyPress(b, Qt.Key_K)
            pcs.keyRelease(b, Qt.Key_K)
            tryVerify(() => keysOf(b).length >= 2, 10000)
            compare(keysOf(b), [Qt.Key_K + "+0", Qt.Key_K + "-0"])

            // C opens after B; B's session ends on the server: B closes
            // itself and C, now at B's old number, stays.
            const c = openWindow("pc-c")
            compare(c.tabIndex, 1)
            const reply = testServer.request("DELETE", "/sessions/" + idB, undefined, testServer.adminToken())
            verify(reply.status < 300)
            tryVerify(() => tesselApp.tabIndexOf(idB) < 0, 20000)
            tryVerify(() => gone(b), 10000)
            compare(c.tabIndex, 0)
            verify(c.visible)
            compare(sessionStatus(c.sessionId), "ACTIVE")
        }

        // The device name the application learns after the window came up
        // reaches the title.
        function test_lateDeviceName() {
            const made = pcs.create("late-name-pc")
            tesselApp.connectDirect(made.sessionId, made.relayToken, made.e2eKey)
            tryVerify(() => tesselApp.tabIndexOf(made.sessionId) >= 0, 10000)
            const w = windowComponent.createObject(null, { sessionId: made.sessionId })
            keep(w)
            w.show()
            tryCompare(w, "title", "late-name-pc — Norvik Tessel", 20000)
            tryCompare(findChild(w.sessionToolbar, "tabDeviceName"), "text", "late-name-pc", 5000)
        }

        // Activation goes through switchTab only for a real change; leaving
        // the window releases the modifiers on the PC.
        function test_activationAndRelease() {
            const a = openWindow("act-a")
            const b = openWindow("act-b")
            b.requestActivate()
            tryVerify(() => b.active, 5000)
            tryCompare(tesselApp, "activeTabIndex", 1, 5000)
            const switched = []
            const record = (index) => switched.push(index)
            tesselApp.activeTabChanged.connect(record)
            a.requestActivate()
            tryVerify(() => a.active, 5000)
            tryCompare(tesselApp, "activeTabIndex", 0, 5000)
            // Bringing the active session's window forward changes nothing.
            a.activateOwnSession()
            tesselApp.activeTabChanged.disconnect(record)
            compare(switched, [0])
            // B lost the focus: its PC got the four releases.
            tryVerify(() => keysOf(b).length >= 4, 10000)
            const releases = keysOf(b).slice(-4)
            compare(releases, [Qt.Key_Control + "-0", Qt.Key_Shift + "-0", Qt.Key_Alt + "-0", Qt.Key_Meta + "-0"])
        }

        // "Quality" picked in B while A is active: B comes in front and its
        // PC is asked for "High"; A's PC hears nothing. A second display
        // reported by B's PC brings the switcher; its first pick only brings
        // B in front, the second switches.
        function test_qualityAndDisplayGoToOwnSession() {
            const a = openWindow("qual-a")
            const b = openWindow("qual-b")
            tesselApp.switchTab(0)
            openPill(b)
            const toolbar = b.sessionToolbar
            verify(!toolbar.monitorBtn.visible)
            compare(toolbar.qualityBtn.labelText, "Balanced")
            mouseClick(toolbar.qualityBtn)
            tryVerify(() => toolbar.qualityPopup.opened, 5000)
            const high = findChild(toolbar.qualityPopup.contentItem, "qualityRow_High")
            tryVerify(() => high.width > 0, 5000)
            mouseClick(high)
            compare(tesselApp.activeTabIndex, 1)
            tryCompare(toolbar.qualityBtn, "labelText", "Quality", 10000)
            tryVerify(() => pcs.presets(b.sessionId).indexOf("High") >= 0, 10000)
            compare(pcs.presets(a.sessionId).indexOf("High"), -1)
            verify(!toolbar.qualityPopup.visible)

            pcs.sendControl(b.sessionId, { type: "MONITOR_INFO", count: 2 })
            tryVerify(() => toolbar.monitorBtn.visible, 10000)
            compare(toolbar.monitorBtn.labelText, "Display 1")
            tesselApp.switchTab(0)
            mouseClick(toolbar.monitorBtn)
            tryVerify(() => toolbar.monitorPopup.opened, 5000)
            const second = findChild(toolbar.monitorPopup.contentItem, "monitorRow_1")
            tryVerify(() => second.width > 0, 5000)
            mouseClick(second)
            compare(tesselApp.activeTabIndex, 1)
            verify(toolbar.monitorPopup.visible)
            compare(pcs.monitorSwitches(b.sessionId).length, 0)
            mouseClick(second)
            tryCompare(toolbar.monitorBtn, "labelText", "Display 2", 5000)
            tryVerify(() => pcs.monitorSwitches(b.sessionId).length === 1, 10000)
            compare(pcs.monitorSwitches(b.sessionId)[0], 1)
            verify(!toolbar.monitorPopup.visible)
            verify(screenshots.saveAll(b, "sessionwindow-pill").length === 4)
            toolbar.qualityPopup.open()
            tryVerify(() => toolbar.qualityPopup.opened, 5000)
            verify(screenshots.saveAll(b, "sessionwindow-quality-list").length === 4)
        }

        // Toggles: with another session in front the first click only brings
        // this one forward; the second acts. Clipboard off greys the send.
        function test_guardedToggles() {
            const a = openWindow("tog-a")
            const b = openWindow("tog-b")
            tesselApp.switchTab(0)
            openPill(b)
            const toggle = findChild(b.sessionToolbar.toolbarRow, "clipSyncToggle")
            const send = findChild(b.sessionToolbar.toolbarRow, "clipSendButton")
            const clipboard = tesselApp.clipboardSyncFor(b.sessionId)
            verify(clipboard.enabled)
            tryVerify(() => toggle.width > 0, 5000)
            mouseClick(toggle)
            compare(tesselApp.activeTabIndex, 1)
            verify(clipboard.enabled)
            mouseClick(toggle)
            verify(!clipboard.enabled)
            compare(toggle.labelText, "\u{1F4CB}\u2715")
            compare(toggle.tooltipText, "Clipboard: OFF")
            compare(send.opacity, 0.4)
            verify(!send.enabled)
            verify(tesselApp.clipboardSyncFor(a.sessionId).enabled)

            const chat = findChild(b.sessionToolbar.toolbarRow, "toolbarChatToggle")
            mouseClick(chat)
            verify(tesselApp.chatManagerFor(b.sessionId).isPanelVisible)
            verify(chat.toggled)
        }

        // The recording mark follows the relay's report; the move to the
        // relay brings the notice to its own session's window only.
        function test_recordingMarkAndTransportNotice() {
            const a = openWindow("mark-a")
            const b = openWindow("mark-b")
            const badge = findChild(b.sessionToolbar, "sessionRecordingBadge")
            verify(!badge.visible)
            const reply = testServer.request("POST", "/test/sessions/" + b.sessionId + "/relay-recording",
                                             { recording: true }, testServer.adminToken())
            compare(reply.status, 200)
            tryVerify(() => badge.visible, 10000)
            compare(badge.text, "Recorded on the server")
            verify(!findChild(a.sessionToolbar, "sessionRecordingBadge").visible)

            tesselApp.sessionTransportFallback(b.sessionId, "to-relay")
            tryVerify(() => b.transportSwitchDialog.opened, 5000)
            verify(!a.transportSwitchDialog.visible)
            tesselApp.sessionTransportFallback("", "to-relay")
            verify(!a.transportSwitchDialog.visible)
            verify(screenshots.saveAll(b, "sessionwindow-notice").length === 4)
            const stay = findChild(b.transportSwitchDialog.contentItem, "transportStayButton")
            mouseClick(stay)
            tryVerify(() => !b.transportSwitchDialog.visible, 5000)
            verify(b.visible)
            compare(sessionStatus(b.sessionId), "ACTIVE")
        }

        // Colour tables of the figures: no frames and no latency read as no
        // figure (not as a fault, as on the status bar).
        function test_figureColours_data() {
            return [
                { tag: "24 fps", fps: 24, tone: "safetyRun" },
                { tag: "23 fps", fps: 23, tone: "safetyWarning" },
                { tag: "15 fps", fps: 15, tone: "safetyWarning" },
                { tag: "14 fps", fps: 14, tone: "safetyStop" },
                { tag: "1 fps", fps: 1, tone: "safetyStop" },
                { tag: "0 fps", fps: 0, tone: "textSecondary" },
                { tag: "50 ms", rtt: 50, tone: "safetyRun" },
                { tag: "1 ms", rtt: 1, tone: "safetyRun" },
                { tag: "51 ms", rtt: 51, tone: "safetyWarning" },
                { tag: "100 ms", rtt: 100, tone: "safetyWarning" },
                { tag: "101 ms", rtt: 101, tone: "safetyStop" },
                { tag: "0 ms", rtt: 0, tone: "textSecondary" },
            ]
        }
        function test_figureColours(data) {
            const w = windowComponent.createObject(null, { sessionId: "" })
            keep(w)
            const t = w.sessionToolbar
            compare(data.fps !== undefined ? t.fpsTone(data.fps) : t.rttTone(data.rtt), data.tone)
            // A window without a session: nothing bound, the figures at 0.
            compare(findChild(t, "toolbarFps").text, "0 fps")
            // The pill stays near-black in both modes, so its texts keep the
            // dark mode's colours (light-mode text would vanish on it) and
            // still follow a switch of the theme's tokens.
            const wasDark = NRThemeManager.darkMode
            for (const dark of [true, false]) {
                NRThemeManager.darkMode = dark
                compare(findChild(t, "toolbarFps").color, NRThemeManager.darkColor("textSecondary"))
                compare(findChild(t, "rowDeviceName").color, NRThemeManager.darkColor("textPrimary"))
                // The hand-over button's glyph sits on the pill too.
                compare(findChild(t, "controlGlyph").color, NRThemeManager.darkColor("textPrimary"))
            }
            verify(NRThemeManager.darkColor("textPrimary") !== NRThemeManager.color("textPrimary"))
            NRThemeManager.darkMode = wasDark
            compare(w.title, "Remote — Norvik Tessel")
        }

        // Hand-over: an administrator sees the button; the list holds the
        // organisation's other technicians; a click left of the last 64
        // pixels grants, in them hands over; a refusal shows its reason and
        // the list stays open.
        function test_controlTransfer() {
            const email = "handover-" + Date.now() + "@example.com"
            const made = testServer.request("POST", "/test/users", { email: email, password: "Passw0rd!23", role: "Technician" },
                                            testServer.adminToken())
            compare(made.status, 201)
            const stranger = testServer.request("POST", "/test/users",
                                                { email: "other-" + email, password: "Passw0rd!23", newTenant: true },
                                                testServer.adminToken())
            compare(stranger.status, 201)
            const w = openWindow("handover-pc")
            openPill(w)
            const control = w.sessionToolbar.controlBtn
            verify(control.mayTransfer)
            tryVerify(() => control.visible && control.width > 0, 5000)
            mouseClick(control)
            tryVerify(() => control.controlPopup.opened, 5000)
            tryVerify(() => control.candidates.some(c => c.email === email), 10000)
            const index = control.candidates.findIndex(c => c.email === email)
            const row = findChild(control.controlPopup.contentItem, "controlCandidate_" + index)
            tryVerify(() => row && row.width === 256, 5000)
            verify(screenshots.saveAll(w, "sessionwindow-control").length === 4)

            mouseClick(row, 192, 20)
            compare(control.lastStatus, "요청 중…")
            tryCompare(control, "lastStatus", "완료되었습니다", 10000)
            verify(control.controlPopup.visible)

            // The right-most 64 pixels hand the session over: afterwards this
            // console no longer controls it, yet an administrator may still.
            mouseClick(row, 256 - 10, 20)
            tryCompare(control, "lastStatus", "완료되었습니다", 10000)
            const session = testServer.request("GET", "/sessions/" + w.sessionId, undefined, testServer.adminToken())
            compare(session.body.data.technicianId, made.body.data.id)

            // Someone of another organisation: the server refuses, with its reason.
            control.candidates = [{ id: stranger.body.data.id, email: "other-" + email, role: "Technician" }]
            const strangerRow = findChild(control.controlPopup.contentItem, "controlCandidate_0")
            tryVerify(() => strangerRow && strangerRow.width === 256, 5000)
            mouseClick(strangerRow, 20, 20)
            tryVerify(() => control.lastStatus.indexOf("No such user in this organisation") > 0, 10000, control.lastStatus)
            verify(control.controlPopup.visible)
            compare(control.candidates.length, 1)
        }

        // The hand-over list opens under its button and stays inside the
        // window wherever the button sits: the pill in the middle, the pill
        // dragged to the right edge, and the narrowest window with the row
        // scrolled to the button; in both modes and both languages (the
        // English texts widen the row).
        function test_controlListInsideWindow() {
            const w = openWindow("edge-pc")
            openPill(w)
            const t = w.sessionToolbar
            const control = t.controlBtn
            verify(control.mayTransfer)
            const flick = t.toolbarFlick
            const layouts = [
                { tag: "pill in the middle", width: 1280, pill: "middle" },
                { tag: "pill at the right edge", width: 1280, pill: "right" },
                { tag: "narrowest window, row scrolled", width: 800, pill: "scrolled" },
            ]
            for (const layout of layouts) {
                w.width = layout.width
                tryCompare(w, "width", layout.width, 5000)
                tryVerify(() => control.visible && control.width > 0, 5000)
                if (layout.pill === "right")
                    t.tabIndicator.x = t.width - t.tabIndicator.width
                const placeButton = () => {
                    if (layout.pill === "scrolled")
                        flick.contentX = Math.max(0, Math.min(flick.contentWidth - flick.width,
                                                              control.x + control.width - flick.width))
                }
                waitForItemPolished(t.toolbarRow)
                placeButton()
                if (layout.pill === "scrolled")
                    verify(flick.interactive, "the row scrolls in the narrowest window")
                mouseClick(control)
                tryVerify(() => control.controlPopup.opened, 5000, layout.tag)
                control.candidates = [{ id: "u1", name: "Kim", email: "k@example.com", role: "Technician" }]
                const list = control.controlPopup.background
                const wasDark = NRThemeManager.darkMode
                for (const dark of [true, false]) {
                    for (const language of ["ko", "en"]) {
                        NRThemeManager.darkMode = dark
                        NRI18n.switchLanguage(language)
                        waitForItemPolished(t.toolbarRow)
                        placeButton()
                        const mode = layout.tag + ", " + (dark ? "dark " : "light ") + language
                        // Under the button, at its left edge; moved left only
                        // as far as the window's right edge asks.
                        const placed = () => {
                            const at = list.mapToItem(null, 0, 0)
                            const button = control.mapToItem(null, 0, 0)
                            const expected = Math.min(button.x, w.width - list.width)
                            return list.width === 268 && at.x >= 0 && at.x + list.width <= w.width
                                && Math.abs(at.x - expected) <= 1 && at.y >= button.y + control.height
                        }
                        tryVerify(placed, 5000, mode + ": list at " + list.mapToItem(null, 0, 0).x + ", button at "
                                  + control.mapToItem(null, 0, 0).x + ", window " + w.width)
                    }
                }
                NRThemeManager.darkMode = wasDark
                NRI18n.switchLanguage("en")
                if (layout.pill === "scrolled")
                    verify(screenshots.saveAll(w, "sessionwindow-control-edge").length === 4)
                control.controlPopup.close()
                tryCompare(control.controlPopup, "visible", false, 5000)
            }
        }

        // An open list of the toolbar (printers, hand-over, USB) closes on a
        // click of its own button and sends nothing: its status stays, and
        // the hand-over list asks for no session of its own. Escape closes
        // an open list and never reaches the PC, neither its press nor its
        // release; the next key does.
        function test_openListsCloseOnTheirButtonAndEscape() {
            const w = openWindow("lists-pc")
            w.requestActivate()
            tryVerify(() => w.active, 5000)
            openPill(w)
            const t = w.sessionToolbar
            ownSessionSpy.target = t
            const lists = [
                { tag: "printers", button: t.printerBtn, popup: t.printerBtn.printerPopup },
                { tag: "hand-over", button: t.controlBtn, popup: t.controlBtn.controlPopup },
                { tag: "USB", button: t.usbBtn, popup: t.usbBtn.usbPopup },
            ]
            for (const list of lists) {
                tryVerify(() => list.button.visible && list.button.width > 0, 5000, list.tag)
                mouseClick(list.button)
                tryVerify(() => list.popup.opened, 5000, list.tag)
                // An opening clears the status line; a closing keeps it.
                list.button.lastStatus = "kept"
                ownSessionSpy.clear()
                mouseClick(list.button)
                tryVerify(() => !list.popup.visible, 5000, list.tag)
                wait(200)
                verify(!list.popup.visible, list.tag + ": the click opened the list again")
                compare(list.button.lastStatus, "kept", list.tag)
                compare(ownSessionSpy.count, 0, list.tag)

                mouseClick(list.button)
                tryVerify(() => list.popup.opened, 5000, list.tag)
                compare(list.button.lastStatus, "", list.tag)
                pcs.clearInputs(w.sessionId)
                pcs.keyPress(w, Qt.Key_Escape)
                pcs.keyRelease(w, Qt.Key_Escape)
                tryVerify(() => !list.popup.visible, 5000, list.tag)
                pcs.keyPress(w, Qt.Key_A)
                pcs.keyRelease(w, Qt.Key_A)
                tryVerify(() => keysOf(w).length >= 2, 10000, list.tag)
                compare(keysOf(w), [Qt.Key_A + "+0", Qt.Key_A + "-0"], list.tag)
            }
            // With no list open, Escape is the PC's again.
            pcs.clearInputs(w.sessionId)
            pcs.keyPress(w, Qt.Key_Escape)
            pcs.keyRelease(w, Qt.Key_Escape)
            tryVerify(() => keysOf(w).length >= 2, 10000)
            compare(keysOf(w), [Qt.Key_Escape + "+0", Qt.Key_Escape + "-0"])
        }

        // The Korean texts of the window; the notice reads the same in both.
        function test_korean() {
            const w = windowComponent.createObject(null, { sessionId: "" })
            keep(w)
            NRI18n.switchLanguage("ko")
            tryCompare(w, "title", "원격 — Norvik Tessel")
            compare(w.canvas.Accessible.name, "원격 화면")
            compare(w.canvas.objectName, "remoteSessionCanvas")
            compare(w.transportSwitchDialog.title, "연결 경로: Relay 서버 경유")
            compare(w.sessionToolbar.disconnectTooltip, "연결 해제")
            NRI18n.switchLanguage("en")
            tryCompare(w, "title", "Remote — Norvik Tessel")
            compare(w.canvas.Accessible.name, "Remote screen")
            compare(w.transportSwitchDialog.title, "연결 경로: Relay 서버 경유")
        }

        // The toolbar's row at the window's default size, with and without
        // the chat panel beside it, in both languages (the Korean labels are
        // wider): no item is reported or takes the pointer where Disconnect
        // or another item is, the row shows that it holds more, keyboard
        // focus on an item out of view brings it in, and a click aimed where
        // an item is reported acts on that item.
        function test_toolbarRowInView_data() {
            return [
                { tag: "en", language: "en", chat: false },
                { tag: "en, chat panel open", language: "en", chat: true },
                { tag: "ko", language: "ko", chat: false },
                { tag: "ko, chat panel open", language: "ko", chat: true }
            ]
        }
        function test_toolbarRowInView(data) {
            NRI18n.switchLanguage(data.language)
            const w = openWindow("row-pc-" + data.language + (data.chat ? "-chat" : ""))
            compare(w.width, 1280)
            compare(w.height, 720)
            const bar = w.sessionToolbar
            const flick = bar.toolbarFlick
            openPill(w)
            if (data.chat) {
                w.sessionChat.isPanelVisible = true
                tryVerify(() => w.chatPanel.visible && bar.width === w.chatPanel.x, 5000)
            }
            verify(flick.contentWidth > flick.width, "the row fits: " + flick.contentWidth + " in " + flick.width)

            const disconnect = accessibility.rect(bar.disconnectButton)
            verify(disconnect.width > 0 && accessibility.showing(bar.disconnectButton))
            const viewTopLeft = flick.mapToGlobal(0, 0)
            const view = Qt.rect(viewTopLeft.x, viewTopLeft.y, flick.width, flick.height)
            const within = (r, outer) => r.x >= outer.x - 0.5 && r.y >= outer.y - 0.5
                                         && r.x + r.width <= outer.x + outer.width + 0.5
                                         && r.y + r.height <= outer.y + outer.height + 0.5
            const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width
                                      && a.y < b.y + b.height && b.y < a.y + a.height
            const items = []
            for (let i = 0; i < bar.toolbarRow.children.length; ++i) {
                const item = bar.toolbarRow.children[i]
                if (item.visible && item.width > 0)
                    items.push(item)
            }
            const placeOf = (item) => {
                const p = item.mapToGlobal(0, 0)
                return Qt.rect(p.x, p.y, item.width, item.height)
            }
            // Where each item is reported, checked at the row's start, middle and end.
            const checkReports = (where) => {
                const reported = []
                for (const item of items) {
                    const r = accessibility.rect(item)
                    const name = item.objectName || accessibility.name(item)
                    if (!within(placeOf(item), view)) {
                        verify(r.width === 0 || r.height === 0,
                               where + ": " + name + " is out of view but reported at " + JSON.stringify(r))
                        verify(!accessibility.showing(item), where + ": " + name + " reported as showing")
                        continue
                    }
                    if (r.width === 0)
                        continue // not reported at all (a plain item)
                    verify(within(r, view), where + ": " + name + " reported outside the row's view: " + JSON.stringify(r))
                    verify(!overlap(r, disconnect), where + ": " + name + " reported under Disconnect")
                    for (const other of reported)
                        verify(!overlap(r, other.rect), where + ": " + name + " reported over " + other.name)
                    reported.push({ name: name, rect: r })
                }
                return reported.length
            }
            const most = flick.contentWidth - flick.width
            for (const at of [0, most / 2, most]) {
                flick.contentX = at
                verify(checkReports("at " + Math.round(at)) > 0)
            }

            // An item the view's edge cuts takes no click on the part that
            // the viewport still holds.
            let cutChecked = false
            for (let at = 0; at <= most && !cutChecked; at += 5) {
                flick.contentX = at
                const cut = items.find(item => item.btnClicked !== undefined && !within(placeOf(item), view)
                                               && item.x < at + flick.width && item.x + item.width > at)
                if (!cut)
                    continue
                const from = Math.max(cut.x, at)
                const to = Math.min(cut.x + cut.width, at + flick.width)
                const clicks = signalSpyComponent.createObject(stage, { target: cut, signalName: "btnClicked" })
                const point = cut.mapToItem(bar, (from + to) / 2 - cut.x, cut.height / 2)
                mouseClick(bar, point.x, point.y)
                compare(clicks.count, 0, accessibility.name(cut) + " took a click while cut at " + at)
                clicks.destroy()
                cutChecked = true
            }
            verify(cutChecked, "no item is ever cut by the view's edge")

            // The row shows that it holds more: an arrow on the side it
            // holds more, drawn on the screen.
            flick.contentX = 0
            verify(bar.moreRight && !bar.moreLeft)
            const rightEdge = findChild(bar, "toolbarMoreRight")
            verify(rightEdge.visible && rightEdge.width > 0)
            const arrowAt = rightEdge.mapToGlobal(0, 0)
            let seen = []
            const arrowShown = () => {
                seen = []
                let lit = 0
                for (let dy = 8; dy < rightEdge.height - 8; dy += 2) {
                    for (let dx = 1; dx < rightEdge.width - 1; ++dx) {
                        const colour = pcs.screenColour(arrowAt.x + dx, arrowAt.y + dy)
                        const c = Qt.color(colour)
                        if (c.r + c.g + c.b > 1.5)
                            ++lit
                        if (seen.indexOf(colour) < 0)
                            seen.push(colour)
                    }
                }
                return lit > 0
            }
            // The screen follows with the next frame.
            tryVerify(arrowShown, 5000, "no arrow on the screen at the row's right end (" + JSON.stringify(arrowAt) + ")")
            if (data.language === "ko")
                verify(screenshots.saveAll(w, "sessionwindow-toolbar-row" + (data.chat ? "-chat" : "")).length === 4)
            flick.contentX = 0
            flick.contentX = most
            verify(bar.moreLeft && !bar.moreRight)

            // The wheel over the row's right end, where the arrow is, turns the
            // row until an item out of view shows.
            flick.contentX = 0
            const pen = findChild(bar, "annotationToggle")
            const wheelAt = flick.mapToItem(bar, flick.width - 4, flick.height / 2)
            for (let turn = 0; turn < 40 && !accessibility.showing(pen); ++turn)
                mouseWheel(bar, wheelAt.x, wheelAt.y, 0, -120)
            verify(accessibility.showing(pen) && within(accessibility.rect(pen), view), "the wheel did not bring the pen's toggle into view")

            // Keyboard focus on an item out of view brings it into view: the
            // row's last, then the file-transfer toggle, which a click aimed
            // where it is reported then works; the session stays.
            flick.contentX = 0
            w.requestActivate()
            tryVerify(() => w.active, 5000)
            const last = findChild(bar, "fullscreenButton")
            verify(!within(placeOf(last), view) && !accessibility.showing(last), "the row's end is in view from the start")
            last.forceActiveFocus()
            tryVerify(() => accessibility.showing(last) && within(accessibility.rect(last), view), 5000)
            verify(within(accessibility.rect(last), view))
            verify(checkReports("at the focused end") > 0)
            const files = findChild(bar, "fileTransferToggle")
            flick.contentX = 0
            files.forceActiveFocus()
            tryVerify(() => accessibility.showing(files) && within(accessibility.rect(files), view), 5000)
            const disconnects = signalSpyComponent.createObject(stage, { target: bar, signalName: "disconnectRequested" })
            const r = accessibility.rect(files)
            verify(within(r, view) && !overlap(r, disconnect))
            w.activateOwnSession()
            const p = bar.mapFromGlobal(r.x + r.width / 2, r.y + r.height / 2)
            mouseClick(bar, p.x, p.y)
            tryVerify(() => w.sessionFileTransfer.isPanelVisible, 5000)
            compare(disconnects.count, 0)
            verify(w.visible)
            // Focus moved back towards the row's start brings that into view again.
            const first = findChild(bar, "toolbarCtrlAltDel")
            first.forceActiveFocus()
            tryVerify(() => accessibility.showing(first) && within(accessibility.rect(first), view), 5000)
            verify(checkReports("back at the start") > 0)
            disconnects.destroy()
        }

        // Server texts show as typed: a device name with markup in the tab
        // and the row, a technician's name, role and a refusal in the
        // hand-over list.
        function test_serverTextsArePlain() {
            const markup = "<b>Bold</b><img src=\"http://192.0.2.1/x.png\">"
            const w = openWindow(markup)
            openPill(w)
            plainProbe.text = markup
            plainProbe.font.family = NRThemeManager.fontFamily
            plainProbe.font.weight = Font.Medium
            const tabName = findChild(w.sessionToolbar, "tabDeviceName")
            compare(tabName.text, markup)
            compare(tabName.textFormat, Text.PlainText)
            compare(findChild(w.sessionToolbar, "rowDeviceName").textFormat, Text.PlainText)
            compare(tabName.implicitWidth, plainProbe.implicitWidth)
            compare(w.title, markup + " — Norvik Tessel")

            const control = w.sessionToolbar.controlBtn
            control.candidates = [{ id: "u1", name: "<i>Kim</i>", email: "k@example.com", role: "<u>Technician</u>" }]
            control.lastStatus = "<a href=\"x\">refused</a>"
            // The long name pushes the button out of the row's view: scrolled
            // into its middle first, as a person would.
            const flick = w.sessionToolbar.toolbarFlick
            flick.contentX = Math.max(0, Math.min(flick.contentWidth - flick.width,
                                                  control.x + control.width / 2 - flick.width / 2))
            mouseClick(control)
            tryVerify(() => control.controlPopup.opened, 5000)
            control.candidates = [{ id: "u1", name: "<i>Kim</i>", email: "k@example.com", role: "<u>Technician</u>" }]
            control.lastStatus = "<a href=\"x\">refused</a>"
            const status = findChild(control.controlPopup.contentItem, "controlStatusLine")
            compare(status.textFormat, Text.PlainText)
            compare(status.text, "<a href=\"x\">refused</a>")
            const row = findChild(control.controlPopup.contentItem, "controlCandidate_0")
            verify(row)
            compare(row._name, "<i>Kim</i>")
            control.controlPopup.close()
            // The Disconnect tooltip names no key: Ctrl+W is the PC's here.
            compare(w.sessionToolbar.disconnectTooltip, "Disconnect")
        }
    }
}
