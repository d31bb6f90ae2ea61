import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvik.Ui 1.0
import "NRTime.js" as NRTime

// The organisation's devices: searched, filtered by status, paged. The
// filters live in the shared list model; the page only mirrors them.
Item {
    id: root

    property string _deleteTargetId: ""
    property string _deleteTargetName: ""
    property string _deleteTargetConnId: ""
    property string _selectedGroupId: ""
    property string _deleteGroupId: ""
    property string _deleteGroupName: ""
    property string groupDialogEditId: ""
    property bool _showShares: false

    readonly property var _theme: NRThemeManager
    readonly property var _dc: typeof directConnect !== "undefined" ? directConnect : null

    // What the rows' actions use.
    readonly property alias connectChooser: connectChooser
    readonly property alias gatewayCreds: gatewayCreds
    readonly property alias singleRdpCreds: singleRdpCreds
    readonly property alias deleteConfirmDialog: deleteConfirmDialog
    readonly property alias wakeToast: wakeToast

    // A picked protocol and what was typed for it become one launch: saved
    // when asked (RDP is saved by the prompt itself), handed to this launch
    // in any case.
    function _dispatchCredentials(deviceId, protocol, username, password, domain, remember) {
        if (protocol === "" || !_dc)
            return
        if (protocol !== "rdp" && remember && (username + password) !== ""
                && !_dc.saveCredentialsFor(deviceId, protocol, username, password, domain)
                && typeof tesselApp !== "undefined" && tesselApp)
            tesselApp.showFailure(_dc.errorMessage)
        _dc.useCredentialsOnce(deviceId, protocol, username, password, domain)
        if (protocol === "rdp")
            _dc.launchRdp(deviceId)
        else if (protocol === "vnc")
            _dc.launchVncNative(deviceId)
        else if (protocol === "ssh")
            _dc.launchSshNative(deviceId)
        else if (protocol === "telnet")
            _dc.launchTelnetNative(deviceId)
    }

    // A Connection ID as rows show it: nine symbols as three groups of three,
    // anything else as it came.
    function _dashedId(id) {
        if (id === undefined || id === null)
            return ""
        const text = String(id)
        const plain = text.replace(/-/g, "")
        if (plain.length === 9)
            return plain.substring(0, 3) + "-" + plain.substring(3, 6) + "-" + plain.substring(6, 9)
        return text
    }

    function clearFilters() {
        searchField.text = ""
        _selectedGroupId = ""
        deviceListModel.resetFilters()
    }

    function _tint(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    // The model outlives the page: filters of an earlier visit would hide
    // devices behind a page that shows All and an empty search.
    Component.onCompleted: {
        if (typeof tesselApp !== "undefined" && tesselApp)
            tesselApp.fetchDeviceGroups()
        deviceListModel.resetFilters()
    }

    onVisibleChanged: {
        if (!visible)
            return
        deviceListModel.refresh()
        if (typeof tesselApp !== "undefined" && tesselApp)
            tesselApp.fetchDeviceGroups()
    }

    DeviceSharesPage {
        id: sharesPage
        objectName: "sharesPage"
        anchors.fill: parent
        visible: root._showShares
        onBackRequested: root._showShares = false
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        visible: !root._showShares

        // The group column: All, then the organisation's groups with their
        // online and total counts; a choice filters the list beside it.
        ColumnLayout {
            id: groupSidebar
            objectName: "groupSidebar"
            Layout.preferredWidth: 180
            Layout.maximumWidth: 180
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: root._theme.surface

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 4

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        Text {
                            Layout.fillWidth: true
                            text: qsTr("Groups")
                            color: root._theme.textSecondary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }

                        Rectangle {
                            objectName: "addGroupButton"
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            radius: 4
                            color: addGroupMouse.containsMouse ? root._theme.surfaceHover : "transparent"

                            Text {
                                anchors.centerIn: parent
                                text: "+"
                                color: root._theme.textSecondary
                                font.pixelSize: 14
                                font.bold: true
                            }
                            MouseArea {
                                id: addGroupMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                ToolTip.visible: containsMouse
                                ToolTip.delay: 400
                                ToolTip.text: qsTr("Add Group")
                                Accessible.role: Accessible.Button
                                Accessible.name: qsTr("Add Group")
                                Accessible.onPressAction: root._openNewGroup()
                                onClicked: root._openNewGroup()
                            }
                        }
                    }

                    Rectangle {
                        objectName: "groupAll"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 32
                        radius: 6
                        color: root._selectedGroupId === "" || allMouse.containsMouse ? root._theme.surfaceHover
                                                                                       : "transparent"

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 6

                            Text {
                                text: "\uD83D\uDCC1"
                                font.pixelSize: 12
                            }
                            Text {
                                Layout.fillWidth: true
                                text: qsTr("All")
                                color: root._selectedGroupId === "" ? root._theme.textPrimary : root._theme.textMuted
                                font.family: root._theme.fontFamily
                                font.pixelSize: 13
                            }
                        }
                        MouseArea {
                            id: allMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTr("All")
                            Accessible.onPressAction: root._chooseGroup("")
                            onClicked: root._chooseGroup("")
                        }
                    }

                    ListView {
                        id: groupSidebarList
                        objectName: "groupSidebarList"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        spacing: 2
                        model: groupListModel

                        delegate: Rectangle {
                            id: groupRow
                            required property var model
                            readonly property bool chosen: root._selectedGroupId === model.groupId
                            // The row stays under the pointer while it rests on, or
                            // presses, one of its glyphs.
                            readonly property bool hovered: groupRowMouse.containsMouse || editGlyph.active
                                                            || policyGlyph.active || deleteGlyph.active

                            objectName: "groupRow_" + model.groupId
                            width: ListView.view ? ListView.view.width : 0
                            height: 32
                            radius: 6
                            color: chosen || hovered ? root._theme.surfaceHover : "transparent"

                            // The row's own click area lies below the glyphs.
                            MouseArea {
                                id: groupRowMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: groupRow.model.groupName
                                Accessible.onPressAction: root._chooseGroup(groupRow.model.groupId)
                                onClicked: root._chooseGroup(groupRow.model.groupId)
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 4
                                spacing: 4

                                Text {
                                    text: "\uD83D\uDCC1"
                                    font.pixelSize: 12
                                }
                                Text {
                                    objectName: "groupRowName"
                                    Layout.fillWidth: true
                                    text: groupRow.model.groupName
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: groupRow.chosen ? root._theme.textPrimary : root._theme.textMuted
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 13
                                }
                                Text {
                                    objectName: "groupRowCounts"
                                    visible: !groupRow.hovered
                                    text: groupRow.model.onlineCount + "/" + groupRow.model.deviceCount
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                    color: root._theme.textMuted
                                    font.family: root._theme.monoFontFamily
                                    font.pixelSize: 12
                                }
                                GroupGlyph {
                                    id: editGlyph
                                    objectName: "groupEdit"
                                    visible: groupRow.hovered
                                    glyph: "\u270E"
                                    accessibleName: qsTr("Edit Group") + " " + groupRow.model.groupName
                                    onActivated: root._openEditGroup(groupRow.model.groupId, groupRow.model.groupName)
                                }
                                GroupGlyph {
                                    id: policyGlyph
                                    objectName: "groupPolicy"
                                    visible: groupRow.hovered
                                    glyph: "\u2699"
                                    accessibleName: qsTranslate("GroupPolicyDialog", "Group Policy") + " " + groupRow.model.groupName
                                    onActivated: root._openPolicy(groupRow.model)
                                }
                                GroupGlyph {
                                    id: deleteGlyph
                                    objectName: "groupDelete"
                                    visible: groupRow.hovered
                                    glyph: "\u2715"
                                    tone: root._theme.safetyStop
                                    accessibleName: qsTr("Delete Group") + " " + groupRow.model.groupName
                                    onActivated: root._askDeleteGroup(groupRow.model.groupId, groupRow.model.groupName)
                                }
                            }
                        }
                    }

                    Text {
                        objectName: "noGroupsHint"
                        Layout.alignment: Qt.AlignHCenter
                        visible: groupListModel.count === 0
                        text: qsTr("No custom groups")
                        color: root._theme.textMuted
                        opacity: 0.6
                        font.family: root._theme.fontFamily
                        font.pixelSize: 12
                    }
                }
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: root._theme.border
        }

        ColumnLayout {
            id: mainColumn
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // Header: title and search.
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.bottomMargin: 16
                spacing: 16

                Text {
                    text: qsTr("Devices")
                    color: root._theme.textPrimary
                    font.family: root._theme.fontFamily
                    font.pixelSize: 22
                    font.bold: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                Item { Layout.fillWidth: true }

                Rectangle {
                    objectName: "sharesButton"
                    Layout.preferredWidth: 110
                    Layout.preferredHeight: 36
                    radius: 8
                    border.width: 1
                    border.color: root._theme.border
                    color: sharesMouse.containsMouse ? root._theme.surfaceHover : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: sharesLabel.text
                    Accessible.onPressAction: root._showShares = true

                    Text {
                        id: sharesLabel
                        anchors.centerIn: parent
                        text: qsTr("Shares")
                        color: root._theme.textPrimary
                        font.family: root._theme.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    MouseArea {
                        id: sharesMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root._showShares = true
                    }
                }

                Rectangle {
                    objectName: "searchBox"
                    Layout.preferredWidth: 260
                    Layout.preferredHeight: 36
                    radius: 8
                    color: root._theme.surface
                    border.width: searchField.activeFocus ? 1.5 : 1
                    border.color: searchField.activeFocus ? root._theme.norvikRed : root._theme.border
                    Behavior on border.color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 8

                        Text {
                            text: "\u2315"
                            color: root._theme.textMuted
                            font.pixelSize: 14
                        }

                        TextField {
                            id: searchField
                            objectName: "searchField"
                            Layout.fillWidth: true
                            placeholderText: qsTr("Search devices...")
                            placeholderTextColor: root._theme.textMuted
                            color: root._theme.textPrimary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 13
                            background: null
                            leftPadding: 0
                            rightPadding: 0
                            Accessible.role: Accessible.EditableText
                            Accessible.name: qsTr("Search devices")
                            // The model waits for a pause in typing; every change goes to it.
                            onTextChanged: deviceListModel.setSearch(text)
                        }

                        Text {
                            objectName: "searchClear"
                            visible: searchField.text.length > 0
                            text: "\u2715"
                            color: root._theme.textMuted
                            font.pixelSize: 12

                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -4
                                cursorShape: Qt.PointingHandCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: qsTr("Clear")
                                Accessible.onPressAction: clear()
                                onClicked: clear()
                                function clear() {
                                    searchField.text = ""
                                    deviceListModel.setSearch("")
                                }
                            }
                        }
                    }
                }
            }

            // Status chips and refresh.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.bottomMargin: 16
                spacing: 4

                Repeater {
                    model: [
                        { label: QT_TR_NOOP("All"), filter: "" },
                        { label: QT_TR_NOOP("Online"), filter: "ONLINE" },
                        { label: QT_TR_NOOP("Offline"), filter: "OFFLINE" },
                        { label: QT_TR_NOOP("Busy"), filter: "BUSY" }
                    ]

                    delegate: Rectangle {
                        id: chip
                        required property var modelData
                        readonly property bool active: deviceListModel.statusFilter === modelData.filter
                        readonly property string label: qsTr(modelData.label)

                        objectName: "statusChip_" + (modelData.filter === "" ? "ALL" : modelData.filter)
                        Layout.preferredHeight: 32
                        Layout.preferredWidth: chipContent.implicitWidth + 24
                        radius: 6
                        color: active ? root._tint(root._theme.norvikRed, 0.1)
                             : chipMouse.containsMouse ? root._theme.surfaceHover : "transparent"
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                        border.width: active ? 1 : 0
                        border.color: root._tint(root._theme.norvikRed, 0.3)

                        Row {
                            id: chipContent
                            anchors.centerIn: parent
                            spacing: 4

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: chip.label
                                color: chip.active ? root._theme.norvikRed : root._theme.textSecondary
                                font.family: root._theme.fontFamily
                                font.pixelSize: 13
                                font.weight: chip.active ? Font.Medium : Font.Normal
                            }

                            // The count is that of the list as fetched; it shows
                            // once the list of this status has come in.
                            Rectangle {
                                objectName: "chipCount"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: chip.active && deviceListModel.countedStatus === chip.modelData.filter
                                height: 18
                                width: Math.max(20, countText.implicitWidth + 8)
                                radius: 9
                                color: root._theme.norvikRed

                                Text {
                                    id: countText
                                    anchors.centerIn: parent
                                    text: deviceListModel.totalCount
                                    color: "#FFFFFF"
                                    font.family: root._theme.monoFontFamily
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                }
                            }
                        }

                        MouseArea {
                            id: chipMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.Button
                            Accessible.name: chip.label
                            Accessible.onPressAction: deviceListModel.setStatusFilter(chip.modelData.filter)
                            onClicked: deviceListModel.setStatusFilter(chip.modelData.filter)
                        }
                    }
                }

                Item { Layout.fillWidth: true }

                // A fixed label, the same in both languages.
                Rectangle {
                    objectName: "addDeviceButton"
                    Layout.preferredHeight: 32
                    Layout.preferredWidth: addDeviceLabel.implicitWidth + 28
                    radius: 6
                    color: addDeviceMouse.containsMouse ? root._theme.norvikRedLight : root._theme.norvikRed

                    Row {
                        id: addDeviceLabel
                        anchors.centerIn: parent
                        spacing: 6

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "+"
                            color: "#FFFFFF"
                            font.family: root._theme.fontFamily
                            font.pixelSize: 14
                            font.bold: true
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "장치 추가"
                            color: "#FFFFFF"
                            font.family: root._theme.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }
                    }

                    MouseArea {
                        id: addDeviceMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: "장치 추가"
                        Accessible.onPressAction: addDeviceDialog.open()
                        onClicked: addDeviceDialog.open()
                    }
                }

                Rectangle {
                    objectName: "refreshButton"
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    radius: 6
                    color: refreshMouse.containsMouse ? root._theme.surfaceHover : "transparent"

                    Text {
                        anchors.centerIn: parent
                        text: "\u21BB"
                        color: root._theme.textSecondary
                        font.pixelSize: 16
                    }

                    MouseArea {
                        id: refreshMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Refresh")
                        Accessible.onPressAction: deviceListModel.refresh()
                        onClicked: deviceListModel.refresh()
                    }
                }
            }

            // The rows' connect chooser and the prompt that answers it.
            ConnectChooserDialog {
                id: connectChooser
                objectName: "connectChooser"
                onCredentialsRequested: (deviceId, host, hostname, protocol) => {
                    const saved = (root._dc ? root._dc.loadCredentialsFor(deviceId, protocol) : null) || {}
                    gatewayCreds.pendingProtocol = protocol
                    gatewayCreds.setTarget(deviceId, host, hostname, protocol, saved.username || "",
                                           saved.password || "", saved.domain || "")
                    gatewayCreds.open()
                }
            }
            CredentialsPopover {
                id: gatewayCreds
                objectName: "gatewayCreds"
                // The protocol whose launch waits for this prompt's answer.
                property string pendingProtocol: ""
                onCredentialsSaved: (username, password, domain, remember) => {
                    const protocol = pendingProtocol
                    pendingProtocol = ""
                    root._dispatchCredentials(gatewayCreds.deviceId, protocol, username, password, domain, remember)
                }
            }
            // A row's RDP launch without a stored credential and without the chooser.
            CredentialsPopover {
                id: singleRdpCreds
                objectName: "singleRdpCreds"
                onCredentialsSaved: (username, password, domain, remember) => {
                    if (!root._dc)
                        return
                    root._dc.useCredentialsOnce(singleRdpCreds.deviceId, "rdp", username, password, domain)
                    root._dc.launchRdp(singleRdpCreds.deviceId)
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.preferredHeight: 1
                color: root._theme.border
            }

            // Exactly one of the four content items shows at a time.
            Item {
                id: loadingPlaceholder
                objectName: "loadingPlaceholder"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: deviceListModel.loading && deviceListModel.totalCount === 0

                Column {
                    anchors.fill: parent
                    anchors.leftMargin: 32
                    anchors.rightMargin: 32
                    anchors.topMargin: 4
                    spacing: 4

                    Repeater {
                        model: 8
                        delegate: Rectangle {
                            width: parent.width
                            height: 52
                            radius: 6
                            color: root._theme.surface
                            opacity: 0.5

                            SequentialAnimation on opacity {
                                running: loadingPlaceholder.visible
                                loops: Animation.Infinite
                                NumberAnimation { to: 0.2; duration: 800; easing.type: Easing.InOutSine }
                                NumberAnimation { to: 0.5; duration: 800; easing.type: Easing.InOutSine }
                            }
                        }
                    }
                }
            }

            Item {
                objectName: "loadErrorArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: deviceListModel.totalCount === 0 && !deviceListModel.loading
                         && deviceListModel.errorMessage !== ""

                ListLoadError {
                    id: loadError
                    objectName: "loadError"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 64)
                    message: deviceListModel.totalCount === 0 && !deviceListModel.loading
                             ? deviceListModel.errorMessage : ""
                    onRetryRequested: deviceListModel.refresh()
                }
            }

            Item {
                objectName: "emptyState"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: deviceListModel.totalCount === 0 && !deviceListModel.loading
                         && deviceListModel.errorMessage === ""

                Column {
                    anchors.centerIn: parent
                    spacing: 12

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "\u2637"
                        color: root._theme.textMuted
                        font.pixelSize: 48
                    }

                    Text {
                        objectName: "emptyHeadline"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: deviceListModel.filtered ? qsTr("No devices match these filters")
                                                       : qsTr("No devices registered")
                        color: root._theme.textPrimary
                        font.family: root._theme.fontFamily
                        font.pixelSize: 16
                        font.weight: Font.Medium
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: deviceListModel.filtered ? qsTr("Clear the search and the filters to see every device")
                                                       : qsTr("Install the Agent to register devices")
                        color: root._theme.textMuted
                        font.family: root._theme.fontFamily
                        font.pixelSize: 13
                    }

                    Item {
                        width: 1
                        height: 4 - parent.spacing
                        visible: deviceListModel.filtered
                    }

                    Rectangle {
                        objectName: "resetFiltersButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: deviceListModel.filtered
                        width: resetLabel.implicitWidth + 32
                        height: 36
                        radius: 6
                        color: resetMouse.containsMouse ? root._theme.surfaceHover : root._theme.surface
                        border.width: 1
                        border.color: root._theme.border

                        Text {
                            id: resetLabel
                            anchors.centerIn: parent
                            text: qsTr("Reset filters")
                            color: root._theme.textPrimary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 13
                        }

                        MouseArea {
                            id: resetMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.Button
                            Accessible.name: resetLabel.text
                            Accessible.onPressAction: root.clearFilters()
                            onClicked: root.clearFilters()
                        }
                    }
                }
            }

            DeviceTable {
                id: deviceTable
                objectName: "deviceTable"
                page: root
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                visible: deviceListModel.totalCount > 0
            }

            // Pagination.
            Item {
                objectName: "paginationBar"
                Layout.fillWidth: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.preferredHeight: 48
                visible: deviceListModel.totalPages > 1

                RowLayout {
                    anchors.fill: parent
                    spacing: 8

                    Text {
                        text: qsTr("Page %1 of %2").arg(deviceListModel.page).arg(deviceListModel.totalPages)
                        color: root._theme.textMuted
                        font.family: root._theme.fontFamily
                        font.pixelSize: 12
                    }

                    Item { Layout.fillWidth: true }

                    PageButton {
                        objectName: "prevPageButton"
                        glyph: "\u2190"
                        active: deviceListModel.page > 1
                        accessibleName: qsTr("Previous page")
                        onActivated: deviceListModel.prevPage()
                    }

                    Text {
                        objectName: "pageIndicator"
                        text: deviceListModel.page + " / " + deviceListModel.totalPages
                        color: root._theme.textPrimary
                        font.family: root._theme.monoFontFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }

                    PageButton {
                        objectName: "nextPageButton"
                        glyph: "\u2192"
                        active: deviceListModel.page < deviceListModel.totalPages
                        accessibleName: qsTr("Next page")
                        onActivated: deviceListModel.nextPage()
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 16
            }
        }
    }

    // Covers the whole page, sidebar included.
    AddDeviceDialog {
        id: addDeviceDialog
        objectName: "addDeviceDialog"
        onDeviceAdded: deviceListModel.refresh()
    }

    NRConfirmDialog {
        id: deleteConfirmDialog
        objectName: "deleteConfirmDialog"
        title: qsTr("Delete Device")
        message: root._deleteTargetConnId !== ""
                 ? qsTr("Are you sure you want to delete \"%1\" (%2)?").arg(root._deleteTargetName).arg(root._deleteTargetConnId)
                 : qsTr("Are you sure you want to delete \"%1\"?").arg(root._deleteTargetName)
        confirmText: qsTr("Delete")
        cancelText: qsTr("Cancel")
        danger: true
        onConfirmed: {
            deviceListModel.deleteDevice(root._deleteTargetId)
            root._clearDeleteTarget()
        }
        onCancelled: root._clearDeleteTarget()
    }

    Connections {
        target: typeof deviceManager !== "undefined" ? deviceManager : null
        function onWakeCompleted(deviceId, ok) {
            if (ok)
                wakeToast.showMessage(qsTr("Wake-on-LAN packet sent"))
            else
                wakeToast.showMessage(deviceManager.errorMessage !== "" ? deviceManager.errorMessage : qsTr("Wake failed"),
                                      true)
        }
    }

    Rectangle {
        id: wakeToast
        objectName: "wakeToast"
        property bool isError: false

        function showMessage(msg, err) {
            isError = err === true
            toastText.text = msg
            opacity = 1
            toastTimer.restart()
        }

        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 24
        anchors.bottomMargin: 24
        z: 1000
        width: toastText.implicitWidth + 32
        height: 40
        radius: 8
        color: isError ? root._theme.safetyStop : root._theme.surface
        border.width: 1
        border.color: root._theme.border
        opacity: 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        Text {
            id: toastText
            objectName: "wakeToastText"
            anchors.centerIn: parent
            textFormat: Text.PlainText
            color: wakeToast.isError ? "#FFFFFF" : root._theme.textPrimary
            font.family: root._theme.fontFamily
            font.pixelSize: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        Timer {
            id: toastTimer
            interval: 3000
            onTriggered: wakeToast.opacity = 0
        }
    }

    // ---- Device groups ----

    ListModel { id: groupListModel; objectName: "groupListModel" }

    readonly property alias groupListModel: groupListModel
    readonly property alias groupDialog: groupDialog
    readonly property alias groupMoverPopover: groupMoverPopover
    readonly property alias groupPolicyDialog: groupPolicyDialog
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    // The rows' group selectors: names and ids in the list's order, replaced
    // as a whole with every list.
    property var groupNames: []
    property var groupIds: []

    function _chooseGroup(groupId) {
        _selectedGroupId = groupId
        deviceListModel.setGroupFilter(groupId)
    }

    function _openNewGroup() {
        groupDialogName.text = ""
        groupDialogEditId = ""
        groupDialog.open()
    }

    function _openEditGroup(groupId, name) {
        groupDialogEditId = groupId
        groupDialogName.text = name
        groupDialog.open()
    }

    function groupDialogSave() {
        const name = groupDialogName.text.trim()
        if (name === "" || !_app)
            return
        // A rename goes out even unchanged: the technician asked for it.
        if (groupDialogEditId !== "")
            _app.updateDeviceGroup(groupDialogEditId, name)
        else
            _app.createDeviceGroup(name)
        groupDialog.close()
        Qt.callLater(_fetchGroups)
    }

    function _fetchGroups() {
        if (_app)
            _app.fetchDeviceGroups()
    }

    function _askDeleteGroup(groupId, name) {
        _deleteGroupId = groupId
        _deleteGroupName = name
        deleteGroupDialog.open()
    }

    function _parsed(text, fallback) {
        try {
            const value = JSON.parse(text === "" ? JSON.stringify(fallback) : text)
            return value !== null && typeof value === typeof fallback && Array.isArray(value) === Array.isArray(fallback)
                   ? value : fallback
        } catch (e) {
            return fallback
        }
    }

    function _openPolicy(row) {
        groupPolicyDialog.openFor(row.groupId, row.groupName, row.deviceCount, row.approvalMode,
                                  _parsed(row.ipWhitelistJson, []), _parsed(row.captureJson, {}))
    }

    function _applyGroups(groups) {
        groupListModel.clear()
        const names = []
        const ids = []
        let chosenListed = false
        for (let i = 0; i < groups.length; ++i) {
            const g = groups[i] || {}
            const id = g.id || ""
            if (id === _selectedGroupId)
                chosenListed = true
            names.push(g.name || "")
            ids.push(id)
            groupListModel.append({
                groupId: id,
                groupName: g.name || "",
                deviceCount: g.deviceCount || 0,
                onlineCount: g.onlineCount || 0,
                approvalMode: g.defaultApprovalMode || "",
                ipWhitelistJson: g.ipWhitelist !== undefined && g.ipWhitelist !== null ? JSON.stringify(g.ipWhitelist) : "[]",
                captureJson: g.defaultCaptureSettings !== undefined && g.defaultCaptureSettings !== null
                             ? JSON.stringify(g.defaultCaptureSettings) : "{}"
            })
        }
        groupNames = names
        groupIds = ids
        // A chosen group that is gone (deleted elsewhere, or the sign-in ended)
        // would filter the list by nothing the sidebar shows.
        if (_selectedGroupId !== "" && !chosenListed) {
            _selectedGroupId = ""
            deviceListModel.setGroupFilter("")
        }
    }

    Connections {
        target: root._app
        function onDeviceGroupsFetched(groups) { root._applyGroups(groups) }
    }

    Connections {
        target: root._app
        function onBulkAssignSucceeded() { deviceListModel.clearSelection() }
        function onBulkAssignFinished() {
            deviceListModel.refresh()
            root._fetchGroups()
        }
    }

    Popup {
        id: groupDialog
        objectName: "groupDialog"
        anchors.centerIn: parent
        width: 340
        height: 160
        modal: true
        focus: false
        padding: 20
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Rectangle {
            color: root._theme.surface
            border.width: 1
            border.color: root._theme.border
            radius: 10
        }

        contentItem: ColumnLayout {
            spacing: 12

            Text {
                objectName: "groupDialogTitle"
                text: root.groupDialogEditId !== "" ? qsTr("Edit Group") : qsTr("New Group")
                color: root._theme.textPrimary
                font.family: root._theme.fontFamily
                font.pixelSize: 15
                font.bold: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            TextField {
                id: groupDialogName
                objectName: "groupDialogName"
                Layout.fillWidth: true
                placeholderText: qsTr("Group name")
                placeholderTextColor: root._theme.textMuted
                color: root._theme.textPrimary
                font.family: root._theme.fontFamily
                font.pixelSize: 13
                Accessible.name: qsTr("Group name")
                background: Rectangle {
                    color: root._theme.pageBg
                    border.width: 1
                    border.color: groupDialogName.activeFocus ? root._theme.norvikRed : root._theme.border
                    radius: 6
                }
                Keys.onReturnPressed: root.groupDialogSave()
                Keys.onEnterPressed: root.groupDialogSave()
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Item { Layout.fillWidth: true }

                DialogButton {
                    objectName: "groupDialogCancel"
                    label: qsTr("Cancel")
                    onActivated: groupDialog.close()
                }
                DialogButton {
                    objectName: "groupDialogSave"
                    label: qsTr("Save")
                    primary: true
                    fill: groupDialogName.text.trim() !== "" ? root._theme.norvikRed : root._theme.textMuted
                    onActivated: root.groupDialogSave()
                }
            }
        }
    }

    NRConfirmDialog {
        id: deleteGroupDialog
        objectName: "deleteGroupDialog"
        title: qsTr("Delete Group")
        message: qsTr("Delete group \"%1\"? Devices in this group will be ungrouped.").arg(root._deleteGroupName)
        confirmText: qsTr("Delete")
        cancelText: qsTr("Cancel")
        danger: true
        onConfirmed: {
            if (root._app)
                root._app.deleteDeviceGroup(root._deleteGroupId)
            if (root._selectedGroupId === root._deleteGroupId) {
                root._selectedGroupId = ""
                deviceListModel.setGroupFilter("")
            }
            root._deleteGroupId = ""
            root._deleteGroupName = ""
            Qt.callLater(root._fetchGroups)
        }
        onCancelled: {
            root._deleteGroupId = ""
            root._deleteGroupName = ""
        }
    }

    GroupManagerPopover {
        id: groupMoverPopover
        objectName: "groupMoverPopover"
        groupsModel: groupListModel
        selectedIdsFunc: function() { return deviceListModel.selectedIds() }
        onRequestAssign: (groupId, deviceIds) => {
            if (root._app && typeof root._app.bulkAssignDevicesToGroup === "function")
                root._app.bulkAssignDevicesToGroup(groupId, JSON.stringify(deviceIds))
        }
        onRequestCreateAndAssign: (name, deviceIds) => {
            if (root._app && typeof root._app.createGroupAndBulkAssign === "function")
                root._app.createGroupAndBulkAssign(name, JSON.stringify(deviceIds))
        }
    }

    GroupPolicyDialog {
        id: groupPolicyDialog
        objectName: "groupPolicyDialog"
        onRequestSave: (groupId, policyJson) => {
            if (root._app && typeof root._app.updateDeviceGroupPolicy === "function")
                root._app.updateDeviceGroupPolicy(groupId, policyJson)
        }
    }

    component GroupGlyph: Text {
        id: groupGlyph
        property string glyph: ""
        property color tone: root._theme.textMuted
        property string accessibleName: ""
        readonly property bool active: glyphMouse.containsMouse || glyphMouse.pressed
        signal activated()

        text: glyph
        color: tone
        font.pixelSize: 12

        MouseArea {
            id: glyphMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            Accessible.role: Accessible.Button
            Accessible.name: groupGlyph.accessibleName
            Accessible.onPressAction: groupGlyph.activated()
            onClicked: groupGlyph.activated()
        }
    }

    component DialogButton: Rectangle {
        id: dialogButton
        property string label: ""
        property color fill: "transparent"
        property bool primary: false
        signal activated()

        Layout.preferredHeight: 30
        Layout.preferredWidth: dialogButtonText.implicitWidth + 20
        radius: 6
        color: primary ? fill : root._theme.surface
        border.width: primary ? 0 : 1
        border.color: root._theme.border

        Text {
            id: dialogButtonText
            anchors.centerIn: parent
            text: dialogButton.label
            color: dialogButton.primary ? "#FFFFFF" : root._theme.textSecondary
            font.family: root._theme.fontFamily
            font.pixelSize: 12
            font.weight: dialogButton.primary ? Font.Medium : Font.Normal
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            Accessible.role: Accessible.Button
            Accessible.name: dialogButton.label
            Accessible.onPressAction: dialogButton.activated()
            onClicked: dialogButton.activated()
        }
    }

    function _clearDeleteTarget() {
        _deleteTargetId = ""
        _deleteTargetName = ""
        _deleteTargetConnId = ""
    }

    component PageButton: Rectangle {
        id: pageButton
        property string glyph: ""
        property bool active: false
        property string accessibleName: ""
        signal activated()

        Layout.preferredWidth: 32
        Layout.preferredHeight: 32
        radius: 6
        opacity: active ? 1.0 : 0.4
        color: active && pageMouse.containsMouse ? root._theme.surfaceHover : "transparent"

        Text {
            anchors.centerIn: parent
            text: pageButton.glyph
            color: root._theme.textSecondary
            font.pixelSize: 16
        }

        MouseArea {
            id: pageMouse
            anchors.fill: parent
            hoverEnabled: true
            enabled: pageButton.active
            cursorShape: pageButton.active ? Qt.PointingHandCursor : Qt.ArrowCursor
            Accessible.role: Accessible.Button
            Accessible.name: pageButton.accessibleName
            Accessible.onPressAction: if (pageButton.active) pageButton.activated()
            onClicked: pageButton.activated()
        }
    }
}
