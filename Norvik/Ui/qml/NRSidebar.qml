import QtQuick
import QtQuick.Controls

// The collapsible navigation bar: one row per entry (image and label), the
// active entry marked on the left edge, and a toggle at the bottom between
// icons only and icons with labels. Which entry is active is the owner's
// data; a click only reports the entry.
Item {
    id: root

    property bool collapsed: false
    property var model: []

    signal itemClicked(int index, string path)

    implicitWidth: collapsed ? 64 : 192
    Behavior on implicitWidth { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
    implicitHeight: parent ? parent.height : 600

    Rectangle {
        id: background
        objectName: "background"
        anchors.fill: parent
        color: NRThemeManager.surface

        Rectangle {
            objectName: "rightBorder"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: NRThemeManager.border
        }
    }

    Column {
        id: navColumn
        objectName: "navColumn"
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 2

        Repeater {
            model: root.model

            Item {
                id: navItem
                objectName: "navItem_" + index
                readonly property var entry: modelData
                readonly property string label: entry && entry.label ? entry.label : ""
                readonly property bool isActive: !!(entry && entry.active)
                readonly property bool isHovered: itemMouseArea.containsMouse
                width: navColumn.width
                height: 40

                Rectangle {
                    id: activeIndicator
                    objectName: "activeIndicator"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 2
                    height: navItem.isActive ? 20 : 0
                    Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    radius: 1
                    color: NRThemeManager.norvikRed
                }
                Rectangle {
                    objectName: "rowFill"
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    radius: 6
                    color: navItem.isActive || navItem.isHovered ? NRThemeManager.surfaceHover : "transparent"
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
                }
                Row {
                    objectName: "itemContent"
                    anchors.left: parent.left
                    anchors.leftMargin: root.collapsed ? 20 : 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12

                    Image {
                        id: navIcon
                        objectName: "navIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        sourceSize.width: 20
                        sourceSize.height: 20
                        source: navItem.entry && navItem.entry.icon ? navItem.entry.icon : ""
                        opacity: navItem.isActive ? 1.0 : 0.7
                        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    }
                    Text {
                        objectName: "navLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !root.collapsed
                        opacity: root.collapsed ? 0.0 : 1.0
                        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                        width: root.collapsed ? 0 : 120
                        text: navItem.label
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        verticalAlignment: Text.AlignVCenter
                        color: navItem.isActive ? NRThemeManager.textPrimary : NRThemeManager.textSecondary
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 14
                        font.weight: navItem.isActive ? Font.Medium : Font.Normal
                    }
                }
                MouseArea {
                    id: itemMouseArea
                    objectName: "itemMouseArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    Accessible.role: Accessible.Button
                    Accessible.name: navItem.label
                    Accessible.checked: navItem.isActive
                    Accessible.onPressAction: itemMouseArea.report()
                    onClicked: report()

                    function report() {
                        root.itemClicked(index, navItem.entry && navItem.entry.path ? navItem.entry.path : "")
                    }
                }
                ToolTip {
                    id: tooltip
                    objectName: "tooltip"
                    visible: root.collapsed && navItem.isHovered
                    delay: 400
                    text: navItem.label
                    x: navItem.width + 4
                    y: (navItem.height - height) / 2

                    contentItem: Text {
                        text: tooltip.text
                        textFormat: Text.PlainText
                        color: NRThemeManager.textPrimary
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 12
                    }
                    background: Rectangle {
                        color: NRThemeManager.surface
                        border.width: 1
                        border.color: NRThemeManager.border
                        radius: 4
                    }
                }
            }
        }
    }

    Item {
        id: toggleButton
        objectName: "toggleButton"
        width: 32
        height: 32
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12

        Rectangle {
            objectName: "toggleFill"
            anchors.fill: parent
            radius: 6
            color: toggleMouseArea.containsMouse ? NRThemeManager.surfaceHover : "transparent"
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
        }
        // Painted once and on a theme switch; collapsing only turns it.
        Canvas {
            id: chevronCanvas
            objectName: "chevronCanvas"
            width: 16
            height: 16
            anchors.centerIn: parent
            rotation: root.collapsed ? 0 : 180
            Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

            onPaint: {
                const ctx = getContext("2d")
                ctx.clearRect(0, 0, width, height)
                ctx.strokeStyle = NRThemeManager.textSecondary.toString()
                ctx.lineWidth = 1.5
                ctx.lineCap = "round"
                ctx.lineJoin = "round"
                ctx.beginPath()
                ctx.moveTo(5, 3)
                ctx.lineTo(11, 8)
                ctx.lineTo(5, 13)
                ctx.stroke()
            }

            Connections {
                target: NRThemeManager
                function onThemeChanged() { chevronCanvas.requestPaint() }
            }
        }
        MouseArea {
            id: toggleMouseArea
            objectName: "toggleMouseArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            Accessible.role: Accessible.Button
            Accessible.name: root.collapsed ? qsTr("Expand sidebar") : qsTr("Collapse sidebar")
            Accessible.onPressAction: root.collapsed = !root.collapsed
            onClicked: root.collapsed = !root.collapsed
        }
    }
}
