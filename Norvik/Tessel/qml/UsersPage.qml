import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import "NRTime.js" as NRTime

// The organisation's accounts, a page at a time: roles changed and accounts
// deleted after a confirmation, people added through the add-user dialog.
// What a role may do is the server's to enforce; the page only leaves out
// the controls that would be refused anyway.
Item {
    id: root

    readonly property var _theme: NRThemeManager
    readonly property var _model: userListModel
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null

    function _tint(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    function roleColor(role) {
        switch (role) {
        case "SuperAdmin": return _theme.norvikRed
        case "OrgAdmin": return _theme.safetyInfo
        case "Technician": return _theme.safetyRun
        case "Viewer": return _theme.textMuted
        }
        return _theme.textMuted
    }

    // %1, %2, ... filled in one pass, so that a value holding "%2" stays as it is.
    function _fill(template, values) {
        return template.replace(/%(\d)/g, function(m, n) {
            const i = parseInt(n, 10) - 1
            return i >= 0 && i < values.length ? values[i] : m
        })
    }

    function formatTime(isoString) {
        return NRTime.operationalTime(isoString)
    }

    // Nobody acts on their own row, nor on any row while the signed-in
    // e-mail is unknown.
    function _ownOrUnknown(email) {
        const me = (_app.username || "").toLowerCase()
        return me === "" || me === String(email || "").toLowerCase()
    }

    function canDelete(role, email) {
        if (!_app || _ownOrUnknown(email))
            return false
        if (_app.userRole === "SuperAdmin")
            return true
        if (_app.userRole !== "OrgAdmin")
            return false
        return role !== "OrgAdmin" && role !== "SuperAdmin"
    }

    function roleChoices(role, email) {
        if (!_app || _app.deploymentMode !== "self_hosted" || _ownOrUnknown(email))
            return []
        if (_app.userRole === "SuperAdmin")
            return ["SuperAdmin", "OrgAdmin", "Technician", "Viewer"]
        if (_app.userRole !== "OrgAdmin")
            return []
        if (role === "OrgAdmin" || role === "SuperAdmin")
            return []
        return ["Technician", "Viewer"]
    }

    Component.onCompleted: _model.fetch()

    Connections {
        target: root._model
        function onUserDeleted(id) { root._model.fetch() }
        function onUserCreated(id) {
            if (addUserDialog.answersThisOpening()) {
                addUserDialog.submitting = false
                addUserDialog.close()
            }
            root._model.fetch()
        }
        function onUserInvited(id, inviteToken) {
            if (!addUserDialog.answersThisOpening())
                return
            addUserDialog.submitting = false
            const link = root._app ? root._app.inviteLinkFor(inviteToken) : ""
            addUserDialog.inviteLink = link !== "" ? link : inviteToken
        }
        function onErrorMessageChanged() {
            if (root._model.errorMessage !== "" && addUserDialog.sentByOpening === addUserDialog.openings)
                addUserDialog.submitting = false
        }
        // The request is over, answered or dropped at sign-out.
        function onCreatingChanged() {
            if (!root._model.creating)
                addUserDialog.submitting = false
        }
    }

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

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: qsTr("Users")
                color: root._theme.textPrimary
                font.family: root._theme.fontFamily
                font.pixelSize: 22
                font.bold: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                id: addButton
                objectName: "addUserButton"
                Layout.preferredHeight: 36
                Layout.preferredWidth: addLabel.implicitWidth + 24
                radius: 6
                color: addMouse.containsMouse ? root._theme.norvikRedLight : root._theme.norvikRed
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                Accessible.role: Accessible.Button
                Accessible.name: addLabel.text
                Accessible.onPressAction: addUserDialog.open()
                Text {
                    id: addLabel
                    anchors.centerIn: parent
                    text: qsTr("Add User")
                    color: "#FFFFFF"
                    font.family: root._theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                MouseArea {
                    id: addMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: addUserDialog.open()
                }
            }
        }

        Text {
            objectName: "saasRolesNote"
            visible: !!root._app && root._app.deploymentMode === "saas"
            Layout.fillWidth: true
            Layout.topMargin: 8
            wrapMode: Text.WordWrap
            text: qsTr("Roles follow the Norvik Vestra membership and are matched at every sign-in: OWNER, ADMIN and BILLING are org admins, MEMBER is a technician (a viewer stays a viewer).")
            color: root._theme.textSecondary
            font.family: root._theme.fontFamily
            font.pixelSize: 12
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.preferredHeight: 1
            color: root._theme.border
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 12

            Column {
                objectName: "usersSkeleton"
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 8
                visible: root._model.loading
                Repeater {
                    model: 6
                    Rectangle {
                        width: parent.width
                        height: 56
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

            // A failed load over no rows says so; an empty organisation is
            // never what a failure reads as.
            ListLoadError {
                objectName: "usersLoadError"
                anchors.centerIn: parent
                message: !root._model.loading && root._model.count === 0 ? root._model.errorMessage : ""
                onRetryRequested: root._model.refresh()
            }

            Column {
                objectName: "usersEmpty"
                anchors.centerIn: parent
                spacing: 12
                visible: !root._model.loading && root._model.count === 0 && root._model.errorMessage === ""
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\u263A"
                    color: root._theme.textMuted
                    font.pixelSize: 48
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("No users registered")
                    color: root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 14
                }
            }

            ListView {
                id: userList
                objectName: "userList"
                anchors.fill: parent
                spacing: 4
                clip: true
                visible: !root._model.loading && root._model.count > 0
                model: root._model
                delegate: Rectangle {
                    id: row
                    required property string userId
                    required property string email
                    required property string name
                    required property string role
                    required property string lastLoginAt
                    property string _userId: userId
                    property string _email: email
                    property string _role: role
                    readonly property var _choices: root.roleChoices(_role, _email)
                    readonly property color _roleColor: root.roleColor(role)

                    objectName: "userRow_" + email
                    width: userList.width
                    height: 56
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
                            objectName: "userEmail"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 140
                            text: row.email
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: root._theme.textPrimary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                        Text {
                            objectName: "userName"
                            Layout.preferredWidth: 120
                            text: row.name !== "" ? row.name : "-"
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: root._theme.textSecondary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 13
                        }
                        // One width for the choice and the badge, so the columns after stay aligned.
                        Item {
                            Layout.preferredWidth: 130
                            Layout.preferredHeight: 28
                            ComboBox {
                                id: roleBox
                                objectName: "roleChoice"
                                visible: row._choices.length > 1
                                width: 130
                                height: 28
                                anchors.verticalCenter: parent.verticalCenter
                                font.family: root._theme.fontFamily
                                font.pixelSize: 12
                                model: row._choices
                                currentIndex: row._choices.indexOf(row._role)
                                Accessible.name: qsTr("Change role")
                                // The box shows the saved role again at once; a
                                // different pick only asks for confirmation.
                                onActivated: function(index) {
                                    const picked = row._choices[index]
                                    currentIndex = Qt.binding(function() { return row._choices.indexOf(row._role) })
                                    if (picked === row._role)
                                        return
                                    roleConfirmDialog.userId = row._userId
                                    roleConfirmDialog.userEmail = row._email
                                    roleConfirmDialog.fromRole = row._role
                                    roleConfirmDialog.toRole = picked
                                    roleConfirmDialog.show()
                                }
                            }
                            Rectangle {
                                objectName: "roleBadge"
                                visible: row._choices.length <= 1
                                anchors.verticalCenter: parent.verticalCenter
                                height: 22
                                width: badgeText.implicitWidth + 16
                                radius: 11
                                color: root._tint(row._roleColor, 0.1)
                                border.width: 1
                                border.color: root._tint(row._roleColor, 0.2)
                                Text {
                                    id: badgeText
                                    anchors.centerIn: parent
                                    text: row.role
                                    textFormat: Text.PlainText
                                    color: row._roleColor
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                }
                            }
                        }
                        Text {
                            objectName: "userLastLogin"
                            Layout.preferredWidth: 200
                            text: root.formatTime(row.lastLoginAt)
                            textFormat: Text.PlainText
                            color: root._theme.textSecondary
                            font.family: root._theme.monoFontFamily
                            font.pixelSize: 12
                        }
                        Item {
                            Layout.preferredWidth: 32
                            Layout.preferredHeight: 32
                            Rectangle {
                                id: deleteButton
                                objectName: "deleteUserButton"
                                anchors.fill: parent
                                visible: root.canDelete(row.role, row.email)
                                radius: 6
                                color: delMouse.containsMouse ? root._tint(root._theme.safetyStop, 0.1) : "transparent"
                                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                                Accessible.role: Accessible.Button
                                Accessible.name: qsTr("Delete user %1").arg(row.email)
                                Accessible.onPressAction: askDelete()
                                function askDelete() {
                                    deleteConfirmDialog.userId = row.userId
                                    deleteConfirmDialog.userEmail = row.email
                                    deleteConfirmDialog.show()
                                }
                                Text {
                                    anchors.centerIn: parent
                                    text: "\u2716"
                                    color: delMouse.containsMouse ? root._theme.safetyStop : root._theme.textMuted
                                    font.pixelSize: 14
                                }
                                MouseArea {
                                    id: delMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: deleteButton.askDelete()
                                }
                            }
                        }
                    }
                }
            }
        }

        Row {
            objectName: "usersPager"
            visible: root._model.totalPages > 1
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            spacing: 16
            Text {
                objectName: "usersPageText"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Page") + " " + root._model.page + " / " + root._model.totalPages
                color: root._theme.textSecondary
                font.family: root._theme.fontFamily
                font.pixelSize: 13
            }
            Row {
                PageButton {
                    objectName: "usersPrev"
                    glyph: "\u25C0"
                    name: qsTr("Previous page")
                    enabledState: root._model.page > 1
                    onActivated: root._model.prevPage()
                }
                PageButton {
                    objectName: "usersNext"
                    glyph: "\u25B6"
                    name: qsTr("Next page")
                    enabledState: root._model.page < root._model.totalPages
                    onActivated: root._model.nextPage()
                }
            }
        }
    }

    UsersConfirmWindow {
        id: deleteConfirmDialog
        objectName: "deleteConfirmDialog"
        property string userId: ""
        property string userEmail: ""
        width: 400
        height: 200
        heading: qsTr("Delete User")
        message: root._fill(qsTr("Are you sure you want to delete %1?"), [userEmail])
        confirmText: qsTr("Delete")
        confirmColor: root._theme.safetyStop
        confirmHoverColor: Qt.darker(root._theme.safetyStop, 1.1)
        onConfirmed: root._model.deleteUser(userId)
    }

    UsersConfirmWindow {
        id: roleConfirmDialog
        objectName: "roleConfirmDialog"
        property string userId: ""
        property string userEmail: ""
        property string fromRole: ""
        property string toRole: ""
        width: 420
        height: 210
        heading: qsTr("Change role")
        message: root._fill(qsTr("Change the role of %1 from %2 to %3? They will have to sign in again."), [userEmail, fromRole, toRole])
        confirmText: qsTr("Change")
        confirmColor: root._theme.norvikRed
        confirmHoverColor: root._theme.norvikRedLight
        onConfirmed: root._model.changeRole(userId, toRole)
    }

    AddUserDialog {
        id: addUserDialog
        objectName: "addUserDialog"
        page: root
    }
}
