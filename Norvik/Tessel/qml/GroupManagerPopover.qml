import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Moves the devices selected in the list into a group: an existing one, a new
// one named here, or none. It only reports the choice; the page moves them.
Popup {
    id: popover

    property var groupsModel: null
    property var selectedIdsFunc: null
    property string _newGroupName: ""
    property string _error: ""

    signal requestAssign(string groupId, var deviceIds)
    signal requestCreateAndAssign(string name, var deviceIds)

    readonly property var _theme: NRThemeManager

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 360
    height: 420
    modal: true
    focus: true
    padding: 16

    onOpened: {
        _newGroupName = ""
        nameField.text = ""
        _error = ""
    }

    // Taken at the moment of the click, so a selection changed while the
    // popover was open moves what is selected now.
    function _ids() {
        if (typeof selectedIdsFunc !== "function")
            return []
        const ids = selectedIdsFunc()
        return ids ? Array.from(ids) : []
    }

    function _assign(groupId) {
        const ids = _ids()
        if (ids.length === 0) {
            _error = qsTr("No devices selected")
            return
        }
        requestAssign(groupId || "", ids)
        close()
    }

    function _createAndAssign() {
        const name = _newGroupName.trim()
        if (name === "")
            return
        const ids = _ids()
        if (ids.length === 0) {
            _error = qsTr("No devices selected")
            return
        }
        requestCreateAndAssign(name, ids)
        close()
    }

    function _unassign() {
        const ids = _ids()
        if (ids.length === 0)
            return
        requestAssign("", ids)
        close()
    }

    background: Rectangle {
        color: popover._theme.surface
        border.width: 1
        border.color: popover._theme.border
        radius: 10
    }

    contentItem: ColumnLayout {
        spacing: 10

        Text {
            text: qsTr("Move selected to group")
            color: popover._theme.textPrimary
            font.family: popover._theme.fontFamily
            font.pixelSize: 14
            font.bold: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Text {
            Layout.fillWidth: true
            text: qsTr("Pick an existing group or create a new one.")
            color: popover._theme.textSecondary
            font.family: popover._theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: popover._theme.pageBg
            border.width: 1
            border.color: popover._theme.border
            radius: 6

            ListView {
                id: groupList
                objectName: "moverGroupList"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                spacing: 2
                model: popover.groupsModel

                delegate: Rectangle {
                    id: groupRow
                    required property var model
                    readonly property string _name: model.groupName || ""
                    readonly property string _label: _name !== "" ? _name : qsTr("(unnamed)")

                    objectName: "moverRow_" + (model.groupId || "")
                    width: ListView.view ? ListView.view.width : 0
                    height: 32
                    radius: 4
                    color: rowMouse.containsMouse ? Qt.rgba(popover._theme.norvikRed.r, popover._theme.norvikRed.g,
                                                            popover._theme.norvikRed.b, 0.08)
                                                  : "transparent"

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 8

                        Text {
                            objectName: "moverRowName"
                            Layout.fillWidth: true
                            text: groupRow._label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: popover._theme.textPrimary
                            font.family: popover._theme.fontFamily
                            font.pixelSize: 12
                        }
                        Text {
                            objectName: "moverRowCount"
                            text: qsTr("%1 devices").arg(groupRow.model.deviceCount || 0)
                            color: popover._theme.textSecondary
                            font.family: popover._theme.fontFamily
                            font.pixelSize: 12
                        }
                    }

                    MouseArea {
                        id: rowMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: groupRow._label
                        Accessible.onPressAction: popover._assign(groupRow.model.groupId)
                        onClicked: popover._assign(groupRow.model.groupId)
                    }
                }
            }

            Text {
                objectName: "moverEmptyText"
                anchors.centerIn: parent
                visible: groupList.count === 0
                text: qsTr("No groups yet — create one below.")
                color: popover._theme.textSecondary
                font.family: popover._theme.fontFamily
                font.pixelSize: 12
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            TextField {
                id: nameField
                objectName: "moverNameField"
                Layout.fillWidth: true
                text: popover._newGroupName
                placeholderText: qsTr("New group name")
                color: popover._theme.textPrimary
                placeholderTextColor: popover._theme.textSecondary
                Accessible.name: qsTr("New group name")
                onTextChanged: popover._newGroupName = text
                background: Rectangle {
                    color: popover._theme.pageBg
                    border.width: 1
                    border.color: popover._theme.border
                    radius: 4
                }
            }

            Button {
                id: createButton
                objectName: "moverCreateButton"
                text: qsTr("Create + Move")
                enabled: popover._newGroupName.trim() !== ""
                Accessible.name: text
                // A screen reader's press acts as a click (the toolkit's own
                // press does nothing).
                Accessible.onPressAction: if (createButton.enabled) createButton.clicked()
                onClicked: popover._createAndAssign()
            }
        }

        Text {
            objectName: "moverError"
            Layout.fillWidth: true
            visible: popover._error !== ""
            text: popover._error
            textFormat: Text.PlainText
            color: popover._theme.safetyStop
            font.family: popover._theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Button {
            id: unassignButton
            objectName: "moverUnassignButton"
            Layout.fillWidth: true
            flat: true
            text: qsTr("Unassign (no group)")
            Accessible.name: text
            Accessible.onPressAction: if (unassignButton.enabled) unassignButton.clicked()
            onClicked: popover._unassign()
        }
    }
}
