import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The home screen's last row: the organisation's devices as a grid of cards
// (one page of the shared device list), the group chips that narrow it, the
// chips of the open sessions, and the dialogs every card shares.
Rectangle {
    id: root

    property string groupFilter: ""
    property var _availableGroups: []
    property string _deleteTargetId: ""
    property string _deleteTargetName: ""
    property string _deleteTargetConnId: ""
    property string _cardPendingProtocol: ""
    // The name each confirmed removal was asked under, by device id: a
    // second confirmation opened before the first answer must not rename it.
    property var _removalNames: ({})

    // The shared connect chooser and credentials popover; the cards reach
    // them here.
    property var connectChooser: cardConnectChooser
    property var cardCredsPopover: cardCredentials

    readonly property alias deleteConfirmDialog: deleteConfirmDialog
    readonly property alias deviceGrid: deviceGrid

    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _dc: typeof directConnect !== "undefined" ? directConnect : null
    readonly property var _devices: typeof deviceListModel !== "undefined" ? deviceListModel : null
    readonly property var _manager: typeof deviceManager !== "undefined" ? deviceManager : null

    color: "transparent"
    implicitHeight: 480

    function _requestData() {
        if (_devices)
            _devices.fetch()
        if (_app)
            _app.fetchDeviceGroups()
    }

    function _applyGroupFilter() {
        if (!_devices)
            return
        if (groupFilter === "" || groupFilter === "__all__" || groupFilter === "__unassigned__")
            _devices.setGroupFilter("")
        else
            _devices.setGroupFilter(groupFilter)
    }

    function _onGroupsFetched(groups) {
        const records = []
        const list = groups ? groups : []
        for (let i = 0; i < list.length; ++i) {
            const g = list[i] ? list[i] : {}
            records.push({
                id: g.id !== undefined && g.id !== null ? String(g.id) : "",
                name: g.name !== undefined && g.name !== null ? String(g.name) : "",
                count: g.deviceCount !== undefined && g.deviceCount !== null ? Number(g.deviceCount) : 0
            })
        }
        _availableGroups = records
        if (groupFilter !== "" && groupFilter !== "__all__"
                && !records.some(function(r) { return r.id === root.groupFilter }))
            groupFilter = ""
    }

    function _dashedId(id) {
        if (id === undefined || id === null)
            return ""
        const bare = String(id).replace(/-/g, "")
        if (bare.length === 9)
            return bare.substring(0, 3) + "-" + bare.substring(3, 6) + "-" + bare.substring(6, 9)
        return String(id)
    }

    function _formatLastSeen(isoStr) {
        if (!isoStr)
            return ""
        const when = new Date(isoStr)
        if (isNaN(when.getTime()))
            return isoStr
        const d = Date.now() - when.getTime()
        const minutes = Math.floor(d / 60000)
        const hours = Math.floor(d / 3600000)
        const days = Math.floor(d / 86400000)
        if (minutes < 1)
            return qsTr("방금 전")
        if (minutes < 60)
            return qsTr("%1분 전").arg(minutes)
        if (hours < 24)
            return qsTr("%1시간 전").arg(hours)
        if (days < 7)
            return qsTr("%1일 전").arg(days)
        return when.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
    }

    function _openCredentials(deviceId, host, label, protocol) {
        const popover = cardCredsPopover
        if (!popover || !_dc)
            return
        const stored = _dc.loadCredentialsFor(deviceId, protocol)
        const saved = stored ? stored : {}
        _cardPendingProtocol = protocol
        popover.setTarget(deviceId, host, label, protocol, saved.username ? saved.username : "",
                          saved.password ? saved.password : "", saved.domain ? saved.domain : "")
        popover.open()
    }

    function _onCredentialsSaved(username, password, domain, remember) {
        const protocol = _cardPendingProtocol
        if (protocol === "" || !_dc) {
            _cardPendingProtocol = ""
            return
        }
        const deviceId = cardCredsPopover ? cardCredsPopover.deviceId : ""
        // A refused save is told, and the launch still goes ahead.
        if (protocol !== "rdp" && remember && (username !== "" || password !== "")
                && !_dc.saveCredentialsFor(deviceId, protocol, username, password, domain) && _app)
            _app.showFailure(_dc.errorMessage)
        _dc.useCredentialsOnce(deviceId, protocol, username, password, domain)
        if (protocol === "rdp")
            _dc.launchRdp(deviceId)
        else if (protocol === "vnc")
            _dc.launchVncNative(deviceId)
        else if (protocol === "ssh")
            _dc.launchSshNative(deviceId)
        else if (protocol === "telnet")
            _dc.launchTelnetNative(deviceId)
        _cardPendingProtocol = ""
    }

    function _confirmRemoval() {
        const id = _deleteTargetId
        if (id !== "" && _devices) {
            const names = _removalNames
            names[id] = _deleteTargetName
            _removalNames = names
            _devices.deleteDevice(id)
        }
        deleteConfirmDialog.close()
    }

    function _onDeviceDeleted(id) {
        const names = _removalNames
        const name = names[id] !== undefined ? names[id] : ""
        delete names[id]
        _removalNames = names
        if (!_app)
            return
        _app.showNotification(qsTr("Device Removed"),
                              qsTr("%1 has been removed from your device list.").arg(name !== "" ? name : id),
                              "success")
    }

    onGroupFilterChanged: _applyGroupFilter()
    onVisibleChanged: if (visible) _requestData()
    Component.onCompleted: _requestData()

    Connections {
        target: root._app
        ignoreUnknownSignals: true
        function onLoginSuccess() { root._requestData() }
        function onDeviceGroupsFetched(groups) { root._onGroupsFetched(groups) }
    }

    Connections {
        target: root._devices
        ignoreUnknownSignals: true
        function onDeviceDeleteSuccess(id) { root._onDeviceDeleted(id) }
    }

    ConnectChooserDialog {
        id: cardConnectChooser
        objectName: "cardConnectChooser"
    }
    CredentialsPopover {
        id: cardCredentials
        objectName: "cardCredsPopover"
    }

    Connections {
        target: root.connectChooser
        ignoreUnknownSignals: true
        function onCredentialsRequested(deviceId, host, hostname, protocol) {
            root._openCredentials(deviceId, host, hostname, protocol)
        }
    }

    Connections {
        target: root.cardCredsPopover
        ignoreUnknownSignals: true
        function onCredentialsSaved(username, password, domain, remember) {
            root._onCredentialsSaved(username, password, domain, remember)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                objectName: "recentTitle"
                text: qsTr("내 장치") + " (" + deviceGrid.count + ")"
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
            }

            Rectangle {
                objectName: "refreshButton"
                width: 28
                height: 28
                radius: 6
                color: refreshMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("새로고침")
                Accessible.onPressAction: if (root._devices) root._devices.fetch()

                Text {
                    anchors.centerIn: parent
                    text: "\u21BB"
                    color: NRThemeManager.textSecondary
                    font.pixelSize: 16
                }
                MouseArea {
                    id: refreshMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (root._devices) root._devices.fetch()
                }
                ToolTip.visible: refreshMouse.containsMouse && !!refreshMouse.Window.window
                ToolTip.delay: 500
                ToolTip.text: qsTr("새로고침")
            }

            Item { Layout.fillWidth: true }

            SessionTabChips {
                objectName: "sessionTabChips"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: NRThemeManager.border
        }

        Flow {
            id: groupChips
            objectName: "groupChips"
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 2
            spacing: 6
            visible: root._availableGroups.length > 0

            Repeater {
                model: [{ id: "__all__", name: "", count: 0, all: true }].concat(root._availableGroups)

                Rectangle {
                    id: chip
                    objectName: "groupChip"
                    required property var modelData
                    readonly property bool isAll: modelData.all === true
                    readonly property bool chosen: isAll ? (root.groupFilter === "" || root.groupFilter === "__all__")
                                                         : root.groupFilter === modelData.id
                    readonly property color _red: NRThemeManager.norvikRed

                    height: 24
                    width: chipLabel.implicitWidth + (isAll ? 18 : 22)
                    radius: 12
                    border.width: 1
                    border.color: chosen ? NRThemeManager.norvikRed : NRThemeManager.border
                    color: chosen ? Qt.rgba(_red.r, _red.g, _red.b, 0.18)
                         : chipMouse.containsMouse ? NRThemeManager.surfaceHover : NRThemeManager.surface
                    Behavior on color { ColorAnimation { duration: 120 } }
                    Accessible.role: Accessible.Button
                    Accessible.name: chipLabel.text
                    Accessible.onPressAction: root.groupFilter = chip.isAll ? "__all__" : chip.modelData.id

                    Text {
                        id: chipLabel
                        objectName: "groupChipLabel"
                        anchors.centerIn: parent
                        text: chip.isAll ? qsTr("전체")
                                         : chip.modelData.name + (chip.modelData.count > 0 ? " · " + chip.modelData.count : "")
                        textFormat: Text.PlainText
                        color: chip.chosen ? NRThemeManager.norvikRed : NRThemeManager.textSecondary
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    MouseArea {
                        id: chipMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.groupFilter = chip.isAll ? "__all__" : chip.modelData.id
                    }
                }
            }
        }

        GridView {
            id: deviceGrid
            objectName: "deviceGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            readonly property int columns: Math.floor(width / 260)
            cellWidth: columns >= 1 ? Math.max(260, width / columns) : Math.max(1, width)
            cellHeight: 200
            model: root._devices
            ScrollBar.vertical: ScrollBar {}

            delegate: DeviceCard {}

            Column {
                objectName: "emptyState"
                anchors.centerIn: parent
                spacing: 12
                visible: deviceGrid.count === 0

                OsIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    iconSize: 48
                    opacity: 0.3
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("등록된 장치가 없습니다")
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 14
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("상단에서 Connection ID를 입력하여 장치를 등록하세요")
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                }
            }
        }
    }

    Popup {
        id: deleteConfirmDialog
        objectName: "deleteConfirmDialog"
        parent: root
        anchors.centerIn: parent
        width: 360
        padding: 0
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Rectangle {
            color: NRThemeManager.surface
            radius: 12
            border.width: 1
            border.color: NRThemeManager.border
        }

        contentItem: Column {
            spacing: 0

            Rectangle {
                readonly property color _stop: NRThemeManager.safetyStop
                width: parent.width
                height: 44
                radius: 12
                color: Qt.rgba(_stop.r, _stop.g, _stop.b, 0.08)
                Text {
                    anchors.centerIn: parent
                    text: qsTr("Remove Device?")
                    color: NRThemeManager.safetyStop
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 15
                    font.bold: true
                }
            }

            Text {
                objectName: "deleteMessage"
                x: 20
                width: parent.width - 40
                topPadding: 20
                bottomPadding: 20
                text: root._deleteTargetConnId !== ""
                      ? qsTr("'%1' (%2) will be removed from your device list. This cannot be undone.")
                            .arg(root._deleteTargetName).arg(root._deleteTargetConnId)
                      : qsTr("'%1' will be removed from your device list. This cannot be undone.")
                            .arg(root._deleteTargetName)
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 13
            }

            Row {
                x: 16
                width: parent.width - 32
                bottomPadding: 16
                spacing: 8

                Rectangle {
                    objectName: "deleteCancel"
                    width: (parent.width - 8) / 2
                    height: 36
                    radius: 8
                    color: cancelMouse.containsMouse ? NRThemeManager.surfaceHover : NRThemeManager.surface
                    border.width: 1
                    border.color: NRThemeManager.border
                    Accessible.role: Accessible.Button
                    Accessible.name: cancelLabel.text
                    Accessible.onPressAction: deleteConfirmDialog.close()
                    Text {
                        id: cancelLabel
                        anchors.centerIn: parent
                        text: qsTr("Cancel")
                        color: NRThemeManager.textSecondary
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 13
                    }
                    MouseArea {
                        id: cancelMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: deleteConfirmDialog.close()
                    }
                }

                Rectangle {
                    objectName: "deleteConfirm"
                    width: (parent.width - 8) / 2
                    height: 36
                    radius: 8
                    color: removeMouse.containsMouse ? Qt.darker(NRThemeManager.safetyStop, 1.1) : NRThemeManager.safetyStop
                    Accessible.role: Accessible.Button
                    Accessible.name: removeLabel.text
                    Accessible.onPressAction: root._confirmRemoval()
                    Text {
                        id: removeLabel
                        anchors.centerIn: parent
                        text: qsTr("Remove")
                        color: "#FFFFFF"
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 13
                        font.bold: true
                    }
                    MouseArea {
                        id: removeMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root._confirmRemoval()
                    }
                }
            }
        }
    }

    // One card per device row; its texts belong to this file's context.
    component DeviceCard: Item {
        id: card

        required property string deviceId
        required property string connectionId
        required property string displayName
        required property string hostname
        required property string ipAddress
        required property string osName
        required property string osVersion
        required property string status
        required property string lastSeenAt
        required property string groupName
        required property bool rdpEnabled
        required property bool vncEnabled
        required property bool sshEnabled
        required property bool telnetEnabled
        required property string preferredMethod
        required property bool shared
        required property string sharedFromName
        required property bool awaitingAcceptance

        readonly property var _list: GridView.view ? GridView.view.parent.parent : null
        readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
        readonly property var _dc: typeof directConnect !== "undefined" ? directConnect : null
        readonly property var _manager: typeof deviceManager !== "undefined" ? deviceManager : null

        readonly property bool _hasNorvik: connectionId !== ""
        readonly property bool _hasRdp: rdpEnabled === true
        readonly property bool _hasVnc: vncEnabled === true
        readonly property bool _hasSsh: sshEnabled === true
        readonly property bool _hasTelnet: telnetEnabled === true
        readonly property bool _isOnline: status === "ONLINE"
        readonly property string _pref: preferredMethod ? preferredMethod : ""
        readonly property bool _isShared: shared === true
        readonly property bool _isSelf: !!_app && connectionId !== ""
                                        && connectionId === String(_app.connectionId).replace(/[-\s]/g, "")
        readonly property int _protoCount: (_hasNorvik ? 1 : 0) + (_hasRdp ? 1 : 0) + (_hasVnc ? 1 : 0)
                                           + (_hasSsh ? 1 : 0) + (_hasTelnet ? 1 : 0)
        readonly property bool _prefAvailable: (_pref === "norvik" && _hasNorvik) || (_pref === "rdp" && _hasRdp)
                                               || (_pref === "vnc" && _hasVnc) || (_pref === "ssh" && _hasSsh)
                                               || (_pref === "telnet" && _hasTelnet)
        // Bound to the notifying tab list, so an open or closed session turns
        // the card into a Resume card and back.
        readonly property int _sessionTabIndex: {
            if (!_app)
                return -1
            const tabs = _app.sessionTabList
            for (let i = 0; i < tabs.length; ++i)
                if (tabs[i].deviceId === deviceId)
                    return i
            return -1
        }
        readonly property bool _hasActiveSession: _sessionTabIndex >= 0
        readonly property string _name: displayName !== "" ? displayName : hostname !== "" ? hostname : qsTr("Unknown")
        readonly property string _label: displayName !== "" ? displayName : hostname
        // The card's actions name the device they act on, to a screen reader.
        readonly property string _accessibleLabel: displayName !== "" ? displayName : hostname !== "" ? hostname : connectionId
        readonly property string _host: ipAddress !== "" ? ipAddress : hostname
        readonly property bool _hovered: cardHover.hovered

        width: GridView.view ? GridView.view.cellWidth : 260
        height: 200

        function launchProto(key) {
            if (key === "norvik") {
                if (_app)
                    _app.createSession(deviceId)
                return
            }
            if (_list)
                _list._openCredentials(deviceId, _host, _label, key)
        }

        function connectDevice() {
            if (_hasActiveSession) {
                if (_app)
                    _app.openSessionWindow(_sessionTabIndex)
                return
            }
            if (!_isOnline)
                return
            if (_prefAvailable) {
                launchProto(_pref)
                return
            }
            if (_protoCount >= 2) {
                const chooser = _list ? _list.connectChooser : null
                if (chooser) {
                    chooser.setTarget(deviceId, _label, ipAddress !== "" ? ipAddress : hostname, connectionId,
                                      _hasRdp, _hasVnc, _hasSsh, _hasTelnet, _pref)
                    chooser.open()
                }
                return
            }
            if (_protoCount === 1) {
                launchProto(_hasNorvik ? "norvik" : _hasRdp ? "rdp" : _hasVnc ? "vnc" : _hasSsh ? "ssh" : "telnet")
                return
            }
            if (_app)
                _app.createSession(deviceId)
        }

        function _clearDefault() {
            if (_manager)
                _manager.setPreferredMethod(deviceId, "")
        }

        function _remove() {
            if (!_list)
                return
            _list._deleteTargetId = deviceId
            _list._deleteTargetName = _name
            _list._deleteTargetConnId = connectionId !== "" ? _list._dashedId(connectionId) : ""
            _list.deleteConfirmDialog.open()
        }

        Rectangle {
            id: cardFrame
            objectName: "deviceCard"
            anchors.fill: parent
            anchors.margins: 6
            radius: 10
            color: NRThemeManager.surface
            border.width: 1
            border.color: card._hovered ? (card._isOnline ? NRThemeManager.norvikRed : NRThemeManager.textMuted)
                                        : NRThemeManager.border
            clip: true
            scale: card._hovered ? 1.015 : 1.0
            opacity: card._isOnline ? 1.0 : 0.60
            Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Behavior on border.color { ColorAnimation { duration: 150 } }

            HoverHandler {
                id: cardHover
            }

            Rectangle {
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: 3
                radius: 2
                color: NRThemeManager.safetyRun
                visible: card._isOnline
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.topMargin: 12
                anchors.bottomMargin: 0
                anchors.leftMargin: 14
                anchors.rightMargin: 12
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    Text {
                        objectName: "cardName"
                        Layout.fillWidth: true
                        text: card._name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: NRThemeManager.textPrimary
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 14
                        font.bold: true
                        HoverHandler { id: nameHover }
                        ToolTip.visible: nameHover.hovered && !!card.Window.window && card.displayName !== "" && card.displayName !== card.hostname
                        ToolTip.delay: 400
                        ToolTip.text: card.hostname
                    }

                    Rectangle {
                        objectName: "statusPill"
                        readonly property color tone: card._isOnline ? NRThemeManager.safetyRun : NRThemeManager.textMuted
                        height: 18
                        width: pillRow.implicitWidth + 10
                        radius: 9
                        color: Qt.rgba(tone.r, tone.g, tone.b, 0.12)
                        Row {
                            id: pillRow
                            anchors.centerIn: parent
                            spacing: 4
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 5
                                height: 5
                                radius: 3
                                color: parent.parent.tone
                            }
                            Text {
                                objectName: "statusPillText"
                                anchors.verticalCenter: parent.verticalCenter
                                text: card._isOnline ? qsTr("온라인") : qsTr("오프라인")
                                color: parent.parent.tone
                                font.family: NRThemeManager.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                            }
                        }
                    }
                }

                SharedBadge {
                    objectName: "cardSharedBadge"
                    Layout.topMargin: 4
                    visible: card._isShared
                    organization: card.sharedFromName ? card.sharedFromName : ""
                    kind: "from"
                }

                AwaitingAcceptanceBadge {
                    objectName: "cardAwaitingBadge"
                    Layout.topMargin: 4
                    visible: card.awaitingAcceptance === true
                }

                Item { Layout.preferredHeight: 6 }

                Row {
                    spacing: 4

                    Repeater {
                        model: [
                            { key: "norvik", label: "\u26A1 Norvik", tone: NRThemeManager.norvikRed, fill: 0.12, line: 0.35, shown: card._hasNorvik,
                              tip: card._isOnline ? qsTr("Norvik 세션으로 연결") : qsTr("오프라인"), works: card._isOnline && !card._isSelf,
                              accessibleName: card._isOnline ? qsTr("Norvik 세션으로 연결 %1").arg(card._accessibleLabel)
                                                             : qsTr("Norvik 세션으로 연결 %1 (오프라인)").arg(card._accessibleLabel) },
                            { key: "rdp", label: "\u{1F5A5} RDP", tone: NRThemeManager.safetyInfo, fill: 0.12, line: 0.35, shown: card._hasRdp,
                              tip: qsTr("Windows 원격 데스크톱으로 연결"), works: true,
                              accessibleName: qsTr("Windows 원격 데스크톱으로 연결 %1").arg(card._accessibleLabel) },
                            { key: "vnc", label: "\u{1F441} VNC", tone: NRThemeManager.safetyRun, fill: 0.12, line: 0.35, shown: card._hasVnc,
                              tip: qsTr("VNC로 연결"), works: true,
                              accessibleName: qsTr("VNC로 연결 %1").arg(card._accessibleLabel) },
                            { key: "ssh", label: "\u25B8 SSH", tone: NRThemeManager.safetyWarning, fill: 0.12, line: 0.35, shown: card._hasSsh,
                              tip: qsTr("SSH 터미널로 연결"), works: true,
                              accessibleName: qsTr("SSH 터미널로 연결 %1").arg(card._accessibleLabel) },
                            { key: "telnet", label: "\u25B9 Telnet", tone: NRThemeManager.textMuted, fill: 0.10, line: 0.30, shown: card._hasTelnet,
                              tip: qsTr("Telnet으로 연결"), works: true,
                              accessibleName: qsTr("Telnet으로 연결 %1").arg(card._accessibleLabel) }
                        ]

                        Rectangle {
                            id: badge
                            required property var modelData
                            objectName: "methodBadge_" + modelData.key
                            visible: modelData.shown
                            height: 20
                            width: badgeLabel.implicitWidth + 12
                            radius: 5
                            color: Qt.rgba(modelData.tone.r, modelData.tone.g, modelData.tone.b,
                                           badgeMouse.containsMouse ? 0.25 : modelData.fill)
                            border.width: 1
                            border.color: Qt.rgba(modelData.tone.r, modelData.tone.g, modelData.tone.b, modelData.line)
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.accessibleName
                            Accessible.onPressAction: if (badge.modelData.works) card.launchProto(badge.modelData.key)

                            Text {
                                id: badgeLabel
                                anchors.centerIn: parent
                                text: badge.modelData.label
                                color: badge.modelData.tone
                                font.family: NRThemeManager.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                            }
                            MouseArea {
                                id: badgeMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: badge.modelData.works ? Qt.PointingHandCursor : Qt.ArrowCursor
                                onClicked: if (badge.modelData.works) card.launchProto(badge.modelData.key)
                            }
                            ToolTip.visible: badgeMouse.containsMouse && !!badgeMouse.Window.window
                            ToolTip.delay: 400
                            ToolTip.text: modelData.tip
                        }
                    }
                }

                Item { Layout.preferredHeight: 8 }

                Text {
                    objectName: "cardConnectionId"
                    visible: card.connectionId !== ""
                    text: card.connectionId.length === 9
                          ? card.connectionId.substring(0, 3) + "-" + card.connectionId.substring(3, 6) + "-"
                            + card.connectionId.substring(6, 9)
                          : card.connectionId
                    textFormat: Text.PlainText
                    color: NRThemeManager.textSecondary
                    font.family: NRThemeManager.monoFontFamily
                    font.pixelSize: 12
                    font.letterSpacing: 1
                }

                Item { Layout.preferredHeight: 4 }

                Row {
                    spacing: 4
                    OsIcon {
                        id: cardOsIcon
                        anchors.verticalCenter: parent.verticalCenter
                        osName: card.osName ? card.osName : ""
                        osVersion: card.osVersion ? card.osVersion : ""
                        iconSize: 13
                    }
                    Text {
                        objectName: "cardSystem"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, cardFrame.width - 35)
                        text: cardOsIcon.osLabel() + (card.ipAddress !== "" ? " · " + card.ipAddress : "")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: NRThemeManager.textMuted
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 12
                    }
                }

                Rectangle {
                    objectName: "cardGroup"
                    Layout.topMargin: 4
                    visible: card.groupName !== ""
                    readonly property color tone: NRThemeManager.textMuted
                    height: 18
                    width: groupRow.implicitWidth + 10
                    radius: 9
                    color: Qt.rgba(tone.r, tone.g, tone.b, 0.1)
                    Row {
                        id: groupRow
                        anchors.centerIn: parent
                        spacing: 3
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\u{1F4C1}"
                            font.pixelSize: 12
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.groupName
                            textFormat: Text.PlainText
                            color: NRThemeManager.textMuted
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }

                Item { Layout.fillHeight: true }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.leftMargin: -14
                    Layout.rightMargin: -12
                    Layout.preferredHeight: 1
                    color: NRThemeManager.border
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 10
                    spacing: 6

                    Text {
                        objectName: "cardState"
                        Layout.fillWidth: true
                        visible: !card._isSelf
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 12
                        text: card._hasActiveSession ? qsTr("세션 진행 중")
                            : card._isOnline ? qsTr("온라인")
                            : (card._list ? card._list._formatLastSeen(card.lastSeenAt) : "")
                        color: (card._hasActiveSession || card._isOnline) ? NRThemeManager.safetyRun : NRThemeManager.textMuted
                    }

                    Text {
                        objectName: "cardSelf"
                        Layout.fillWidth: true
                        visible: card._isSelf
                        text: qsTr("이 장치")
                        color: NRThemeManager.textMuted
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 12
                    }

                    Text {
                        id: clearLink
                        objectName: "clearDefaultLink"
                        visible: !card._isSelf && !card._isShared && card._pref !== "" && !!card._app
                                 && card._app.userRole !== "Viewer"
                        text: qsTr("기본 해제")
                        color: NRThemeManager.textMuted
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 12
                        font.underline: clearMouse.containsMouse
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("기본 연결 방식 해제 %1").arg(card._accessibleLabel)
                        Accessible.onPressAction: card._clearDefault()
                        MouseArea {
                            id: clearMouse
                            anchors.fill: parent
                            anchors.margins: -4
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: card._clearDefault()
                        }
                        ToolTip.visible: clearMouse.containsMouse && !!clearMouse.Window.window
                        ToolTip.delay: 400
                        ToolTip.text: qsTr("저장된 기본 연결 방식을 지웁니다 — 다음 연결부터 방식을 고르는 창이 다시 뜹니다")
                    }

                    Rectangle {
                        objectName: "removeButton"
                        visible: !card._isSelf && !card._isShared
                        readonly property color tone: NRThemeManager.safetyStop
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 28
                        radius: 6
                        color: removeBtnMouse.containsMouse ? Qt.rgba(tone.r, tone.g, tone.b, 0.15) : "transparent"
                        opacity: card._hovered ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 150 } }
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Remove device %1").arg(card._accessibleLabel)
                        Accessible.onPressAction: card._remove()
                        Text {
                            anchors.centerIn: parent
                            text: "\u2716"
                            color: NRThemeManager.safetyStop
                            font.pixelSize: 12
                        }
                        MouseArea {
                            id: removeBtnMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: card._remove()
                        }
                        ToolTip.visible: removeBtnMouse.containsMouse && !!removeBtnMouse.Window.window
                        ToolTip.delay: 400
                        ToolTip.text: qsTr("Remove device")
                    }

                    Rectangle {
                        id: connectButton
                        objectName: "cardConnectButton"
                        visible: !card._isSelf
                        readonly property bool active: card._hasActiveSession || card._isOnline
                        readonly property bool menu: card._protoCount >= 2
                        Layout.preferredWidth: card._hasActiveSession ? 74 : menu ? 74 : 56
                        Layout.preferredHeight: 28
                        radius: 6
                        opacity: active ? 1.0 : 0.4
                        color: card._hasActiveSession
                               ? (connectMouse.containsMouse ? Qt.lighter(NRThemeManager.safetyRun, 1.1) : NRThemeManager.safetyRun)
                               : !card._isOnline ? NRThemeManager.textMuted
                               : connectMouse.containsMouse ? NRThemeManager.norvikRedLight : NRThemeManager.norvikRed
                        Behavior on color { ColorAnimation { duration: 150 } }
                        Accessible.role: Accessible.Button
                        Accessible.name: card._hasActiveSession ? qsTr("세션 복귀 %1").arg(card._accessibleLabel)
                                                                : qsTr("연결 %1").arg(card._accessibleLabel)
                        Accessible.onPressAction: if (connectButton.active) card.connectDevice()

                        Text {
                            id: connectLabel
                            objectName: "cardConnectLabel"
                            anchors.centerIn: parent
                            text: card._hasActiveSession ? qsTr("세션 복귀") : connectButton.menu ? qsTr("연결 ▾") : qsTr("연결")
                            // An offline card's label stays readable on its muted fill.
                            color: card._hasActiveSession || card._isOnline ? "#FFFFFF" : NRThemeManager.surface
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }
                        MouseArea {
                            id: connectMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: connectButton.active ? Qt.PointingHandCursor : Qt.ArrowCursor
                            onClicked: if (connectButton.active) card.connectDevice()
                        }
                        ToolTip.visible: connectMouse.containsMouse && !!connectMouse.Window.window
                        ToolTip.delay: 300
                        ToolTip.text: card._hasActiveSession ? qsTr("활성 세션으로 돌아갑니다")
                                    : !card._isOnline ? qsTr("오프라인 장치에는 연결할 수 없습니다")
                                    : connectButton.menu ? qsTr("연결 방식 선택") : qsTr("원격 연결을 시작합니다")
                    }
                }
            }
        }
    }
}
