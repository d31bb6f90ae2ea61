import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "home.js" as H

// The home screen's connect panel with the program's real direct-connect
// object on the reference server: the ID fields' cascade as typed and
// pasted, the copy button and the clipboard, the pending states, and the
// outcomes the server gives.
Item {
    id: top
    width: 1000
    height: 160

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    ConnectPanel {
        id: panel
        width: parent.width
    }

    // A field of the test's own, to read the system clipboard by pasting.
    TextField {
        id: pasteProbe
        y: 110
        width: 300
    }
    TextEdit {
        id: clipboardWriter
        visible: false
    }

    SignalSpy {
        id: errorSpy
        target: directConnect
        signalName: "connectionError"
    }

    TestCase {
        id: tc
        name: "ConnectPanel"
        when: windowShown

        property string token: ""

        function initTestCase() {
            token = H.signInNewOrg(tc, "panel")
        }

        function init() {
            H.clearScript()
            panel.seg1.text = ""
            panel.seg2.text = ""
            panel.seg3.text = ""
            panel._registerError = ""
            panel._connectError = ""
            tryCompare(directConnect, "loading", false, 20000)
            tryCompare(panel, "_isConnecting", false)
            tryCompare(panel, "_isRegistering", false)
            errorSpy.clear()
        }

        function cleanupTestCase() {
            H.release()
            H.clearScript()
            tesselApp.terminateAllSessions()
        }

        function putOnClipboard(text) {
            clipboardWriter.text = text
            clipboardWriter.selectAll()
            clipboardWriter.copy()
        }

        function paste(field) {
            field.forceActiveFocus()
            keySequence(StandardKey.Paste)
        }

        function fields() {
            return [panel.seg1.text, panel.seg2.text, panel.seg3.text]
        }

        function keyClicks(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            keyClicks(text)
        }

        function test_cascade_data() {
            return [
                { tag: "pasted dashed lower", target: 1, paste: "abc-def-ghj", want: ["ABC", "DEF", "GHJ"], focus: 3 },
                // The field keeps 11 of the 15 characters: ABC - DEF -
                { tag: "pasted spaced", target: 1, paste: "ABC - DEF - GHJ", want: ["ABC", "DEF", ""], focus: 3 },
                { tag: "pasted into second", target: 2, paste: "12345", want: ["", "123", "45"], focus: 3 },
                { tag: "pasted four", target: 1, paste: "abcd", want: ["ABC", "D", ""], focus: 2 },
                { tag: "pasted punctuation and Hangul", target: 1, paste: "a.b 한c", want: ["ABC", "", ""], focus: 2 },
            ]
        }

        function test_cascade(data) {
            panel.passwordField.text = "secret"
            putOnClipboard(data.paste)
            paste(data.target === 1 ? panel.seg1 : panel.seg2)
            compare(fields(), data.want)
            const focused = [panel.seg1, panel.seg2, panel.seg3][data.focus - 1]
            tryVerify(function() { return focused.activeFocus }, 2000, "focus in field " + data.focus)
            compare(panel.passwordField.text, "", "a new ID never takes the old password")
        }

        function test_typing() {
            typeInto(panel.seg1, "a")
            compare(panel.seg1.text, "A")
            verify(panel.seg1.activeFocus)
            keyClicks("b-c")
            compare(panel.seg1.text, "ABC")
            verify(panel.seg2.activeFocus, "the third character moves on")
            keyClicks("d e f")
            compare(panel.seg2.text, "DEF")
            verify(panel.seg3.activeFocus)
            keyClicks("gh")
            compare(panel.registerBtn.btnEnabled, false)
            compare(panel.registerBtn.opacity, 0.5)
            // Eight characters: Return does nothing.
            keyClick(Qt.Key_Return)
            compare(panel._isConnecting, false)
            keyClicks("j")
            compare(fields(), ["ABC", "DEF", "GHJ"])
            verify(panel.connectBtn.btnEnabled)
            // A fourth character in a full first field spreads over the rest.
            panel.seg1.forceActiveFocus()
            panel.seg1.cursorPosition = 3
            keyClicks("x")
            compare(fields(), ["ABC", "X", ""])
            // Backspace never moves back.
            panel.seg2.forceActiveFocus()
            keyClick(Qt.Key_Backspace)
            compare(panel.seg2.text, "")
            verify(panel.seg2.activeFocus)
        }

        function test_tabOrder() {
            panel.seg1.text = "ABC"
            panel.seg2.text = "DEF"
            panel.seg3.text = "GHJ"
            panel.seg2.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(panel.passwordField.activeFocus, "Tab from an ID field reaches the password")
            keyClick(Qt.Key_Tab)
            verify(panel.registerBtn.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(panel.connectBtn.activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(panel.registerBtn.activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(panel.passwordField.activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(panel.seg3.activeFocus)
            keyClick(Qt.Key_Backtab)
            verify(panel.seg2.activeFocus)
        }

        // The same mistyped ID twice: each attempt ends in the error line and
        // an idle panel.
        function test_sameInvalidIdTwice() {
            for (let attempt = 0; attempt < 2; ++attempt) {
                panel.seg1.text = "III"
                panel.seg2.text = "OOO"
                panel.seg3.text = "III"
                panel.connectAction()
                compare(panel._isConnecting, false, "attempt " + attempt)
                compare(H.find(panel, "inlineErrorText").text,
                        qsTranslate("NRDirectConnectFailure", "Enter the 9-character Connection ID."))
                verify(panel.connectBtn.btnEnabled)
                verify(panel.seg1.activeFocus)
            }
            compare(errorSpy.count, 2)
            // Register the same way.
            panel.registerAction()
            panel.registerAction()
            compare(errorSpy.count, 4)
            compare(panel._isRegistering, false)
        }

        // Return in a field while the panel's own request is out sends no second one.
        function test_returnWhilePending() {
            H.script(tc, "/sessions/direct-connect", 200, "", true, 2)
            panel.seg1.text = "222"
            panel.seg2.text = "333"
            panel.seg3.text = "444"
            panel.seg3.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(panel._isConnecting)
            tryVerify(function() { return H.answers().held === 1 }, 15000)
            compare(panel.connectBtn.btnEnabled, false)
            compare(panel.connectBtn.implicitWidth >= 68, true)
            tryCompare(panel.connectBtn, "opacity", 0.8)
            keyClick(Qt.Key_Return)
            panel.passwordField.forceActiveFocus()
            keyClick(Qt.Key_Enter)
            // Another request behind the keys: once it is answered, a second
            // connect would have reached the server too.
            deviceListModel.fetch()
            tryCompare(deviceListModel, "loading", false, 15000)
            compare(H.answers().held, 1, "one request only")
            H.clearScript()
            H.release()
            tryCompare(panel, "_isConnecting", false, 20000)
            compare(errorSpy.count, 1)
            verify(H.find(panel, "inlineErrorText").text !== "")
        }

        // The real object's outcomes, each shown in the error line.
        function failure(reason, context) {
            return qsTranslate("NRDirectConnectFailure", "Could not connect.") + " "
                    + qsTranslate(context ? context : "NRDirectConnectFailure", reason)
        }

        function test_outcomes_data() {
            return [
                { tag: "unknown id", code: "", status: 0, password: "",
                  text: failure("The Connection ID or password is incorrect.") },
                { tag: "wrong password", code: "DIRECT_CONNECT_REJECTED", status: 401, password: "nope",
                  text: failure("The Connection ID or password is incorrect.") },
                { tag: "locked", code: "DIRECT_CONNECT_LOCKED", status: 429, password: "",
                  text: failure("Too many failed attempts. Try again in a few minutes.") },
                { tag: "offline", code: "SESSION_DEVICE_OFFLINE", status: 409, password: "",
                  text: failure("The device is offline.", "NRActionFailure") },
            ]
        }

        function test_outcomes(data) {
            if (data.status > 0)
                H.script(tc, "/sessions/direct-connect", data.status, data.code)
            panel.seg1.text = "222"
            panel.seg2.text = "222"
            panel.seg3.text = "222"
            panel.passwordField.text = data.password
            panel.connectAction()
            verify(panel._isConnecting)
            tryCompare(panel, "_isConnecting", false, 20000)
            compare(panel._connectError, data.text)
            compare(H.find(panel, "inlineErrorText").text, data.text)
            // A failure keeps what was typed.
            compare(fields(), ["222", "222", "222"])
            verify(panel.seg1.activeFocus)
            compare(H.find(panel, "errorRow").visible, true)
        }

        // A connection another window asked for leaves the panel alone.
        function test_othersOutcomesIgnored() {
            directConnect.connectById("III-OOO-III")
            compare(panel._connectError, "")
            compare(H.find(panel, "errorRow").visible, false)
        }

        function test_copyPutsTheBareId() {
            if (tesselApp.connectionId === "") {
                // Before this PC has an ID the button does nothing.
                mouseClick(panel.copyButton)
                compare(panel.copyButton.copied, false)
                compare(H.find(panel, "connectionIdText").text, "--- --- ---")
                return
            }
            mouseClick(panel.copyButton)
            compare(panel.copyButton.copied, true)
            pasteProbe.text = ""
            paste(pasteProbe)
            compare(pasteProbe.text, tesselApp.connectionId.replace(/-/g, ""))
            tryCompare(panel.copyButton, "copied", false, 5000)
        }

        // A claim of an announced PC: the success line, the fields emptied,
        // the device list asked again; an error later hides the line for good.
        function test_registerClaim() {
            const pc = H.announce(tc, "fp-home-panel-claim")
            const id = pc.connectionId
            panel.seg1.text = id.substring(0, 3)
            panel.seg2.text = id.substring(3, 6)
            panel.seg3.text = id.substring(6, 9)
            panel.registerBtn.forceActiveFocus()
            keyClick(Qt.Key_Space)
            verify(panel._isRegistering)
            compare(H.find(panel, "successText").text, "")
            tryCompare(panel, "_isRegistering", false, 20000)
            const dashed = id.substring(0, 3) + "-" + id.substring(3, 6) + "-" + id.substring(6, 9)
            compare(H.find(panel, "successText").text, "장치 등록 완료: " + dashed)
            compare(fields(), ["", "", ""])
            tryVerify(function() { return panel.successRow.opacity > 0 }, 3000)
            tryVerify(function() { return panel.seg1.activeFocus }, 2000)
            // An error during the message hides it, and it does not come back.
            panel.seg1.text = "III"
            panel.seg2.text = "OOO"
            panel.seg3.text = "III"
            panel.registerAction()
            compare(panel.successRow.opacity, 0)
            compare(panel.successRow.visible, false)
            panel._registerError = ""
            compare(panel.successRow.visible, false)
        }

        function test_zz_screenshot() {
            panel.seg1.text = "ABC"
            panel.seg2.text = "DEF"
            panel.seg3.text = "GH"
            panel._connectError = "Could not connect. The device is offline."
            compare(screenshots.saveAll(top.Window.window, "home_connect_panel").length, 4)
            panel._connectError = ""
        }
    }
}
