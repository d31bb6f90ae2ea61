import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The credentials prompt with the program's own direct-connect object and
// the test session's keyring (a real Secret Service).
Item {
    id: testRoot
    width: 900
    height: 700

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: popoverComponent
        CredentialsPopover {}
    }

    TestCase {
        id: creds
        name: "CredentialsPopover"
        when: windowShown

        property var got: []

        // A spy on the program's object lives as long as it does.
        SignalSpy {
            id: notices
            target: tesselApp
            signalName: "notificationRequested"
        }

        function openFor(args) {
            const pop = createTemporaryObject(popoverComponent, testRoot)
            pop.credentialsSaved.connect((u, p, d, r) => creds.got.push([u, p, d, r]))
            got = []
            pop.setTarget.apply(pop, args)
            pop.open()
            tryCompare(pop, "opened", true)
            return pop
        }

        function part(pop, name) {
            const item = findChild(pop.contentItem, name)
            verify(item, name)
            return item
        }

        function laidOut(pop, name) {
            const item = part(pop, name)
            tryVerify(() => item.width > 0 && item.height > 0, 5000, name + " laid out")
            return item
        }

        function test_fieldsByProtocol_data() {
            return [
                { tag: "rdp", proto: "rdp", user: true, domain: true, title: "RDP 자격증명 저장", note: false },
                { tag: "ssh", proto: "ssh", user: true, domain: false, title: "SSH 자격증명", note: false },
                { tag: "vnc", proto: "vnc", user: false, domain: false, title: "VNC 비밀번호", note: false },
                { tag: "telnet", proto: "telnet", user: true, domain: false, title: "Telnet 자격증명", note: true },
                { tag: "empty is rdp", proto: "", user: true, domain: true, title: "RDP 자격증명 저장", note: false },
                { tag: "unknown key", proto: "x11", user: true, domain: false, title: "RDP 자격증명 저장", note: false },
            ]
        }

        function test_fieldsByProtocol(data) {
            const pop = openFor(["dev-p", "10.0.0.7", "pc-seven", data.proto])
            compare(part(pop, "usernameField").parent.visible, data.user)
            compare(part(pop, "domainField").parent.visible, data.domain)
            compare(part(pop, "passwordField").parent.visible, true)
            compare(part(pop, "credsTitle").text, data.title)
            compare(part(pop, "credsTarget").text, "pc-seven  (10.0.0.7)")
            const info = part(pop, "credsInfoText").text
            compare(info.indexOf("(Telnet은 평문 전송이라") >= 0, data.note)
            verify(info.indexOf("시스템 키링") >= 0 || data.tag === "unknown key", info)
            if (data.tag === "unknown key")
                compare(info, "첫 연결 시 자격증명을 입력합니다.")
            if (data.tag !== "empty is rdp" && data.tag !== "unknown key") {
                waitForRendering(pop.contentItem)
                compare(screenshots.saveAll(testRoot.Window.window, "credentials_" + data.proto).length, 4)
            }
            pop.close()
        }

        // Each opening refills from the latest target and puts the remember
        // box back; the focus goes where typing starts.
        function test_prefillAndFocus() {
            const pop = openFor(["dev-a", "h", "pc", "ssh", "alice", "old-pw", "CORP"])
            compare(part(pop, "usernameField").text, "alice")
            compare(part(pop, "passwordField").text, "old-pw")
            tryVerify(() => part(pop, "passwordField").activeFocus)
            compare(part(pop, "passwordField").selectedText, "old-pw")
            compare(part(pop, "connectButton").enabled, true)
            part(pop, "rememberCheck").checked = false
            pop.close()
            tryCompare(pop, "visible", false)
            pop.setTarget("dev-b", "h2", "pc2", "ssh")
            pop.open()
            tryCompare(pop, "opened", true)
            compare(part(pop, "usernameField").text, "")
            compare(part(pop, "passwordField").text, "")
            compare(part(pop, "domainField").text, "")
            compare(part(pop, "rememberCheck").checked, directConnect.credentialStoreAvailable())
            tryVerify(() => part(pop, "usernameField").activeFocus)
            pop.close()
            tryCompare(pop, "visible", false)
            pop.setTarget("dev-c", "h3", "pc3", "vnc")
            pop.open()
            tryVerify(() => part(pop, "passwordField").activeFocus)
            pop.close()
        }

        function test_connectNeedsWhatTheProtocolNeeds() {
            const pop = openFor(["dev-r", "h", "pc", "rdp"])
            const btn = part(pop, "connectButton")
            part(pop, "usernameField").text = "   "
            part(pop, "passwordField").text = "pw"
            compare(btn.enabled, false)
            part(pop, "usernameField").text = " bob "
            compare(btn.enabled, true)
            compare(btn.text, "저장 후 연결")
            part(pop, "rememberCheck").checked = false
            compare(btn.text, "연결")
            pop.close()
            const vnc = openFor(["dev-v", "h", "pc", "vnc", "ignored-user", "", "D"])
            compare(part(vnc, "connectButton").enabled, false)
            part(vnc, "passwordField").text = "vnc-pw"
            part(vnc, "rememberCheck").checked = false
            mouseClick(laidOut(vnc, "connectButton"))
            compare(got, [["", "vnc-pw", "", false]])
        }

        function test_closedWithoutAnswer_data() {
            return [ { tag: "close button", how: "x" }, { tag: "escape", how: "esc" } ]
        }

        function test_closedWithoutAnswer(data) {
            const pop = openFor(["dev-x", "h", "pc", "ssh", "u", "p"])
            if (data.how === "x")
                mouseClick(laidOut(pop, "credsClose"))
            else
                keyClick(Qt.Key_Escape)
            tryCompare(pop, "visible", false)
            compare(got.length, 0)
        }

        function test_skipSendsNothingTyped() {
            const pop = openFor(["dev-s", "h", "pc", "telnet", "u", "p"])
            mouseClick(laidOut(pop, "skipButton"))
            compare(got, [["", "", "", false]])
        }

        // Remembered RDP: both keyring entries are written before the
        // prompt answers; the domain only goes with RDP.
        function test_rdpRememberedWritesBothEntries() {
            const id = "dev-rdp-" + Date.now()
            const pop = openFor([id, "10.9.8.7", "pc-rdp", "rdp"])
            let storedAtAnswer = ""
            pop.credentialsSaved.connect(() => storedAtAnswer = connectKit.keyring("Norvik.Tessel::" + id + "::rdp", "generic"))
            part(pop, "usernameField").text = "carol"
            part(pop, "passwordField").text = "rdp-secret"
            part(pop, "domainField").text = "CORP"
            compare(part(pop, "rememberCheck").checked, true)
            mouseClick(laidOut(pop, "connectButton"))
            compare(got, [["carol", "rdp-secret", "CORP", true]])
            const blob = JSON.parse(storedAtAnswer)
            compare(blob.username, "carol")
            compare(blob.password, "rdp-secret")
            compare(blob.domain, "CORP")
            verify(connectKit.keyring("TERMSRV/10.9.8.7", "domain-password") !== "", "the auto-fill entry")
            compare(directConnect.hasRdpCredentials(id), true)
        }

        // "저장 후 연결" that could not save says so; the connection still
        // goes ahead with what was typed.
        function test_refusedSaveIsShown() {
            const id = "dev-big-" + Date.now()
            const pop = openFor([id, "10.9.8.6", "pc-big", "rdp"])
            notices.clear()
            part(pop, "usernameField").text = "frank"
            part(pop, "passwordField").text = "x".repeat(6000)
            mouseClick(laidOut(pop, "connectButton"))
            compare(got.length, 1)
            compare(got[0][3], true)
            compare(got[0][1].length, 6000)
            compare(notices.count, 1)
            compare(notices.signalArguments[0][2], "error")
            compare(notices.signalArguments[0][1], directConnect.errorMessage)
            verify(notices.signalArguments[0][1] !== "")
            compare(directConnect.hasRdpCredentials(id), false)
        }

        function test_sshDomainNeverSent() {
            const pop = openFor(["dev-ssh", "h", "pc", "ssh", "dave", "pw", "CORP"])
            part(pop, "rememberCheck").checked = false
            mouseClick(laidOut(pop, "connectButton"))
            compare(got, [["dave", "pw", "", false]])
        }
    }
}
