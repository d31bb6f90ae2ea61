import QtQuick
import QtQuick.Layouts

// The power tab of the remote management page: one card per action; a click
// asks the page's confirmation, which sends the action.
ColumnLayout {
    id: tab

    property Item page

    readonly property var _theme: NRThemeManager
    readonly property bool _busy: page !== null && page._busy

    spacing: 12

    Repeater {
        model: ["restart", "shutdown", "sleep"]

        Rectangle {
            id: card
            required property string modelData
            objectName: "power_" + modelData
            Layout.fillWidth: true
            Layout.preferredHeight: 72
            radius: 8
            color: tab._theme.pageBg
            border.width: 1
            border.color: tab._theme.border

            RowLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 16

                Column {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        text: tab.page ? tab.page._powerLabel(card.modelData) : ""
                        color: tab._theme.textPrimary
                        font.family: tab._theme.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    Text {
                        width: parent.width
                        text: card.modelData === "restart" ? qsTranslate("ManagementCommandsPage", "Reboot the device")
                            : card.modelData === "shutdown" ? qsTranslate("ManagementCommandsPage", "Power off the device")
                            : qsTranslate("ManagementCommandsPage", "Put device to sleep")
                        color: tab._theme.textMuted
                        font.family: tab._theme.fontFamily
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                }

                Rectangle {
                    objectName: "powerButton_" + card.modelData
                    Layout.preferredWidth: 90
                    Layout.preferredHeight: 36
                    radius: 6
                    color: actMa.containsMouse ? Qt.lighter(tab._theme.safetyStop, 1.1) : tab._theme.safetyStop
                    opacity: tab._busy ? 0.4 : 1.0

                    Text {
                        id: actLabel
                        anchors.centerIn: parent
                        text: tab.page ? tab.page._powerLabel(card.modelData) : ""
                        color: "#FFFFFF"
                        font.family: tab._theme.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                    }
                    MouseArea {
                        id: actMa
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: !tab._busy
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: actLabel.text
                        Accessible.onPressAction: tab.page._askPower(card.modelData)
                        onClicked: tab.page._askPower(card.modelData)
                    }
                }
            }
        }
    }

    Item {
        Layout.fillHeight: true
    }
}
