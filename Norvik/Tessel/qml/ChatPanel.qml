import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The technician's chat with the person at the PC: the session's messages
// as bubbles (the technician's on the right) and a one-line field that sends
// on Return. The messages are the chat manager's; the panel keeps none.
Rectangle {
    id: root

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    property var chatManager: _app ? _app.chatManager : null

    readonly property alias messageList: messageList
    readonly property alias messageInput: messageInput
    readonly property alias sendArea: sendArea
    readonly property string _trimmed: messageInput.text.trim()

    // Sends the field's text, trimmed. A send the manager refuses leaves the
    // text in the field, so it can go again; the manager reports the failure.
    function sendMessage() {
        const text = messageInput.text.trim()
        if (text === "" || !chatManager)
            return
        if (!chatManager.sendMessage(text))
            return
        messageInput.text = ""
        _toEnd()
    }

    function _toEnd() {
        _settleAtEnd()
        // Once more after the new row's text has wrapped to its height.
        Qt.callLater(_settleAtEnd)
    }
    function _settleAtEnd() {
        messageList.positionViewAtEnd()
        // positionViewAtEnd leaves the list's bottom margin out of view.
        messageList.contentY = Math.max(messageList.originY - messageList.topMargin,
                                        messageList.originY + messageList.contentHeight + messageList.bottomMargin
                                        - messageList.height)
    }

    width: 320
    color: _theme ? _theme.surface : "transparent"

    // Every new message, the PC's too, brings the list to its end, also when
    // the technician had scrolled up.
    Connections {
        target: root.chatManager
        ignoreUnknownSignals: true
        function onMessageReceived(sender, content) { root._toEnd() }
    }

    // Beneath the parts below: it shows only beside the message list.
    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: root._theme ? root._theme.border : "transparent"
    }

    Rectangle {
        id: header
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 44
        color: root._theme ? root._theme.surface : "transparent"

        Row {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 8

            // Stands for a message icon.
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                radius: 2
                color: "transparent"
                border.width: 1.5
                border.color: root._theme ? root._theme.textMuted : "gray"
            }
            Text {
                objectName: "chatTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("채팅")
                textFormat: Text.PlainText
                color: root._theme ? root._theme.textPrimary : "white"
                font.pixelSize: 14
                font.weight: Font.Medium
                font.family: root._theme ? root._theme.fontFamily : ""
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

    ListView {
        id: messageList
        objectName: "messageList"
        anchors.top: header.bottom
        anchors.bottom: inputArea.top
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        spacing: 12
        topMargin: 12
        bottomMargin: 12
        model: root.chatManager ? root.chatManager.messages : []
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: Item {
            id: entry
            required property var modelData
            required property int index
            readonly property bool isMine: modelData.sender === "technician"
            readonly property real _maxWidth: messageList.width * 0.8
            objectName: "chatMessage_" + index
            width: messageList.width
            height: column.height

            Column {
                id: column
                anchors.right: entry.isMine ? parent.right : undefined
                anchors.rightMargin: entry.isMine ? 12 : 0
                anchors.left: entry.isMine ? undefined : parent.left
                anchors.leftMargin: entry.isMine ? 0 : 12
                width: Math.min(Math.max(senderLabel.implicitWidth, bubble.width, timeLabel.implicitWidth), entry._maxWidth)
                spacing: 2

                Text {
                    id: senderLabel
                    objectName: "chatSender"
                    anchors.right: entry.isMine ? parent.right : undefined
                    text: entry.modelData.senderName ? String(entry.modelData.senderName)
                                                     : entry.isMine ? qsTr("기술자") : qsTr("에이전트")
                    textFormat: Text.PlainText
                    color: root._theme ? root._theme.textMuted : "gray"
                    font.pixelSize: 12
                    font.family: root._theme ? root._theme.fontFamily : ""
                }
                Rectangle {
                    id: bubble
                    objectName: "chatBubble"
                    anchors.right: entry.isMine ? parent.right : undefined
                    width: Math.min(messageText.implicitWidth + 24, entry._maxWidth)
                    height: messageText.height + 16
                    radius: 8
                    color: !root._theme ? "transparent"
                         : entry.isMine ? Qt.rgba(root._theme.norvikRed.r, root._theme.norvikRed.g, root._theme.norvikRed.b, 0.20)
                         : root._theme.surfaceHover

                    Text {
                        id: messageText
                        objectName: "chatText"
                        anchors.centerIn: parent
                        width: bubble.width - 24
                        // What the person at the PC typed shows as typed:
                        // markup must not draw fake content or fetch addresses.
                        text: entry.modelData.content !== undefined ? String(entry.modelData.content) : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: root._theme ? root._theme.textPrimary : "white"
                        font.pixelSize: 13
                        font.family: root._theme ? root._theme.fontFamily : ""
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Text {
                    id: timeLabel
                    objectName: "chatTime"
                    anchors.right: entry.isMine ? parent.right : undefined
                    text: Qt.formatTime(new Date(entry.modelData.timestamp), "hh:mm")
                    textFormat: Text.PlainText
                    color: root._theme ? root._theme.textMuted : "gray"
                    font.pixelSize: 12
                    font.family: root._theme ? root._theme.monoFontFamily : "monospace"
                }
            }
        }
    }

    Rectangle {
        id: inputArea
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 56
        color: root._theme ? root._theme.surface : "transparent"

        Rectangle {
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: root._theme ? root._theme.border : "transparent"
        }

        RowLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8

            TextField {
                id: messageInput
                objectName: "messageInput"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                leftPadding: 12
                rightPadding: 12
                placeholderText: qsTr("메시지 입력 (Enter 전송)")
                placeholderTextColor: root._theme ? root._theme.textMuted : "gray"
                color: root._theme ? root._theme.textPrimary : "white"
                font.pixelSize: 13
                font.family: root._theme ? root._theme.fontFamily : ""
                Accessible.name: placeholderText
                background: Rectangle {
                    radius: 6
                    color: root._theme ? root._theme.pageBg : "transparent"
                    border.width: 1
                    border.color: !root._theme ? "transparent" : messageInput.activeFocus ? root._theme.norvikRed : root._theme.border
                }
                // With any modifier held, Shift included.
                Keys.onReturnPressed: root.sendMessage()
                Keys.onEnterPressed: root.sendMessage()
            }

            Rectangle {
                id: sendButton
                objectName: "sendButton"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 6
                color: !root._theme ? "transparent"
                     : sendArea.pressed ? root._theme.norvikRedLight
                     : root._trimmed === "" ? root._theme.border
                     : root._theme.norvikRed
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Send message")
                Accessible.onPressAction: root.sendMessage()

                Text {
                    anchors.centerIn: parent
                    text: "\u2191"
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 16
                    font.bold: true
                }
                MouseArea {
                    id: sendArea
                    objectName: "sendArea"
                    anchors.fill: parent
                    enabled: root._trimmed !== ""
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.sendMessage()
                }
            }
        }
    }
}
