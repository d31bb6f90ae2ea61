import QtQuick

// A pill with a coloured dot and a word for the state of a device, service or
// session. "session" pulses its dot; nothing else moves.
Item {
    id: root

    property string status: "online"
    property string text: ""

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property color _statusColor: {
        if (!_theme)
            return "transparent"
        switch (status) {
        case "online": return _theme.safetyRun
        case "offline": return _theme.safetyStop
        case "warning": return _theme.safetyWarning
        case "info": return _theme.safetyInfo
        case "session": return _theme.safetyWarning
        default: return _theme.textMuted
        }
    }
    readonly property string _displayText: {
        if (text !== "")
            return text
        switch (status) {
        case "online": return "Online"
        case "offline": return "Offline"
        case "warning": return "Warning"
        case "info": return "Info"
        case "idle": return "Idle"
        case "session": return "Session"
        default: return status
        }
    }

    implicitHeight: 22
    implicitWidth: badgeRow.implicitWidth + 16

    Rectangle {
        id: background
        objectName: "background"
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(root._statusColor.r, root._statusColor.g, root._statusColor.b, 0.1)
        border.width: 1
        border.color: Qt.rgba(root._statusColor.r, root._statusColor.g, root._statusColor.b, 0.2)
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
        Behavior on border.color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }

    Row {
        id: badgeRow
        objectName: "badgeRow"
        anchors.centerIn: parent
        spacing: 6

        Rectangle {
            id: dot
            objectName: "dot"
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: root._statusColor
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }

            // A hidden badge must not keep its window redrawing.
            SequentialAnimation on opacity {
                id: pulse
                objectName: "pulse"
                running: root.status === "session" && dot.visible
                loops: Animation.Infinite
                NumberAnimation { to: 0.4; duration: 800; easing.type: Easing.InOutQuad }
                NumberAnimation { to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
                // A loop stopped half-way would leave a dimmed dot on a
                // badge that no longer pulses.
                onRunningChanged: if (!running) dot.opacity = 1.0
            }
        }

        Text {
            id: label
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: root._displayText
            textFormat: Text.PlainText
            color: root._statusColor
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 12
            font.weight: Font.Medium
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
        }
    }
}
