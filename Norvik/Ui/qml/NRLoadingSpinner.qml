import QtQuick

// Four arcs of falling opacity turning once a second: the busy indicator of
// buttons, forms and tables.
Item {
    id: root

    property int size: 24
    // Follows the theme until a placer sets a colour of its own.
    property color color: typeof NRThemeManager !== "undefined" ? NRThemeManager.norvikRed : "transparent"
    property bool running: visible

    function lineW() {
        return Math.max(2, size / 10)
    }

    implicitWidth: size
    implicitHeight: size

    Canvas {
        id: canvas
        objectName: "spinnerCanvas"
        width: root.size
        height: root.size
        anchors.centerIn: parent
        antialiasing: true

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.clearRect(0, 0, width, height)
            const lw = root.lineW()
            const radius = (Math.min(width, height) - lw) / 2
            const arcLength = 1.2
            const gap = 0.37
            const opacities = [1.0, 0.65, 0.35, 0.12]
            ctx.lineWidth = lw
            ctx.lineCap = "round"
            for (let i = 0; i < 4; ++i) {
                const start = -Math.PI / 2 + i * (arcLength + gap)
                ctx.strokeStyle = Qt.rgba(root.color.r, root.color.g, root.color.b, opacities[i])
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, radius, start, start + arcLength, false)
                ctx.stroke()
            }
        }
    }

    // An animator keeps turning on the render thread while the GUI thread is busy.
    RotationAnimator {
        objectName: "spinnerRotation"
        target: canvas
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: root.running && root.visible
    }

    onColorChanged: canvas.requestPaint()
    onSizeChanged: canvas.requestPaint()
    Component.onCompleted: canvas.requestPaint()

    Connections {
        target: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
        function onThemeChanged() { canvas.requestPaint() }
    }
}
