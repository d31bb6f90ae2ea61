import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Norvik.Ui

// A plain Telnet terminal: what the far side sends, shown as text without
// its escape sequences interpreted; while connected, the keys of a line-mode
// peer go out and the rest stay with the text area. The creator owns the
// window and shows it.
Window {
    id: win

    property alias host: terminal.host
    property alias port: terminal.port
    property string deviceLabel: ""

    // The bytes a key sends; empty for a key left to the text area. Named
    // keys come before the Ctrl test, so Ctrl+Return still sends a Return.
    function _payload(key, modifiers, text) {
        switch (key) {
        case Qt.Key_Return:
        case Qt.Key_Enter:
            return "\r\n"
        case Qt.Key_Tab:
            return "\t"
        case Qt.Key_Backspace:
            return "\b"
        case Qt.Key_Escape:
            return "\x1b"
        }
        if (modifiers & Qt.ControlModifier) {
            if (key >= Qt.Key_A && key <= Qt.Key_Z)
                return String.fromCharCode(key - Qt.Key_A + 1)
            return ""
        }
        return text
    }

    width: 880
    height: 560
    minimumWidth: 480
    minimumHeight: 320
    visible: false
    color: "#0b0b0b"
    title: (win.deviceLabel !== "" ? win.deviceLabel : (terminal.host !== "" ? terminal.host : qsTr("Telnet Terminal")))
           + "  (" + (terminal.connected ? qsTr("connected")
                                         : terminal.connecting ? qsTr("connecting…") : qsTr("disconnected")) + ")"

    Component.onCompleted: terminal.connectToHost()
    onClosing: terminal.disconnectFromHost()

    NRTelnetTerminal {
        id: terminal
        objectName: "terminal"
        onOutputAppended: (chunk) => {
            output.append(chunk)
            output.cursorPosition = output.length
        }
        onErrorOccurred: (reason) => statusLabel.text = qsTr("Error: ") + reason
        onDisconnected: statusLabel.text = qsTr("Disconnected.")
        onConnectedChanged: {
            if (terminal.connected)
                statusLabel.text = qsTr("Connected.")
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            color: NRThemeManager.surface
            border.width: 1
            border.color: NRThemeManager.borderInactive

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 12

                Text {
                    objectName: "nameLabel"
                    text: win.deviceLabel !== "" ? win.deviceLabel : terminal.host + ":" + terminal.port
                    color: "#fafafa"
                    font.family: NRThemeManager.monoFontFamily
                    font.pixelSize: 13
                    textFormat: Text.PlainText
                }
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    id: connectButton
                    objectName: "connectButton"
                    text: terminal.connected ? qsTr("Disconnect") : qsTr("Connect")
                    Accessible.name: text
                    // A screen reader's press acts as a click (the toolkit's
                    // own press does nothing).
                    Accessible.onPressAction: if (connectButton.enabled) connectButton.clicked()
                    onClicked: terminal.connected ? terminal.disconnectFromHost() : terminal.connectToHost()
                }
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            background: Rectangle {
                color: "#0b0b0b"
            }

            TextArea {
                id: output
                objectName: "output"
                wrapMode: TextEdit.NoWrap
                textFormat: TextEdit.PlainText
                color: "#e5e7eb"
                font.family: NRThemeManager.monoFontFamily
                font.pixelSize: 13
                padding: 8
                selectByMouse: true
                focus: true
                background: Rectangle {
                    color: "#0b0b0b"
                }
                Accessible.name: qsTr("Telnet Terminal")
                onPressed: output.forceActiveFocus()

                Keys.onPressed: (event) => {
                    if (!terminal.connected)
                        return
                    const payload = win._payload(event.key, event.modifiers, event.text)
                    if (payload !== "") {
                        terminal.sendInput(payload)
                        event.accepted = true
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 22
            color: NRThemeManager.surface
            border.width: 1
            border.color: NRThemeManager.borderInactive

            Text {
                id: statusLabel
                objectName: "statusLabel"
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Idle.")
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 12
                textFormat: Text.PlainText
                Accessible.role: Accessible.StatusBar
                Accessible.name: text
            }
        }
    }
}
