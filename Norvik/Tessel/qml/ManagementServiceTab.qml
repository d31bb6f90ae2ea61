import QtQuick
import QtQuick.Layouts

// The services tab of the remote management page: the count, Refresh, and a
// row per service with its shown name, state, and Start, Stop and Restart,
// which act on the service's key name.
ColumnLayout {
    id: tab

    property Item page
    property var model

    readonly property var _theme: NRThemeManager

    function _present(v) {
        return v !== undefined && v !== null && v !== ""
    }
    function _act(row, action) {
        const name = _present(row.name) ? String(row.name) : (_present(row.displayName) ? String(row.displayName) : "")
        if (name !== "" && tab.page.deviceId !== "" && tab.page._manager !== null)
            tab.page._manager.serviceAction(tab.page.deviceId, name, action)
    }

    spacing: 10

    RowLayout {
        Layout.fillWidth: true

        Text {
            objectName: "serviceTitle"
            Layout.fillWidth: true
            text: qsTranslate("ManagementCommandsPage", "Services (%1)").arg(tab.model ? tab.model.count : 0)
            color: tab._theme.textPrimary
            font.family: tab._theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        ManagementSmallButton {
            objectName: "serviceRefresh"
            implicitWidth: 80
            implicitHeight: 30
            text: qsTranslate("ManagementCommandsPage", "Refresh")
            onClicked: {
                if (tab.page.deviceId !== "" && tab.page._manager !== null)
                    tab.page._manager.loadServices(tab.page.deviceId)
            }
        }
    }

    ListView {
        id: list
        objectName: "serviceList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: tab.model

        delegate: Rectangle {
            id: row
            required property int index
            required property var model
            readonly property string _shown: tab._present(model.displayName) ? String(model.displayName)
                                             : (tab._present(model.name) ? String(model.name) : "-")
            readonly property string _state: tab._present(model.state) ? String(model.state)
                                             : (tab._present(model.status) ? String(model.status) : "")
            width: ListView.view.width
            height: 44
            color: index % 2 === 1 ? Qt.rgba(1, 1, 1, 0.02) : "transparent"

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: Qt.rgba(tab._theme.border.r, tab._theme.border.g, tab._theme.border.b, 0.3)
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 12

                Text {
                    objectName: "nameCell"
                    Layout.fillWidth: true
                    text: row._shown
                    color: tab._theme.textPrimary
                    font.family: tab._theme.fontFamily
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "stateCell"
                    Layout.preferredWidth: 100
                    text: row._state
                    color: row._state === "RUNNING" || row._state === "running" || row._state === "active"
                           ? tab._theme.safetyRun : tab._theme.textMuted
                    font.family: tab._theme.monoFontFamily
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                Repeater {
                    model: ["start", "stop", "restart"]

                    ManagementSmallButton {
                        required property string modelData
                        objectName: "service_" + modelData
                        implicitWidth: 60
                        implicitHeight: 26
                        text: modelData === "start" ? qsTranslate("ManagementCommandsPage", "Start")
                            : modelData === "stop" ? qsTranslate("ManagementCommandsPage", "Stop")
                            : qsTranslate("ManagementCommandsPage", "Restart")
                        accessibleName: text + " " + row._shown
                        onClicked: tab._act(row.model, modelData)
                    }
                }
            }
        }

        Text {
            objectName: "serviceEmpty"
            anchors.centerIn: parent
            visible: (!tab.model || tab.model.count === 0) && tab.page !== null && !tab.page._busy
            text: qsTranslate("ManagementCommandsPage", "No services loaded. Click Refresh.")
            color: tab._theme.textMuted
            font.pixelSize: 13
        }
    }
}
