import QtQuick
import QtQuick.Controls

// A keyboard launcher for the main window's fixed commands: a search box over
// the command list; typing filters it, the arrows move the selection, Enter or
// a click runs the selected command after closing the palette.
Item {
    id: root

    property bool isOpen: false
    property int selectedIndex: 0
    property var filteredActions: []
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _nav: typeof navController !== "undefined" ? navController : null

    signal actionTriggered(string actionId, var payload)

    readonly property var staticActions: [
        { id: "nav_home", label: qsTr("Home"), group: "Navigate", shortcut: "" },
        { id: "nav_devices", label: qsTr("Devices"), group: "Navigate", shortcut: "" },
        { id: "nav_sessions", label: qsTr("Sessions"), group: "Navigate", shortcut: "" },
        { id: "nav_users", label: qsTr("Users"), group: "Navigate", shortcut: "" },
        { id: "nav_audit_logs", label: qsTr("Audit Logs"), group: "Navigate", shortcut: "" },
        { id: "nav_endpoints", label: qsTr("Endpoints"), group: "Navigate", shortcut: "" },
        { id: "nav_settings", label: qsTr("Settings"), group: "Navigate", shortcut: "" },
        { id: "direct_connect", label: qsTr("Direct Connect"), group: "Action", shortcut: "Ctrl+D" },
        { id: "disconnect", label: qsTr("Disconnect Session"), group: "Session", shortcut: "Ctrl+W" },
        { id: "toggle_fullscreen", label: qsTr("Toggle Fullscreen"), group: "View", shortcut: "F11" },
        { id: "toggle_chat", label: qsTr("Toggle Chat Panel"), group: "View", shortcut: "" },
        { id: "toggle_annotation", label: qsTr("Toggle Annotation"), group: "View", shortcut: "" },
        { id: "send_cad", label: qsTr("Send Ctrl+Alt+Del"), group: "Session", shortcut: "" },
        { id: "logout", label: qsTr("Logout"), group: "Account", shortcut: "" }
    ]

    function groupText(group) {
        switch (group) {
        case "Navigate": return qsTr("Navigate")
        case "Action": return qsTr("Action")
        case "Session": return qsTr("Session")
        case "View": return qsTr("View")
        case "Account": return qsTr("Account")
        }
        return group
    }

    function _knownGroup(group) {
        return ["Navigate", "Action", "Session", "View", "Account"].indexOf(group) >= 0
    }

    function groupColor(group) {
        if (!_theme)
            return "transparent"
        switch (group) {
        case "Navigate": return _theme.safetyRun
        case "Action": return _theme.safetyWarning
        case "Session": return _theme.norvikRed
        case "View": return _theme.safetyInfo
        }
        return _theme.textSecondary
    }

    function open() {
        isOpen = true
        visible = true
        searchField.text = ""
        selectedIndex = 0
        rebuildFilteredList()
        panel.opacity = 0
        panel.scale = 0.96
        opening.restart()
        searchField.forceActiveFocus()
    }

    // The hidden field gives the keys back, so that the window's shortcuts
    // (Ctrl+Home among them) are not taken as edits.
    function close() {
        isOpen = false
        visible = false
        searchField.text = ""
        searchField.focus = false
    }

    // The shown texts are matched, so a Korean label matches a Korean query.
    function rebuildFilteredList() {
        const query = searchField.text.toLowerCase().trim()
        const kept = []
        for (let i = 0; i < staticActions.length; ++i) {
            const action = staticActions[i]
            if (query === "" || action.label.toLowerCase().indexOf(query) >= 0
                    || groupText(action.group).toLowerCase().indexOf(query) >= 0)
                kept.push(action)
        }
        filteredActions = kept
        selectedIndex = Math.max(0, Math.min(selectedIndex, kept.length - 1))
    }

    function _run(actionId) {
        switch (actionId) {
        case "nav_home": if (_nav) _nav.navigateTo(0); break
        case "nav_devices": if (_nav) _nav.navigateTo(2); break
        case "nav_sessions": if (_nav) _nav.navigateTo(4); break
        case "nav_users": if (_nav) _nav.navigateTo(6); break
        case "nav_audit_logs": if (_nav) _nav.navigateTo(7); break
        case "nav_endpoints": if (_nav) _nav.navigateTo(9); break
        case "nav_settings": if (_nav) _nav.navigateTo(8); break
        case "direct_connect":
            if (typeof directConnectDialog !== "undefined" && directConnectDialog)
                directConnectDialog.show()
            break
        case "disconnect": if (_app) _app.terminateActiveSession(); break
        case "toggle_fullscreen": if (_app) _app.toggleFullscreen(); break
        case "toggle_chat":
            if (_app && _app.chatManager)
                _app.chatManager.isPanelVisible = !_app.chatManager.isPanelVisible
            break
        case "toggle_annotation":
            if (_app && _app.annotationManager)
                _app.annotationManager.isActive = !_app.annotationManager.isActive
            break
        case "send_cad": if (_app) _app.sendCtrlAltDel(); break
        case "logout": if (_app) _app.logout(); break
        }
    }

    function executeAction(index) {
        if (index < 0 || index >= filteredActions.length)
            return
        const actionId = filteredActions[index].id
        close()
        _run(actionId)
        actionTriggered(actionId, {})
    }

    function _moveSelection(step) {
        if (filteredActions.length === 0)
            return
        selectedIndex = Math.max(0, Math.min(selectedIndex + step, filteredActions.length - 1))
    }

    component KeyCap: Rectangle {
        property string glyph: ""
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        width: 18
        height: 18
        radius: 3
        color: root._theme ? root._theme.surfaceHover : "transparent"
        border.width: 1
        border.color: root._theme ? root._theme.border : "transparent"
        Text {
            anchors.centerIn: parent
            text: parent.glyph
            textFormat: Text.PlainText
            font.family: root._theme ? root._theme.monoFontFamily : ""
            font.pixelSize: 12
            color: root._theme ? root._theme.textMuted : "transparent"
        }
    }
    component FooterWord: Text {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        textFormat: Text.PlainText
        font.family: root._theme ? root._theme.fontFamily : ""
        font.pixelSize: 12
        color: root._theme ? root._theme.textMuted : "transparent"
    }


    anchors.fill: parent
    z: 9999
    visible: false

    onSelectedIndexChanged: list.positionViewAtIndex(selectedIndex, ListView.Contain)

    Rectangle {
        objectName: "paletteBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.5)
        MouseArea {
            anchors.fill: parent
            onClicked: root.close()
        }
    }

    Rectangle {
        anchors.fill: panel
        anchors.margins: -1
        radius: 13
        color: "transparent"
        border.width: 2
        border.color: Qt.rgba(0, 0, 0, 0.25)
        opacity: panel.opacity
        scale: panel.scale
    }

    Rectangle {
        id: panel
        objectName: "palettePanel"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.round(root.height * 0.2)
        width: 520
        height: Math.min(column.implicitHeight + 2, 400)
        radius: 12
        clip: true
        color: root._theme ? root._theme.surface : "transparent"
        border.width: 1
        border.color: root._theme ? root._theme.border : "transparent"

        ParallelAnimation {
            id: opening
            NumberAnimation { target: panel; property: "opacity"; to: 1; duration: 150; easing.type: Easing.OutCubic }
            NumberAnimation { target: panel; property: "scale"; to: 1; duration: 150; easing.type: Easing.OutCubic }
        }

        // The panel's own clicks never reach the backdrop.
        MouseArea {
            anchors.fill: parent
        }

        Column {
            id: column
            x: 1
            y: 1
            width: parent.width - 2

            Item {
                width: parent.width
                height: 48

                Text {
                    id: searchGlyph
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u2315"
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    color: root._theme ? root._theme.textSecondary : "transparent"
                }
                TextField {
                    id: searchField
                    objectName: "paletteSearch"
                    anchors.left: searchGlyph.right
                    anchors.right: escBadge.left
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    placeholderText: qsTr("Type a command...")
                    placeholderTextColor: root._theme ? root._theme.textMuted : "transparent"
                    color: root._theme ? root._theme.textPrimary : "transparent"
                    font.family: root._theme ? root._theme.fontFamily : ""
                    font.pixelSize: 14
                    selectByMouse: true
                    background: null
                    Accessible.name: qsTr("Type a command...")
                    onTextChanged: root.rebuildFilteredList()

                    // Escape belongs to the palette while it is open, ahead of
                    // the window's own Escape shortcut.
                    Keys.onShortcutOverride: (event) => { event.accepted = event.key === Qt.Key_Escape }
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Down) {
                            root._moveSelection(1)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Up) {
                            root._moveSelection(-1)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                            if (root.filteredActions.length > 0)
                                root.executeAction(root.selectedIndex)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Escape) {
                            root.close()
                            event.accepted = true
                        }
                    }
                }
                Rectangle {
                    id: escBadge
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: escText.implicitWidth + 12
                    height: 22
                    radius: 4
                    color: root._theme ? root._theme.surfaceHover : "transparent"
                    border.width: 1
                    border.color: root._theme ? root._theme.border : "transparent"
                    Text {
                        id: escText
                        anchors.centerIn: parent
                        text: "ESC"
                        textFormat: Text.PlainText
                        font.family: root._theme ? root._theme.monoFontFamily : ""
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: root._theme ? root._theme.textMuted : "transparent"
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: root._theme ? root._theme.border : "transparent"
            }
            ListView {
                id: list
                objectName: "paletteList"
                width: parent.width
                height: Math.min(contentHeight, 340)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.filteredActions
                visible: root.filteredActions.length > 0

                delegate: Rectangle {
                    id: row

                    required property int index
                    required property var modelData
                    readonly property bool selected: index === root.selectedIndex

                    width: list.width
                    height: 40
                    color: !root._theme ? "transparent"
                         : selected ? Qt.rgba(root._theme.norvikRed.r, root._theme.norvikRed.g, root._theme.norvikRed.b, 0.1)
                         : rowArea.containsMouse ? root._theme.surfaceHover : "transparent"

                    Rectangle {
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: 2
                        height: 20
                        radius: 1
                        visible: row.selected
                        color: root._theme ? root._theme.norvikRed : "transparent"
                    }
                    Row {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 10

                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: groupLabel.implicitWidth + 10
                            height: 18
                            radius: 4
                            readonly property color tint: root.groupColor(row.modelData.group)
                            color: !root._theme ? "transparent"
                                 : root._knownGroup(row.modelData.group) ? Qt.rgba(tint.r, tint.g, tint.b, 0.1)
                                 : root._theme.surfaceHover
                            Text {
                                id: groupLabel
                                anchors.centerIn: parent
                                text: root.groupText(row.modelData.group)
                                textFormat: Text.PlainText
                                font.family: root._theme ? root._theme.fontFamily : ""
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: parent.tint
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - x - (hint.visible ? hint.width + 10 : 0)
                            text: row.modelData.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: root._theme ? root._theme.fontFamily : ""
                            font.pixelSize: 13
                            color: !root._theme ? "transparent" : row.selected ? root._theme.textPrimary : root._theme.textSecondary
                        }
                        Rectangle {
                            id: hint
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.modelData.shortcut !== ""
                            width: hintText.implicitWidth + 12
                            height: 20
                            radius: 4
                            color: root._theme ? root._theme.surfaceHover : "transparent"
                            border.width: 1
                            border.color: root._theme ? root._theme.border : "transparent"
                            Text {
                                id: hintText
                                anchors.centerIn: parent
                                text: row.modelData.shortcut
                                textFormat: Text.PlainText
                                font.family: root._theme ? root._theme.monoFontFamily : ""
                                font.pixelSize: 12
                                color: root._theme ? root._theme.textMuted : "transparent"
                            }
                        }
                    }
                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        Accessible.role: Accessible.ListItem
                        Accessible.name: row.modelData.label
                        Accessible.onPressAction: root.executeAction(row.index)
                        onEntered: root.selectedIndex = row.index
                        onClicked: {
                            root.selectedIndex = row.index
                            root.executeAction(row.index)
                        }
                    }
                }
            }
            Item {
                width: parent.width
                height: 60
                visible: root.filteredActions.length === 0
                Text {
                    anchors.centerIn: parent
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: qsTr("No matching commands")
                    textFormat: Text.PlainText
                    font.family: root._theme ? root._theme.fontFamily : ""
                    font.pixelSize: 13
                    color: root._theme ? root._theme.textMuted : "transparent"
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: root._theme ? root._theme.border : "transparent"
            }
            Item {
                width: parent.width
                height: 32

                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    height: parent.height
                    spacing: 16

                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        height: parent.height
                        spacing: 4
                        KeyCap { glyph: "\u2191" }
                        KeyCap { glyph: "\u2193" }
                        FooterWord { text: qsTr("navigate") }
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        height: parent.height
                        spacing: 4
                        KeyCap { glyph: "Enter"; width: 36 }
                        FooterWord { text: qsTr("select") }
                    }
                }
                FooterWord {
                    objectName: "paletteCount"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: root.filteredActions.length + qsTr(" commands")
                }
            }
        }
    }
}
