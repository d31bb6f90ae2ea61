import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// Device shares of the organisation: the ones it granted (outbound, with
// cross-organisation invites and revoking) and the ones granted to it
// (inbound, accepted by invite code). Everything goes through the share model.
Item {
    id: root

    property string _activeMode: "outbound"
    property string _inviteCodeInput: ""

    signal backRequested()

    readonly property var _theme: NRThemeManager
    readonly property var _model: deviceShareListModel

    function _tint(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    function statusColor(status) {
        switch (status) {
        case "ACTIVE": return _theme.safetyRun
        case "PENDING": return _theme.safetyWarning
        case "EXPIRED": return _theme.textMuted
        case "REVOKED": return _theme.safetyStop
        }
        return _theme.textMuted
    }

    function statusLabel(status) {
        switch (status) {
        case "ACTIVE": return qsTr("Active")
        case "PENDING": return qsTr("Pending")
        case "EXPIRED": return qsTr("Expired")
        case "REVOKED": return qsTr("Revoked")
        }
        return status
    }

    function formatDate(isoString) {
        if (!isoString)
            return "-"
        const d = new Date(isoString)
        if (isNaN(d.getTime()))
            return "-"
        const pad = function(n) { return (n < 10 ? "0" : "") + n }
        return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate())
    }

    function _shortDeviceId(id) {
        return id ? id.substring(0, 8) + "..." : "-"
    }

    function _setMode(key) {
        _activeMode = key
        _model.setMode(key)
    }

    // A page made while the model shows inbound shares still opens on outbound.
    Component.onCompleted: {
        if (_model.mode !== "outbound")
            _model.setMode("outbound")
        else
            _model.fetch()
    }

    Connections {
        target: root._model
        function onInviteCreated(inviteCode) {
            inviteResultDialog.code = inviteCode
            inviteResultDialog.show()
            inviteResultDialog.raise()
            inviteResultDialog.requestActivate()
        }
        function onMutationSucceeded() {
            root._inviteCodeInput = ""
            inviteCodeField.text = ""
            if (addShareDialog.visible)
                addShareDialog.close()
        }
    }

    // A filled button of the page and its windows; drawn faded and inert while
    // disabled.
    component FilledButton: Rectangle {
        id: fb
        property string label: ""
        property bool enabledState: true
        signal activated()
        radius: 6
        opacity: enabledState ? 1 : 0.4
        color: fbMouse.containsMouse && enabledState ? Qt.darker(root._theme.norvikRed, 1.1) : root._theme.norvikRed
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: if (enabledState) activated()
        Text {
            anchors.centerIn: parent
            text: fb.label
            textFormat: Text.PlainText
            color: "#FFFFFF"
            font.family: root._theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
        }
        MouseArea {
            id: fbMouse
            anchors.fill: parent
            hoverEnabled: fb.enabledState
            enabled: fb.enabledState
            cursorShape: fb.enabledState ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: fb.activated()
        }
    }

    component OutlineButton: Rectangle {
        id: ob
        property string label: ""
        signal activated()
        radius: 6
        border.width: 1
        border.color: root._theme.border
        color: obMouse.containsMouse ? root._theme.surfaceHover : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: activated()
        Text {
            anchors.centerIn: parent
            text: ob.label
            textFormat: Text.PlainText
            color: root._theme.textPrimary
            font.family: root._theme.fontFamily
            font.pixelSize: 13
        }
        MouseArea {
            id: obMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: ob.activated()
        }
    }

    component FieldBox: Rectangle {
        property Item field
        radius: 6
        border.width: field && field.activeFocus ? 1.5 : 1
        border.color: field && field.activeFocus ? root._theme.norvikRed : root._theme.border
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                objectName: "sharesBackButton"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 8
                border.width: 1
                border.color: root._theme.border
                color: backMouse.containsMouse ? root._theme.surfaceHover : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Back")
                Accessible.onPressAction: root.backRequested()
                Text {
                    anchors.centerIn: parent
                    text: "\u2190"
                    color: root._theme.textPrimary
                    font.pixelSize: 16
                }
                MouseArea {
                    id: backMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.backRequested()
                }
            }
            Text {
                text: qsTr("Device Shares")
                color: root._theme.textPrimary
                font.family: root._theme.fontFamily
                font.pixelSize: 22
                font.bold: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            FilledButton {
                objectName: "newInviteButton"
                visible: root._activeMode === "outbound"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 36
                label: qsTr("New Invite")
                onActivated: addShareDialog.open()
            }
        }

        Text {
            Layout.topMargin: 8
            text: qsTr("Manage cross-org and intra-org device shares.")
            color: root._theme.textMuted
            font.family: root._theme.fontFamily
            font.pixelSize: 12
        }

        Row {
            Layout.topMargin: 16
            spacing: 4
            Repeater {
                model: [
                    { key: "outbound", label: QT_TR_NOOP("Outbound") },
                    { key: "inbound", label: QT_TR_NOOP("Inbound") }
                ]
                delegate: Rectangle {
                    id: tab
                    required property var modelData
                    readonly property bool active: root._activeMode === modelData.key
                    objectName: "modeTab_" + modelData.key
                    width: tabLabel.implicitWidth + 28
                    height: 32
                    radius: 6
                    color: active ? root._tint(root._theme.norvikRed, 0.15)
                                  : tabMouse.containsMouse ? root._theme.surfaceHover : "transparent"
                    border.width: active ? 1 : 0
                    border.color: root._tint(root._theme.norvikRed, 0.3)
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    Accessible.role: Accessible.PageTab
                    Accessible.name: tabLabel.text
                    Accessible.onPressAction: root._setMode(modelData.key)
                    Text {
                        id: tabLabel
                        anchors.centerIn: parent
                        text: qsTr(tab.modelData.label)
                        color: tab.active ? root._theme.norvikRed : root._theme.textSecondary
                        font.family: root._theme.fontFamily
                        font.pixelSize: 13
                        font.weight: tab.active ? Font.Medium : Font.Normal
                    }
                    MouseArea {
                        id: tabMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root._setMode(tab.modelData.key)
                    }
                }
            }
        }

        RowLayout {
            objectName: "acceptForm"
            visible: root._activeMode === "inbound"
            Layout.fillWidth: true
            Layout.topMargin: 16
            spacing: 8

            FieldBox {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                color: root._theme.surface
                field: inviteCodeField
                TextField {
                    id: inviteCodeField
                    objectName: "inviteCodeField"
                    anchors.fill: parent
                    leftPadding: 10
                    rightPadding: 10
                    background: null
                    placeholderText: qsTr("Paste invite code here...")
                    placeholderTextColor: root._theme.textMuted
                    color: root._theme.textPrimary
                    font.family: root._theme.monoFontFamily
                    font.pixelSize: 13
                    Accessible.name: qsTr("Invite code")
                    onTextEdited: root._inviteCodeInput = text
                }
            }
            FilledButton {
                objectName: "acceptButton"
                Layout.preferredWidth: 100
                Layout.preferredHeight: 36
                label: qsTr("Accept")
                enabledState: root._inviteCodeInput !== "" && !root._model.busy
                onActivated: root._model.acceptCrossOrgInvite(root._inviteCodeInput)
            }
        }

        Rectangle {
            objectName: "shareErrorBanner"
            visible: root._model.errorMessage !== ""
            Layout.fillWidth: true
            Layout.topMargin: root._activeMode === "inbound" ? 12 : 16
            Layout.preferredHeight: 36
            radius: 6
            color: root._tint(root._theme.safetyStop, 0.1)
            border.width: 1
            border.color: root._tint(root._theme.safetyStop, 0.3)
            Text {
                objectName: "shareErrorText"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                verticalAlignment: Text.AlignVCenter
                text: root._model.errorMessage
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: root._theme.safetyStop
                font.family: root._theme.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: root._model.errorMessage !== "" || root._activeMode === "inbound" ? 12 : 16
            Layout.preferredHeight: 1
            color: root._theme.border
        }

        Item {
            id: listArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 12

            Column {
                objectName: "sharesSkeleton"
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 8
                visible: root._model.loading && root._model.count === 0
                Repeater {
                    model: 4
                    Rectangle {
                        width: parent.width
                        height: 64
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

            Column {
                objectName: "sharesEmpty"
                anchors.centerIn: parent
                spacing: 12
                visible: !root._model.loading && root._model.count === 0
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\u2934"
                    color: root._theme.textMuted
                    font.pixelSize: 48
                }
                Text {
                    objectName: "sharesEmptyHeadline"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root._activeMode === "outbound" ? qsTr("No outbound shares yet") : qsTr("No inbound shares yet")
                    color: root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 14
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root._activeMode === "outbound"
                          ? qsTr("Click \"New Invite\" to share a device with another tenant.")
                          : qsTr("Paste the invite code above to accept a share.")
                    color: root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                }
            }

            ListView {
                id: shareListView
                objectName: "shareListView"
                anchors.fill: parent
                spacing: 6
                clip: true
                visible: !root._model.loading && root._model.count > 0
                model: root._model
                delegate: Rectangle {
                    id: row
                    required property string shareId
                    required property string deviceId
                    required property string status
                    required property string shareType
                    required property string targetTenantName
                    required property string ownerTenantName
                    required property string createdAt
                    required property string expiresAt
                    required property string note
                    readonly property string _otherName: root._activeMode === "outbound" ? targetTenantName : ownerTenantName
                    readonly property color _statusColor: root.statusColor(status)

                    width: shareListView.width
                    height: 76
                    radius: 8
                    color: rowHover.hovered ? root._theme.surfaceHover : root._theme.surface
                    border.width: 1
                    border.color: root._theme.border
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    HoverHandler { id: rowHover }

                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            RowLayout {
                                spacing: 8
                                Text {
                                    objectName: "shareDeviceId"
                                    text: root._shortDeviceId(row.deviceId)
                                    textFormat: Text.PlainText
                                    color: root._theme.textPrimary
                                    font.family: root._theme.monoFontFamily
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                }
                                Rectangle {
                                    objectName: "shareStatusBadge"
                                    Layout.preferredWidth: statusText.implicitWidth + 14
                                    Layout.preferredHeight: 20
                                    radius: 10
                                    color: root._tint(row._statusColor, 0.1)
                                    border.width: 1
                                    border.color: root._tint(row._statusColor, 0.25)
                                    Text {
                                        id: statusText
                                        objectName: "shareStatusText"
                                        anchors.centerIn: parent
                                        text: root.statusLabel(row.status)
                                        textFormat: Text.PlainText
                                        color: row._statusColor
                                        font.family: root._theme.fontFamily
                                        font.pixelSize: 12
                                        font.weight: Font.Medium
                                    }
                                }
                                Rectangle {
                                    Layout.preferredWidth: typeText.implicitWidth + 14
                                    Layout.preferredHeight: 20
                                    radius: 10
                                    color: "transparent"
                                    border.width: 1
                                    border.color: root._theme.border
                                    Text {
                                        id: typeText
                                        objectName: "shareTypeText"
                                        anchors.centerIn: parent
                                        text: row.shareType === "INTRA_ORG" ? qsTr("Intra-org") : qsTr("Cross-org")
                                        color: root._theme.textMuted
                                        font.family: root._theme.fontFamily
                                        font.pixelSize: 12
                                    }
                                }
                            }
                            Row {
                                spacing: 16
                                Text {
                                    objectName: "shareOtherSide"
                                    visible: row._otherName !== ""
                                    text: (root._activeMode === "outbound" ? qsTr("Target") : qsTr("Owner")) + ": " + row._otherName
                                    textFormat: Text.PlainText
                                    color: root._theme.textMuted
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 12
                                }
                                Text {
                                    objectName: "shareCreated"
                                    text: qsTr("Created") + ": " + root.formatDate(row.createdAt)
                                    textFormat: Text.PlainText
                                    color: root._theme.textMuted
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 12
                                }
                                Text {
                                    objectName: "shareExpires"
                                    visible: row.expiresAt !== ""
                                    text: qsTr("Expires") + ": " + root.formatDate(row.expiresAt)
                                    textFormat: Text.PlainText
                                    color: root._theme.textMuted
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 12
                                }
                            }
                            Text {
                                objectName: "shareNote"
                                visible: row.note !== ""
                                Layout.fillWidth: true
                                text: row.note
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: root._theme.textSecondary
                                font.family: root._theme.fontFamily
                                font.pixelSize: 12
                            }
                        }

                        Rectangle {
                            id: revokeButton
                            objectName: "revokeButton"
                            readonly property bool enabledState: !root._model.busy
                            visible: root._activeMode === "outbound" && row.status === "ACTIVE"
                            Layout.preferredWidth: 70
                            Layout.preferredHeight: 28
                            radius: 6
                            opacity: enabledState ? 1 : 0.4
                            border.width: 1
                            border.color: root._tint(root._theme.safetyStop, 0.3)
                            color: revokeMouse.containsMouse && enabledState ? root._tint(root._theme.safetyStop, 0.15) : "transparent"
                            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTr("Revoke the share of %1 with %2")
                                             .arg(root._shortDeviceId(row.deviceId)).arg(row._otherName)
                            Accessible.onPressAction: if (enabledState) root._model.revoke(row.shareId)
                            Text {
                                anchors.centerIn: parent
                                text: qsTr("Revoke")
                                color: root._theme.safetyStop
                                font.family: root._theme.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                            }
                            MouseArea {
                                id: revokeMouse
                                anchors.fill: parent
                                hoverEnabled: revokeButton.enabledState
                                enabled: revokeButton.enabledState
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root._model.revoke(row.shareId)
                            }
                        }
                    }
                }
            }
        }
    }

    Window {
        id: addShareDialog
        objectName: "addShareDialog"

        property string deviceId: ""
        property string targetEmail: ""
        property int expiresInDays: 7
        property string note: ""

        function open() {
            deviceId = ""
            targetEmail = ""
            note = ""
            expiresInDays = 7
            deviceField.text = ""
            emailField.text = ""
            noteField.text = ""
            expiryField.text = "7"
            show()
        }

        title: qsTr("New Cross-Org Invite")
        width: 460
        // The buttons stay inside also where the fonts need more room.
        height: Math.max(380, inviteContent.implicitHeight + 48)
        flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
        modality: Qt.ApplicationModal
        color: root._theme.surface
        visible: false

        ColumnLayout {
            id: inviteContent
            anchors.fill: parent
            anchors.margins: 24
            spacing: 14

            Text {
                Layout.fillWidth: true
                text: qsTr("Invite another tenant to access a device.")
                wrapMode: Text.WordWrap
                color: root._theme.textSecondary
                font.family: root._theme.fontFamily
                font.pixelSize: 12
            }

            Repeater {
                model: [
                    { label: QT_TR_NOOP("Device ID *"), field: 0 },
                    { label: QT_TR_NOOP("Recipient Email *"), field: 1 },
                    { label: QT_TR_NOOP("Expires in (days, max 90)"), field: 2 },
                    { label: QT_TR_NOOP("Note (optional)"), field: 3 }
                ]
                delegate: ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: qsTr(modelData.label)
                        color: root._theme.textSecondary
                        font.family: root._theme.fontFamily
                        font.pixelSize: 12
                    }
                    FieldBox {
                        id: fieldBox
                        Layout.fillWidth: true
                        Layout.preferredHeight: 36
                        color: root._theme.pageBg
                        field: [deviceField, emailField, expiryField, noteField][modelData.field]
                        Component.onCompleted: field.parent = fieldBox
                    }
                }
            }

            Item { Layout.fillHeight: true }

            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 12
                OutlineButton {
                    width: 80
                    height: 36
                    label: qsTr("Cancel")
                    onActivated: addShareDialog.close()
                }
                FilledButton {
                    objectName: "createInviteButton"
                    width: 110
                    height: 36
                    label: qsTr("Create Invite")
                    enabledState: addShareDialog.deviceId !== "" && addShareDialog.targetEmail !== "" && !root._model.busy
                    onActivated: root._model.createCrossOrgInvite(addShareDialog.deviceId, addShareDialog.targetEmail,
                                                                  addShareDialog.expiresInDays, addShareDialog.note)
                }
            }
        }

        // The four fields; each moves into its labelled box when the boxes are built.
        TextField {
            id: deviceField
            objectName: "deviceField"
            anchors.fill: parent
            leftPadding: 10
            rightPadding: 10
            background: null
            placeholderText: qsTr("UUID of device this tenant owns")
            placeholderTextColor: root._theme.textMuted
            color: root._theme.textPrimary
            font.family: root._theme.monoFontFamily
            font.pixelSize: 12
            Accessible.name: qsTr("Device ID")
            onTextChanged: addShareDialog.deviceId = text
        }
        TextField {
            id: emailField
            objectName: "emailField"
            anchors.fill: parent
            leftPadding: 10
            rightPadding: 10
            background: null
            placeholderText: "partner@other-org.example"
            placeholderTextColor: root._theme.textMuted
            color: root._theme.textPrimary
            font.family: root._theme.fontFamily
            font.pixelSize: 13
            Accessible.name: qsTr("Recipient Email")
            onTextChanged: addShareDialog.targetEmail = text
        }
        TextField {
            id: expiryField
            objectName: "expiryField"
            anchors.fill: parent
            leftPadding: 10
            rightPadding: 10
            background: null
            text: "7"
            validator: IntValidator { bottom: 1; top: 90 }
            color: root._theme.textPrimary
            font.family: root._theme.monoFontFamily
            font.pixelSize: 13
            Accessible.name: qsTr("Expires in days")
            onTextChanged: {
                const days = parseInt(text, 10)
                addShareDialog.expiresInDays = (isNaN(days) || days === 0) ? 7 : days
            }
        }
        TextField {
            id: noteField
            objectName: "noteField"
            anchors.fill: parent
            leftPadding: 10
            rightPadding: 10
            background: null
            placeholderText: qsTr("Reason or context")
            placeholderTextColor: root._theme.textMuted
            color: root._theme.textPrimary
            font.family: root._theme.fontFamily
            font.pixelSize: 13
            Accessible.name: qsTr("Note")
            onTextChanged: addShareDialog.note = text
        }
    }

    Window {
        id: inviteResultDialog
        objectName: "inviteResultDialog"

        property string code: ""

        title: qsTr("Invite Created")
        width: 480
        height: 240
        flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
        modality: Qt.ApplicationModal
        color: root._theme.surface
        visible: false

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 24
            spacing: 14
            Text {
                Layout.fillWidth: true
                text: qsTr("Invite code created. Send it to the recipient via secure channel.")
                wrapMode: Text.WordWrap
                color: root._theme.textPrimary
                font.family: root._theme.fontFamily
                font.pixelSize: 13
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                radius: 6
                color: root._theme.pageBg
                border.width: 1
                border.color: root._theme.border
                TextField {
                    objectName: "inviteCodeResult"
                    anchors.fill: parent
                    leftPadding: 10
                    rightPadding: 10
                    background: null
                    readOnly: true
                    selectByMouse: true
                    text: inviteResultDialog.code
                    color: root._theme.textPrimary
                    font.family: root._theme.monoFontFamily
                    font.pixelSize: 13
                    Accessible.name: qsTr("Invite code")
                }
            }
            Item { Layout.fillHeight: true }
            OutlineButton {
                objectName: "inviteResultClose"
                Layout.alignment: Qt.AlignRight
                Layout.preferredWidth: 80
                Layout.preferredHeight: 36
                label: qsTr("Close")
                onActivated: inviteResultDialog.close()
            }
        }
    }
}
