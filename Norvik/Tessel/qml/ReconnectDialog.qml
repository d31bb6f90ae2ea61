import QtQuick
import QtQuick.Controls

// Offered when a device already has an open outgoing session: join that
// session, or leave things as they are.
Popup {
    id: root

    property string targetDeviceName: ""
    property string targetSessionId: ""
    property string targetRelayToken: ""
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    // "Yes, Connect": the main window joins the named session.
    signal connectRequested(string sessionId, string relayToken)

    function connectToTarget() {
        if (targetSessionId !== "" && targetRelayToken !== "")
            connectRequested(targetSessionId, targetRelayToken)
        close()
    }

    anchors.centerIn: Overlay.overlay
    width: 400
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        radius: 12
        color: root._theme ? root._theme.surface : "transparent"
        border.width: 1
        border.color: root._theme ? root._theme.border : "transparent"
    }

    contentItem: Column {
        topPadding: 24
        bottomPadding: 16
        spacing: 16

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\u26A0"
            textFormat: Text.PlainText
            font.pixelSize: 32
            color: root._theme ? root._theme.safetyWarning : "transparent"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("Active Session Detected")
            textFormat: Text.PlainText
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 16
            font.bold: true
            color: root._theme ? root._theme.textPrimary : "transparent"
        }
        Text {
            x: 16
            width: parent.width - 32
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("This device already has an active session. Connect to the existing session?")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 13
            color: root._theme ? root._theme.textSecondary : "transparent"
        }
        // A device name comes from the server: never markup.
        Text {
            objectName: "reconnectDeviceName"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, parent.width - 32)
            visible: root.targetDeviceName !== ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: root.targetDeviceName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: root._theme ? root._theme.monoFontFamily : ""
            font.pixelSize: 12
            color: root._theme ? root._theme.textMuted : "transparent"
        }
        Item {
            width: parent.width
            height: buttons.height + 16

            Row {
                id: buttons
                anchors.centerIn: parent
                spacing: 12

                Rectangle {
                    objectName: "reconnectNo"
                    width: 100
                    height: 36
                    radius: 8
                    border.width: 1
                    border.color: root._theme ? root._theme.border : "transparent"
                    color: !root._theme ? "transparent"
                         : noArea.pressed ? root._theme.border
                         : noArea.containsMouse ? root._theme.surfaceHover : root._theme.surface
                    Text {
                        anchors.centerIn: parent
                        text: qsTr("No")
                        textFormat: Text.PlainText
                        font.family: root._theme ? root._theme.fontFamily : ""
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: root._theme ? root._theme.textPrimary : "transparent"
                    }
                    MouseArea {
                        id: noArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("No")
                        Accessible.onPressAction: root.close()
                        onClicked: root.close()
                    }
                }
                Rectangle {
                    objectName: "reconnectYes"
                    width: 140
                    height: 36
                    radius: 8
                    color: !root._theme ? "transparent"
                         : yesArea.pressed ? Qt.darker(root._theme.norvikRed, 1.15)
                         : yesArea.containsMouse ? root._theme.norvikRedLight : root._theme.norvikRed
                    Text {
                        anchors.centerIn: parent
                        text: qsTr("Yes, Connect")
                        textFormat: Text.PlainText
                        font.family: root._theme ? root._theme.fontFamily : ""
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: "#FFFFFF"
                    }
                    MouseArea {
                        id: yesArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Yes, Connect")
                        Accessible.onPressAction: root.connectToTarget()
                        onClicked: root.connectToTarget()
                    }
                }
            }
        }
    }
}
