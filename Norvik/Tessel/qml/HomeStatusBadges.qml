import QtQuick

// The home screen's line of device-count pills: all, online, offline and,
// only while there are any, devices in a warning state.
Item {
    id: root

    readonly property var _dash: typeof dashboardData !== "undefined" ? dashboardData : null

    implicitHeight: 36

    component Badge: Rectangle {
        id: badge
        property string label: ""
        property int value: 0
        property color tone: NRThemeManager.textPrimary

        height: 26
        width: content.implicitWidth + 18
        radius: 13
        color: NRThemeManager.pageBg
        border.width: 1
        border.color: NRThemeManager.border
        Accessible.role: Accessible.StaticText
        Accessible.name: label + " " + value

        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: badge.tone
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: badge.label
                color: NRThemeManager.textMuted
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 12
            }
            Text {
                objectName: "badgeValue"
                anchors.verticalCenter: parent.verticalCenter
                text: String(badge.value)
                color: badge.tone
                font.family: NRThemeManager.monoFontFamily
                font.pixelSize: 12
                font.bold: true
            }
        }
    }

    Row {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Badge {
            objectName: "totalBadge"
            label: qsTr("전체")
            value: root._dash ? root._dash.totalDevices : 0
            tone: NRThemeManager.textPrimary
        }
        Badge {
            objectName: "onlineBadge"
            label: qsTr("온라인")
            value: root._dash ? root._dash.onlineDevices : 0
            tone: NRThemeManager.safetyRun
        }
        Badge {
            objectName: "offlineBadge"
            label: qsTr("오프라인")
            value: root._dash ? root._dash.offlineDevices : 0
            tone: NRThemeManager.textMuted
        }
        Badge {
            objectName: "warningBadge"
            label: qsTr("경고")
            value: root._dash ? root._dash.warningDevices : 0
            tone: NRThemeManager.safetyWarning
            visible: !!root._dash && root._dash.warningDevices > 0
        }
    }
}
