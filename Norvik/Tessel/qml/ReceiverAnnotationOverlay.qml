import QtQuick
import Norvik.Tessel

// The technician's strokes over the desktop of this PC: a see-through,
// click-through window over the monitor the session shares, with a badge
// saying who draws. Shows, hides and repaints itself from the program's
// strokes.
Window {
    id: root

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    // Strokes come in 0-1 coordinates of the monitor actually shared.
    readonly property int captureMonitor: _app ? _app.receiverCaptureMonitor : 0
    // Clamped: a monitor unplugged during the session would otherwise put
    // the ink off the desktop.
    readonly property var targetScreen: {
        const screens = Qt.application.screens
        if (!screens || screens.length === 0)
            return null
        return screens[Math.max(0, Math.min(captureMonitor, screens.length - 1))]
    }
    readonly property var _strokes: _app ? _app.receiverAnnotationStrokes : []

    function lineWidth(thickness) {
        if (thickness === 1)
            return 2
        if (thickness === 4)
            return 5
        return 3
    }
    function _drawable(stroke) {
        return stroke && stroke.points && stroke.points.length >= 2
    }
    // The strokes in window pixels, for the window's shape.
    function _shapeStrokes() {
        const shaped = []
        for (const stroke of _strokes) {
            if (!_drawable(stroke))
                continue
            const points = []
            for (const p of stroke.points)
                points.push([p[0] * width, p[1] * height])
            shaped.push({ points: points, width: lineWidth(stroke.thickness) })
        }
        return shaped
    }

    title: qsTr("Annotation from technician")
    x: targetScreen ? targetScreen.virtualX : 0
    y: targetScreen ? targetScreen.virtualY : 0
    width: targetScreen ? targetScreen.width : 1920
    height: targetScreen ? targetScreen.height : 1080
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool | Qt.WindowTransparentForInput
           | Qt.WindowDoesNotAcceptFocus
    transientParent: null
    visible: _app !== null && _app.isIncomingSessionActive && _strokes.length > 0
    color: "transparent"

    NRStandaloneWindow { window: root }

    // Without a compositor the transparent background would be black over
    // the whole monitor: only the ink and the badge belong to the window.
    NRWindowShape {
        objectName: "annotationShape"
        window: root
        strokes: root._shapeStrokes()
        rects: [{ x: badge.x, y: badge.y, width: badge.width, height: badge.height, radius: badge.radius }]
    }

    Connections {
        target: root._app
        function onReceiverAnnotationChanged() { canvas.requestPaint() }
    }

    Canvas {
        id: canvas
        objectName: "annotationCanvas"
        anchors.fill: parent
        // Pixels are sized to the window while the points are not: a new
        // size needs a new painting.
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.clearRect(0, 0, width, height)
            ctx.globalAlpha = 0.85
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            for (const stroke of root._strokes) {
                if (!root._drawable(stroke))
                    continue
                ctx.lineWidth = root.lineWidth(stroke.thickness)
                ctx.strokeStyle = stroke.color ? stroke.color
                                               : (root._theme ? root._theme.norvikRed : "transparent")
                ctx.beginPath()
                ctx.moveTo(stroke.points[0][0] * width, stroke.points[0][1] * height)
                for (let i = 1; i < stroke.points.length; ++i)
                    ctx.lineTo(stroke.points[i][0] * width, stroke.points[i][1] * height)
                ctx.stroke()
            }
        }
    }

    Rectangle {
        id: badge
        objectName: "annotationBadge"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 8
        width: badgeRow.implicitWidth + 16
        height: 28
        radius: 14
        color: Qt.rgba(0, 0, 0, 0.6)

        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\u270E"
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._theme ? root._theme.norvikRed : "transparent"
            }
            Text {
                objectName: "annotationBadgeText"
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                readonly property string who: root._app ? root._app.incomingTechnicianName : ""
                text: who !== "" ? qsTr("Annotation from %1").arg(who) : qsTr("Annotation from technician")
                // The name comes from the server: markup shows as typed.
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                font.family: root._theme ? root._theme.fontFamily : ""
                color: "#FFFFFF"
            }
        }
    }
}
