import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "NRTime.js" as NRTime

// The device list of the Devices page: selection bar, column header and one
// row per device of the shown page. Every cell reads the row's own
// properties, never the model's roles directly.
ColumnLayout {
    id: table

    readonly property int colCheck: 22
    readonly property int colStatus: 24
    readonly property int colHost: 200
    readonly property int colConnId: 95
    readonly property int colOs: 80
    readonly property int colGroup: 95
    readonly property int colActions: 150

    readonly property var _theme: NRThemeManager
    // The Devices page, whose dialogs and toast the row actions use.
    property Item page: null

    spacing: 0

    function _tint(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    function _formatConnId(id) {
        const plain = id.replace(/-/g, "")
        if (plain.length === 9)
            return plain.substring(0, 3) + "-" + plain.substring(3, 6) + "-" + plain.substring(6, 9)
        return id
    }

    // The entry of the device's group among `entries` ("None" first). The
    // box resets itself to its first entry whenever it is handed new
    // entries (also on a change of language), so the binding reads them too.
    function _groupIndex(groupId, entries) {
        if (groupId === "" || !page)
            return 0
        const at = page.groupIds.indexOf(groupId) + 1
        return entries && at < entries.length ? at : 0
    }

    function _afterGroupPick() {
        deviceListModel.refresh()
        if (typeof tesselApp !== "undefined" && tesselApp)
            tesselApp.fetchDeviceGroups()
    }

    function _statusColor(status) {
        if (status === "ONLINE")
            return _theme.safetyRun
        if (status === "BUSY")
            return _theme.safetyWarning
        return _theme.safetyStop
    }

    // Selection bar.
    Rectangle {
        objectName: "selectionBar"
        Layout.fillWidth: true
        Layout.preferredHeight: deviceListModel.selectedCount > 0 ? 42 : 0
        visible: deviceListModel.selectedCount > 0
        radius: 6
        color: table._tint(table._theme.norvikRed, 0.08)
        border.width: 1
        border.color: table._theme.norvikRed

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            spacing: 8

            Text {
                objectName: "selectedCountText"
                Layout.fillWidth: true
                text: qsTranslate("DevicesPage", "%1 selected").arg(deviceListModel.selectedCount)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: table._theme.norvikRed
                font.family: table._theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
            }

            Button {
                id: moveButton
                objectName: "moveToGroupButton"
                text: qsTranslate("DevicesPage", "Move to group…")
                font.pixelSize: 12
                Accessible.name: text
                // A screen reader's press acts as a click (the toolkit's own
                // press does nothing).
                Accessible.onPressAction: if (moveButton.enabled) moveButton.clicked()
                onClicked: if (table.page) table.page.groupMoverPopover.open()
            }

            Button {
                id: clearButton
                objectName: "clearSelectionButton"
                flat: true
                text: qsTranslate("DevicesPage", "Clear")
                font.pixelSize: 12
                Accessible.name: text
                Accessible.onPressAction: if (clearButton.enabled) clearButton.clicked()
                onClicked: deviceListModel.clearSelection()
            }
        }
    }

    // Column header.
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 36
        radius: 6
        color: table._theme.surface

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8

            CheckBox {
                id: headerCheck
                objectName: "headerCheck"
                Layout.preferredWidth: table.colCheck
                Layout.maximumWidth: table.colCheck
                Layout.alignment: Qt.AlignVCenter
                padding: 0
                checked: deviceListModel.allSelected
                Accessible.name: qsTranslate("DevicesPage", "Select all")
                // The toolkit's own toggle would flip the box alone and leave
                // the selection as it was: a screen reader's press or toggle
                // acts as a click, here and on the rows' boxes.
                Accessible.onPressAction: if (headerCheck.enabled) headerCheck.clicked()
                Accessible.onToggleAction: if (headerCheck.enabled) headerCheck.clicked()
                onClicked: {
                    if (deviceListModel.allSelected)
                        deviceListModel.clearSelection()
                    else
                        deviceListModel.selectAll()
                    // A click sets the box by itself; the model decides.
                    checked = Qt.binding(function() { return deviceListModel.allSelected })
                }
            }

            Item { Layout.preferredWidth: table.colStatus }

            HeaderText { text: qsTranslate("DevicesPage", "Hostname"); Layout.preferredWidth: table.colHost; Layout.maximumWidth: table.colHost }
            HeaderText {
                text: qsTranslate("DevicesPage", "Connection ID")
                font.family: table._theme.monoFontFamily
                Layout.preferredWidth: table.colConnId
                Layout.maximumWidth: table.colConnId
            }
            HeaderText { text: qsTranslate("DevicesPage", "OS"); Layout.preferredWidth: table.colOs; Layout.maximumWidth: table.colOs }
            HeaderText { text: qsTranslate("DevicesPage", "Group"); Layout.preferredWidth: table.colGroup; Layout.maximumWidth: table.colGroup }
            HeaderText { text: qsTranslate("DevicesPage", "Last Seen"); Layout.fillWidth: true }
            HeaderText {
                text: qsTranslate("DevicesPage", "Actions")
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: table.colActions
                Layout.maximumWidth: table.colActions
            }
        }
    }

    ListView {
        id: deviceListView
        objectName: "deviceListView"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 0
        boundsBehavior: Flickable.StopAtBounds
        // A page holds a few dozen rows at most: every one of them is kept
        // (those out of sight made in idle time), so that scrolling moves
        // rows instead of making and dropping them at each step.
        cacheBuffer: count * 52
        model: deviceListModel
        delegate: rowDelegate
    }

    Component {
        id: rowDelegate

        Rectangle {
            id: row

            required property int index
            required property var model

            readonly property string _devId: model.deviceId || ""
            readonly property string _hostname: model.hostname || ""
            readonly property string _displayName: model.displayName || ""
            readonly property string _connId: model.connectionId || ""
            readonly property string _osName: model.osName || ""
            readonly property string _osVer: model.osVersion || ""
            readonly property string _status: model.status || ""
            readonly property string _ip: model.ipAddress || ""
            readonly property string _lastSeen: model.lastSeenAt || ""
            readonly property string _groupName: model.groupName || ""
            readonly property string _groupId: model.groupId || ""
            readonly property bool _rdpEnabled: model.rdpEnabled === true
            readonly property bool _vncEnabled: model.vncEnabled === true
            readonly property bool _sshEnabled: model.sshEnabled === true
            readonly property bool _telnetEnabled: model.telnetEnabled === true
            readonly property string _preferredMethod: model.preferredMethod || ""
            readonly property string _gatewayRoute: model.gatewayRoute || ""
            readonly property bool _shared: model.shared === true
            readonly property string _sharedFrom: model.sharedFromName || ""
            readonly property bool _awaiting: model.awaitingAcceptance === true
            readonly property string _label: _displayName !== "" ? _displayName : _hostname
            readonly property bool _anyProtocol: _rdpEnabled || _vncEnabled || _sshEnabled || _telnetEnabled

            objectName: "deviceRow_" + _devId
            width: ListView.view ? ListView.view.width : 0
            height: 52
            color: rowMouse.containsMouse ? table._theme.surfaceHover
                 : index % 2 === 0 ? "transparent" : table._tint(table._theme.surface, 0.3)
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

            MouseArea {
                id: rowMouse
                objectName: "rowMouse"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: row._shared ? Qt.ArrowCursor : Qt.PointingHandCursor
                Accessible.role: Accessible.Button
                Accessible.name: row._label
                Accessible.onPressAction: if (!row._shared) navController.navigateToDeviceDetail(row._devId)
                onClicked: {
                    if (!row._shared)
                        navController.navigateToDeviceDetail(row._devId)
                }
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8

                CheckBox {
                    id: rowCheck
                    objectName: "rowCheck"
                    Layout.preferredWidth: table.colCheck
                    Layout.maximumWidth: table.colCheck
                    Layout.alignment: Qt.AlignVCenter
                    padding: 0
                    // A shared device cannot be selected; its box keeps the column.
                    enabled: !row._shared
                    opacity: row._shared ? 0 : 1
                    checked: row.model.selected === true
                    Accessible.name: qsTranslate("DevicesPage", "Select %1").arg(row._label)
                    Accessible.onPressAction: if (rowCheck.enabled) rowCheck.clicked()
                    Accessible.onToggleAction: if (rowCheck.enabled) rowCheck.clicked()
                    onClicked: {
                        deviceListModel.toggleSelected(row._devId)
                        checked = Qt.binding(function() { return row.model.selected === true })
                    }
                }

                Rectangle {
                    objectName: "statusDot"
                    Layout.preferredWidth: table.colStatus
                    Layout.maximumWidth: table.colStatus
                    Layout.alignment: Qt.AlignVCenter
                    color: "transparent"
                    implicitHeight: 8
                    // The colour alone tells a screen reader nothing.
                    Accessible.role: Accessible.StaticText
                    Accessible.name: row._status === "ONLINE" ? qsTranslate("DevicesPage", "Online")
                                   : row._status === "BUSY" ? qsTranslate("DevicesPage", "Busy")
                                   : qsTranslate("DevicesPage", "Offline")

                    Rectangle {
                        objectName: "statusDotFill"
                        width: 8
                        height: 8
                        radius: 4
                        anchors.verticalCenter: parent.verticalCenter
                        color: table._statusColor(row._status)
                    }
                }

                // Name with ownership marks, then the ways in. Laid out by
                // hand: the badges keep their whole size, wrapping onto a
                // second line before the name would be squeezed away, and the
                // name and ownership badges take what is left.
                Item {
                    id: nameCell
                    objectName: "nameCell"
                    Layout.preferredWidth: table.colHost
                    Layout.maximumWidth: table.colHost
                    Layout.fillHeight: true
                    clip: true

                    // The least the name keeps beside the protocol badges.
                    readonly property int _nameMinimum: 64
                    readonly property real _badgesLine: {
                        const items = [norvikBadge, rdpBadge, vncBadge, sshBadge, telnetBadge, routeBadge]
                        let sum = 0
                        let shown = 0
                        for (const item of items) {
                            if (item.visible) {
                                sum += item.width
                                ++shown
                            }
                        }
                        return shown > 0 ? sum + protocolBadges.spacing * (shown - 1) : 0
                    }

                    Column {
                        objectName: "nameColumn"
                        anchors.left: parent.left
                        anchors.right: badgeBox.left
                        anchors.rightMargin: badgeBox.width > 0 ? 6 : 0
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2

                        Text {
                            objectName: "rowLabel"
                            width: parent.width
                            text: row._label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: table._theme.textPrimary
                            font.family: table._theme.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        SharedBadge {
                            objectName: "rowSharedBadge"
                            width: Math.min(implicitWidth, parent.width)
                            organization: row._sharedFrom
                            kind: "from"
                            visible: row._shared
                        }

                        AwaitingAcceptanceBadge {
                            objectName: "rowAwaitingBadge"
                            width: Math.min(implicitWidth, parent.width)
                            visible: row._awaiting
                        }
                    }

                    // As wide as the badges' longest line, so that they end at
                    // the cell's right edge on every row.
                    Item {
                        id: badgeBox
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: {
                            let right = 0
                            for (const item of [norvikBadge, rdpBadge, vncBadge, sshBadge, telnetBadge, routeBadge]) {
                                if (item.visible)
                                    right = Math.max(right, item.x + item.width)
                            }
                            return Math.ceil(right)
                        }
                        height: protocolBadges.height

                        Flow {
                            id: protocolBadges
                            objectName: "protocolBadges"
                            width: Math.min(Math.ceil(nameCell._badgesLine), Math.max(0, nameCell.width - 6 - nameCell._nameMinimum))
                            spacing: 3

                            ProtocolBadge { id: norvikBadge; label: "Norvik"; tone: table._theme.norvikRed; visible: row._connId !== "" }
                            ProtocolBadge { id: rdpBadge; label: "RDP"; tone: table._theme.safetyInfo; visible: row._rdpEnabled }
                            ProtocolBadge { id: vncBadge; label: "VNC"; tone: table._theme.safetyRun; visible: row._vncEnabled }
                            ProtocolBadge { id: sshBadge; label: "SSH"; tone: table._theme.safetyWarning; visible: row._sshEnabled }
                            ProtocolBadge { id: telnetBadge; label: "Telnet"; tone: table._theme.textMuted; visible: row._telnetEnabled }

                            GatewayRouteBadge {
                                id: routeBadge
                                objectName: "rowRouteBadge"
                                route: row._anyProtocol ? row._gatewayRoute : ""
                            }
                        }
                    }
                }

                Text {
                    objectName: "rowConnId"
                    Layout.preferredWidth: table.colConnId
                    Layout.maximumWidth: table.colConnId
                    text: table._formatConnId(row._connId)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: table._theme.textSecondary
                    font.family: table._theme.monoFontFamily
                    font.pixelSize: 12
                }

                Item {
                    Layout.preferredWidth: table.colOs
                    Layout.maximumWidth: table.colOs
                    Layout.fillHeight: true
                    clip: true

                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4

                        OsIcon {
                            id: tblOsIcon
                            objectName: "tblOsIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            osName: row._osName
                            osVersion: row._osVer
                            iconSize: 13
                        }

                        Text {
                            objectName: "rowOsLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: tblOsIcon.osLabel()
                            textFormat: Text.PlainText
                            color: table._theme.textSecondary
                            font.family: table._theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }

                // Moves this one device. Only a person's pick acts: a rebuild
                // of the entries or an update of the row sends nothing. The
                // entry is found by the group's id, as two groups may share a name.
                ComboBox {
                    id: groupCombo
                    objectName: "groupCombo"
                    Layout.preferredWidth: table.colGroup
                    Layout.maximumWidth: table.colGroup
                    implicitHeight: 26
                    font.pixelSize: 12
                    enabled: !row._shared
                    opacity: row._shared ? 0 : 1
                    model: [qsTranslate("DevicesPage", "None")].concat(table.page ? table.page.groupNames : [])
                    currentIndex: table._groupIndex(row._groupId, groupCombo.model)
                    Accessible.name: qsTranslate("DevicesPage", "Group") + " " + row._label
                    onActivated: (index) => {
                        const ids = table.page ? table.page.groupIds : []
                        const groupId = index > 0 && index - 1 < ids.length ? ids[index - 1] : ""
                        if (typeof tesselApp !== "undefined" && tesselApp)
                            tesselApp.assignDeviceToGroup(row._devId, groupId)
                        // Until the list answers, the box shows the group the
                        // device is in, not the one picked.
                        currentIndex = Qt.binding(function() { return table._groupIndex(row._groupId, groupCombo.model) })
                        Qt.callLater(table._afterGroupPick)
                    }

                    background: Rectangle {
                        color: "transparent"
                        radius: 4
                        border.width: 1
                        border.color: groupCombo.pressed ? table._theme.norvikRed : table._theme.border
                    }
                    // Group names are the organisation's own: shown as typed.
                    delegate: ItemDelegate {
                        required property var modelData
                        required property int index
                        width: groupCombo.popup.width
                        highlighted: groupCombo.highlightedIndex === index
                        contentItem: Text {
                            text: parent.modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                            color: parent.highlighted ? parent.palette.highlightedText : parent.palette.text
                            font: groupCombo.font
                        }
                    }
                    contentItem: Text {
                        leftPadding: 6
                        text: groupCombo.displayText
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        color: table._theme.textMuted
                        font: groupCombo.font
                    }
                }

                Text {
                    objectName: "rowLastSeen"
                    Layout.fillWidth: true
                    text: NRTime.operationalTime(row._lastSeen)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: table._theme.textMuted
                    font.family: table._theme.fontFamily
                    font.pixelSize: 12
                }

                DeviceRowActions {
                    objectName: "rowActionsCell"
                    Layout.preferredWidth: table.colActions
                    Layout.maximumWidth: table.colActions
                    Layout.fillHeight: true
                    row: row
                    page: table.page
                }
            }
        }
    }

    component HeaderText: Text {
        color: table._theme.textMuted
        font.family: table._theme.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
        elide: Text.ElideRight
    }

    component ProtocolBadge: Rectangle {
        id: badge
        property string label: ""
        property color tone: "transparent"

        width: badgeText.implicitWidth + 6
        height: badgeText.implicitHeight + 2
        radius: 3
        color: Qt.rgba(tone.r, tone.g, tone.b, 0.1)
        border.width: 1
        border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.2)
        Accessible.role: Accessible.StaticText
        Accessible.name: label

        Text {
            id: badgeText
            anchors.centerIn: parent
            text: badge.label
            color: badge.tone
            font.family: table._theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
}
