import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The credentials prompt on a PC without a credential store, placed by the
// Devices page with the program's own objects on the reference server. The
// test desktop has a keyring: this case runs in tst_qml_connect_nostore,
// whose session bus leads nowhere, and skips elsewhere.
Item {
    id: testRoot
    width: 1280
    height: 900

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        DevicesPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    TestCase {
        id: nostore
        name: "CredentialsWithoutStore"
        when: windowShown

        SignalSpy {
            id: noticeSpy
            target: tesselApp
            signalName: "notificationRequested"
        }

        readonly property bool storeExists: directConnect.credentialStoreAvailable()
        property string token: ""
        property var ids: []
        property var page: null

        function initTestCase() {
            if (storeExists)
                return
            token = F.signInNewOrg(nostore, "nostore")
            ids = F.seed(nostore, token, [
                { hostname: "ns-rdp-vnc", status: "ONLINE", connectionId: "", rdpEnabled: true, vncEnabled: true,
                  ipAddress: "10.3.0.1" },
                { hostname: "ns-vnc-ssh", status: "ONLINE", connectionId: "", sshEnabled: true, vncEnabled: true,
                  ipAddress: "10.3.0.2" },
                { hostname: "ns-rdp-only", status: "ONLINE", connectionId: "", rdpEnabled: true, ipAddress: "10.3.0.3" },
            ])
        }

        function init() {
            if (storeExists)
                return
            page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(deviceListModel, "loading", false, 15000)
            tryVerify(() => deviceListModel.totalCount >= 3, 15000)
        }

        function row(i) {
            let r = null
            tryVerify(() => (r = findChild(page, "deviceRow_" + ids[i])) !== null, 10000, "row " + i)
            return r
        }

        // The gateway's prepare requests for a device that carry `text`.
        function preparesHolding(i, text) {
            const all = F.api("GET", "/test/guac/received", undefined, token).body.data.prepares
            return all.filter(p => p.path.indexOf(ids[i]) >= 0 && p.body.indexOf(text) >= 0)
        }

        // The row's Connect, the chooser's pick when it asks, then the prompt.
        function openPrompt(data) {
            testRoot.Window.window.requestActivate()
            tryVerify(() => testRoot.Window.window.active, 10000)
            mouseClick(findChild(row(data.i), "actionConnect"))
            if (data.digit !== 0) {
                tryCompare(page.connectChooser, "opened", true)
                keyClick(data.digit)
            }
            const prompt = page[data.prompt]
            tryCompare(prompt, "opened", true)
            compare(prompt.protocol, data.proto)
            return prompt
        }

        function test_promptWithoutStore_data() {
            return [
                { tag: "rdp through the chooser", i: 0, digit: Qt.Key_1, proto: "rdp", prompt: "gatewayCreds" },
                { tag: "ssh through the chooser", i: 1, digit: Qt.Key_2, proto: "ssh", prompt: "gatewayCreds" },
                { tag: "rdp from the row", i: 2, digit: 0, proto: "rdp", prompt: "singleRdpCreds" },
            ]
        }

        // The prompt says that nothing is kept and offers no remember box;
        // what is typed opens the connection once and lands nowhere else.
        function test_promptWithoutStore(data) {
            if (storeExists)
                skip("the desktop has a Secret Service; tst_qml_connect_nostore runs this case without one")
            const user = "ns-user-" + data.i
            const password = "ns-pw-" + data.i + "-" + Date.now()
            noticeSpy.clear()
            const prompt = openPrompt(data)
            const part = name => findChild(prompt.contentItem, name)
            compare(part("credsInfoText").text,
                    "이 PC 에는 자격증명 저장소가 없어 저장하지 않습니다. 입력한 값은 이번 접속에만 씁니다.")
            compare(part("rememberCheck").checked, false)
            compare(part("rememberCheck").enabled, false)
            const connect = part("connectButton")
            compare(connect.text, "연결")
            part("usernameField").text = user
            part("passwordField").text = password
            if (data.i === 0) {
                waitForRendering(page)
                compare(screenshots.saveAll(testRoot.Window.window, "credentials_nostore_rdp").length, 4)
            }
            tryVerify(() => connect.width > 0 && connect.enabled)
            mouseClick(connect)
            tryCompare(prompt, "visible", false)

            // The launch carries what was typed to the gateway, once.
            tryVerify(() => preparesHolding(data.i, password).length > 0, 20000, "the gateway's prepare")
            tryCompare(directConnect, "loading", false, 15000)
            const sent = preparesHolding(data.i, password)
            compare(sent.length, 1)
            const body = JSON.parse(sent[0].body)
            compare(body.protocol, data.proto)
            compare(body.credentials.username, user)
            compare(body.credentials.password, password)

            // Nothing was kept: no entry, no file, no notice of a refused save.
            compare(Object.keys(directConnect.loadCredentialsFor(ids[data.i], data.proto)).length, 0)
            compare(directConnect.hasRdpCredentials(ids[data.i]), false)
            compare(connectKit.filesHolding(password), [])
            compare(noticeSpy.count, 0)

            // The next connect asks again, with empty fields.
            const again = openPrompt(data)
            compare(findChild(again.contentItem, "usernameField").text, "")
            compare(findChild(again.contentItem, "passwordField").text, "")
            keyClick(Qt.Key_Escape)
            tryCompare(again, "visible", false)
        }
    }
}
