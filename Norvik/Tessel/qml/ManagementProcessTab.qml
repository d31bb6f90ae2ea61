import QtQuick
import QtQuick.Layouts

// The processes tab of the remote management page: the count, Refresh, and a
// row per process with its ID, name, processor load, memory and Kill.
ColumnLayout {
    id: tab

    property Item page
    property var model

    readonly property var _theme: NRThemeManager

    function _present(v) {
        return v !== undefined && v !== null && v !== ""
    }
    function _pidOf(row) {
        return _present(row.pid) ? row.pid : (_present(row.Pid) ? row.Pid : undefined)
    }

    spacing: 10

    RowLayout {
        Layout.fillWidth: true

        Text {
            objectName: "processTitle"
            Layout.fillWidth: true
            text: qsTranslate("ManagementCommandsPage", "Running processes (%1)").arg(tab.model ? tab.model.count : 0)
            color: tab._theme.textPrimary
            font.family: tab._theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        ManagementSmallButton {
            objectName: "processRefresh"
            implicitWidth: 80
            implicitHeight: 30
            text: qsTranslate("ManagementCommandsPage", "Refresh")
            onClicked: {
                if (tab.page.deviceId !== "" && tab.page._manager !== null)
                    tab.page._manager.loadProcesses(tab.page.deviceId)
            }
        }
    }

    ListView {
        id: list
        objectName: "processList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: tab.model

        delegate: Rectangle {
            id: row
            required property int index
            required property var model
            readonly property var _pid: tab._pidOf(model)
            readonly property var _name: tab._present(model.name) ? model.name
                                          : (tab._present(model.Name) ? model.Name : "-")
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
                    objectName: "pidCell"
                    Layout.preferredWidth: 80
                    text: row._pid !== undefined ? String(row._pid) : ""
                    color: tab._theme.textMuted
                    font.family: tab._theme.monoFontFamily
                    font.pixelSize: 12
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "nameCell"
                    Layout.fillWidth: true
                    text: String(row._name)
                    color: tab._theme.textPrimary
                    font.family: tab._theme.fontFamily
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "cpuCell"
                    Layout.preferredWidth: 80
                    horizontalAlignment: Text.AlignRight
                    text: tab._present(row.model.cpu) ? Number(row.model.cpu).toFixed(1) + "%" : ""
                    color: tab._theme.textMuted
                    font.family: tab._theme.monoFontFamily
                    font.pixelSize: 12
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "memCell"
                    Layout.preferredWidth: 100
                    horizontalAlignment: Text.AlignRight
                    // Halves upwards: 12.5 MB shows as 13 MB.
                    text: tab._present(row.model.memMb) ? Math.floor(Number(row.model.memMb) + 0.5) + " MB" : ""
                    color: tab._theme.textMuted
                    font.family: tab._theme.monoFontFamily
                    font.pixelSize: 12
                    textFormat: Text.PlainText
                }
                ManagementSmallButton {
                    objectName: "killButton"
                    implicitWidth: 60
                    implicitHeight: 26
                    tone: tab._theme.safetyStop
                    text: qsTranslate("ManagementCommandsPage", "Kill")
                    accessibleName: text + " " + row._name
                    onClicked: {
                        const pid = Number(row._pid)
                        if (row._pid !== undefined && pid !== 0 && !isNaN(pid) && tab.page.deviceId !== ""
                                && tab.page._manager !== null)
                            tab.page._manager.killProcess(tab.page.deviceId, pid)
                    }
                }
            }
        }

        Text {
            objectName: "processEmpty"
            anchors.centerIn: parent
            visible: (!tab.model || tab.model.count === 0) && tab.page !== null && !tab.page._busy
            text: qsTranslate("ManagementCommandsPage", "No processes loaded. Click Refresh.")
            color: tab._theme.textMuted
            font.pixelSize: 13
        }
    }
}
