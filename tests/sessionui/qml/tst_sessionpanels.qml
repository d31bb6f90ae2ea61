import QtQuick
import QtQuick.Window
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The session window's ink layer, chat and file panels on real session tabs,
// each joined to a receiving PC of its own on the reference server's relay:
// strokes, chat texts and files are read back as the PC got them.
Item {
    id: stage
    width: 10
    height: 10

    Component {
        id: windowComponent
        SessionWindow {}
    }

    // A chat manager of the test's own, for a message of a chosen time.
    Component {
        id: fakeChat
        QtObject {
            property var messages: []
            signal messageReceived(string sender, string content)
            function sendMessage(text) { return false }
        }
    }

    TestCase {
        name: "SessionPanels"
        when: windowShown

        property var windows: []
        property var notices: []

        function recordNotice(title, message, type) {
            notices.push({ title: title, message: message, type: type })
        }

        function initTestCase() {
            tesselApp.login(testServer.adminEmail, testServer.adminPassword, false)
            tryVerify(() => tesselApp.isAuthenticated, 20000)
            tesselApp.notificationRequested.connect(recordNotice)
        }
        function init() {
            NRI18n.switchLanguage("en")
            notices = []
        }
        function cleanupTestCase() {
            cleanup()
            tesselApp.notificationRequested.disconnect(recordNotice)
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
            pcs.endDrag()
            pcs.closeAll()
            pcs.allowFileTransfer(true)
            wait(0)
        }

        function openWindow(hostname, pictureWidth, pictureHeight) {
            const id = pcs.open(hostname)
            verify(id !== "", "the session to " + hostname + " did not come up")
            const w = windowComponent.createObject(null, { sessionId: id })
            verify(w)
            windows.push({ window: w, handle: pcs.track(w) })
            w.show()
            tryVerify(() => w.canvasFlick.height === w.height - 44, 10000)
            tryVerify(() => w.sessionInputSender !== null, 10000)
            showPicture(w, pictureWidth, pictureHeight)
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
        function openPill(w) {
            w.sessionToolbar.toolbarVisible = true
            tryVerify(() => w.sessionToolbar.toolbarPill.opacity === 1.0, 5000)
        }
        function clickToggle(w, name) {
            openPill(w)
            const toggle = findChild(w.sessionToolbar.toolbarRow, name)
            tryVerify(() => toggle.width > 0, 5000)
            mouseClick(toggle)
            // Closed, and faded out: the pill takes no more clicks.
            w.sessionToolbar.toolbarVisible = false
            tryVerify(() => w._stripHeight === 24 && !w.sessionToolbar.toolbarPill.visible, 5000)
        }
        function near(a, b) {
            return Math.abs(a - b) < 0.004
        }
        // A pixel of the window, in viewport coordinates (below the title bar).
        function isInk(w, x, y) {
            const image = grabImage(w.contentItem)
            const c = image.pixel(Math.round(x), Math.round(y + 44))
            return c.r > 0.9 && c.g > 0.9 && c.b > 0.9
        }
        function mouseInputs(w) {
            return pcs.inputs(w.sessionId).filter(r => r.kind === "mouse")
        }
        // A row of the file list, scrolled into view and laid out.
        function rowAt(panel, index) {
            let row = null
            tryVerify(() => {
                panel.transferList.positionViewAtIndex(index, ListView.Contain)
                row = panel.transferList.itemAtIndex(index)
                return row !== null && row.width > 0
            }, 5000)
            return row
        }
        function drawLine(item, x1, x2, y) {
            mousePress(item, x1, y)
            for (let i = 1; i <= 4; ++i)
                mouseMove(item, x1 + (x2 - x1) * i / 4, y, -1, Qt.LeftButton)
            mouseRelease(item, x2, y)
        }

        // Ink drawn with the mouse lands on the PC under the drawn pixels, in
        // fit (letterboxed) and in 1:1 scrolled; the painted ink follows the
        // picture through a scroll and a resize.
        function test_ink_data() {
            return [
                // 1920 x 1080 in 1280 x 676: 1201.8 wide, 39.1 of black each side.
                { tag: "fit", oneToOne: false, pw: 1920, ph: 1080, scroll: 0,
                  toRemote: (x, y) => Qt.point((x - (1280 - 1920 * 676 / 1080) / 2) / (1920 * 676 / 1080), y / 676) },
                // 1024 x 1200 at 1:1: the canvas at x 128, scrolled 50 down.
                { tag: "1:1 scrolled", oneToOne: true, pw: 1024, ph: 1200, scroll: 50,
                  toRemote: (x, y) => Qt.point((x - 128) / 1024, (y + 50) / 1200) },
            ]
        }
        function test_ink(data) {
            const w = openWindow("ink-pc", data.pw, data.ph)
            w.viewModeActual = data.oneToOne
            if (data.oneToOne) {
                tryCompare(w.canvas, "height", data.ph)
                w.canvasFlick.contentY = data.scroll
            }
            clickToggle(w, "annotationToggle")
            const overlay = w.annotationOverlay
            verify(w.sessionAnnotation.isActive)
            tryVerify(() => overlay.visible && overlay.width === 1280 && overlay.palette.width > 0, 5000)
            // The input area is off while drawing: hovering moves nothing at the PC.
            verify(!w.inputArea.enabled)
            // White, 6 pixels wide, picked by the palette's buttons.
            mouseClick(findChild(overlay.toolRow, "swatch_1"))
            mouseClick(findChild(overlay.toolRow, "width_6"))
            verify(Qt.colorEqual(w.sessionAnnotation.currentColor, "#ffffff"))
            compare(w.sessionAnnotation.thickness, 6)
            verify(findChild(overlay.toolRow, "swatch_1").picked)
            verify(!findChild(overlay.toolRow, "swatch_0").picked)
            compare(findChild(findChild(overlay.toolRow, "width_6"), "widthLabel").color, NRThemeManager.norvikRed)

            pcs.clearInputs(w.sessionId)
            drawLine(overlay, 400, 700, 300)
            tryVerify(() => pcs.annotations(w.sessionId).length === 1, 10000)
            const stroke = pcs.annotations(w.sessionId)[0]
            compare(stroke.color, "#ffffff")
            compare(stroke.thickness, 4)
            const first = stroke.points[0]
            const last = stroke.points[stroke.points.length - 1]
            const from = data.toRemote(400, 300)
            const to = data.toRemote(700, 300)
            verify(near(first[0], from.x) && near(first[1], from.y), "first " + first + " for " + from)
            verify(near(last[0], to.x) && near(last[1], to.y), "last " + last + " for " + to)
            compare(mouseInputs(w).length, 0)
            tryVerify(() => isInk(w, 550, 300), 5000)

            if (data.oneToOne) {
                // Scrolled 50 further: the ink moves up with the picture.
                w.canvasFlick.contentY = data.scroll + 50
                tryVerify(() => isInk(w, 550, 250) && !isInk(w, 550, 300), 5000)
                w.width = 1100
                // The canvas now sits at x 38 instead of 128.
                tryCompare(w.canvasFlick, "width", 1100, 5000)
                tryVerify(() => isInk(w, 460, 250), 5000)
            } else {
                w.width = 1100
                tryCompare(w.canvasFlick, "width", 1100, 5000)
                // Letterboxed above and below now: 1100 x 618.75 from y 28.6.
                const mid = Qt.point((from.x + to.x) / 2, from.y)
                tryVerify(() => isInk(w, mid.x * 1100, 28.625 + mid.y * 618.75), 5000)
            }
            verify(screenshots.saveAll(w, "sessionpanels-ink-" + (data.oneToOne ? "1to1" : "fit")).length === 4)
        }

        // A press in the letterbox, a right press and a press on the
        // palette's background start nothing; the clear button clears the
        // PC too.
        function test_inkStartsNothing() {
            const w = openWindow("ink-none-pc", 1920, 1080)
            clickToggle(w, "annotationToggle")
            const overlay = w.annotationOverlay
            const manager = w.sessionAnnotation
            tryVerify(() => overlay.visible && overlay.palette.width > 0, 5000)
            // A fresh session: red and 2 pixels picked.
            verify(findChild(overlay.toolRow, "swatch_0").picked)
            compare(findChild(findChild(overlay.toolRow, "width_2"), "widthLabel").font.bold, true)
            pcs.clearInputs(w.sessionId)

            // From the black bar onto the picture: nothing until the next press.
            drawLine(overlay, 10, 600, 300)
            // Right button: not the layer's, and nothing reaches the PC.
            mousePress(overlay, 600, 300, Qt.RightButton)
            mouseMove(overlay, 700, 320, -1, Qt.RightButton)
            mouseRelease(overlay, 700, 320, Qt.RightButton)
            // Between the palette's buttons.
            const palette = overlay.palette
            mousePress(palette, 4, 20)
            mouseMove(palette, 4, 200, -1, Qt.LeftButton)
            mouseRelease(palette, 4, 200)
            compare(manager.strokeList.length, 0)

            // A stroke that ends past the picture's edge runs along it and is kept.
            drawLine(overlay, 600, 1270, 400)
            compare(manager.strokeList.length, 1)
            const points = manager.strokeList[0].points
            compare(points[points.length - 1].x, 1)
            tryVerify(() => pcs.annotations(w.sessionId).length === 1, 10000)
            compare(mouseInputs(w).length, 0)

            // A press taken away (the window lost the mouse): the stroke is
            // finished and kept like a released one.
            mousePress(overlay, 300, 500)
            mouseMove(overlay, 400, 500, -1, Qt.LeftButton)
            overlay.drawArea.canceled()
            verify(!overlay.drawArea.drawing)
            compare(manager.strokeList.length, 2)
            mouseRelease(overlay, 400, 500)
            tryVerify(() => pcs.annotations(w.sessionId).length === 2, 10000)

            mouseClick(findChild(overlay.toolRow, "clearButton"))
            compare(manager.strokeList.length, 0)
            tryVerify(() => pcs.annotations(w.sessionId).length === 3, 10000)
            compare(pcs.annotations(w.sessionId)[2].clear, true)

            // Switched off: the layer goes, the strokes stay with the manager.
            drawLine(overlay, 300, 500, 200)
            clickToggle(w, "annotationToggle")
            verify(!overlay.visible)
            verify(w.inputArea.enabled)
            compare(manager.strokeList.length, 1)
        }

        // Chat: a trimmed text with Shift+Return reaches the PC; the PC's
        // message scrolls the list to its end; with the relay down the text
        // stays and the failure is a notice.
        function test_chat() {
            const w = openWindow("chat-pc", 1280, 720)
            clickToggle(w, "toolbarChatToggle")
            const panel = w.chatPanel
            tryVerify(() => panel.visible && panel.width === 320 && panel.messageInput.width > 0, 5000)
            compare(panel.x, w.width - 320)
            compare(panel.y, 44)
            const field = panel.messageInput
            w.requestActivate()
            tryVerify(() => w.active, 5000)
            mouseClick(field)
            tryVerify(() => field.activeFocus, 5000)

            // Only blanks: the button is grey and takes no click; Return sends nothing.
            field.text = "   "
            verify(!panel.sendArea.enabled)
            compare(findChild(panel, "sendButton").color, NRThemeManager.border)
            pcs.keyPress(w, Qt.Key_Return)
            pcs.keyRelease(w, Qt.Key_Return)
            compare(w.sessionChat.messages.length, 0)
            compare(field.text, "   ")

            // Sent trimmed, also with a modifier held.
            field.text = "  hello PC  "
            compare(findChild(panel, "sendButton").color, NRThemeManager.norvikRed)
            pcs.keyPress(w, Qt.Key_Return, Qt.ShiftModifier)
            pcs.keyRelease(w, Qt.Key_Return, Qt.ShiftModifier)
            compare(field.text, "")
            tryVerify(() => pcs.chats(w.sessionId).length === 1, 10000)
            compare(pcs.chats(w.sessionId)[0], "hello PC")
            compare(panel.messageList.count, 1)
            const mine = findChild(panel.messageList, "chatMessage_0")
            tryVerify(() => mine && mine.width > 0, 5000)
            compare(findChild(mine, "chatText").text, "hello PC")
            compare(findChild(mine, "chatSender").text, "You")
            // Against the right edge, 12 pixels in.
            const bubble = findChild(mine, "chatBubble")
            const right = bubble.mapToItem(panel.messageList, bubble.width, 0).x
            compare(Math.round(right), Math.round(panel.messageList.width - 12))

            // The PC's messages, markup shown as typed; the list follows them
            // to the end also when scrolled up.
            const markup = "<b>bold</b> <img src=\"http://192.0.2.1/x.png\">"
            for (let i = 0; i < 12; ++i)
                verify(pcs.sendChat(w.sessionId, i === 0 ? markup : "line " + i + " of a conversation long enough to wrap in its bubble"))
            tryCompare(panel.messageList, "count", 13, 10000)
            const theirs = findChild(panel.messageList, "chatMessage_1")
            if (theirs) {
                compare(findChild(theirs, "chatText").textFormat, Text.PlainText)
                compare(findChild(theirs, "chatText").text, markup)
                compare(findChild(theirs, "chatSender").text, "에이전트")
            }
            const listState = () => [panel.messageList.contentY, panel.messageList.contentHeight, panel.messageList.height,
                                     panel.messageList.originY].join(",")
            tryVerify(() => panel.messageList.atYEnd, 5000, listState())
            panel.messageList.positionViewAtBeginning()
            verify(!panel.messageList.atYEnd)
            verify(pcs.sendChat(w.sessionId, "are you there?"))
            tryCompare(panel.messageList, "count", 14, 10000)
            tryVerify(() => panel.messageList.atYEnd, 5000)
            // A long message wraps inside 80 % of the list.
            const lastEntry = findChild(panel.messageList, "chatMessage_12")
            tryVerify(() => lastEntry && lastEntry.height > 0, 5000)
            verify(findChild(lastEntry, "chatBubble").width <= panel.messageList.width * 0.8)
            verify(screenshots.saveAll(w, "sessionpanels-chat").length === 4)

            // The relay drops: the send fails, the text stays, the notice says why.
            const before = w.sessionChat.messages.length
            let sent = null
            let kept = null
            let count = -1
            // The tab's chat is detached before the drop is announced; the
            // window closes after it (a session joined by id is not resumed).
            const sendOnDrop = (title, message, type) => {
                if (sent === null && type === "warning") {
                    field.forceActiveFocus()
                    field.text = "after the drop"
                    pcs.keyPress(w, Qt.Key_Enter, Qt.KeypadModifier)
                    pcs.keyRelease(w, Qt.Key_Enter, Qt.KeypadModifier)
                    sent = true
                    kept = field.text
                    count = panel.messageList.count
                }
            }
            tesselApp.notificationRequested.connect(sendOnDrop)
            const drop = testServer.request("POST", "/test/sessions/" + w.sessionId + "/relay/drop",
                                            { role: "technician", code: 1011, reason: "test drop" }, testServer.adminToken())
            verify(drop.status < 300, JSON.stringify(drop.body))
            tryVerify(() => sent !== null, 10000, JSON.stringify(notices))
            tesselApp.notificationRequested.disconnect(sendOnDrop)
            compare(kept, "after the drop")
            compare(count, before)
            verify(notices.some(n => n.type === "error"
                                && n.message === "Could not send the chat message. The session is not connected."),
                   JSON.stringify(notices))
        }

        // The time under each message is the local clock's hh:mm (the test
        // runs at UTC+9).
        function test_chatTime() {
            const w = windowComponent.createObject(null, { sessionId: "" })
            windows.push({ window: w, handle: pcs.track(w) })
            const panel = w.chatPanel
            // 05:05 UTC is 14:05 at UTC+9.
            const at = Date.UTC(2026, 0, 15, 5, 5, 0)
            panel.chatManager = fakeChat.createObject(w, {
                messages: [{ id: "1", sender: "agent", senderName: "", content: "hi", timestamp: at }] })
            panel.visible = true
            w.show()
            const entry = findChild(panel.messageList, "chatMessage_0")
            tryVerify(() => entry !== null && entry.width > 0, 5000)
            compare(findChild(entry, "chatTime").text, "14:05")
        }

        // Files: a real drag from another program lands byte for byte; a web
        // link and a refused file; the unconfirmed note; Cancel All.
        function test_files() {
            const w = openWindow("files-pc", 1280, 720)
            clickToggle(w, "fileTransferToggle")
            const panel = w.fileTransferPanel
            const model = w.sessionFileTransfer
            tryVerify(() => panel.visible && panel.height === 200 && panel.width === w.width, 5000)
            verify(panel.dropZone.visible)
            verify(!panel.cancelAllButton.visible)

            // Dragged from another program: the file lands byte for byte.
            const a = pcs.makeFile("drop-a.bin", 300000)
            const target = panel.mapToGlobal(panel.width / 2, panel.height / 2)
            pcs.dragUrls(1820, 60, Math.round(target.x), Math.round(target.y), ["file://" + a])
            tryVerify(() => pcs.dragResult() !== -1, 30000)
            compare(pcs.dragResult(), 0)
            tryVerify(() => model.transferCount === 1, 10000, JSON.stringify(notices))
            verify(!panel.dropZone.visible)
            verify(panel.transferList.visible)
            const row0 = () => findChild(panel.transferList, "row")
            tryVerify(() => model.transferList[0].isComplete, 20000)
            tryCompare(findChild(row0(), "rowStatus"), "text", "Completed", 5000)
            compare(findChild(row0(), "rowStatus").color, NRThemeManager.safetyRun)
            compare(row0().height, 40)
            compare(pcs.sha256(pcs.downloadFolder(w.sessionId) + "/drop-a.bin"), pcs.sha256(a))
            verify(!panel.cancelAllButton.visible)

            // A web link and a file the PC does not take, in one drag.
            pcs.allowFileTransfer(false)
            const b = pcs.makeFile("<img src=x>refused.bin", 5000)
            pcs.dragUrls(1820, 60, Math.round(target.x), Math.round(target.y),
                         ["https://example.com/page", "file://" + encodeURI(b)])
            tryVerify(() => pcs.dragResult() !== -1, 30000)
            compare(pcs.dragResult(), 0)
            tryVerify(() => notices.some(n => n.message === "Not a local file: https://example.com/page"), 10000,
                      JSON.stringify(notices))
            tryVerify(() => model.transferCount === 2 && model.transferList[1].hasError, 20000,
                      JSON.stringify(notices) + JSON.stringify(model.transferList))
            const refused = rowAt(panel, 1)
            tryVerify(() => refused.height === 56, 5000)
            compare(findChild(refused, "rowFileName").text, "<img src=x>refused.bin")
            compare(findChild(refused, "rowFileName").textFormat, Text.PlainText)
            compare(findChild(refused, "rowStatus").text, "Failed")
            compare(findChild(refused, "rowStatus").color, NRThemeManager.safetyStop)
            compare(findChild(refused, "rowDetail").text, "This PC does not allow file transfer.")
            compare(findChild(refused, "rowDetail").color, NRThemeManager.safetyStop)
            compare(findChild(refused, "rowDetail").textFormat, Text.PlainText)
            pcs.allowFileTransfer(true)

            // One byte over 2 GiB (sparse): refused by name, no row.
            const huge = pcs.makeFile("huge.bin", 2147483649, true)
            model.uploadUrls(["file://" + huge])
            verify(notices.some(n => n.message === "File too large (max 2 GB): huge.bin"))
            compare(model.transferCount, 2)

            // A PC that never answers: waiting, then not confirmed.
            pcs.setFilesSilent(w.sessionId, true)
            pcs.setConfirmationTimeout(w.sessionId, 300)
            model.uploadUrls(["file://" + pcs.makeFile("quiet.bin", 4000)])
            tryVerify(() => model.transferCount === 3 && model.transferList[2].unconfirmed, 20000)
            const quiet = rowAt(panel, 2)
            tryVerify(() => quiet.height === 56, 5000)
            compare(findChild(quiet, "rowStatus").text, "Not confirmed")
            compare(findChild(quiet, "rowStatus").color, NRThemeManager.safetyWarning)
            compare(findChild(quiet, "rowDetail").color, NRThemeManager.textMuted)
            verify(!panel.cancelAllButton.visible)
            verify(screenshots.saveAll(w, "sessionpanels-files").length === 4)

            // Waiting for the PC's answer counts as running: Cancel All shows.
            pcs.setConfirmationTimeout(w.sessionId, 60000)
            model.uploadUrls(["file://" + pcs.makeFile("waiting.bin", 4000)])
            tryVerify(() => model.transferCount === 4 && model.transferList[3].awaitingConfirmation, 20000)
            const waiting = rowAt(panel, 3)
            tryVerify(() => findChild(waiting, "rowStatus").text === "Waiting for the PC", 5000)
            compare(findChild(waiting, "rowStatus").color, NRThemeManager.safetyInfo)
            tryVerify(() => panel.cancelAllButton.visible && panel.cancelAllButton.width > 0, 5000)
            mouseClick(panel.cancelAllButton)
            compare(model.transferCount, 0)
            tryVerify(() => panel.dropZone.visible, 5000)

            // The close button hides the panel and turns the toggle off.
            tryVerify(() => panel.closeButton.width > 0, 5000)
            mouseClick(panel.closeButton)
            verify(!model.isPanelVisible)
            verify(!panel.visible)
            verify(!findChild(w.sessionToolbar.toolbarRow, "fileTransferToggle").toggled)
        }

        // Beside the chat panel the file panel ends at its left edge, and so
        // does the toolbar: its open pill leaves the chat's header clear;
        // empty panels in both themes and languages.
        function test_placementAndEmpty() {
            const w = openWindow("place-pc", 1280, 720)
            w.sessionChat.isPanelVisible = true
            w.sessionFileTransfer.isPanelVisible = true
            const files = w.fileTransferPanel
            tryVerify(() => files.visible && w.chatPanel.visible && files.width === w.width - 320, 5000)
            compare(files.y, w.height - 200)
            openPill(w)
            const toolbar = w.sessionToolbar
            const pill = toolbar.toolbarPill
            tryVerify(() => toolbar.width === w.width - 320 && pill.width > 0, 5000)
            const pillRight = () => pill.mapToItem(w.contentItem, pill.width, 0).x
            verify(pillRight() <= w.chatPanel.x, pillRight() + " > " + w.chatPanel.x)
            // The pill's own cap still holds beside the panel.
            compare(pill.width, Math.min(toolbar.toolbarRow.implicitWidth + toolbar.disconnectButton.width + 38,
                                         toolbar.width - 8))
            compare(findChild(files, "dropHint").text, "Drag files here to upload")
            verify(screenshots.saveAll(w, "sessionpanels-empty").length === 4)
            NRI18n.switchLanguage("ko")
            tryCompare(findChild(files, "dropHint"), "text", "업로드할 파일을 여기로 끌어오세요")
            compare(findChild(files, "fileTransferTitle").text, "파일 전송")
            compare(findChild(files, "dropLimit").text, "파일당 최대 2 GB")
            compare(files.statusText({ awaitingConfirmation: true }), "PC 확인 중")
            compare(files.statusText({ unconfirmed: true, hasError: true }), "확인 안 됨")
            compare(files.statusText({ hasError: true }), "실패")
            compare(files.statusText({ isComplete: true }), "완료")
            compare(files.detailText({ unconfirmed: true }),
                    "파일을 보냈지만 PC 가 받았는지 알려 주지 않았습니다. 이전 버전의 PC 일 수 있습니다.")
            compare(files.cancelAllButton.text, "모두 취소")
            compare(findChild(w.chatPanel, "chatTitle").text, "채팅")
            compare(w.chatPanel.messageInput.placeholderText, "메시지 입력 (Enter 전송)")
            NRI18n.switchLanguage("en")
            compare(findChild(w.chatPanel, "chatTitle").text, "채팅")
            // Without the chat the toolbar spans the window again.
            w.sessionChat.isPanelVisible = false
            tryVerify(() => toolbar.width === w.width, 5000)
        }

        // Without a placing screen's mapping the whole layer is the picture;
        // the right and bottom edges are on it, a zero-sized layer maps nothing.
        function test_defaultMapping() {
            const overlay = createTemporaryObject(Qt.createComponent("qrc:/Norvik/Tessel/qml/AnnotationOverlay.qml"), stage,
                                                  { width: 200, height: 100, annotationManager: null })
            compare(overlay.toRemote(50, 25, false), Qt.point(0.25, 0.25))
            compare(overlay.toRemote(200, 100, false), Qt.point(1, 1))
            compare(overlay.toRemote(-1, 50, false), null)
            compare(overlay.toRemote(201, 50, false), null)
            compare(overlay.toRemote(-1, 150, true), Qt.point(0, 1))
            compare(overlay.toLocal(0.5, 0.5), Qt.point(100, 50))
            verify(!overlay.drawArea.enabled)
            verify(!findChild(overlay.toolRow, "swatch_0").picked)
            compare(findChild(overlay.toolRow, "penMark").color, Qt.rgba(0, 0, 0, 0))
            overlay.width = 0
            compare(overlay.toRemote(0, 0, true), null)
        }

        // Status text and colour read the flags in different orders.
        function test_statusPrecedence_data() {
            return [
                { tag: "waiting and failed", row: { awaitingConfirmation: true, hasError: true }, text: "Waiting for the PC", tone: "safetyStop" },
                { tag: "unconfirmed and failed", row: { unconfirmed: true, hasError: true }, text: "Not confirmed", tone: "safetyStop" },
                { tag: "unconfirmed and complete", row: { unconfirmed: true, isComplete: true }, text: "Not confirmed", tone: "safetyWarning" },
                { tag: "failed and complete", row: { hasError: true, isComplete: true }, text: "Failed", tone: "safetyStop" },
                { tag: "waiting", row: { awaitingConfirmation: true }, text: "Waiting for the PC", tone: "safetyInfo" },
                { tag: "waiting and complete", row: { awaitingConfirmation: true, isComplete: true }, text: "Waiting for the PC", tone: "safetyRun" },
            ]
        }
        function test_statusPrecedence(data) {
            const panel = createTemporaryObject(Qt.createComponent("qrc:/Norvik/Tessel/qml/FileTransferPanel.qml"), stage)
            compare(panel.statusText(data.row), data.text)
            compare(panel.statusTone(data.row), data.tone)
        }
    }
}
