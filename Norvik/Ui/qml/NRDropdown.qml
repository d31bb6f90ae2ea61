import QtQuick

// A single-choice selector worked with the pointer: the face shows the chosen
// entry's label (or the placeholder), a click opens the list below it, a click
// on an entry chooses it, and a click anywhere else in the window closes the
// list without reaching what lies beneath.
Item {
    id: root

    property var model: []
    property string currentValue: ""
    property string placeholder: "Select..."
    property bool expanded: false

    signal selected(string value)

    // The first entry whose value is strictly the current one, or -1.
    readonly property int _matchIndex: {
        if (model === null || model === undefined)
            return -1
        for (let i = 0; i < model.length; ++i) {
            const entry = model[i]
            if (entry !== null && entry !== undefined && entry.value === currentValue)
                return i
        }
        return -1
    }
    readonly property bool _isPlaceholder: _matchIndex < 0
    readonly property string _displayLabel: _isPlaceholder ? placeholder : _labelOf(model[_matchIndex])

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    // The layer and the list live in the window's content item so that they
    // cover, and stand above, everything else in the window.
    readonly property Item _layerParent: Window.window ? Window.window.contentItem : parent

    function _labelOf(entry) {
        if (entry === null || entry === undefined || entry.label === undefined || entry.label === null)
            return ""
        return String(entry.label)
    }

    function _placePopup() {
        if (!_layerParent)
            return
        const origin = root.mapToItem(_layerParent, 0, root.height + 4)
        popup.x = origin.x
        popup.y = origin.y
    }

    implicitWidth: 200
    implicitHeight: 36

    onExpandedChanged: {
        if (expanded) {
            _placePopup()
            openAnimation.restart()
        } else {
            openAnimation.stop()
        }
    }

    Connections {
        target: root._theme
        function onThemeChanged() { chevron.requestPaint() }
    }

    Rectangle {
        id: trigger
        objectName: "trigger"
        anchors.fill: parent
        radius: 6
        color: root._theme ? root._theme.surface : "transparent"
        border.width: root.expanded ? 1.5 : 1
        border.color: !root._theme ? "transparent" : root.expanded ? root._theme.norvikRed : root._theme.border
        Behavior on border.width { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Behavior on border.color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

        Text {
            objectName: "faceLabel"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: root._displayLabel
            textFormat: Text.PlainText
            color: !root._theme ? "transparent" : root._isPlaceholder ? root._theme.textMuted : root._theme.textPrimary
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 14
            elide: Text.ElideRight
        }

        Canvas {
            id: chevron
            objectName: "chevron"
            width: 12
            height: 12
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            // Opening turns the drawn V; it is not drawn again.
            rotation: root.expanded ? 180 : 0
            Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.clearRect(0, 0, width, height)
                ctx.strokeStyle = root._theme ? root._theme.textSecondary.toString() : "transparent"
                ctx.lineWidth = 1.5
                ctx.lineCap = "round"
                ctx.lineJoin = "round"
                ctx.beginPath()
                ctx.moveTo(2, 4)
                ctx.lineTo(6, 8)
                ctx.lineTo(10, 4)
                ctx.stroke()
            }
            Component.onCompleted: requestPaint()
        }

        MouseArea {
            objectName: "triggerMouseArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            Accessible.role: Accessible.ComboBox
            Accessible.name: root._displayLabel
            Accessible.onPressAction: root.expanded = !root.expanded
            onClicked: root.expanded = !root.expanded
        }
    }

    MouseArea {
        id: outsideOverlay
        objectName: "outsideOverlay"
        parent: root._layerParent
        anchors.fill: parent
        z: 998
        // A hidden dropdown leaves no invisible layer over the window.
        visible: root.expanded && root.visible
        onClicked: root.expanded = false
    }

    Rectangle {
        id: popup
        objectName: "popup"
        parent: root._layerParent
        z: 999
        width: root.width
        height: Math.min(optionsColumn.height + 8,
                         (root.model === null || root.model === undefined ? 44 : root.model.length * 36 + 8))
        visible: root.expanded && root.visible
        enabled: root.enabled
        radius: 6
        color: root._theme ? root._theme.surface : "transparent"
        border.width: 1
        border.color: root._theme ? root._theme.border : "transparent"
        // One offscreen layer while the list fades in, so that it fades as a
        // whole; only then: the software renderer does not redraw a standing
        // layer when a row or a theme colour changes.
        layer.enabled: openAnimation.running
        transformOrigin: Item.Center

        ParallelAnimation {
            id: openAnimation
            NumberAnimation { target: popup; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
            NumberAnimation { target: popup; property: "scale"; from: 0.95; to: 1; duration: 200; easing.type: Easing.OutCubic }
        }

        Flickable {
            anchors.fill: parent
            anchors.margins: 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentHeight: optionsColumn.height

            Column {
                id: optionsColumn
                objectName: "optionsColumn"
                width: parent.width

                Repeater {
                    model: root.model

                    Rectangle {
                        id: optionItem
                        objectName: "optionItem"
                        readonly property var entry: modelData
                        readonly property bool isSelected: entry !== null && entry !== undefined
                                                           && entry.value === root.currentValue
                        readonly property bool isHovered: optionMouseArea.containsMouse

                        width: optionsColumn.width
                        height: 36
                        radius: 4
                        color: !root._theme || !(isSelected || isHovered) ? "transparent" : root._theme.surfaceHover
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

                        Text {
                            objectName: "optionLabel"
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: root._labelOf(optionItem.entry)
                            textFormat: Text.PlainText
                            color: !root._theme ? "transparent"
                                 : optionItem.isSelected ? root._theme.norvikRed : root._theme.textPrimary
                            font.family: root._theme ? root._theme.fontFamily : ""
                            font.pixelSize: 13
                            elide: Text.ElideRight
                        }

                        MouseArea {
                            id: optionMouseArea
                            objectName: "optionMouseArea"
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.ListItem
                            Accessible.name: root._labelOf(optionItem.entry)
                            Accessible.onPressAction: choose()
                            onClicked: choose()

                            function choose() {
                                const value = optionItem.entry.value
                                root.currentValue = value
                                root.expanded = false
                                root.selected(value)
                            }
                        }
                    }
                }
            }
        }
    }
}
