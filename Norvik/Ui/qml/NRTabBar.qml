import QtQuick

// A row of filter tabs on a full-width base line, each with an optional count
// badge. The active tab carries an accent bar; a click makes a tab active and
// is reported, the owner filters.
Item {
    id: root

    property var model: []
    property int currentIndex: 0

    signal tabClicked(int index)

    implicitWidth: tabRow.implicitWidth
    implicitHeight: 40

    Rectangle {
        objectName: "baseLine"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: NRThemeManager.border
    }

    Row {
        id: tabRow
        objectName: "tabRow"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        spacing: 0

        Repeater {
            model: root.model

            Item {
                id: tabItem
                objectName: "tabItem_" + index
                readonly property int tabIndex: index
                readonly property bool isActive: root.currentIndex === tabIndex
                readonly property bool isHovered: tabMouseArea.containsMouse
                readonly property var tabData: modelData
                readonly property string label: tabData && tabData.label ? String(tabData.label) : ""
                readonly property bool hasCount: tabData !== null && tabData !== undefined
                                                 && tabData.count !== undefined && tabData.count !== null
                width: tabContent.implicitWidth + 32
                height: tabRow.height

                Rectangle {
                    objectName: "hoverWash"
                    anchors.fill: parent
                    color: tabItem.isHovered && !tabItem.isActive ? NRThemeManager.surfaceHover : "transparent"
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                }
                Row {
                    id: tabContent
                    objectName: "tabContent"
                    anchors.centerIn: parent
                    spacing: 6

                    Text {
                        objectName: "tabLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: tabItem.label
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        color: tabItem.isActive ? NRThemeManager.textPrimary : NRThemeManager.textMuted
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 13
                        font.weight: tabItem.isActive ? Font.Medium : Font.Normal
                    }
                    Rectangle {
                        id: badge
                        objectName: "countBadge"
                        readonly property color tint: tabItem.isActive ? NRThemeManager.norvikRed
                                                                       : NRThemeManager.textMuted
                        anchors.verticalCenter: parent.verticalCenter
                        visible: tabItem.hasCount
                        width: Math.max(countText.implicitWidth + 10, 20)
                        height: 18
                        radius: 9
                        color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

                        Text {
                            id: countText
                            objectName: "countText"
                            anchors.centerIn: parent
                            text: tabItem.hasCount ? String(tabItem.tabData.count) : ""
                            textFormat: Text.PlainText
                            color: tabItem.isActive ? NRThemeManager.norvikRed : NRThemeManager.textMuted
                            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                            font.family: NRThemeManager.monoFontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }
                    }
                }
                Rectangle {
                    objectName: "activeIndicator"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 2
                    visible: tabItem.isActive
                    color: NRThemeManager.norvikRed
                }
                MouseArea {
                    id: tabMouseArea
                    objectName: "tabMouseArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    Accessible.role: Accessible.PageTab
                    Accessible.name: tabItem.hasCount ? tabItem.label + " " + countText.text : tabItem.label
                    Accessible.selected: tabItem.isActive
                    Accessible.onPressAction: tabItem.click()
                    onClicked: tabItem.click()
                }

                function click() {
                    root.currentIndex = tabIndex
                    root.tabClicked(tabIndex)
                }
            }
        }
    }
}
