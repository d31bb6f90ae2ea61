import QtQuick

// What a list or search shows when it has nothing: a line drawing for its
// subject, the owner's title and description, and an optional action.
Item {
    id: root

    property string icon: "devices"
    property string title: ""
    property string description: ""
    property string actionText: ""
    property bool showAction: false

    signal actionClicked()

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    function _drawDevicesIcon(ctx) {
        ctx.beginPath()
        ctx.roundedRect(10, 8, 44, 32, 3, 3)
        ctx.stroke()
        ctx.beginPath()
        ctx.rect(14, 12, 36, 24)
        ctx.stroke()
        ctx.beginPath()
        ctx.moveTo(26, 40); ctx.lineTo(26, 48)
        ctx.moveTo(38, 40); ctx.lineTo(38, 48)
        ctx.moveTo(22, 48); ctx.lineTo(42, 48)
        ctx.stroke()
    }

    function _drawSessionsIcon(ctx) {
        ctx.beginPath()
        ctx.arc(32, 32, 24, 0, 2 * Math.PI)
        ctx.stroke()
        ctx.beginPath()
        ctx.moveTo(26, 20); ctx.lineTo(26, 44); ctx.lineTo(44, 32)
        ctx.closePath()
        ctx.stroke()
    }

    function _drawUsersIcon(ctx) {
        ctx.beginPath()
        ctx.arc(32, 22, 10, 0, 2 * Math.PI)
        ctx.stroke()
        ctx.beginPath()
        ctx.moveTo(14, 54)
        ctx.quadraticCurveTo(14, 38, 32, 38)
        ctx.quadraticCurveTo(50, 38, 50, 54)
        ctx.stroke()
    }

    function _drawSearchIcon(ctx) {
        ctx.beginPath()
        ctx.arc(28, 28, 16, 0, 2 * Math.PI)
        ctx.stroke()
        ctx.beginPath()
        ctx.moveTo(39, 39); ctx.lineTo(52, 52)
        ctx.stroke()
        ctx.beginPath()
        ctx.moveTo(22, 22); ctx.lineTo(34, 34)
        ctx.moveTo(34, 22); ctx.lineTo(22, 34)
        ctx.stroke()
    }

    implicitWidth: 320
    implicitHeight: contentColumn.implicitHeight

    onIconChanged: iconCanvas.requestPaint()

    Connections {
        target: root._theme
        function onThemeChanged() { iconCanvas.requestPaint() }
    }

    Column {
        id: contentColumn
        objectName: "contentColumn"
        anchors.centerIn: parent
        width: Math.min(root.width - 48, 280)
        spacing: 12

        Canvas {
            id: iconCanvas
            objectName: "iconCanvas"
            width: 64
            height: 64
            anchors.horizontalCenter: parent.horizontalCenter

            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.clearRect(0, 0, width, height)
                ctx.strokeStyle = root._theme ? root._theme.textMuted.toString() : "transparent"
                ctx.lineWidth = 2
                ctx.lineCap = "round"
                ctx.lineJoin = "round"
                if (root.icon === "sessions")
                    root._drawSessionsIcon(ctx)
                else if (root.icon === "users")
                    root._drawUsersIcon(ctx)
                else if (root.icon === "search")
                    root._drawSearchIcon(ctx)
                else
                    root._drawDevicesIcon(ctx)
            }
            Component.onCompleted: requestPaint()
        }

        Text {
            objectName: "titleText"
            width: parent.width
            visible: root.title !== ""
            text: root.title
            textFormat: Text.PlainText
            color: root._theme ? root._theme.textPrimary : "transparent"
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 18
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            objectName: "descriptionText"
            width: parent.width
            visible: root.description !== ""
            text: root.description
            textFormat: Text.PlainText
            color: root._theme ? root._theme.textSecondary : "transparent"
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeight: 1.4
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item {
            objectName: "actionSpacer"
            width: 1
            height: 4
            visible: root.showAction
        }

        Rectangle {
            id: actionButton
            objectName: "actionButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.showAction && root.actionText !== ""
            width: actionLabel.implicitWidth + 24
            height: 36
            radius: 6
            color: root._theme ? (actionMouse.containsMouse ? root._theme.norvikRedLight : root._theme.norvikRed)
                               : "transparent"
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

            Text {
                id: actionLabel
                objectName: "actionLabel"
                anchors.centerIn: parent
                text: root.actionText
                textFormat: Text.PlainText
                color: "#FFFFFF"
                font.family: root._theme ? root._theme.fontFamily : ""
                font.pixelSize: 14
                font.weight: Font.Medium
            }

            MouseArea {
                id: actionMouse
                objectName: "actionMouse"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                Accessible.role: Accessible.Button
                Accessible.name: root.actionText
                Accessible.onPressAction: root.actionClicked()
                onClicked: root.actionClicked()
            }
        }
    }
}
