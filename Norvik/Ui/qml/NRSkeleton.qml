import QtQuick

// Placeholder bars for a table that is still loading, with one faint
// highlight sweeping over every bar in step.
Item {
    id: root

    property int rows: 5
    property int columns: 4
    property int rowHeight: 48

    // Phase of the sweep in bar widths: the highlight's left edge sits at
    // _shimmerX bar widths from the bar's left edge.
    property real _shimmerX: -1.0

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    implicitWidth: 600
    implicitHeight: rows * rowHeight

    // One animated number for the whole grid; it runs only while shown, so a
    // hidden skeleton redraws nothing, and a shown one starts from the left.
    NumberAnimation {
        id: sweep
        objectName: "sweep"
        target: root
        property: "_shimmerX"
        from: -1.0
        to: 2.0
        duration: 1500
        loops: Animation.Infinite
        running: root.visible
    }

    Column {
        objectName: "grid"
        width: parent.width

        Repeater {
            model: Math.max(0, root.rows)

            Item {
                id: rowItem
                width: parent.width
                height: root.rowHeight

                Row {
                    x: 12
                    width: parent.width - 24
                    height: parent.height
                    spacing: 12

                    Repeater {
                        model: Math.max(0, root.columns)

                        Item {
                            width: (rowItem.width - 24 - (root.columns - 1) * 12) / root.columns
                            height: root.rowHeight

                            Rectangle {
                                id: bar
                                objectName: "bar"
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width
                                height: 16
                                radius: 4
                                color: root._theme ? root._theme.surface : "transparent"
                                clip: true

                                Rectangle {
                                    objectName: "highlight"
                                    x: root._shimmerX * bar.width
                                    width: bar.width * 0.6
                                    height: bar.height
                                    radius: 4
                                    gradient: Gradient {
                                        orientation: Gradient.Horizontal
                                        GradientStop { position: 0.0; color: "transparent" }
                                        GradientStop {
                                            position: 0.5
                                            color: root._theme ? Qt.rgba(root._theme.textMuted.r, root._theme.textMuted.g,
                                                                         root._theme.textMuted.b, 0.08)
                                                               : "transparent"
                                        }
                                        GradientStop { position: 1.0; color: "transparent" }
                                    }
                                }
                            }
                        }
                    }
                }

                Rectangle {
                    objectName: "separator"
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: root._theme ? root._theme.border : "transparent"
                    opacity: 0.3
                }
            }
        }
    }
}
