import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The add endpoint dialog of the Endpoints tab against real services on
// loopback: the runner's private sshd answers, other loopback addresses do
// not, and an address shared by eight devices names them all.
Item {
    id: testRoot
    width: 1100
    height: 760

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        EndpointsPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    SignalSpy {
        id: registered
        signalName: "endpointRegistered"
    }

    SignalSpy {
        id: appAnswers
        target: tesselApp
        signalName: "endpointRegisterSucceeded"
    }

    SignalSpy {
        id: notices
        target: tesselApp
        signalName: "notificationRequested"
    }

    TestCase {
        id: add
        name: "AddEndpointDialog"
        when: windowShown

        property string token: ""

        function initTestCase() {
            token = F.signInNewOrg(add, "addendpoint", "endpointsui.test")
        }

        function cleanup() {
            F.clearScript()
            F.release()
        }

        // The page with its dialog open and laid out.
        function openDialog() {
            const p = createTemporaryObject(pageComponent, testRoot)
            tryCompare(endpointListModel, "loading", false)
            const dialog = findChild(p, "addEndpointDialog")
            registered.target = dialog
            registered.clear()
            mouseClick(findChild(p, "addEndpointButton"))
            tryCompare(dialog, "opened", true)
            const host = findChild(dialog.contentItem, "hostField")
            tryVerify(function() { return host.width > 0 })
            waitForItemPolished(dialog.contentItem)
            return { page: p, dialog: dialog, host: host }
        }

        function typeHost(d, text) {
            d.host.forceActiveFocus()
            F.type(add, text)
            compare(d.dialog._host, text)
        }

        // Writes a port into a protocol's spin box as a person does.
        function typePort(d, protocol, port) {
            const spin = findChild(d.dialog.contentItem, "port_" + protocol)
            spin.contentItem.forceActiveFocus()
            spin.contentItem.selectAll()
            F.type(add, String(port))
            keyClick(Qt.Key_Return)
            tryCompare(spin, "value", port)
        }

        function errorText(d) {
            return findChild(d.dialog.contentItem, "errorText")
        }

        // The form's own rules, before anything is sent.
        function test_0_form() {
            const d = openDialog()
            const registerButton = findChild(d.dialog.contentItem, "registerButton")
            compare(findChild(d.dialog.contentItem, "port_RDP").enabled, false)
            compare(findChild(d.dialog.contentItem, "port_SSH").enabled, true)
            const alias = findChild(d.dialog.contentItem, "aliasField")
            alias.forceActiveFocus()
            F.type(add, "0123456789012345678901234567890123456789012345678901234")
            compare(d.dialog._alias.length, 50)
            // Blanks are a host to the form; the application object says no.
            typeHost(d, "   ")
            compare(registerButton.enabled, true)
            mouseClick(findChild(d.dialog.contentItem, "check_SSH"))
            compare(d.dialog._ssh, false)
            compare(registerButton.enabled, false, "no protocol")
            mouseClick(findChild(d.dialog.contentItem, "check_Telnet"))
            compare(findChild(d.dialog.contentItem, "port_Telnet").enabled, true)
            mouseClick(registerButton)
            tryCompare(errorText(d), "text", "Host is required")
            compare(d.dialog._submitting, false)
            compare(registered.count, 0)
        }

        // Closed while registering: the answer is nobody's.
        function test_4_closedWhileRegistering() {
            const d = openDialog()
            typeHost(d, "127.0.0.1")
            typePort(d, "SSH", endpointsKit.sshPort)
            F.script(add, token, "/devices/bulk-register", 0, "", true)
            mouseClick(findChild(d.dialog.contentItem, "registerButton"))
            F.waitHeld(add, token, 1)
            keyClick(Qt.Key_Escape)
            tryCompare(d.dialog, "visible", false)
            appAnswers.clear()
            F.release()
            // The server registered it; the closed dialog tells nobody.
            tryCompare(appAnswers, "count", 1, 30000)
            compare(registered.count, 0)
            d.dialog.open()
            tryCompare(d.dialog, "opened", true)
            compare(d.dialog._submitting, false)
            compare(d.dialog._host, "")
        }

        function test_1_sshdBecomesARow() {
            const d = openDialog()
            const registerButton = findChild(d.dialog.contentItem, "registerButton")
            compare(registerButton.enabled, false, "no host")
            typeHost(d, "127.0.0.1")
            typePort(d, "SSH", endpointsKit.sshPort)
            compare(d.dialog._sshPort, endpointsKit.sshPort)
            compare(registerButton.enabled, true)
            notices.clear()
            mouseClick(registerButton)
            tryCompare(d.dialog, "visible", false, 30000)
            compare(registered.count, 1)
            // The success notice names the protocols that answered.
            tryCompare(notices, "count", 1, 5000)
            compare(notices.signalArguments[0][0], "엔드포인트 등록됨")
            compare(notices.signalArguments[0][1], "프로토콜: ssh.")
            compare(notices.signalArguments[0][2], "success")
            tryCompare(endpointListModel, "totalCount", 1)
            tryCompare(endpointListModel, "loading", false)
            const list = F.api("GET", "/devices?page=1&limit=20&registrationType=endpoint", undefined, token).body.data.items
            compare(list.length, 1)
            compare(list[0].connectionId, "")
            compare(list[0].hostname, "127.0.0.1")
            const row = findChild(d.page, "endpointRow_" + list[0].id)
            verify(row !== null)
            verify(findChild(row, "tag_SSH") !== null)
            compare(findChild(row, "tag_RDP"), null)
            compare(findChild(row, "addressLabel").text, "127.0.0.1")
        }

        // Nothing answers there: the skip text, and the dialog stays.
        function test_2_nothingListening() {
            const d = openDialog()
            typeHost(d, "127.0.0.2")
            mouseClick(findChild(d.dialog.contentItem, "registerButton"))
            compare(findChild(d.dialog.contentItem, "registerButton").text, qsTranslate("AddEndpointDialog", "Registering…"))
            compare(findChild(d.dialog.contentItem, "cancelButton").enabled, false)
            tryCompare(d.dialog, "_submitting", false, 30000)
            compare(d.dialog.visible, true)
            compare(errorText(d).visible, true)
            compare(errorText(d).text, qsTranslate("NRBulkRegister", "%1: 응답하는 프로토콜이 없어 등록하지 않았습니다.").arg("127.0.0.2"))
            compare(errorText(d).textFormat, Text.PlainText)
            compare(findChild(d.dialog.contentItem, "sharedBlock").visible, false)
            compare(registered.count, 0)

            // A new opening starts afresh.
            d.dialog.close()
            tryCompare(d.dialog, "visible", false)
            d.dialog.open()
            tryCompare(d.dialog, "opened", true)
            compare(d.dialog._host, "")
            compare(d.dialog._ssh, true)
            compare(d.dialog._sshPort, 22)
            compare(errorText(d).visible, false)
        }

        // Eight devices at one address: all listed, scrollable, each reached
        // by Tab, and Enter opens its page.
        function test_3_addressSharedByEight() {
            const devices = []
            for (let n = 0; n < 8; ++n)
                devices.push({ hostname: "shared-" + n, displayName: n === 7 ? "A very long name of the eighth device that shares this address with the others, long enough to need more than the whole width of the dialog" : "",
                               ipAddress: "127.0.0.5" })
            const ids = F.seed(add, token, devices)
            const d = openDialog()
            typeHost(d, "127.0.0.5")
            mouseClick(findChild(d.dialog.contentItem, "registerButton"))
            tryCompare(d.dialog, "_submitting", false, 30000)
            compare(errorText(d).text, qsTranslate("NRBulkRegister",
                "%1: 같은 주소에 장치가 이미 둘 이상 있어 등록하지 않았습니다. 장치 목록에서 그 주소의 장치를 정리한 뒤 다시 시도하세요.").arg("127.0.0.5"))
            const block = findChild(d.dialog.contentItem, "sharedBlock")
            tryCompare(block, "visible", true)
            compare(findChild(block, "sharedHeading").text, qsTranslate("AddEndpointDialog", "Devices at this address (%1)").arg(8))
            const list = findChild(block, "sharedRows")
            tryCompare(list, "height", 128)
            const bar = findChild(list, "sharedRowsBar")
            compare(bar.visible, true, "more rows below, said from the start")
            verify(list.width <= d.dialog.availableWidth)
            const rows = []
            // Rows below the view are made in the background, soon after.
            for (let i = 0; i < 8; ++i) {
                let r = null
                tryVerify(function() { r = findChild(list, "sharedRow_" + i); return r !== null }, 5000, "row " + i + " exists")
                rows.push(r)
            }
            tryVerify(function() { return rows[0].width > 0 })
            compare(rows[0].width, list.width - bar.width)
            const longRows = rows.filter(function(r) { return r.text.indexOf("A very long name") === 0 })
            compare(longRows.length, 1)
            verify(longRows[0].contentItem.truncated, "the long name is elided")
            compare(longRows[0].width, rows[0].width)
            waitForRendering(d.dialog.contentItem)
            compare(screenshots.saveAll(d.page.Window.window, "add_endpoint_shared").length, 4)

            // Tab from the host field reaches the first row, then every other.
            d.host.forceActiveFocus()
            for (let n = 0; n < 20 && !rows[0].activeFocus; ++n)
                keyClick(Qt.Key_Tab)
            verify(rows[0].activeFocus, "Tab reaches the first row")
            for (let i = 1; i < 8; ++i) {
                keyClick(Qt.Key_Tab)
                verify(rows[i].activeFocus, "Tab reaches row " + i)
                compare(list.currentIndex, i)
                verify(rows[i].y >= list.contentY && rows[i].y + rows[i].height <= list.contentY + list.height + 0.5,
                       "row " + i + " scrolled into view")
            }
            // Enter on the last row opens that device's page.
            keyClick(Qt.Key_Enter)
            tryCompare(navController, "currentPage", 3)
            compare(navController.deviceDetailId, d.dialog._sharedRows[7].id)
            verify(ids.indexOf(navController.deviceDetailId) >= 0)
            tryCompare(d.dialog, "visible", false)
            navController.goBack()
        }
    }
}
