import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The chat between the person at this PC and the technician of the incoming
// session, inside the main window. The messages are the program's; the panel
// keeps no copy.
Rectangle {
    id: root

    property bool userClosed: false

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _messages: _app ? _app.receiverChatMessages : []

    function _send() {
        const text = input.text.trim()
        if (text === "" || !_app)
            return
        _app.sendReceiverChat(text)
        input.text = ""
    }

    width: 320
    visible: false
    color: _theme ? _theme.surface : "transparent"
    radius: 8
    border.width: 1
    border.color: _theme ? _theme.border : "transparent"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 1
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 36

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 6
                spacing: 6
                Text {
                    text: "\u2709"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.family: root._theme ? root._theme.fontFamily : ""
                    color: root._theme ? root._theme.textMuted : "transparent"
                }
                Text {
                    text: qsTr("Chat")
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    font.family: root._theme ? root._theme.fontFamily : ""
                    color: root._theme ? root._theme.textPrimary : "transparent"
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    objectName: "chatPanelClose"
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    radius: 4
                    color: closeArea.containsMouse && root._theme ? root._theme.surfaceHover : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: "\u2715"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.family: root._theme ? root._theme.fontFamily : ""
                        color: root._theme ? root._theme.textMuted : "transparent"
                    }
                    MouseArea {
                        id: closeArea
                        objectName: "chatPanelCloseArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Close chat")
                        Accessible.onPressAction: root._close()
                        onClicked: root._close()
                    }
                }
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: root._theme ? root._theme.border : "transparent"
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "chatPanelList"
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                spacing: 8
                model: root._messages
                // The new message is laid out first, then shown.
                onCountChanged: Qt.callLater(list.positionViewAtEnd)

                delegate: Column {
                    id: entry
                    required property var modelData
                    readonly property bool mine: modelData.sender === "agent"
                    readonly property bool fromTechnician: modelData.sender === "technician"
                    width: list.width - 16
                    spacing: 2

                    Text {
                        objectName: "chatSender"
                        anchors.right: entry.mine ? parent.right : undefined
                        text: entry.fromTechnician ? qsTr("Technician") : qsTr("Me")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.family: root._theme ? root._theme.fontFamily : ""
                        color: root._theme ? root._theme.textMuted : "transparent"
                    }
                    Rectangle {
                        objectName: "chatBubble"
                        anchors.right: entry.mine ? parent.right : undefined
                        width: Math.min(bubbleText.implicitWidth + 20, entry.width * 0.8)
                        height: bubbleText.implicitHeight + 12
                        radius: 8
                        color: !root._theme ? "transparent"
                             : entry.fromTechnician ? root._theme.surfaceElevated
                             : Qt.rgba(root._theme.norvikRed.r, root._theme.norvikRed.g, root._theme.norvikRed.b, 0.2)
                        Text {
                            id: bubbleText
                            objectName: "chatText"
                            anchors.centerIn: parent
                            width: parent.width - 16
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            text: entry.modelData.text !== undefined ? String(entry.modelData.text) : ""
                            // What the technician typed shows as typed: markup
                            // must not draw fake content or fetch addresses.
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            font.family: root._theme ? root._theme.fontFamily : ""
                            color: root._theme ? root._theme.textPrimary : "transparent"
                        }
                    }
                }
            }

            Text {
                objectName: "chatPanelEmpty"
                anchors.centerIn: parent
                visible: list.count === 0
                text: qsTr("No messages")
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._theme ? root._theme.textMuted : "transparent"
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 44

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 1
                color: root._theme ? root._theme.border : "transparent"
            }
            RowLayout {
                anchors.fill: parent
                anchors.margins: 6
                spacing: 6

                TextField {
                    id: input
                    objectName: "chatPanelInput"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    placeholderText: qsTr("Type a message...")
                    placeholderTextColor: root._theme ? root._theme.textMuted : "transparent"
                    font.pixelSize: 12
                    font.family: root._theme ? root._theme.fontFamily : ""
                    color: root._theme ? root._theme.textPrimary : "transparent"
                    Accessible.name: qsTr("Type a message...")
                    background: Rectangle {
                        radius: 6
                        color: root._theme ? root._theme.pageBg : "transparent"
                        border.width: 1
                        border.color: !root._theme ? "transparent"
                                    : input.activeFocus ? root._theme.norvikRed : root._theme.border
                    }
                    // Also with the send button off: the send itself
                    // refuses an empty text.
                    Keys.onReturnPressed: root._send()
                    Keys.onEnterPressed: root._send()
                }
                Rectangle {
                    id: sendButton
                    objectName: "chatPanelSend"
                    readonly property bool live: input.text.trim() !== ""
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    radius: 6
                    enabled: live
                    color: !root._theme ? "transparent" : live ? root._theme.norvikRed : root._theme.surface
                    Text {
                        anchors.centerIn: parent
                        text: "\u27A4"
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.family: root._theme ? root._theme.fontFamily : ""
                        color: sendButton.live ? "#FFFFFF" : (root._theme ? root._theme.textMuted : "transparent")
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: sendButton.live ? Qt.PointingHandCursor : Qt.ArrowCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Send")
                        Accessible.onPressAction: root._send()
                        onClicked: root._send()
                    }
                }
            }
        }
    }

    function _close() {
        userClosed = true
        visible = false
    }
}
