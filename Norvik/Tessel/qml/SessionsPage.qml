import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import "NRTime.js" as NRTime

// The organisation's remote sessions, one page at a time, narrowed to one
// status on request; an active or connecting session of this organisation
// can be ended after a confirmation. "View Recordings" swaps the list for the
// recordings sub-screen. Rows, paging and errors are the model's.
Item {
    id: root

    property string _activeFilter: ""
    property bool _showRecordings: false

    readonly property var _model: typeof sessionListModel !== "undefined" ? sessionListModel : null

    function formatDuration(seconds) {
        const total = Math.floor(Number(seconds))
        if (!(total > 0))
            return "-"
        const h = Math.floor(total / 3600)
        const m = Math.floor((total % 3600) / 60)
        const s = total % 60
        if (h > 0)
            return h + "h " + m + "m"
        if (m > 0)
            return m + "m " + s + "s"
        return s + "s"
    }

    function statusColor(status) {
        switch (status) {
        case "ACTIVE": return NRThemeManager.safetyRun
        case "CONNECTING": return NRThemeManager.safetyWarning
        case "REJECTED": return NRThemeManager.safetyStop
        case "PENDING_APPROVAL": return NRThemeManager.safetyInfo
        default: return NRThemeManager.textMuted
        }
    }

    function statusLabel(status) {
        switch (status) {
        case "ACTIVE": return qsTr("Active")
        case "CONNECTING": return qsTr("Connecting")
        case "TERMINATED": return qsTr("Terminated")
        case "REJECTED": return qsTr("Rejected")
        case "PENDING_APPROVAL": return qsTr("Pending")
        default: return status === undefined || status === null ? "" : String(status)
        }
    }

    function formatTime(isoString) {
        return NRTime.operationalTime(isoString)
    }

    function _alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    component OutlineButton: Rectangle {
        id: ob
        property string label: ""
        property color tone: NRThemeManager.textPrimary
        property color edge: NRThemeManager.border
        property color hover: NRThemeManager.surfaceHover
        property int labelSize: 12
        // What a screen reader reads; a button of a row names its row.
        property string accessibleName: label
        signal activated()

        radius: 6
        color: obMouse.containsMouse ? hover : "transparent"
        border.width: 1
        border.color: edge
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Button
        Accessible.name: accessibleName
        Accessible.onPressAction: activated()

        Text {
            anchors.centerIn: parent
            text: ob.label
            color: ob.tone
            font.family: NRThemeManager.fontFamily
            font.pixelSize: ob.labelSize
            font.weight: Font.Medium
            textFormat: Text.PlainText
            Accessible.ignored: true
        }
        MouseArea {
            id: obMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: ob.activated()
        }
    }

    ColumnLayout {
        id: sessionList
        objectName: "sessionListLayer"
        anchors.fill: parent
        anchors.margins: 24
        spacing: 0
        visible: !root._showRecordings

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Text {
                text: qsTr("Sessions")
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 22
                font.bold: true
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            OutlineButton {
                objectName: "viewRecordingsButton"
                Layout.preferredWidth: 130
                Layout.preferredHeight: 32
                label: qsTr("View Recordings")
                onActivated: root._showRecordings = true
            }
        }

        Item { Layout.preferredHeight: 16 }

        Row {
            objectName: "filterChips"
            spacing: 4

            Repeater {
                model: [
                    { key: "", label: qsTr("All") },
                    { key: "ACTIVE", label: qsTr("Active") },
                    { key: "CONNECTING", label: qsTr("Connecting") },
                    { key: "TERMINATED", label: qsTr("Terminated") },
                    { key: "REJECTED", label: qsTr("Rejected") },
                ]
                delegate: Rectangle {
                    id: chip
                    required property var modelData
                    readonly property bool selected: root._activeFilter === modelData.key
                    objectName: "chip_" + (modelData.key === "" ? "ALL" : modelData.key)
                    width: chipLabel.implicitWidth + 24
                    height: 32
                    radius: 6
                    color: selected ? root._alpha(NRThemeManager.norvikRed, 0.15)
                                    : chipMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
                    border.width: selected ? 1 : 0
                    border.color: root._alpha(NRThemeManager.norvikRed, 0.3)
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: selected
                    Accessible.onPressAction: chip.choose()

                    function choose() {
                        root._activeFilter = modelData.key
                        if (root._model)
                            root._model.setStatusFilter(modelData.key)
                    }

                    Text {
                        id: chipLabel
                        anchors.centerIn: parent
                        text: chip.modelData.label
                        color: chip.selected ? NRThemeManager.norvikRed : NRThemeManager.textSecondary
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 13
                        font.weight: chip.selected ? Font.Medium : Font.Normal
                        textFormat: Text.PlainText
                        Accessible.ignored: true
                    }
                    MouseArea {
                        id: chipMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: chip.choose()
                    }
                }
            }
        }

        Item { Layout.preferredHeight: 16 }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: NRThemeManager.border
        }
        Item { Layout.preferredHeight: 12 }

        Item {
            id: contentArea
            objectName: "sessionContent"
            Layout.fillWidth: true
            Layout.fillHeight: true

            readonly property bool _loading: root._model ? root._model.loading : false
            readonly property int _count: root._model ? root._model.count : 0
            readonly property string _error: root._model ? root._model.errorMessage : ""

            ListSkeleton {
                objectName: "sessionSkeleton"
                width: parent.width
                visible: contentArea._loading
            }

            ListLoadError {
                objectName: "sessionLoadError"
                anchors.centerIn: parent
                message: !contentArea._loading && contentArea._count === 0 ? contentArea._error : ""
                onRetryRequested: if (root._model) root._model.refresh()
            }

            Column {
                objectName: "sessionEmptyState"
                anchors.centerIn: parent
                spacing: 12
                visible: !contentArea._loading && contentArea._count === 0 && contentArea._error === ""

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\u25B6"
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 48
                    textFormat: Text.PlainText
                    Accessible.ignored: true
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("No session history")
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 14
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            ListView {
                id: sessionRows
                objectName: "sessionRows"
                anchors.fill: parent
                spacing: 4
                clip: true
                visible: !contentArea._loading && contentArea._count > 0
                model: root._model
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Sessions")

                delegate: SessionRow {}
            }
        }

        Item {
            Layout.preferredHeight: 12
            visible: pager.visible
        }
        ListPager {
            id: pager
            objectName: "sessionPager"
            Layout.fillWidth: true
            page: root._model ? root._model.page : 1
            totalPages: root._model ? root._model.totalPages : 1
            onPreviousRequested: if (root._model) root._model.prevPage()
            onNextRequested: if (root._model) root._model.nextPage()
        }
    }

    component SessionRow: Rectangle {
        id: row

        required property string sessionId
        required property string status
        required property string deviceHostname
        required property string technicianName
        required property string technicianId
        required property string gatewayProtocol
        required property var shared
        required property string sharedByName
        required property string startedAt
        required property int durationSeconds

        readonly property bool _shared: shared === true
        readonly property color _tone: root.statusColor(status)
        readonly property bool _canTerminate: !_shared && (status === "ACTIVE" || status === "CONNECTING")

        objectName: "sessionRow_" + sessionId
        width: ListView.view ? ListView.view.width : 0
        height: _shared ? 76 : 56
        radius: 8
        color: rowHover.hovered ? NRThemeManager.surfaceHover : NRThemeManager.surface
        border.width: 1
        border.color: NRThemeManager.border
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.ListItem
        Accessible.name: root.statusLabel(status) + ", " + (deviceHostname !== "" ? deviceHostname : "-")

        HoverHandler { id: rowHover }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 16

            Rectangle {
                objectName: "statusBadge"
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredWidth: statusText.implicitWidth + 16
                Layout.preferredHeight: 22
                radius: 11
                color: root._alpha(row._tone, 0.1)
                border.width: 1
                border.color: root._alpha(row._tone, 0.2)
                Text {
                    id: statusText
                    objectName: "statusLabel"
                    anchors.centerIn: parent
                    text: root.statusLabel(row.status)
                    color: row._tone
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Text {
                objectName: "deviceText"
                Layout.fillWidth: true
                Layout.minimumWidth: 100
                Layout.alignment: Qt.AlignVCenter
                text: row.deviceHostname !== "" ? row.deviceHostname : "-"
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Column {
                Layout.preferredWidth: 230
                Layout.maximumWidth: 230
                Layout.alignment: Qt.AlignVCenter
                spacing: 2

                Text {
                    objectName: "technicianText"
                    width: parent.width
                    text: row.technicianName !== "" ? row.technicianName : "-"
                    color: NRThemeManager.textSecondary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                GatewayBadge {
                    objectName: "gatewayBadge"
                    protocol: row.gatewayProtocol !== undefined && row.gatewayProtocol !== null ? row.gatewayProtocol : ""
                    visible: protocol !== ""
                }
                SharedBadge {
                    objectName: "sharedBadge"
                    kind: "by"
                    organization: row.sharedByName !== undefined && row.sharedByName !== null ? row.sharedByName : ""
                    visible: row._shared
                    width: Math.min(implicitWidth, parent.width)
                }
                Text {
                    objectName: "technicianIdText"
                    width: parent.width
                    visible: row._shared
                    text: qsTr("ID %1").arg(row.technicianId !== "" ? row.technicianId : "-")
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.monoFontFamily
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Text {
                objectName: "startedText"
                Layout.preferredWidth: 200
                Layout.alignment: Qt.AlignVCenter
                text: root.formatTime(row.startedAt)
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.monoFontFamily
                font.pixelSize: 12
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "durationText"
                Layout.preferredWidth: 70
                Layout.alignment: Qt.AlignVCenter
                text: root.formatDuration(row.durationSeconds)
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.monoFontFamily
                font.pixelSize: 12
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Item {
                Layout.preferredWidth: 60
                Layout.preferredHeight: 28
                Layout.alignment: Qt.AlignVCenter

                OutlineButton {
                    objectName: "terminateButton"
                    anchors.fill: parent
                    visible: row._canTerminate
                    label: qsTr("Terminate")
                    accessibleName: qsTr("Terminate the session with %1, started %2")
                                    .arg(row.deviceHostname).arg(root.formatTime(row.startedAt))
                    tone: NRThemeManager.safetyStop
                    edge: root._alpha(NRThemeManager.safetyStop, 0.3)
                    hover: root._alpha(NRThemeManager.safetyStop, 0.15)
                    onActivated: {
                        terminateConfirmDialog.sessionId = row.sessionId
                        terminateConfirmDialog.deviceName = row.deviceHostname
                        terminateConfirmDialog.open()
                    }
                }
            }
        }
    }

    RecordingsPage {
        id: recordingsPage
        objectName: "recordingsPage"
        anchors.fill: parent
        visible: root._showRecordings
        onBackRequested: root._showRecordings = false
    }

    Window {
        id: terminateConfirmDialog
        objectName: "terminateConfirmDialog"

        property string sessionId: ""
        property string deviceName: ""

        function open() {
            show()
            raise()
            requestActivate()
        }

        width: 400
        height: 200
        title: qsTr("Terminate Session")
        flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
        modality: Qt.ApplicationModal
        color: NRThemeManager.surface
        visible: false

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 24
            spacing: 16

            Text {
                text: qsTr("Terminate Session")
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 16
                font.bold: true
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "terminateQuestion"
                Layout.fillWidth: true
                text: qsTr("Terminate the session with %1?").arg(terminateConfirmDialog.deviceName)
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 14
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Item { Layout.fillWidth: true }
                OutlineButton {
                    objectName: "terminateCancel"
                    Layout.preferredWidth: 80
                    Layout.preferredHeight: 36
                    label: qsTr("Cancel")
                    labelSize: 13
                    onActivated: terminateConfirmDialog.close()
                }
                Rectangle {
                    id: confirmButton
                    objectName: "terminateConfirm"
                    Layout.preferredWidth: 80
                    Layout.preferredHeight: 36
                    radius: 6
                    color: confirmMouse.containsMouse ? Qt.darker(NRThemeManager.safetyStop, 1.1) : NRThemeManager.safetyStop
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Terminate")
                    Accessible.onPressAction: confirmButton.confirm()

                    function confirm() {
                        if (root._model)
                            root._model.terminateSession(terminateConfirmDialog.sessionId)
                        terminateConfirmDialog.close()
                    }

                    Text {
                        anchors.centerIn: parent
                        text: qsTr("Terminate")
                        color: "#FFFFFF"
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        textFormat: Text.PlainText
                        Accessible.ignored: true
                    }
                    MouseArea {
                        id: confirmMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: confirmButton.confirm()
                    }
                }
            }
        }
    }

    Connections {
        target: root._model
        function onSessionTerminated() { root._model.fetch() }
    }

    Component.onCompleted: {
        if (_model)
            _model.resetFilters()
    }
}
