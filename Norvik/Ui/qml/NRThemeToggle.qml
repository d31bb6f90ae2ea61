import QtQuick
import QtQuick.Controls

// The square switch between dark and light mode: a moon in dark mode, a sun
// in light mode, drawn anew at once and then turned half a circle.
Item {
    id: root

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property bool _isDark: _theme ? _theme.darkMode : true
    readonly property bool _isHovered: mouseArea.containsMouse

    function _toggle() {
        if (_theme)
            _theme.toggleTheme()
    }

    implicitWidth: 36
    implicitHeight: 36
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: _isDark ? qsTr("Switch to light mode") : qsTr("Switch to dark mode")
    Accessible.description: qsTr("Toggle dark / light theme")
    Accessible.onPressAction: _toggle()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            root._toggle()
            event.accepted = true
        }
    }

    Rectangle {
        objectName: "toggleBackground"
        anchors.fill: parent
        radius: 6
        color: (root._isHovered || root.activeFocus) && root._theme ? root._theme.surfaceHover : "transparent"
        border.width: root.activeFocus ? 1 : 0
        border.color: root._theme ? root._theme.norvikRed : "transparent"
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }

    Canvas {
        id: icon
        objectName: "toggleIcon"
        width: 20
        height: 20
        anchors.centerIn: parent
        rotation: root._isDark ? 0 : 180
        Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        Component.onCompleted: requestPaint()

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.clearRect(0, 0, width, height)
            const ink = root._theme ? root._theme.textSecondary : "transparent"
            ctx.strokeStyle = ink
            ctx.fillStyle = ink
            ctx.lineWidth = 1.5
            ctx.lineCap = "round"
            const cx = 10
            const cy = 10
            if (root._isDark) {
                ctx.beginPath()
                ctx.arc(cx, cy, 6, 0, 2 * Math.PI)
                ctx.stroke()
                // The second disc erases the overlap, leaving a crescent.
                ctx.save()
                ctx.globalCompositeOperation = "destination-out"
                ctx.beginPath()
                ctx.arc(cx + 4, cy - 3, 6, 0, 2 * Math.PI)
                ctx.fill()
                ctx.restore()
                ctx.beginPath()
                ctx.arc(cx, cy, 6, -0.6, 1.8)
                ctx.stroke()
                ctx.beginPath()
                ctx.arc(cx + 4, cy - 3, 6, 2.6, 4.9)
                ctx.stroke()
            } else {
                ctx.beginPath()
                ctx.arc(cx, cy, 4, 0, 2 * Math.PI)
                ctx.stroke()
                for (let i = 0; i < 8; ++i) {
                    const a = i * Math.PI / 4
                    ctx.beginPath()
                    ctx.moveTo(cx + 6.5 * Math.cos(a), cy + 6.5 * Math.sin(a))
                    ctx.lineTo(cx + 9 * Math.cos(a), cy + 9 * Math.sin(a))
                    ctx.stroke()
                }
            }
        }
    }

    Connections {
        target: root._theme
        function onThemeChanged() { icon.requestPaint() }
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root._toggle()
    }

    ToolTip {
        id: tip
        objectName: "toggleToolTip"
        visible: root._isHovered
        delay: 400
        text: root._isDark ? qsTr("Switch to Light Mode") : qsTr("Switch to Dark Mode")
        contentItem: Text {
            text: tip.text
            textFormat: Text.PlainText
            color: root._theme ? root._theme.textPrimary : "transparent"
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 12
        }
        background: Rectangle {
            color: root._theme ? root._theme.surface : "transparent"
            border.width: 1
            border.color: root._theme ? root._theme.border : "transparent"
            radius: 4
        }
    }
}
