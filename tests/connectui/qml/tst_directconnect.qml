import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The direct connect dialog with the program's own direct-connect object,
// signed in against the reference server; the PCs are online on their own
// management channels and approve as the person at the PC would.
Item {
    id: testRoot
    width: 400
    height: 300

    Component {
        id: dialogComponent
        DirectConnectDialog {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }
    // A second text field to copy from: the paste goes through the clipboard.
    TextInput {
        id: clipboardSource
        visible: false
    }

    function field(dlg, name) {
        return findChildIn(dlg.contentItem, name)
    }

    function findChildIn(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findChildIn(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    // The formatter and the cursor, as a person types, edits and pastes.
    TestCase {
        id: format
        name: "DirectConnectFormat"
        when: windowShown

        function openDialog() {
            const dlg = createTemporaryObject(dialogComponent, testRoot)
            dlg.show()
            tryVerify(() => dlg.active, 10000, "the dialog is the active window")
            const idField = testRoot.field(dlg, "connectionIdField")
            tryVerify(() => idField.activeFocus)
            return dlg
        }

        function test_formatInput_data() {
            return [
                { tag: "letters and digits", text: "abc123def", formatted: "ABC-123-DEF" },
                { tag: "hyphens and blanks", text: "ab-c 12", formatted: "ABC-12" },
                { tag: "four", text: "abcd", formatted: "ABC-D" },
                { tag: "nothing usable", text: "-- !?", formatted: "" },
                { tag: "beyond nine", text: "ABCDEFGHJKLM", formatted: "ABC-DEF-GHJ" },
                { tag: "outside ASCII", text: "１２３가나ab", formatted: "AB" },
                { tag: "look-alikes stay", text: "01iol", formatted: "01I-OL" },
            ]
        }

        function test_formatInput(data) {
            const dlg = createTemporaryObject(dialogComponent, testRoot)
            compare(dlg.formatInput(data.text), data.formatted)
        }

        function test_positionAfter_data() {
            return [
                { tag: "none", formatted: "ABC-123", count: 0, position: 0 },
                { tag: "end of a group", formatted: "ABC-123", count: 3, position: 3 },
                { tag: "after a hyphen", formatted: "ABC-123", count: 4, position: 5 },
                { tag: "more than there are", formatted: "ABC-1", count: 7, position: 5 },
            ]
        }

        function test_positionAfter(data) {
            const dlg = createTemporaryObject(dialogComponent, testRoot)
            compare(dlg.positionAfter(data.formatted, data.count), data.position)
        }

        function test_typingKeyByKey() {
            const dlg = openDialog()
            const idField = testRoot.field(dlg, "connectionIdField")
            const expected = ["A", "AB", "ABC", "ABC-1", "ABC-12", "ABC-123", "ABC-123-D", "ABC-123-DE", "ABC-123-DEF"]
            const keys = "abc123def"
            for (let i = 0; i < keys.length; ++i) {
                connectKit.keyClicks(dlg, keys[i])
                compare(idField.text, expected[i])
                compare(idField.cursorPosition, expected[i].length)
            }
            // A tenth character has no room.
            connectKit.keyClicks(dlg, "g")
            compare(idField.text, "ABC-123-DEF")
            compare(dlg.visible, true)
        }

        function test_editInside_data() {
            return [
                { tag: "insertion regroups", start: "ABC-123", cursor: 2, key: "x", text: "ABX-C12-3", after: 3 },
                { tag: "backspace after a hyphen", start: "ABC-1", cursor: 4, key: Qt.Key_Backspace, text: "ABC-1", after: 3 },
                { tag: "backspace inside", start: "ABC-123-DEF", cursor: 2, key: Qt.Key_Backspace, text: "AC1-23D-EF", after: 1 },
                { tag: "delete before a hyphen", start: "ABC-123", cursor: 3, key: Qt.Key_Delete, text: "ABC-123", after: 3 },
                { tag: "punctuation dropped", start: "ABC", cursor: 3, key: "-", text: "ABC", after: 3 },
            ]
        }

        function test_editInside(data) {
            const dlg = openDialog()
            const idField = testRoot.field(dlg, "connectionIdField")
            idField.text = data.start
            idField.cursorPosition = data.cursor
            if (typeof data.key === "string")
                connectKit.keyClicks(dlg, data.key)
            else
                connectKit.keyClick(dlg, data.key)
            compare(idField.text, data.text)
            compare(idField.cursorPosition, data.after)
        }

        // Seventeen characters pasted: the field keeps eleven, then formats.
        function test_pasteIsCutThenFormatted() {
            const dlg = openDialog()
            const idField = testRoot.field(dlg, "connectionIdField")
            clipboardSource.text = "a b c 1 2 3 d e f"
            clipboardSource.selectAll()
            clipboardSource.copy()
            idField.paste()
            tryCompare(idField, "text", "ABC-123")
            compare(idField.cursorPosition, 7)
        }

        function test_editingTheIdEmptiesThePassword() {
            const dlg = openDialog()
            const idField = testRoot.field(dlg, "connectionIdField")
            const pwField = testRoot.field(dlg, "passwordField")
            idField.text = "ABC-123-DE"
            pwField.text = "secret"
            connectKit.keyClicks(dlg, "f")
            compare(idField.text, "ABC-123-DEF")
            compare(pwField.text, "")
        }

        function test_reopenedEmpty() {
            const dlg = openDialog()
            const idField = testRoot.field(dlg, "connectionIdField")
            idField.text = "AB"
            connectKit.keyClick(dlg, Qt.Key_Return)
            tryCompare(testRoot.field(dlg, "errorLine"), "visible", true)
            compare(testRoot.field(dlg, "errorLine").text,
                    qsTranslate("NRDirectConnectFailure", "Enter the 9-character Connection ID."))
            compare(directConnect.loading, false)
            waitForRendering(dlg.contentItem)
            compare(screenshots.saveAll(dlg, "directconnect_failed").length, 4)
            dlg.close()
            dlg.show()
            tryVerify(() => dlg.active, 10000)
            compare(idField.text, "")
            compare(testRoot.field(dlg, "errorLine").visible, false)
            compare(directConnect.errorMessage, "")
            waitForRendering(dlg.contentItem)
            compare(screenshots.saveAll(dlg, "directconnect_ready").length, 4)
        }
    }

    // Requests to PCs of the technician's own organisation.
    TestCase {
        id: server
        name: "DirectConnectRequests"
        when: windowShown

        // A spy on the program's object lives as long as it does.
        SignalSpy {
            id: successSpy
            target: directConnect
            signalName: "connectionSuccess"
        }

        property string token: ""
        property var promptPc: null
        property var passwordPc: null

        function initTestCase() {
            token = F.signInNewOrg(server, "direct")
            promptPc = connectKit.create(token, "pc-asks", "")
            verify(promptPc.connectionId, "prompting PC online")
            passwordPc = connectKit.create(token, "pc-unattended", "pc-pass-1")
            verify(passwordPc.connectionId, "unattended PC online")
        }

        function cleanup() {
            F.release()
            F.clearScript()
            directConnect.cancelConnect()
            tryCompare(directConnect, "loading", false)
        }

        function openDialog() {
            const dlg = createTemporaryObject(dialogComponent, testRoot)
            dlg.show()
            tryVerify(() => dlg.active, 10000, "the dialog is the active window")
            return dlg
        }

        function sessionStatus(sessionId) {
            return F.api("GET", "/sessions/" + sessionId, undefined, token).body.data.status
        }

        // Return twice while the first request is out sends one; the PC's
        // approval hands the session on with its key and relay, and the
        // placer's four-value connect opens a tab for it.
        function test_enterTwiceThenApproval() {
            const dlg = openDialog()
            const created = createTemporaryObject(spyComponent, server, { target: dlg, signalName: "sessionCreated" })
            // As the main window places it.
            dlg.sessionCreated.connect((s, r, k, u) => tesselApp.connectDirect(s, r, k, u))
            F.script(server, token, "/sessions/direct-connect", 0, "", true)
            testRoot.field(dlg, "connectionIdField").text = promptPc.connectionId.toLowerCase()
            connectKit.keyClick(dlg, Qt.Key_Return)
            connectKit.keyClick(dlg, Qt.Key_Enter)
            F.waitHeld(server, token, 1)
            compare(directConnect.loading, true)
            const btn = testRoot.field(dlg, "connectBtn")
            compare(btn.enabled, false)
            compare(btn.Accessible.name, qsTranslate("DirectConnectDialog", "Connecting..."))
            waitForRendering(dlg.contentItem)
            compare(screenshots.saveAll(dlg, "directconnect_connecting").length, 4)
            compare(F.answers().held, 1)
            F.release()
            tryVerify(() => connectKit.lastInvite(promptPc.index) !== "", 15000, "the PC is invited")
            const sessionId = connectKit.lastInvite(promptPc.index)
            verify(connectKit.approve(promptPc.index, sessionId))
            tryCompare(created, "count", 1, 20000)
            compare(created.signalArguments[0][0], sessionId)
            verify(created.signalArguments[0][1].length > 0, "relay token")
            compare(created.signalArguments[0][2].length, 64)
            verify(created.signalArguments[0][3].indexOf("ws") === 0, "relay address")
            compare(dlg.visible, false)
            tryVerify(() => tesselApp.sessionTabs().some(t => t.sessionId === sessionId), 15000, "a tab for it")
            tesselApp.terminateAllSessions()
        }

        // Closed while the person at the PC is asked: the polls stop, the
        // session is ended and the PC can no longer approve it.
        function test_closeWhileWaitingCancels() {
            const dlg = openDialog()
            const created = createTemporaryObject(spyComponent, server, { target: dlg, signalName: "sessionCreated" })
            const before = connectKit.lastInvite(promptPc.index)
            testRoot.field(dlg, "connectionIdField").text = promptPc.connectionId
            connectKit.keyClick(dlg, Qt.Key_Return)
            tryVerify(() => connectKit.lastInvite(promptPc.index) !== before, 15000, "the PC is invited")
            const sessionId = connectKit.lastInvite(promptPc.index)
            compare(directConnect.loading, true)
            dlg.close()
            tryCompare(directConnect, "loading", false)
            tryVerify(() => sessionStatus(sessionId) === "TERMINATED", 15000, "the session ended")
            compare(connectKit.approve(promptPc.index, sessionId), false)
            compare(created.count, 0)
        }

        // Closed before the server answered: the session its late answer
        // names is ended too.
        function test_closeBeforeTheAnswerEndsTheLateSession() {
            const dlg = openDialog()
            const before = connectKit.lastInvite(promptPc.index)
            F.script(server, token, "/sessions/direct-connect", 0, "", true)
            testRoot.field(dlg, "connectionIdField").text = promptPc.connectionId
            connectKit.keyClick(dlg, Qt.Key_Return)
            F.waitHeld(server, token, 1)
            dlg.close()
            tryCompare(directConnect, "loading", false)
            F.release()
            tryVerify(() => connectKit.lastInvite(promptPc.index) !== before, 15000, "the PC was invited")
            const sessionId = connectKit.lastInvite(promptPc.index)
            tryVerify(() => sessionStatus(sessionId) === "TERMINATED", 15000, "the late session ended")
            compare(directConnect.loading, false)
        }

        // Another caller's success is not the dialog's: it stays open.
        function test_otherCallersSuccessLeavesTheIdleDialogOpen() {
            const dlg = openDialog()
            const created = createTemporaryObject(spyComponent, server, { target: dlg, signalName: "sessionCreated" })
            const success = successSpy
            success.clear()
            directConnect.connectWithPassword(passwordPc.connectionId, "pc-pass-1")
            tryCompare(success, "count", 1, 20000)
            compare(created.count, 0)
            compare(dlg.visible, true)
            F.api("DELETE", "/sessions/" + success.signalArguments[0][0], undefined, token)
        }

        // The password goes with the ID; the tab opens without approval.
        function test_passwordConnectsAtOnce() {
            const dlg = openDialog()
            const created = createTemporaryObject(spyComponent, server, { target: dlg, signalName: "sessionCreated" })
            testRoot.field(dlg, "connectionIdField").text = passwordPc.connectionId
            testRoot.field(dlg, "passwordField").text = "pc-pass-1"
            mouseClick(testRoot.field(dlg, "connectBtn"))
            tryCompare(created, "count", 1, 20000)
            compare(created.signalArguments[0][2].length, 64)
            compare(dlg.visible, false)
            F.api("DELETE", "/sessions/" + created.signalArguments[0][0], undefined, token)
        }
    }
}
