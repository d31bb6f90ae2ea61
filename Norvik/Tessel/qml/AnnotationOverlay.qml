import QtQuick

// The technician's ink over the PC's picture. The strokes are the session's
// annotation manager's: this layer paints them where the picture is now and
// turns left-button drags on the picture into strokes in 0..1 picture
// coordinates. Whoever places it gives the mapping through the picture's
// letterboxed, scrolled rectangle and binds `visible` to the manager's
// `isActive`.
Item {
    id: root

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    property var annotationManager: _app ? _app.annotationManager : null
    // By default the whole layer is the picture.
    property var toRemote: function (x, y, clamp) {
        if (root.width <= 0 || root.height <= 0)
            return null
        // A point exactly on the right or bottom edge is on the picture.
        if (!clamp && (x < 0 || y < 0 || x > root.width || y > root.height))
            return null
        return Qt.point(Math.max(0, Math.min(1, x / root.width)), Math.max(0, Math.min(1, y / root.height)))
    }
    property var toLocal: function (x, y) {
        return Qt.point(x * root.width, y * root.height)
    }
    // Anything that moves the picture under the layer: each change repaints.
    property var mappingKey
    property real paletteTopMargin: 8

    readonly property alias drawCanvas: drawCanvas
    readonly property alias drawArea: drawArea
    readonly property alias palette: palette
    readonly property alias toolRow: toolRow

    // Fixed, not theme tokens: these colours land on the PC's screen and stay
    // the same in both themes.
    readonly property var _penColours: ["#D8242F", "#FFFFFF", "#FFD600", "#00C853", "#2196F3"]
    readonly property var _penColourNames: [qsTr("Red"), qsTr("White"), qsTr("Yellow"), qsTr("Green"), qsTr("Blue")]
    readonly property var _penWidths: [2, 4, 6]

    onMappingKeyChanged: drawCanvas.requestPaint()

    Connections {
        target: root.annotationManager
        ignoreUnknownSignals: true
        function onStrokesChanged() { drawCanvas.requestPaint() }
    }

    Canvas {
        id: drawCanvas
        objectName: "drawCanvas"
        anchors.fill: parent

        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        onPaint: {
            const ctx = getContext("2d")
            ctx.clearRect(0, 0, width, height)
            const strokes = root.annotationManager ? root.annotationManager.strokeList : []
            for (const stroke of strokes) {
                const points = stroke.points
                if (!points || points.length < 2)
                    continue
                ctx.beginPath()
                ctx.strokeStyle = stroke.color
                ctx.lineWidth = stroke.thickness
                ctx.lineCap = "round"
                ctx.lineJoin = "round"
                const first = root.toLocal(points[0].x, points[0].y)
                ctx.moveTo(first.x, first.y)
                for (let i = 1; i < points.length; ++i) {
                    const p = root.toLocal(points[i].x, points[i].y)
                    ctx.lineTo(p.x, p.y)
                }
                ctx.stroke()
            }
        }
    }

    MouseArea {
        id: drawArea
        objectName: "drawArea"
        property bool drawing: false

        anchors.fill: parent
        enabled: root.visible && root.annotationManager !== null
        acceptedButtons: Qt.LeftButton
        // A flickable around the picture must not take the drag over.
        preventStealing: true

        function finish() {
            if (drawing && root.annotationManager)
                root.annotationManager.endStroke()
            drawing = false
        }

        // A press off the picture starts nothing, yet is still taken so
        // that it reaches nothing below.
        onPressed: (mouse) => {
            const p = root.toRemote(mouse.x, mouse.y, false)
            if (p && root.annotationManager) {
                drawing = true
                root.annotationManager.beginStroke(p.x, p.y)
            }
        }
        // Clamped: a drag past the picture's edge runs along that edge.
        onPositionChanged: (mouse) => {
            if (!drawing)
                return
            const p = root.toRemote(mouse.x, mouse.y, true)
            if (p && root.annotationManager)
                root.annotationManager.continueStroke(p.x, p.y)
        }
        onReleased: finish()
        // A stroke whose press was taken away is kept like a released one.
        onCanceled: finish()
    }

    Rectangle {
        id: palette
        objectName: "annotationPalette"
        anchors.top: parent.top
        anchors.topMargin: root.paletteTopMargin
        anchors.horizontalCenter: parent.horizontalCenter
        height: 40
        width: toolRow.implicitWidth + 24
        radius: 8
        color: root._theme ? Qt.rgba(root._theme.surface.r, root._theme.surface.g, root._theme.surface.b, 0.95) : "transparent"
        border.width: 1
        border.color: root._theme ? root._theme.border : "transparent"

        // Between the buttons a press starts no stroke on the layer below.
        MouseArea {
            objectName: "paletteBackground"
            anchors.fill: parent
        }

        Row {
            id: toolRow
            objectName: "toolRow"
            anchors.centerIn: parent
            spacing: 8

            Rectangle {
                objectName: "penMark"
                width: 28
                height: 28
                radius: 6
                color: root.annotationManager && root._theme ? root._theme.norvikRed : "transparent"
                Text {
                    anchors.centerIn: parent
                    text: "\u270F"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: "white"
                }
            }

            Rectangle {
                width: 1
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                color: root._theme ? root._theme.border : "transparent"
            }

            Repeater {
                model: root._penColours
                delegate: Rectangle {
                    id: swatch
                    required property string modelData
                    required property int index
                    // As colours, not as texts: the manager keeps lower case.
                    readonly property bool picked: !!root.annotationManager
                                                   && Qt.colorEqual(root.annotationManager.currentColor, modelData)
                    objectName: "swatch_" + index
                    width: 20
                    height: 20
                    radius: 10
                    anchors.verticalCenter: parent.verticalCenter
                    color: modelData
                    border.width: picked ? 2 : 1
                    border.color: !root._theme ? "transparent" : picked ? root._theme.textPrimary : root._theme.border
                    scale: picked ? 1.1 : 1.0
                    Accessible.role: Accessible.Button
                    Accessible.name: root._penColourNames[index]
                    Accessible.onPressAction: swatchArea.pick()

                    MouseArea {
                        id: swatchArea
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        function pick() {
                            if (root.annotationManager)
                                root.annotationManager.currentColor = swatch.modelData
                        }
                        onClicked: pick()
                    }
                }
            }

            Rectangle {
                width: 1
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                color: root._theme ? root._theme.border : "transparent"
            }

            Repeater {
                model: root._penWidths
                delegate: Rectangle {
                    id: widthButton
                    required property int modelData
                    readonly property bool picked: !!root.annotationManager && root.annotationManager.thickness === modelData
                    objectName: "width_" + modelData
                    width: 32
                    height: 24
                    radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Pen width %1 px").arg(modelData)
                    Accessible.onPressAction: widthArea.pick()

                    Text {
                        objectName: "widthLabel"
                        anchors.centerIn: parent
                        text: widthButton.modelData + "px"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.family: root._theme ? root._theme.monoFontFamily : "monospace"
                        font.bold: widthButton.picked
                        color: !root._theme ? "gray" : widthButton.picked ? root._theme.norvikRed : root._theme.textMuted
                    }
                    MouseArea {
                        id: widthArea
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        function pick() {
                            if (root.annotationManager)
                                root.annotationManager.thickness = widthButton.modelData
                        }
                        onClicked: pick()
                    }
                }
            }

            Rectangle {
                width: 1
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                color: root._theme ? root._theme.border : "transparent"
            }

            Rectangle {
                id: clearButton
                objectName: "clearButton"
                width: 28
                height: 28
                radius: 6
                color: "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Clear all drawings")
                Accessible.onPressAction: clearArea.clear()

                Text {
                    anchors.centerIn: parent
                    text: "\u2715"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: root._theme ? root._theme.textMuted : "gray"
                }
                MouseArea {
                    id: clearArea
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    function clear() {
                        if (root.annotationManager)
                            root.annotationManager.clearAll()
                    }
                    onEntered: clearButton.color = Qt.rgba(1, 1, 1, 0.05)
                    onExited: clearButton.color = "transparent"
                    onClicked: clear()
                }
            }
        }
    }
}
