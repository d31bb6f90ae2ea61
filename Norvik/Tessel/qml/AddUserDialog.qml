import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// Adding a person to the organisation. A self-hosted server makes a one-time
// invite link (shown here once) or an account with a password; a server whose
// accounts belong to the account service is sent to its members page. The
// users page owns the window and routes the model's answers to it.
Window {
    id: dlg

    // The users page, for its role colours.
    property Item page

    property int selectedRoleIndex: 0
    readonly property var roleOptions: ["Technician", "OrgAdmin", "Viewer"]
    readonly property string accountMode: typeof tesselApp !== "undefined" && tesselApp && tesselApp.deploymentMode
                                          ? tesselApp.deploymentMode : ""
    property bool inviteMode: true
    property string inviteLink: ""
    property bool linkCopied: false
    readonly property bool formShown: accountMode === "self_hosted" && inviteLink === ""
    property int openings: 0
    property int sentByOpening: -1
    property bool submitting: false

    readonly property var _theme: NRThemeManager
    readonly property var _model: userListModel

    function open() {
        newEmailField.text = ""
        newNameField.text = ""
        newPasswordField.text = ""
        selectedRoleIndex = 0
        inviteMode = true
        inviteLink = ""
        linkCopied = false
        openings = openings + 1
        sentByOpening = -1
        submitting = false
        show()
        if (formShown)
            newEmailField.forceActiveFocus()
    }

    function answersThisOpening() {
        return visible && sentByOpening === openings
    }

    function submit() {
        if (submitting)
            return
        const email = newEmailField.text.trim()
        const name = newNameField.text.trim()
        const password = inviteMode ? "" : newPasswordField.text
        const role = roleOptions[selectedRoleIndex]
        if (email === "" || name === "" || (!inviteMode && password === ""))
            return
        submitting = true
        sentByOpening = openings
        _model.createUser(email, name, role, password)
    }

    function _tint(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    title: qsTranslate("UsersPage", "Add User")
    width: 440
    height: Math.max(content.implicitHeight + 48, 500)
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    modality: Qt.ApplicationModal
    color: _theme.surface
    visible: false

    // While a request is out the window stays: closing it would lose the
    // one-time link of an invitation that then exists.
    onClosing: function(close) {
        if (submitting)
            close.accepted = false
    }

    component DialogButton: Rectangle {
        id: db
        property string label: ""
        property bool filled: false
        property bool inert: false
        property int minWidth: 0
        signal activated()
        implicitWidth: Math.max(minWidth, dbLabel.implicitWidth + 24)
        implicitHeight: 36
        radius: 6
        opacity: inert ? 0.4 : 1
        border.width: filled ? 0 : 1
        border.color: dlg._theme.border
        color: filled ? (dbMouse.containsMouse && !inert ? dlg._theme.norvikRedLight : dlg._theme.norvikRed)
                      : (dbMouse.containsMouse && !inert ? dlg._theme.surfaceHover : "transparent")
        Behavior on color {
            enabled: db.filled
            ColorAnimation { duration: 200; easing.type: Easing.OutCubic }
        }
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: if (!inert) activated()
        Text {
            id: dbLabel
            anchors.centerIn: parent
            text: db.label
            color: db.filled ? "#FFFFFF" : dlg._theme.textPrimary
            font.family: dlg._theme.fontFamily
            font.pixelSize: 13
            font.weight: db.filled ? Font.Medium : Font.Normal
        }
        MouseArea {
            id: dbMouse
            anchors.fill: parent
            hoverEnabled: true
            enabled: !db.inert
            cursorShape: Qt.PointingHandCursor
            onClicked: db.activated()
        }
    }

    component InputBox: Rectangle {
        id: box
        property alias field: input
        property alias placeholder: input.placeholderText
        property alias echoMode: input.echoMode
        property string accessibleName: ""
        property string fieldName: ""
        Layout.fillWidth: true
        implicitHeight: 40
        radius: 6
        color: dlg._theme.pageBg
        border.width: input.activeFocus ? 1.5 : 1
        border.color: input.activeFocus ? dlg._theme.norvikRed : dlg._theme.border
        Behavior on border.color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        TextField {
            id: input
            objectName: box.fieldName
            anchors.fill: parent
            leftPadding: 12
            rightPadding: 12
            verticalAlignment: TextInput.AlignVCenter
            background: null
            color: dlg._theme.textPrimary
            placeholderTextColor: dlg._theme.textMuted
            font.family: dlg._theme.fontFamily
            font.pixelSize: 14
            Accessible.name: box.accessibleName
        }
    }

    component FieldLabel: Text {
        color: dlg._theme.textSecondary
        font.family: dlg._theme.fontFamily
        font.pixelSize: 13
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        height: Math.max(implicitHeight, dlg.height - 48)
        spacing: 16

        Text {
            text: qsTranslate("UsersPage", "Add User")
            color: dlg._theme.textPrimary
            font.family: dlg._theme.fontFamily
            font.pixelSize: 18
            font.bold: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        ColumnLayout {
            objectName: "accountServiceView"
            visible: dlg.accountMode === "saas"
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: qsTranslate("UsersPage", "People are invited in Norvik Vestra")
                color: dlg._theme.textPrimary
                font.family: dlg._theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: qsTranslate("UsersPage", "In SaaS, Norvik Vestra manages accounts and organization membership. Invite people under your organization › Members in Vestra; when they first sign in with Norvik Single Sign-On they join this organization — a Vestra MEMBER becomes a technician, an OWNER or ADMIN an org admin.")
                color: dlg._theme.textSecondary
                font.family: dlg._theme.fontFamily
                font.pixelSize: 14
            }
        }

        Text {
            objectName: "checkingView"
            visible: dlg.accountMode === ""
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: qsTranslate("UsersPage", "Checking how this server manages accounts…")
            color: dlg._theme.textSecondary
            font.family: dlg._theme.fontFamily
            font.pixelSize: 14
        }

        ColumnLayout {
            objectName: "linkView"
            visible: dlg.accountMode === "self_hosted" && dlg.inviteLink !== ""
            Layout.fillWidth: true
            spacing: 6
            FieldLabel { text: qsTranslate("UsersPage", "Invite link") }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                radius: 6
                color: dlg._theme.pageBg
                border.width: 1
                border.color: dlg._theme.border
                TextField {
                    id: inviteLinkField
                    objectName: "inviteLinkField"
                    anchors.fill: parent
                    leftPadding: 12
                    rightPadding: 12
                    verticalAlignment: TextInput.AlignVCenter
                    background: null
                    readOnly: true
                    selectByMouse: true
                    text: dlg.inviteLink
                    color: dlg._theme.textPrimary
                    font.family: dlg._theme.monoFontFamily
                    font.pixelSize: 14
                    Accessible.name: qsTranslate("UsersPage", "Invite link")
                    // The start of the address is what tells it apart.
                    onTextChanged: cursorPosition = 0
                }
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: qsTranslate("UsersPage", "This link is shown once. Pass it on yourself — it works once within 72 hours, and no email is sent.")
                color: dlg._theme.textMuted
                font.family: dlg._theme.fontFamily
                font.pixelSize: 14
            }
        }

        ColumnLayout {
            objectName: "formView"
            visible: dlg.formShown
            Layout.fillWidth: true
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: [
                        { invite: true, label: QT_TRANSLATE_NOOP("UsersPage", "Create an invite link") },
                        { invite: false, label: QT_TRANSLATE_NOOP("UsersPage", "Set a password myself") }
                    ]
                    delegate: Rectangle {
                        id: modeButton
                        required property var modelData
                        readonly property bool chosen: dlg.inviteMode === modelData.invite
                        objectName: modelData.invite ? "inviteModeButton" : "passwordModeButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 36
                        radius: 6
                        border.width: chosen ? 1.5 : 1
                        border.color: chosen ? dlg._theme.norvikRed : dlg._theme.border
                        color: !chosen && modeMouse.containsMouse ? dlg._theme.surfaceHover : "transparent"
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                        Accessible.role: Accessible.RadioButton
                        Accessible.checked: chosen
                        Accessible.name: modeLabel.text
                        Accessible.onPressAction: dlg.inviteMode = modelData.invite
                        Text {
                            id: modeLabel
                            anchors.centerIn: parent
                            width: parent.width - 16
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            text: qsTranslate("UsersPage", modeButton.modelData.label)
                            color: modeButton.chosen ? dlg._theme.textPrimary : dlg._theme.textSecondary
                            font.family: dlg._theme.fontFamily
                            font.pixelSize: 14
                        }
                        MouseArea {
                            id: modeMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: dlg.inviteMode = modeButton.modelData.invite
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                FieldLabel { text: qsTranslate("UsersPage", "Email") }
                InputBox {
                    id: emailBox
                    placeholder: "name@example.com"
                    accessibleName: qsTranslate("UsersPage", "Email")
                    fieldName: "newEmailField"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                FieldLabel { text: qsTranslate("UsersPage", "Name") }
                InputBox {
                    id: nameBox
                    placeholder: qsTranslate("UsersPage", "Name")
                    accessibleName: qsTranslate("UsersPage", "Name")
                    fieldName: "newNameField"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                FieldLabel { text: qsTranslate("UsersPage", "Role") }
                Row {
                    spacing: 8
                    Repeater {
                        model: dlg.roleOptions
                        delegate: Rectangle {
                            id: roleButton
                            required property string modelData
                            required property int index
                            readonly property bool chosen: dlg.selectedRoleIndex === index
                            readonly property color tone: dlg.page ? dlg.page.roleColor(modelData) : dlg._theme.textMuted
                            objectName: "roleOption_" + modelData
                            width: roleText.implicitWidth + 20
                            height: 32
                            radius: 6
                            color: chosen ? dlg._tint(tone, 0.15) : roleMouse.containsMouse ? dlg._theme.surfaceHover : "transparent"
                            border.width: 1
                            border.color: chosen ? dlg._tint(tone, 0.3) : dlg._theme.border
                            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                            Accessible.role: Accessible.RadioButton
                            Accessible.checked: chosen
                            Accessible.name: modelData
                            Accessible.onPressAction: dlg.selectedRoleIndex = index
                            Text {
                                id: roleText
                                anchors.centerIn: parent
                                text: roleButton.modelData
                                color: roleButton.chosen ? roleButton.tone : dlg._theme.textSecondary
                                font.family: dlg._theme.fontFamily
                                font.pixelSize: 13
                            }
                            MouseArea {
                                id: roleMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: dlg.selectedRoleIndex = roleButton.index
                            }
                        }
                    }
                }
            }
            ColumnLayout {
                visible: !dlg.inviteMode
                Layout.fillWidth: true
                spacing: 6
                FieldLabel { text: qsTranslate("UsersPage", "Password") }
                InputBox {
                    id: passwordBox
                    placeholder: qsTranslate("UsersPage", "Password")
                    accessibleName: qsTranslate("UsersPage", "Password")
                    echoMode: TextInput.Password
                    fieldName: "newPasswordField"
                }
            }
        }

        Item { Layout.fillHeight: true }

        Text {
            objectName: "addUserError"
            visible: dlg._model.errorMessage !== ""
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: dlg._model.errorMessage
            textFormat: Text.PlainText
            color: dlg._theme.safetyStop
            font.family: dlg._theme.fontFamily
            font.pixelSize: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Row {
            Layout.alignment: Qt.AlignRight
            spacing: 12
            DialogButton {
                objectName: "openVestraButton"
                visible: dlg.accountMode === "saas"
                filled: true
                label: qsTranslate("UsersPage", "Open members in Vestra")
                onActivated: Qt.openUrlExternally(tesselApp.vestraMembersUrl)
            }
            DialogButton {
                objectName: "copyLinkButton"
                visible: dlg.accountMode === "self_hosted" && dlg.inviteLink !== ""
                label: dlg.linkCopied ? qsTranslate("UsersPage", "Copied") : qsTranslate("UsersPage", "Copy link")
                onActivated: {
                    inviteLinkField.selectAll()
                    inviteLinkField.copy()
                    inviteLinkField.deselect()
                    inviteLinkField.cursorPosition = 0
                    dlg.linkCopied = true
                }
            }
            DialogButton {
                objectName: "closeButton"
                visible: !dlg.formShown
                label: qsTranslate("UsersPage", "Close")
                onActivated: dlg.close()
            }
            DialogButton {
                objectName: "cancelButton"
                visible: dlg.formShown
                minWidth: 80
                implicitWidth: 80
                inert: dlg.submitting
                label: qsTranslate("UsersPage", "Cancel")
                onActivated: dlg.close()
            }
            DialogButton {
                objectName: "createButton"
                visible: dlg.formShown
                filled: true
                minWidth: 80
                inert: dlg.submitting
                label: dlg.inviteMode ? qsTranslate("UsersPage", "Create invite") : qsTranslate("UsersPage", "Create")
                onActivated: dlg.submit()
            }
        }
    }

    property alias newEmailField: emailBox.field
    property alias newNameField: nameBox.field
    property alias newPasswordField: passwordBox.field
}
