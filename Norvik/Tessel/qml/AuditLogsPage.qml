import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "NRTime.js" as NRTime

// The organisation's audit trail, thirty entries a page, narrowed to one
// action by a filter that works fully from the keyboard. The filter's value
// is the model's; the page holds only the state of the open list.
Item {
    id: root

    readonly property var _theme: NRThemeManager
    readonly property var _model: auditLogModel

    // ---- the action filter -------------------------------------------------

    readonly property var filterOptions: [
        { key: "", label: QT_TR_NOOP("All"), translated: true },
        { key: "group:auth", label: QT_TR_NOOP("Authentication"), header: true, translated: true },
        { key: "LOGIN_SUCCESS", label: "LOGIN_SUCCESS" },
        { key: "LOGIN_FAILED", label: "LOGIN_FAILED" },
        { key: "LOGOUT", label: "LOGOUT" },
        { key: "group:session", label: QT_TR_NOOP("Sessions"), header: true, translated: true },
        { key: "SESSION_CREATED", label: "SESSION_CREATED" },
        { key: "SESSION_TERMINATED", label: "SESSION_TERMINATED" },
        { key: "SESSION_AUTO_TERMINATED", label: "SESSION_AUTO_TERMINATED" },
        { key: "SESSION_CANCELLED", label: "SESSION_CANCELLED" },
        { key: "SESSION_APPROVED", label: "SESSION_APPROVED" },
        { key: "SESSION_REJECTED", label: "SESSION_REJECTED" },
        { key: "SESSION_AUTO_REJECTED", label: "SESSION_AUTO_REJECTED" },
        { key: "SESSION_DIRECT_CONNECT", label: "SESSION_DIRECT_CONNECT" },
        { key: "SESSION_VIEWER_JOIN", label: "SESSION_VIEWER_JOIN" },
        { key: "SESSION_VIEWER_TOKEN_ISSUED", label: "SESSION_VIEWER_TOKEN_ISSUED" },
        { key: "SESSION_VIEWER_TOKEN_REVOKED", label: "SESSION_VIEWER_TOKEN_REVOKED" },
        { key: "SESSION_DIRECT_CREDENTIALS_ISSUED", label: "SESSION_DIRECT_CREDENTIALS_ISSUED" },
        { key: "SESSION_HANDOVER", label: "SESSION_HANDOVER" },
        { key: "SESSION_RELAY_TOKEN_RENEWED", label: "SESSION_RELAY_TOKEN_RENEWED" },
        { key: "SESSION_CONTROL_GRANT", label: "SESSION_CONTROL_GRANT" },
        { key: "SESSION_CONTROL_REVOKE", label: "SESSION_CONTROL_REVOKE" },
        { key: "RECORDING_DELETED", label: "RECORDING_DELETED" },
        { key: "group:device", label: QT_TR_NOOP("Devices"), header: true, translated: true },
        { key: "DEVICE_CLAIMED", label: "DEVICE_CLAIMED" },
        { key: "DEVICE_CLAIM_ACCEPTED", label: "DEVICE_CLAIM_ACCEPTED" },
        { key: "DEVICE_CLAIM_REJECTED", label: "DEVICE_CLAIM_REJECTED" },
        { key: "DEVICE_DELETED", label: "DEVICE_DELETED" },
        { key: "DEVICE_APPROVAL_CONFIG_CHANGED", label: "DEVICE_APPROVAL_CONFIG_CHANGED" },
        { key: "BULK_DEVICE_ACTION", label: "BULK_DEVICE_ACTION" },
        { key: "device.wake", label: "device.wake" },
        { key: "device.redirect_settings.update", label: "device.redirect_settings.update" },
        { key: "group:file", label: QT_TR_NOOP("File transfer"), header: true, translated: true },
        { key: "FILE_UPLOAD", label: "FILE_UPLOAD" },
        { key: "FILE_UPLOAD_FAILED", label: "FILE_UPLOAD_FAILED" },
        { key: "FILE_DOWNLOAD", label: "FILE_DOWNLOAD" },
        { key: "group:ssh", label: QT_TR_NOOP("Web SSH"), header: true, translated: true },
        { key: "SSH_SESSION_OPENED", label: "SSH_SESSION_OPENED" },
        { key: "SSH_SESSION_CLOSED", label: "SSH_SESSION_CLOSED" },
        { key: "group:user", label: QT_TR_NOOP("Users"), header: true, translated: true },
        { key: "USER_PASSWORD_CHANGED", label: "USER_PASSWORD_CHANGED" },
        { key: "USER_ROLE_CHANGED", label: "USER_ROLE_CHANGED" },
        { key: "USER_DELETED", label: "USER_DELETED" },
        { key: "group:ops", label: QT_TR_NOOP("Operations"), header: true, translated: true },
        { key: "EXEC_COMMAND", label: "EXEC_COMMAND" },
        { key: "DEVICE_POWER_ACTION", label: "DEVICE_POWER_ACTION" },
        { key: "DEVICE_PROCESS_KILL", label: "DEVICE_PROCESS_KILL" },
        { key: "DEVICE_SERVICE_ACTION", label: "DEVICE_SERVICE_ACTION" },
        { key: "SOFTWARE_DEPLOY_CREATED", label: "SOFTWARE_DEPLOY_CREATED" },
        { key: "SOFTWARE_DEPLOY_CANCEL", label: "SOFTWARE_DEPLOY_CANCEL" },
        { key: "SOFTWARE_DEPLOY_RETRY", label: "SOFTWARE_DEPLOY_RETRY" },
        { key: "PATCH_SCHEDULED", label: "PATCH_SCHEDULED" },
        { key: "ALERT_RULE_TEST", label: "ALERT_RULE_TEST" }
    ]

    // The list itself never changes (a switch of language would otherwise
    // rebuild it under the cursor); the translated labels are read here.
    function _optionLabel(i) {
        const option = filterOptions[i]
        return option.translated === true ? qsTr(option.label) : option.label
    }

    readonly property string _activeFilter: _model.actionFilter
    property bool _filterDropdownOpen: false
    property int _filterPageRows: 8
    property int _typeAheadPauseMs: 1000
    property string _typedText: ""
    property point _filterPointer: Qt.point(-1, -1)

    Timer {
        id: typeAheadPause
        interval: root._typeAheadPauseMs
        onTriggered: root._typedText = ""
    }

    HoverHandler {
        id: pagePointer
    }

    function _isOption(i) {
        return i >= 0 && i < filterOptions.length && filterOptions[i].header !== true
    }

    function _indexOfKey(key) {
        for (let i = 0; i < filterOptions.length; ++i) {
            if (_isOption(i) && filterOptions[i].key === key)
                return i
        }
        return -1
    }

    function _nextOption(from, step) {
        for (let i = from; i >= 0 && i < filterOptions.length; i += step) {
            if (_isOption(i))
                return i
        }
        return -1
    }

    function _roundedPoint(p) {
        return Qt.point(Math.round(p.x), Math.round(p.y))
    }

    function _openFilter() {
        if (!filterButton.visible)
            return
        _filterPointer = pagePointer.hovered ? _roundedPoint(pagePointer.point.scenePosition) : Qt.point(-1, -1)
        _typedText = ""
        _filterDropdownOpen = true
        const at = _indexOfKey(_activeFilter)
        _putFilterCursor(at >= 0 ? at : 0)
        filterOptionsList.forceActiveFocus()
    }

    // Scrolled into view twice: the first pass estimates the heights of
    // entries not yet laid out, the second places the entry exactly.
    function _putFilterCursor(at) {
        if (at < 0)
            return
        filterOptionsList.currentIndex = at
        filterOptionsList.positionViewAtIndex(at, ListView.Contain)
        filterOptionsList.forceLayout()
        filterOptionsList.positionViewAtIndex(at, ListView.Contain)
    }

    function _moveFilterCursor(step, times) {
        let at = filterOptionsList.currentIndex
        for (let n = 0; n < times; ++n) {
            const next = _nextOption(at + step, step)
            if (next < 0)
                break
            at = next
        }
        _putFilterCursor(at)
    }

    function _jumpFilterCursor(key) {
        switch (key) {
        case Qt.Key_Home: _putFilterCursor(_nextOption(0, 1)); break
        case Qt.Key_End: _putFilterCursor(_nextOption(filterOptions.length - 1, -1)); break
        case Qt.Key_PageDown: _moveFilterCursor(1, _filterPageRows); break
        case Qt.Key_PageUp: _moveFilterCursor(-1, _filterPageRows); break
        default: return false
        }
        _typedText = ""
        return true
    }

    function _typeAheadMatch(prefix, from) {
        const n = filterOptions.length
        for (let i = 0; i < n; ++i) {
            const at = (((from + i) % n) + n) % n
            if (_isOption(at) && _optionLabel(at).toLowerCase().indexOf(prefix) === 0)
                return at
        }
        return -1
    }

    function _typeIntoFilter(event) {
        const text = event.text
        if (text.length !== 1)
            return false
        const code = text.charCodeAt(0)
        if (code <= 32 || code === 127)
            return false
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return false
        const ch = text.toLowerCase()
        if (!_filterDropdownOpen) {
            // Only a letter that finds an option opens the list, and nothing is
            // chosen: every choice asks the server again.
            const active = _indexOfKey(_activeFilter)
            if (_typeAheadMatch(ch, (active >= 0 ? active : 0) + 1) < 0)
                return false
            _openFilter()
            if (!_filterDropdownOpen)
                return false
        }
        _typedText += ch
        typeAheadPause.restart()
        let same = true
        for (let i = 1; i < _typedText.length; ++i) {
            if (_typedText[i] !== _typedText[0]) {
                same = false
                break
            }
        }
        const cursor = filterOptionsList.currentIndex
        const match = same ? _typeAheadMatch(_typedText[0], cursor + 1) : _typeAheadMatch(_typedText, cursor)
        if (match >= 0)
            _putFilterCursor(match)
        return true
    }

    // A list that opens or scrolls under a still pointer reports it over an
    // entry; only a real move takes the cursor from the keys.
    function _pointFilterCursor(scenePos, index) {
        const p = _roundedPoint(scenePos)
        if (_filterPointer.x === p.x && _filterPointer.y === p.y)
            return
        const known = _filterPointer.x >= 0
        _filterPointer = p
        if (known && _isOption(index))
            _putFilterCursor(index)
    }

    function _closeFilter(key) {
        _filterDropdownOpen = false
        _typedText = ""
        if (key !== undefined)
            _model.setActionFilter(key)
        filterButton.forceActiveFocus()
    }

    function _buttonKey(event) {
        if (!_filterDropdownOpen) {
            switch (event.key) {
            case Qt.Key_Return:
            case Qt.Key_Enter:
            case Qt.Key_Space:
            case Qt.Key_Up:
            case Qt.Key_Down:
                _openFilter()
                event.accepted = true
                return
            }
        }
        event.accepted = _typeIntoFilter(event)
    }

    onVisibleChanged: {
        if (!visible && _filterDropdownOpen) {
            _filterDropdownOpen = false
            _typedText = ""
            filterOptionsList.focus = false
        }
    }

    // ---- the rows ----------------------------------------------------------

    function actionColor(action) {
        switch (action) {
        case "SESSION_CREATED": return _theme.safetyRun
        case "SESSION_TERMINATED": return _theme.safetyStop
        case "LOGIN_SUCCESS": return _theme.safetyInfo
        case "LOGIN_FAILED": return _theme.safetyStop
        case "DEVICE_REGISTERED": return _theme.safetyInfo
        }
        return _theme.textMuted
    }

    function formatTimestamp(isoString) {
        return NRTime.operationalTime(isoString)
    }

    function formatDuration(ms) {
        let seconds = Math.floor(Number(ms) / 1000 + 0.5)
        if (!(seconds > 0))
            seconds = 0
        const hours = Math.floor(seconds / 3600)
        const minutes = Math.floor((seconds % 3600) / 60)
        const rest = seconds % 60
        if (hours > 0)
            return qsTr("%1h %2m").arg(hours).arg(minutes)
        if (minutes > 0)
            return qsTr("%1m %2s").arg(minutes).arg(rest)
        return qsTr("%1s").arg(rest)
    }

    function viewerRouteText(route) {
        switch (route) {
        case "viewer-token": return qsTr("viewer token")
        case "share": return qsTr("share link")
        case "control-grant": return qsTr("previous controller")
        case "": return "-"
        }
        return route === undefined || route === null ? "-" : route
    }

    // %1, %2 filled in one pass: a server value holding "%2" stays as it is.
    function _fill(template, values) {
        return template.replace(/%(\d)/g, function(m, n) {
            const i = parseInt(n, 10) - 1
            return i >= 0 && i < values.length ? String(values[i]) : m
        })
    }

    function _orDash(text) {
        return text ? text : "-"
    }

    function _tint(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    Component.onCompleted: _model.resetFilters()

    component PageButton: Rectangle {
        id: pb
        property string glyph: ""
        property string name: ""
        property bool enabledState: true
        signal activated()
        width: 32
        height: 32
        radius: 6
        opacity: enabledState ? 1 : 0.4
        color: pbMouse.containsMouse && enabledState ? root._theme.surfaceHover : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.onPressAction: if (enabledState) activated()
        Text {
            anchors.centerIn: parent
            text: pb.glyph
            color: root._theme.textPrimary
            font.pixelSize: 12
        }
        MouseArea {
            id: pbMouse
            anchors.fill: parent
            hoverEnabled: true
            enabled: pb.enabledState
            cursorShape: Qt.PointingHandCursor
            onClicked: pb.activated()
        }
    }

    component DetailLine: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        color: root._theme.textPrimary
        font.family: root._theme.monoFontFamily
        font.pixelSize: 12
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 0

        RowLayout {
            objectName: "auditHeader"
            Layout.fillWidth: true
            spacing: 16
            z: 2

            Text {
                Layout.fillWidth: true
                text: qsTr("Audit Logs")
                color: root._theme.textPrimary
                font.family: root._theme.fontFamily
                font.pixelSize: 22
                font.bold: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Item {
                id: filterButton
                objectName: "auditFilterButton"
                Layout.preferredWidth: 200
                Layout.preferredHeight: 36
                activeFocusOnTab: true
                Accessible.role: Accessible.ComboBox
                Accessible.name: qsTr("Action filter")
                Accessible.description: filterLabel.text
                Accessible.onPressAction: filterDropdownMouse.toggle()
                Keys.onPressed: function(event) { root._buttonKey(event) }

                Rectangle {
                    id: filterFrame
                    objectName: "auditFilterFrame"
                    anchors.fill: parent
                    radius: 6
                    color: filterDropdownMouse.containsMouse ? root._theme.surfaceHover : root._theme.surface
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    border.width: filterButton.activeFocus ? 2 : 1
                    border.color: filterButton.activeFocus ? root._theme.norvikRed : root._theme.border

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 8
                        Text {
                            id: filterLabel
                            objectName: "auditFilterLabel"
                            Layout.fillWidth: true
                            text: root._activeFilter === "" ? qsTr("All") : root._activeFilter
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: root._theme.textPrimary
                            font.family: root._activeFilter === "" ? root._theme.fontFamily : root._theme.monoFontFamily
                            font.pixelSize: 13
                        }
                        Text {
                            text: "\u25BC"
                            color: root._theme.textMuted
                            font.pixelSize: 12
                        }
                    }

                    MouseArea {
                        id: filterDropdownMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: toggle()
                        function toggle() {
                            if (root._filterDropdownOpen)
                                root._closeFilter()
                            else
                                root._openFilter()
                        }
                    }
                }

                Rectangle {
                    id: filterPanel
                    objectName: "auditFilterPanel"
                    visible: root._filterDropdownOpen
                    anchors.top: parent.bottom
                    anchors.topMargin: 4
                    anchors.right: parent.right
                    width: 320
                    height: Math.min(filterOptionsList.contentHeight, 360) + 8
                    radius: 8
                    color: root._theme.surface
                    border.width: 1
                    border.color: root._theme.border

                    ListView {
                        id: filterOptionsList
                        objectName: "auditFilterOptions"
                        anchors.fill: parent
                        anchors.margins: 4
                        spacing: 2
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        keyNavigationEnabled: false
                        highlightFollowsCurrentItem: false
                        model: root.filterOptions
                        ScrollBar.vertical: ScrollBar {
                            policy: filterOptionsList.contentHeight > filterOptionsList.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                        }

                        onActiveFocusChanged: {
                            if (!activeFocus && root._filterDropdownOpen)
                                root._filterDropdownOpen = false
                        }

                        Keys.onShortcutOverride: function(event) {
                            event.accepted = event.key === Qt.Key_Escape && root._filterDropdownOpen
                        }
                        Keys.onPressed: function(event) {
                            switch (event.key) {
                            case Qt.Key_Up:
                            case Qt.Key_Down:
                                root._typedText = ""
                                root._moveFilterCursor(event.key === Qt.Key_Up ? -1 : 1, 1)
                                event.accepted = true
                                return
                            case Qt.Key_Return:
                            case Qt.Key_Enter:
                            case Qt.Key_Space:
                                root._closeFilter(root.filterOptions[currentIndex].key)
                                event.accepted = true
                                return
                            case Qt.Key_Escape:
                                root._closeFilter()
                                event.accepted = true
                                return
                            }
                            if (root._jumpFilterCursor(event.key)) {
                                event.accepted = true
                                return
                            }
                            root._buttonKey(event)
                        }

                        delegate: Rectangle {
                            id: entry
                            required property var modelData
                            required property int index
                            readonly property bool isHeader: modelData.header === true
                            readonly property bool isActive: !isHeader && modelData.key === root._activeFilter
                            width: filterOptionsList.width
                            height: isHeader ? 26 : 32
                            radius: 4
                            color: !isHeader && filterOptionsList.currentIndex === index && filterOptionsList.activeFocus
                                   ? root._theme.surfaceHover : "transparent"
                            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                            Accessible.role: isHeader ? Accessible.StaticText : Accessible.ListItem
                            Accessible.name: root._optionLabel(index)

                            Text {
                                anchors.fill: parent
                                anchors.leftMargin: entry.isHeader ? 6 : 10
                                anchors.rightMargin: 6
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                text: root._optionLabel(entry.index)
                                textFormat: Text.PlainText
                                color: entry.isHeader ? root._theme.textMuted
                                                      : entry.isActive ? root._theme.norvikRed : root._theme.textPrimary
                                font.family: entry.isHeader || entry.modelData.key === "" ? root._theme.fontFamily
                                                                                          : root._theme.monoFontFamily
                                font.pixelSize: entry.isHeader ? 12 : 13
                                font.weight: entry.isActive ? Font.Medium : Font.Normal
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: !entry.isHeader
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onPositionChanged: function(mouse) {
                                    root._pointFilterCursor(mapToItem(null, mouse.x, mouse.y), entry.index)
                                }
                                onClicked: root._closeFilter(entry.modelData.key)
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.preferredHeight: 1
            color: root._theme.border
        }

        Item {
            id: contentArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 12

            MouseArea {
                objectName: "auditFilterCatcher"
                anchors.fill: parent
                z: 5
                enabled: root._filterDropdownOpen
                onClicked: root._closeFilter()
            }

            Column {
                objectName: "auditSkeleton"
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 6
                visible: root._model.loading
                Repeater {
                    model: 8
                    Rectangle {
                        width: parent.width
                        height: 48
                        radius: 8
                        color: root._theme.surface
                        SequentialAnimation on opacity {
                            running: visible
                            loops: Animation.Infinite
                            NumberAnimation { from: 0.3; to: 0.7; duration: 800; easing.type: Easing.InOutSine }
                        }
                    }
                }
            }

            ListLoadError {
                objectName: "auditLoadError"
                anchors.centerIn: parent
                message: !root._model.loading && root._model.count === 0 ? root._model.errorMessage : ""
                onRetryRequested: root._model.refresh()
            }

            Column {
                objectName: "auditEmpty"
                anchors.centerIn: parent
                spacing: 12
                visible: !root._model.loading && root._model.count === 0 && root._model.errorMessage === ""
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\u2630"
                    color: root._theme.textMuted
                    font.pixelSize: 48
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("No audit logs")
                    color: root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 14
                }
            }

            ListView {
                id: auditList
                objectName: "auditList"
                anchors.fill: parent
                spacing: 4
                clip: true
                visible: !root._model.loading && root._model.count > 0
                model: root._model
                delegate: Rectangle {
                    id: row
                    required property string action
                    required property string createdAt
                    required property string actorName
                    required property var shared
                    required property string sharedFromName
                    required property string actorId
                    required property string deviceHostname
                    required property string target
                    required property var durationMs
                    required property string directCallerIp
                    required property string directStartedFrom
                    required property var directSameAddress
                    required property string viewerRoute
                    required property string viewerExpiresAt
                    required property string viewerFingerprint
                    required property var revokedViewers
                    required property var revokedViewerCount
                    required property var cacheWriteFailed
                    required property string reason

                    readonly property bool _shared: shared === true
                    readonly property bool _viewerIssued: action === "SESSION_VIEWER_TOKEN_ISSUED"
                    readonly property var _dropped: revokedViewers ? revokedViewers : []
                    readonly property var _shown: _dropped.slice(0, 3)
                    readonly property int _more: Math.max(Number(revokedViewerCount) || 0, _dropped.length) - _shown.length
                    readonly property bool _direct: action === "SESSION_DIRECT_CREDENTIALS_ISSUED"
                    readonly property bool _otherLine: target !== "" || cacheWriteFailed === true || _dropped.length > 0
                                                       || _direct || _viewerIssued || action === "SESSION_VIEWER_TOKEN_REVOKED"
                                                       || action === "SESSION_VIEWER_JOIN"
                    readonly property color _tone: root.actionColor(action)

                    objectName: "auditRow"
                    width: auditList.width
                    height: _shared || _viewerIssued ? 72 : 48
                    radius: 8
                    border.width: 1
                    border.color: root._theme.border
                    color: rowHover.hovered ? root._theme.surfaceHover : root._theme.surface
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    HoverHandler { id: rowHover }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 16

                        Text {
                            objectName: "auditTime"
                            Layout.preferredWidth: 200
                            text: root.formatTimestamp(row.createdAt)
                            textFormat: Text.PlainText
                            color: root._theme.textSecondary
                            font.family: root._theme.monoFontFamily
                            font.pixelSize: 12
                        }
                        Rectangle {
                            objectName: "auditActionBadge"
                            Layout.preferredHeight: 20
                            Layout.preferredWidth: actionText.implicitWidth + 12
                            radius: 10
                            color: root._tint(row._tone, 0.1)
                            border.width: 1
                            border.color: root._tint(row._tone, 0.2)
                            Text {
                                id: actionText
                                objectName: "auditActionText"
                                anchors.centerIn: parent
                                text: row.action
                                textFormat: Text.PlainText
                                // A screen reader reads each row by its action.
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                color: row._tone
                                font.family: root._theme.monoFontFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 80
                            spacing: 2
                            Text {
                                objectName: "auditActor"
                                Layout.fillWidth: true
                                text: root._orDash(row.actorName)
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: root._theme.textPrimary
                                font.family: root._theme.fontFamily
                                font.pixelSize: 13
                            }
                            SharedBadge {
                                objectName: "auditSharedBadge"
                                visible: row._shared
                                kind: "by"
                                organization: row.sharedFromName
                                Layout.maximumWidth: parent.width
                            }
                            Text {
                                objectName: "auditActorId"
                                visible: row._shared
                                Layout.fillWidth: true
                                text: root._fill(qsTr("ID %1"), [root._orDash(row.actorId)])
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: root._theme.textMuted
                                font.family: root._theme.monoFontFamily
                                font.pixelSize: 12
                            }
                        }
                        Text {
                            objectName: "auditDevice"
                            Layout.preferredWidth: 120
                            text: root._orDash(row.deviceHostname)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: root._theme.textSecondary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 13
                        }
                        ColumnLayout {
                            objectName: "auditDetails"
                            Layout.preferredWidth: 220
                            Layout.minimumWidth: 220
                            spacing: 2
                            DetailLine {
                                objectName: "detailTarget"
                                visible: row.target !== ""
                                text: row.target + (Number(row.durationMs) >= 0 ? "  " + root.formatDuration(row.durationMs) : "")
                            }
                            DetailLine {
                                objectName: "detailDirect"
                                visible: row._direct
                                wrapMode: Text.WrapAnywhere
                                maximumLineCount: 3
                                text: root._fill(qsTr("Polled from %1 · started from %2"),
                                                 [root._orDash(row.directCallerIp), root._orDash(row.directStartedFrom)])
                                      + "  " + (row.directCallerIp === "" || row.directStartedFrom === "" ? qsTr("address not known")
                                                : row.directSameAddress === true ? qsTr("same address") : qsTr("different address"))
                            }
                            DetailLine {
                                objectName: "detailViewerToken"
                                visible: row._viewerIssued
                                wrapMode: Text.WordWrap
                                maximumLineCount: 3
                                text: root._fill(qsTr("%1 · expires %2"),
                                                 [root.viewerRouteText(row.viewerRoute), NRTime.operationalTime(row.viewerExpiresAt)])
                            }
                            DetailLine {
                                objectName: "detailFingerprint"
                                visible: row._viewerIssued
                                text: root._fill(qsTr("fingerprint %1"), [root._orDash(row.viewerFingerprint)])
                            }
                            DetailLine {
                                objectName: "detailRevoked"
                                visible: row.action === "SESSION_VIEWER_TOKEN_REVOKED"
                                text: root._fill(qsTr("revoked fingerprint %1"), [root._orDash(row.viewerFingerprint)])
                            }
                            DetailLine {
                                objectName: "detailJoined"
                                visible: row.action === "SESSION_VIEWER_JOIN"
                                text: root._fill(qsTr("joined with fingerprint %1"), [root._orDash(row.viewerFingerprint)])
                            }
                            DetailLine {
                                objectName: "detailDropped"
                                visible: row._dropped.length > 0
                                wrapMode: Text.WrapAnywhere
                                maximumLineCount: 3
                                text: row._more > 0
                                      ? root._fill(qsTr("dropped viewer tokens: %1 and %2 more"), [row._shown.join(", "), row._more])
                                      : root._fill(qsTr("dropped viewer tokens: %1"), [row._shown.join(", ")])
                            }
                            DetailLine {
                                objectName: "detailCache"
                                visible: row.cacheWriteFailed === true
                                wrapMode: Text.WordWrap
                                maximumLineCount: 2
                                text: qsTr("not written to the cache (the action itself applied)")
                                color: root._theme.safetyWarning
                                font.family: root._theme.fontFamily
                            }
                            DetailLine {
                                objectName: "detailReason"
                                visible: row.reason !== "" || !row._otherLine
                                text: root._orDash(row.reason)
                                color: root._theme.textSecondary
                                font.family: root._theme.fontFamily
                            }
                        }
                    }
                }
            }
        }

        Row {
            objectName: "auditPager"
            visible: root._model.totalPages > 1
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            spacing: 16
            Text {
                objectName: "auditPageText"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Page") + " " + root._model.page + " / " + root._model.totalPages
                color: root._theme.textSecondary
                font.family: root._theme.fontFamily
                font.pixelSize: 13
            }
            Row {
                PageButton {
                    objectName: "auditPrev"
                    glyph: "\u25C0"
                    name: qsTr("Previous page")
                    enabledState: root._model.page > 1
                    onActivated: root._model.prevPage()
                }
                PageButton {
                    objectName: "auditNext"
                    glyph: "\u25B6"
                    name: qsTr("Next page")
                    enabledState: root._model.page < root._model.totalPages
                    onActivated: root._model.nextPage()
                }
            }
        }
    }
}
