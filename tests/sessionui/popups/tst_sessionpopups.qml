import QtQuick
import QtQuick.Window
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The session toolbar's printer and USB lists against the real program on a
// PC of its own (redirectPc: its printers in a private CUPS scheduler, its
// USB devices from a stand-in usbip), with a second session window to an
// in-process PC (pcs) whose toolbar must not react to the first one's answers.
Item {
    id: stage
    width: 10
    height: 10

    Component {
        id: windowComponent
        SessionWindow {}
    }

    // A toolbar of a tab that does not exist: its lists take the answers
    // emitted for that number only, and its requests go nowhere.
    Component {
        id: bareToolbar
        SessionToolbar { sessionTabIndex: 7 }
    }

    // Arrival times of USB answers, taken when the toolbars get them.
    property var usbStatusTimes: []
    Connections {
        target: tesselApp
        function onRemoteUsbStatus(tabIndex, busId, status, message) {
            stage.usbStatusTimes.push({ busId: busId, status: status, at: Date.now() })
        }
    }

    TestCase {
        name: "RedirectPopups"
        when: windowShown

        property var pcWindow: null
        property var otherWindow: null
        property string pcSession: ""

        function initTestCase() {
            NRI18n.switchLanguage("en")
            tesselApp.login(testServer.adminEmail, testServer.adminPassword, false)
            tryVerify(() => tesselApp.isAuthenticated, 20000)
            compare(redirectPc.start(), "")
            pcSession = redirectPc.open()
            verify(pcSession !== "", "the session to the printer and USB PC did not come up")
            const other = pcs.open("other-pc")
            verify(other !== "")
            pcWindow = showWindow(pcSession)
            otherWindow = showWindow(other)
            compare(pcWindow.tabIndex, 0)
            compare(otherWindow.tabIndex, 1)
        }
        function cleanupTestCase() {
            for (const w of [pcWindow, otherWindow]) {
                if (w && w.visible)
                    w.close()
            }
            tesselApp.terminateAllSessions()
            tryCompare(tesselApp, "sessionCount", 0, 20000)
            pcs.closeAll()
            tesselApp.logout()
        }

        function showWindow(id) {
            const w = windowComponent.createObject(null, { sessionId: id })
            verify(w)
            w.show()
            tryVerify(() => w.canvasFlick.height === w.height - 44, 10000)
            return w
        }
        function openPill(w) {
            w.sessionToolbar.toolbarVisible = true
            tryVerify(() => w.sessionToolbar.toolbarPill.opacity === 1.0, 5000)
        }
        // The row scrolls inside the pill when the window is narrow: the
        // button is brought into view first.
        function clickButton(w, button) {
            openPill(w)
            tryVerify(() => button.visible && button.width > 0, 5000)
            const flick = w.sessionToolbar.toolbarFlick
            // In the middle of the view, clear of the arrows at its ends.
            flick.contentX = Math.max(0, Math.min(flick.contentWidth - flick.width,
                                                  button.x + button.width / 2 - flick.width / 2))
            mouseClick(button)
        }
        // A row of a list just replaced, clicked once the column has placed it.
        function clickRow(popup, name) {
            waitForItemPolished(popup.contentItem)
            const row = rowOf(popup, name)
            tryVerify(() => row && row.width > 0 && row.height > 0, 5000)
            mouseClick(row)
        }
        function rowOf(popup, name) {
            return findChild(popup.contentItem, name)
        }
        function tone(item, token) {
            return Qt.colorEqual(item.color, NRThemeManager.color(token))
        }
        // The other window's toolbar heard none of this PC's answers.
        function verifyOtherUntouched() {
            const t = otherWindow.sessionToolbar
            compare(t.printerBtn.printerList.length, 0)
            compare(t.printerBtn.lastStatus, "")
            verify(!t.printerBtn.listAnswered)
            verify(!t.printerBtn.printerPopup.visible)
            compare(t.usbBtn.usbList.length, 0)
            compare(t.usbBtn.lastStatus, "")
            verify(!t.usbBtn.listAnswered)
            verify(!t.usbBtn.usbListRefresh.running)
        }

        // The printers: loading line, the list with its default and network
        // marks, a test page's bytes at the queue, the status colours, the
        // application's own opening, and a PC without printers.
        function test_a_printers() {
            const printer = pcWindow.sessionToolbar.printerBtn
            const popup = printer.printerPopup
            clickButton(pcWindow, printer)
            tryVerify(() => popup.opened, 5000)
            const empty = rowOf(popup, "printerEmptyLine")
            compare(empty.text, "프린터를 불러오는 중…")
            tryVerify(() => printer.printerList.length === 2, 30000)
            verify(!empty.visible)
            verify(!rowOf(popup, "printerStatusLine").visible)

            const names = printer.printerList.map(p => p.name)
            const raw = names.indexOf("rawq")
            const office = names.indexOf("office")
            verify(raw >= 0 && office >= 0, JSON.stringify(names))
            const rawRow = rowOf(popup, "printerRow_" + raw)
            const officeRow = rowOf(popup, "printerRow_" + office)
            tryVerify(() => rawRow.width === 256 && rawRow.height === 40, 5000)
            waitForItemPolished(popup.contentItem)
            compare(findChild(rawRow, "printerName").text, "rawq  ★")
            compare(findChild(officeRow, "printerName").text, "office")
            verify(!findChild(rawRow, "printerDriver").text.endsWith("(네트워크)"))
            verify(findChild(officeRow, "printerDriver").text.endsWith("  (네트워크)"))
            // The PC's names show as written, never as markup.
            compare(findChild(rawRow, "printerName").textFormat, Text.PlainText)
            compare(findChild(rawRow, "printerDriver").textFormat, Text.PlainText)
            verifyOtherUntouched()

            // A click prints the test page: its bytes reach the queue.
            const jobsBefore = redirectPc.jobCount()
            mouseClick(rawRow)
            const status = rowOf(popup, "printerStatusLine")
            compare(printer.lastStatus, "'rawq' 테스트 페이지 전송됨")
            verify(status.visible)
            verify(tone(status, "safetyRun"))
            tryVerify(() => redirectPc.jobCount() === jobsBefore + 1, 60000)
            verify(redirectPc.jobIsTestPage(jobsBefore, "rawq", pcSession))
            verify(popup.visible)
            verify(screenshots.saveAll(pcWindow, "sessionpopups-printers").length === 4)

            // A page the PC could not print: its failure in the stop colour.
            tesselApp.printTestPageToRemote(0, "no-such-queue")
            tryVerify(() => printer.lastStatus !== "'no-such-queue' 테스트 페이지 전송됨", 30000)
            verify(printer.lastStatus.indexOf("no-such-queue") >= 0, printer.lastStatus)
            verify(tone(status, "safetyStop"))
            verifyOtherUntouched()

            // The application opens the list by itself: pill and list open,
            // the status cleared, a new request.
            popup.close()
            pcWindow.sessionToolbar.toolbarVisible = false
            tryVerify(() => !popup.visible, 5000)
            tesselApp.showPrinterPanel(0)
            verify(pcWindow.sessionToolbar.toolbarVisible)
            tryVerify(() => popup.opened, 5000)
            compare(printer.lastStatus, "")
            compare(printer.printerList.length, 2)
            verifyOtherUntouched()

            // The PC's printers went away: once its answer is in, the list
            // says so rather than loading for ever.
            redirectPc.stopPrinters()
            tryVerify(() => {
                if (printer.printerList.length === 0)
                    return true
                popup.close()
                mouseClick(printer)
                wait(300)
                return printer.printerList.length === 0
            }, 30000)
            compare(empty.text, "원격 PC에 프린터가 없습니다")
            verify(empty.visible)
            verify(screenshots.saveAll(pcWindow, "sessionpopups-printers-none").length === 4)
            popup.close()
            verifyOtherUntouched()
        }

        // USB: the list and its second line, a share and its list again,
        // two confirmations close together giving one request after the
        // second, a failure, an unplugged device, a PC without devices.
        function test_b_usb() {
            const usb = pcWindow.sessionToolbar.usbBtn
            const popup = usb.usbPopup
            clickButton(pcWindow, usb)
            tryVerify(() => popup.opened, 5000)
            const empty = rowOf(popup, "usbEmptyLine")
            compare(empty.text, "USB 장치를 불러오는 중…")
            tryVerify(() => usb.usbList.length === 2, 30000)
            const first = rowOf(popup, "usbRow_0")
            tryVerify(() => first.width === 288 && first.height === 38, 5000)
            // The loading line went: the rows move up once the column is laid out.
            waitForItemPolished(popup.contentItem)
            tryVerify(() => first.y + first.height <= rowOf(popup, "usbRow_1").y, 5000)
            compare(findChild(first, "usbLabel").text, "USB 046d:c52b")
            compare(findChild(first, "usbIds").text, "1-4  ·  046d:c52b")
            compare(findChild(first, "usbAction").text, "공유")
            compare(findChild(first, "usbLabel").textFormat, Text.PlainText)
            compare(findChild(rowOf(popup, "usbRow_1"), "usbIds").text, "2-1  ·  0781:5583")
            verifyOtherUntouched()

            // Two shares confirmed one after the other: each restarts the
            // wait, so one list request follows, after the second.
            const runsBefore = redirectPc.usbListRuns()
            stage.usbStatusTimes = []
            mouseClick(first)
            tryCompare(usb, "lastStatus", "1-4 공유됨", 30000)
            verify(tone(rowOf(popup, "usbStatusLine"), "safetyRun"))
            clickRow(popup, "usbRow_1")
            tryCompare(usb, "lastStatus", "2-1 공유됨", 30000)
            compare(redirectPc.usbListRuns(), runsBefore)
            const second = stage.usbStatusTimes.find(s => s.busId === "2-1")
            verify(second !== undefined)
            tryVerify(() => redirectPc.usbListRuns() > runsBefore, 30000)
            const askedAfter = Date.now() - second.at
            verify(askedAfter >= 1000, "asked " + askedAfter + " ms after the second confirmation")
            tryVerify(() => usb.usbList.length === 2 && usb.usbList.every(d => d.isShared), 30000)
            compare(findChild(rowOf(popup, "usbRow_0"), "usbAction").text, "해제")
            compare(redirectPc.usbListRuns(), runsBefore + 1)
            verify(screenshots.saveAll(pcWindow, "sessionpopups-usb").length === 4)

            // Released, then a share the PC fails: the failure in the stop
            // colour, and no list asked for.
            clickRow(popup, "usbRow_0")
            tryCompare(usb, "lastStatus", "1-4 해제됨", 30000)
            verify(tone(rowOf(popup, "usbStatusLine"), "safetyRun"))
            tryVerify(() => usb.usbList.length === 2 && !usb.usbList[0].isShared, 30000)
            redirectPc.failBind("device busy in this test")
            const runsBeforeFailure = redirectPc.usbListRuns()
            clickRow(popup, "usbRow_0")
            tryCompare(usb, "lastStatus", "device busy in this test", 30000)
            verify(tone(rowOf(popup, "usbStatusLine"), "safetyStop"))
            verify(!usb.usbListRefresh.running)
            compare(redirectPc.usbListRuns(), runsBeforeFailure)
            redirectPc.failBind("")
            verifyOtherUntouched()

            // Unplugged at the PC: the device leaves the list.
            redirectPc.setUsbDevices(["1-4 046d:c52b"])
            tryVerify(() => {
                if (usb.usbList.length === 1)
                    return true
                popup.close()
                mouseClick(usb)
                wait(300)
                return usb.usbList.length === 1
            }, 30000)
            compare(usb.usbList[0].busId, "1-4")

            // No device left: the PC's empty answer says so.
            redirectPc.setUsbDevices([])
            tryVerify(() => {
                if (usb.usbList.length === 0)
                    return true
                popup.close()
                mouseClick(usb)
                wait(300)
                return usb.usbList.length === 0
            }, 30000)
            tryVerify(() => popup.opened, 5000)
            compare(empty.text, "원격 PC에 USB 장치가 없습니다")
            verify(empty.visible)
            verify(screenshots.saveAll(pcWindow, "sessionpopups-usb-none").length === 4)
            popup.close()
            verifyOtherUntouched()
        }

        // What each answer shows, in which colour, and whether it asks for
        // the list again; answers for another tab change nothing.
        function test_c_statusTable_data() {
            return [
                { tag: "shared", busId: "1-4", status: 1, message: "", text: "1-4 공유됨", tone: "safetyRun", asks: true },
                { tag: "released", busId: "1-4", status: 0, message: "", text: "1-4 해제됨", tone: "safetyRun", asks: true },
                { tag: "bind failed", busId: "1-4", status: 3, message: "usbip bind failed", text: "usbip bind failed",
                  tone: "safetyStop", asks: false },
                { tag: "off at the PC", busId: "", status: 5, message: "USB redirection is disabled on this device",
                  text: "USB redirection is disabled on this device", tone: "safetyStop", asks: false },
                { tag: "other, no text", busId: "1-4", status: 4, message: "", text: "1-4 요청 실패", tone: "safetyStop", asks: false },
                { tag: "other, no bus id", busId: "", status: 3, message: "", text: "USB 요청 실패", tone: "safetyStop", asks: false },
            ]
        }
        function test_c_statusTable(data) {
            const t = createTemporaryObject(bareToolbar, stage)
            verify(t)
            const usb = t.usbBtn
            tesselApp.remoteUsbStatus(8, data.busId, data.status, data.message)
            compare(usb.lastStatus, "")
            tesselApp.remoteUsbStatus(7, data.busId, data.status, data.message)
            compare(usb.lastStatus, data.text)
            compare(usb.usbListRefresh.running, data.asks)
            const line = findChild(usb.usbPopup.contentItem, "usbStatusLine")
            verify(tone(line, data.tone))
            compare(line.textFormat, Text.PlainText)
            usb.usbListRefresh.stop()
        }
        function test_c_printStatusColours() {
            const t = createTemporaryObject(bareToolbar, stage)
            const printer = t.printerBtn
            const line = findChild(printer.printerPopup.contentItem, "printerStatusLine")
            tesselApp.remotePrintJobStatus(8, 0, "another tab")
            compare(printer.lastStatus, "")
            tesselApp.remotePrintJobStatus(7, 0, "'rawq' 테스트 페이지 전송됨")
            verify(tone(line, "safetyRun"))
            tesselApp.remotePrintJobStatus(7, -1, "<b>not printed</b>")
            compare(printer.lastStatus, "<b>not printed</b>")
            compare(line.textFormat, Text.PlainText)
            verify(tone(line, "safetyStop"))
            tesselApp.remotePrintJobStatus(7, 0, "")
            verify(!line.visible)
            // The application's wish for another tab's list opens nothing here.
            tesselApp.printerPanelRequested(8)
            verify(!printer.printerPopup.visible)
            verify(!t.toolbarVisible)
        }
    }
}
