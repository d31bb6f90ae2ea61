import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A home panel of the device list grouped by device group: one collapsible
// section per group with its online and total counts, compact tiles under
// each, devices without a group last. An online tile opens a session.
Item {
    id: root

    property var _groups: []
    property var _devices: []
    property var _collapsed: ({})
    property int _refreshTick: 0

    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _model: typeof deviceListModel !== "undefined" ? deviceListModel : null
    readonly property var _sections: _buildSections()
    readonly property alias snapshotRepeater: snapshot

    implicitHeight: column.implicitHeight

    // The model has no grouping of its own: its rows are copied through a
    // hidden repeater, emptied before every refill.
    function _rehydrateDevices() {
        snapshot.model = null
        _devices = []
        snapshot.model = _model
    }

    function _toggleGroup(id) {
        const flags = _collapsed
        flags[id] = !(flags[id] === true)
        _collapsed = flags
        _refreshTick++
    }

    function _isOnline(device) {
        return device.status === "ONLINE"
    }

    function _sorted(list) {
        const online = list.filter(_isOnline)
        const others = list.filter(function(d) { return !root._isOnline(d) })
        return online.concat(others)
    }

    function _buildSections() {
        void _refreshTick
        const buckets = {}
        const unassigned = []
        for (let i = 0; i < _devices.length; ++i) {
            const d = _devices[i]
            if (d.groupId !== "") {
                if (!buckets[d.groupId])
                    buckets[d.groupId] = []
                buckets[d.groupId].push(d)
            } else {
                unassigned.push(d)
            }
        }
        const sections = []
        for (let j = 0; j < _groups.length; ++j) {
            const g = _groups[j] ? _groups[j] : {}
            const id = g.id !== undefined && g.id !== null ? String(g.id) : ""
            const bucket = buckets[id]
            if (id !== "" && bucket && bucket.length > 0)
                sections.push({ key: id, title: g.name ? String(g.name) : "", devices: _sorted(bucket) })
        }
        if (unassigned.length > 0)
            sections.push({ key: "__unassigned__", title: qsTr("미할당"), devices: _sorted(unassigned) })
        return sections
    }

    function _dashed(id) {
        return id.length === 9 ? id.substring(0, 3) + "-" + id.substring(3, 6) + "-" + id.substring(6, 9) : id
    }

    function _start() {
        if (_model)
            _model.resetFilters()
        if (_app)
            _app.fetchDeviceGroups()
    }

    Component.onCompleted: _start()

    Connections {
        target: root._app
        ignoreUnknownSignals: true
        function onDeviceGroupsFetched(groups) {
            root._groups = groups ? groups : []
            root._refreshTick++
        }
        function onLoginSuccess() { root._start() }
    }

    Connections {
        target: root._model
        ignoreUnknownSignals: true
        function onTotalCountChanged() { root._rehydrateDevices() }
        function onLoadingChanged() {
            if (!root._model.loading)
                root._rehydrateDevices()
        }
    }

    Repeater {
        id: snapshot
        model: root._model
        delegate: Item {
            required property var model
            visible: false
            Component.onCompleted: {
                const m = model
                const text = function(v) { return v === undefined || v === null ? "" : String(v) }
                const entry = {
                    deviceId: text(m.deviceId),
                    hostname: text(m.hostname),
                    connectionId: text(m.connectionId),
                    groupId: text(m.groupId),
                    status: text(m.status) !== "" ? text(m.status) : "OFFLINE",
                    osName: text(m.osName),
                    ipAddress: text(m.ipAddress)
                }
                root._devices = root._devices.concat([entry])
                root._refreshTick++
            }
        }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 6

        RowLayout {
            spacing: 8
            Text {
                objectName: "groupsTitle"
                text: qsTr("내 장치") + " (" + (root._model ? root._model.totalCount : 0) + ")"
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 13
                font.bold: true
            }
            Rectangle {
                id: groupsRefresh
                objectName: "groupsRefresh"
                width: 24
                height: 24
                radius: 6
                color: refreshMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("새로고침")
                Accessible.onPressAction: refresh()
                function refresh() {
                    if (root._model)
                        root._model.fetch()
                    if (root._app)
                        root._app.fetchDeviceGroups()
                }
                Text {
                    anchors.centerIn: parent
                    text: "\u21BB"
                    color: NRThemeManager.textSecondary
                    font.pixelSize: 13
                }
                MouseArea {
                    id: refreshMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: groupsRefresh.refresh()
                }
                ToolTip.visible: refreshMouse.containsMouse && !!refreshMouse.Window.window
                ToolTip.delay: 500
                ToolTip.text: qsTr("새로고침")
            }
        }

        Repeater {
            model: root._sections

            ColumnLayout {
                id: section
                objectName: "groupSection"
                required property var modelData
                readonly property bool collapsed: root._collapsed[modelData.key] === true
                readonly property int onlineCount: modelData.devices.filter(root._isOnline).length
                Layout.fillWidth: true
                spacing: 2

                Rectangle {
                    objectName: "sectionHeader"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 30
                    radius: 6
                    color: headerMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: section.modelData.title
                    Accessible.onPressAction: root._toggleGroup(section.modelData.key)
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        spacing: 6
                        Text {
                            text: section.collapsed ? "\u25B6" : "\u25BC"
                            color: NRThemeManager.textMuted
                            font.pixelSize: 12
                        }
                        Text {
                            objectName: "sectionTitle"
                            text: section.modelData.title
                            textFormat: Text.PlainText
                            color: NRThemeManager.textPrimary
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }
                        Text {
                            objectName: "sectionCounts"
                            text: section.onlineCount + "/" + section.modelData.devices.length
                            color: NRThemeManager.textMuted
                            font.family: NRThemeManager.monoFontFamily
                            font.pixelSize: 12
                        }
                        Item { Layout.fillWidth: true }
                    }
                    MouseArea {
                        id: headerMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root._toggleGroup(section.modelData.key)
                    }
                }

                Flow {
                    objectName: "sectionTiles"
                    Layout.fillWidth: true
                    Layout.leftMargin: 18
                    spacing: 4
                    visible: !section.collapsed

                    Repeater {
                        model: section.modelData.devices

                        Rectangle {
                            id: tile
                            objectName: "deviceTile"
                            required property var modelData
                            readonly property bool online: root._isOnline(modelData)
                            width: 200
                            height: 56
                            radius: 8
                            clip: true
                            color: NRThemeManager.surface
                            opacity: online ? 1.0 : 0.65
                            border.width: 1
                            border.color: tileMouse.containsMouse ? (online ? NRThemeManager.norvikRed : NRThemeManager.textMuted)
                                                                  : NRThemeManager.border
                            Accessible.role: Accessible.Button
                            Accessible.name: tileName.text
                            Accessible.onPressAction: tileMouse.open()

                            Rectangle {
                                anchors.left: parent.left
                                anchors.top: parent.top
                                anchors.bottom: parent.bottom
                                width: 3
                                radius: 2
                                color: NRThemeManager.safetyRun
                                visible: tile.online
                            }

                            Column {
                                id: tileLines
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 8
                                anchors.topMargin: 6
                                anchors.bottomMargin: 6
                                spacing: 1
                                // Three lines of 12-pixel text fit the 44 pixels
                                // inside the margins only at 14 pixels a line:
                                // the fonts' own line height (18 pixels for the
                                // Korean fonts) would push the last one out.
                                readonly property int lineStep: 14
                                Row {
                                    width: parent.width
                                    spacing: 4
                                    Rectangle {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 6
                                        height: 6
                                        radius: 3
                                        color: tile.online ? NRThemeManager.safetyRun : NRThemeManager.textMuted
                                    }
                                    Text {
                                        id: tileName
                                        objectName: "tileName"
                                        width: parent.width - 10
                                        text: tile.modelData.hostname !== "" ? tile.modelData.hostname : qsTr("Unknown")
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: NRThemeManager.textPrimary
                                        font.family: NRThemeManager.fontFamily
                                        font.pixelSize: 12
                                        height: tileLines.lineStep
                                        verticalAlignment: Text.AlignVCenter
                                        font.bold: true
                                    }
                                }
                                Text {
                                    objectName: "tileId"
                                    width: parent.width
                                    text: tile.modelData.connectionId !== "" ? root._dashed(tile.modelData.connectionId)
                                                                             : tile.modelData.ipAddress
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: NRThemeManager.textMuted
                                    font.family: NRThemeManager.monoFontFamily
                                    font.pixelSize: 12
                                    height: tileLines.lineStep
                                    verticalAlignment: Text.AlignVCenter
                                }
                                Text {
                                    objectName: "tileSystem"
                                    width: parent.width
                                    text: tile.modelData.osName + (tile.modelData.ipAddress !== "" ? " · " + tile.modelData.ipAddress : "")
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: NRThemeManager.textMuted
                                    font.family: NRThemeManager.fontFamily
                                    font.pixelSize: 12
                                    height: tileLines.lineStep
                                    verticalAlignment: Text.AlignVCenter
                                }
                            }

                            MouseArea {
                                id: tileMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: tile.online ? Qt.PointingHandCursor : Qt.ArrowCursor
                                function open() {
                                    if (tile.online && root._app && tile.modelData.deviceId !== "")
                                        root._app.createSession(tile.modelData.deviceId)
                                }
                                onClicked: open()
                            }
                            ToolTip.visible: tileMouse.containsMouse && !!tileMouse.Window.window
                            ToolTip.delay: 500
                            ToolTip.text: tile.online ? qsTr("연결: %1").arg(tile.modelData.hostname) : qsTr("오프라인")
                        }
                    }
                }
            }
        }

        Text {
            objectName: "groupsEmpty"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            visible: !!root._model && root._model.totalCount === 0
            text: qsTr("등록된 장치가 없습니다")
            color: NRThemeManager.textMuted
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 12
        }
    }
}
